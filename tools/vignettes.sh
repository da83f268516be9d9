#!/usr/bin/env bash
# Builds the vignettes against the package installed in LIB, from a scratch
# copy of the tree (tools/copy-tree.sh), and writes the HTML to DEST:
#
#   bash tools/vignettes.sh LIB [DEST]     (DEST: default doc/)
#
# rmarkdown runs pandoc, which tools/setup.sh installs from Debian.
set -euo pipefail
lib=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${2:-$root/doc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/tools/copy-tree.sh" "$work/tarnwick"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript --no-init-file - "$work/tarnwick" <<'RS'
dir <- commandArgs(trailingOnly = TRUE)[1]
if (!rmarkdown::pandoc_available("1.14")) {
  stop("vignettes: pandoc 1.14 or later not found (make setup installs Debian's pandoc)")
}
# One at a time with the engine each file names, as R CMD build does, timed.
out <- file.path(dir, "doc")
dir.create(out)
for (f in list.files(file.path(dir, "vignettes"), "\\.Rmd$", full.names = TRUE)) {
  t0 <- proc.time()[["elapsed"]]
  tools::buildVignette(f, dir = out, tangle = FALSE)
  message(sprintf("vignettes: %s in %.1f s", basename(f), proc.time()[["elapsed"]] - t0))
}
RS
mkdir -p "$dest"
cp "$work"/tarnwick/doc/*.html "$dest"/
echo "vignettes: HTML in $dest"
