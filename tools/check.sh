#!/usr/bin/env bash
# Builds the source tarball and runs R CMD check on it; fails on any ERROR or WARNING.
set -euo pipefail
lib=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cp -R . "$out/src" 2>/dev/null || true
cd "$out"
R_LIBS="$lib" R CMD build --no-build-vignettes --no-manual src > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls tarnwick_*.tar.gz)
R_LIBS="$lib" _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball" > check.log 2>&1 || true
cat check.log
status=$(grep -E '^Status:' tarnwick.Rcheck/00check.log || true)
echo "R CMD check: ${status:-no status}"
if grep -qE '^Status:.*(ERROR|WARNING)' tarnwick.Rcheck/00check.log || [ -z "$status" ]; then
  cat tarnwick.Rcheck/00install.out 2>/dev/null | tail -30
  exit 1
fi
