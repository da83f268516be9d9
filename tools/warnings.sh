#!/usr/bin/env bash
# Compiles the package with -Wall -Wextra -pedantic -Werror, the dependencies'
# headers passed as system headers so that only the package's own code is judged.
set -euo pipefail
mk=$(mktemp)
lib=$(mktemp -d)
trap 'rm -rf "$mk" "$lib"' EXIT
{
  printf 'CPPFLAGS ='
  for p in Rcpp RcppArmadillo RcppEigen RcppNumerical; do
    d=$(Rscript --no-init-file -e "cat(system.file('include', package = '$p'))")
    [ -n "$d" ] && printf ' -isystem %s' "$d"
  done
  echo
  for v in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS; do
    echo "$v = -g -O2 -Wall -Wextra -pedantic -Werror"
  done
} > "$mk"
if R_MAKEVARS_USER="$mk" bash "$(dirname "$0")/install.sh" "$lib" > "$lib/install.log" 2>&1; then
  echo "warnings gate: no compiler warnings under -Wall -Wextra -pedantic"
else
  grep -E 'warning|error' "$lib/install.log" | head -40
  echo "warnings gate: FAILED" >&2
  exit 1
fi
