#!/usr/bin/env bash
# Installs the package into the library $1 from a scratch copy of the work
# tree (tools/copy-tree.sh), so that no object files land in src/ and parallel
# installs do not collide. The C++ is compiled with -Wall -Wextra -pedantic,
# the dependencies' headers as system headers, and the output is kept in
# $1/00install-tarnwick.log for the warnings gate (tools/warnings.sh). A
# makevars file already given in R_MAKEVARS_USER is used instead of these flags.
set -euo pipefail
mkdir -p "$1"
lib=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/tools/copy-tree.sh" "$work/tarnwick"
if [ -z "${R_MAKEVARS_USER:-}" ]; then
  {
    printf 'CPPFLAGS +='
    for p in Rcpp RcppArmadillo RcppEigen RcppNumerical mvtnorm; do
      d=$(Rscript --no-init-file -e "cat(system.file('include', package = '$p'))")
      [ -n "$d" ] || { echo "install: $p is not installed (run make setup)" >&2; exit 1; }
      printf ' -isystem %s' "$d"
    done
    echo
    for v in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS; do
      echo "$v += -Wall -Wextra -pedantic"
    done
  } > "$work/warnings.mk"
  export R_MAKEVARS_USER=$work/warnings.mk
fi
export MAKEFLAGS="-j${JOBS:-$(nproc)}"
log=$lib/00install-tarnwick.log
R CMD INSTALL --preclean --no-multiarch -l "$lib" "$work/tarnwick" 2>&1 | tee "$log"
