#!/usr/bin/env bash
# Warnings gate: fails on any compiler warning under -Wall -Wextra -pedantic in
# the package's own code (the dependencies' headers are system headers).
#
#   bash tools/warnings.sh LIB   judges the install log tools/install.sh left in LIB
#   bash tools/warnings.sh       installs into a scratch library first
set -euo pipefail
if [ $# -ge 1 ]; then
  log=$1/00install-tarnwick.log
else
  lib=$(mktemp -d)
  trap 'rm -rf "$lib"' EXIT
  bash "$(dirname "$0")/install.sh" "$lib" > /dev/null
  log=$lib/00install-tarnwick.log
fi
[ -f "$log" ] || { echo "warnings gate: no install log $log" >&2; exit 1; }
grep -q '^\* DONE (tarnwick)' "$log" || { echo "warnings gate: install in $log did not finish" >&2; exit 1; }
if grep -E ': warning: ' "$log"; then
  echo "warnings gate: FAILED" >&2
  exit 1
fi
echo "warnings gate: no compiler warnings under -Wall -Wextra -pedantic"
