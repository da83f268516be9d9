#!/usr/bin/env bash
# Copies the project's files into DEST, as git sees them in the work tree:
#
#   bash tools/copy-tree.sh DEST            tracked files and new files not ignored
#   bash tools/copy-tree.sh --tracked DEST  tracked files only
#
# Uncommitted edits come along; ignored files (.lib, object files, check
# output) and files deleted from the work tree do not.
set -euo pipefail
which=(--cached --others --exclude-standard)
if [ "${1:-}" = "--tracked" ]; then
  which=(--cached)
  shift
fi
dest=$1
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git rev-parse --is-inside-work-tree > /dev/null
mkdir -p "$dest"
git ls-files -z "${which[@]}" |
  while IFS= read -r -d '' f; do
    if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
  done |
  tar --null -T - -cf - | tar -C "$dest" -xf -
