#!/usr/bin/env bash
# Installs what tarnwick, its tests and its example need on a Debian 12 machine.
# Idempotent: when everything is present it only checks versions.
set -euo pipefail

debs="r-base-core r-base-dev r-cran-testthat valgrind"
missing=""
for p in $debs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing Debian packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing < /dev/null
fi

# The CRAN releases must be the versions R loads: Debian's older r-cran-rcpp
# and r-cran-rcpparmadillo word some failure texts differently.
Rscript --no-init-file - <<'RS'
pkgs <- c("Rcpp", "RcppArmadillo", "RcppEigen", "RcppNumerical")
repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
  stop("setup: R has no CRAN repository configured (options(repos))")
lib <- .libPaths()[1L]
loaded_version <- function(p) {
  v <- tryCatch(packageVersion(p), error = function(e) NULL)
  if (is.null(v)) NA_character_ else as.character(v)
}
avail <- tryCatch(suppressWarnings(available.packages(repos = repos))[, "Version"],
                  error = function(e) NULL)
have <- vapply(pkgs, loaded_version, "")
if (is.null(avail)) {
  if (anyNA(have)) stop("setup: cannot reach CRAN and missing: ",
                        paste(pkgs[is.na(have)], collapse = ", "))
  message("setup: CRAN unreachable; keeping installed versions")
  need <- character()
} else {
  stale <- is.na(have) | package_version(ifelse(is.na(have), "0.0", have)) <
    package_version(avail[pkgs])
  need <- pkgs[stale]
}
if (length(need)) {
  message("setup: installing from CRAN: ", paste(need, collapse = ", "))
  install.packages(need, lib = lib, repos = repos, quiet = TRUE,
                   Ncpus = max(1L, parallel::detectCores()))
  have <- vapply(pkgs, loaded_version, "")
  bad <- need[is.na(have[need]) |
              package_version(ifelse(is.na(have[need]), "0.0", have[need])) <
              package_version(avail[need])]
  if (length(bad)) stop("setup: failed to install ", paste(bad, collapse = ", "))
}
message("setup: ", paste(sprintf("%s %s", pkgs, have), collapse = ", "))
RS
