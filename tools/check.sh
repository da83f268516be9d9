#!/usr/bin/env bash
# Builds the source tarball from the tracked files (tools/copy-tree.sh
# --tracked), with the vignettes, and runs R CMD check on it, which builds
# them again; fails on any ERROR or WARNING.
#
#   bash tools/check.sh LIB   (LIB: where the dependencies are, e.g. .lib)
set -euo pipefail
lib=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$root/tools/copy-tree.sh" --tracked "$out/tarnwick"
cd "$out"
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}" MAKEFLAGS="-j${JOBS:-$(nproc)}"
# The vignettes are rendered by rmarkdown, which calls pandoc.
Rscript --no-init-file -e 'quit(status = !rmarkdown::pandoc_available("1.14"))' ||
  { echo "check: rmarkdown finds no pandoc (make setup installs Debian's pandoc)" >&2; exit 1; }
R CMD build --no-manual tarnwick > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls tarnwick_*.tar.gz)
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball" > check.log 2>&1 || true
cat check.log
status=$(grep -E '^Status:' tarnwick.Rcheck/00check.log || true)
echo "R CMD check: ${status:-no status}"
if grep -qE '^Status:.*(ERROR|WARNING)' tarnwick.Rcheck/00check.log || [ -z "$status" ]; then
  cat tarnwick.Rcheck/00install.out 2>/dev/null | tail -30
  exit 1
fi
