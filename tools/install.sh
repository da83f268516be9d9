#!/usr/bin/env bash
# Installs the package into the library $1 from a scratch copy of the tree, so
# that no object files land in src/ and parallel installs do not collide.
set -euo pipefail
lib=$1
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$lib" "$work/tarnwick"
tar -C "$root" --exclude=./.git --exclude=./.lib --exclude='*.Rcheck' --exclude='*.o' \
  --exclude='*.so' -cf - . | tar -C "$work/tarnwick" -xf -
R CMD INSTALL --preclean --no-multiarch -l "$lib" "$work/tarnwick"
