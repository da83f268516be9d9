#!/usr/bin/env bash
# Installs what tarnwick, its tests and its tools need on a Debian 12 machine:
#
#   bash tools/setup.sh [LIB]      (LIB: the project library, default .lib)
#
# R, the build tools, testthat, nlme, survival and valgrind come from Debian; the CRAN
# packages go into LIB, each only when LIB lacks it, so once everything is
# there no repository is contacted. Then the versions R loads are compared
# with inst/validated-versions.dcf, the versions the suite last passed with.
# LIB/.deps-stamp changes whenever LIB gains a package, so that the package
# is rebuilt against the new headers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$root/.lib}"
lib=$(cd "${1:-$root/.lib}" && pwd)

debs="r-base-core r-base-dev r-cran-testthat r-cran-nlme r-cran-survival valgrind pandoc"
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

# Debian's r-cran-rcpp and r-cran-rcpparmadillo word some failure texts
# differently: LIB comes first, so the CRAN releases in it are the ones loaded.
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript --no-init-file - "$lib" "$root/inst/validated-versions.dcf" <<'RS'
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
pkgs <- c("Rcpp", "RcppArmadillo", "RcppEigen", "RcppNumerical",
          "future", "progressr", "mvtnorm", "roxygen2", "digest", "filelock", "generics",
          "batchtools", "future.batchtools", "ggplot2", "knitr", "rmarkdown", "catdata")
stamp <- file.path(lib, ".deps-stamp")
need <- setdiff(pkgs, basename(find.package(pkgs, lib.loc = lib, quiet = TRUE)))
if (length(need)) {
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
    stop("setup: R has no CRAN repository configured (options(repos))")
  message("setup: installing into ", lib, ": ", paste(need, collapse = ", "))
  install.packages(need, lib = lib, repos = repos, quiet = TRUE,
                   Ncpus = max(1L, parallel::detectCores()))
  failed <- setdiff(need, basename(find.package(need, lib.loc = lib, quiet = TRUE)))
  if (length(failed)) stop("setup: failed to install ", paste(failed, collapse = ", "))
  invisible(file.create(stamp))
}
if (!file.exists(stamp)) invisible(file.create(stamp))
loads <- function(p) suppressMessages(requireNamespace(p, quietly = TRUE))
broken <- pkgs[!vapply(pkgs, loads, NA)]
if (length(broken)) stop("setup: cannot load ", paste(broken, collapse = ", "))

record <- read.dcf(args[2], fields = c("Package", "Version"))
validated <- setNames(record[, "Version"], record[, "Package"])
version_of <- function(p) {
  v <- suppressWarnings(utils::packageDescription(p, fields = "Version"))
  if (is.na(v)) "none" else v
}
installed <- vapply(names(validated), version_of, "")
differ <- installed != validated
message("setup: ", paste(sprintf("%s %s", names(installed), installed), collapse = ", "))
if (any(differ)) {
  message("setup: versions differ from inst/validated-versions.dcf (validated -> installed): ",
          paste(sprintf("%s %s -> %s", names(validated)[differ], validated[differ],
                        installed[differ]), collapse = ", "))
} else {
  message("setup: all as validated (inst/validated-versions.dcf)")
}
RS
