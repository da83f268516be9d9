#!/usr/bin/env bash
# bench/slurm.R on the one-node Slurm cluster that tools/slurm-test.sh starts
# and stops (as root; skipped where it cannot):
#
#   bash bench/slurm.sh LIB      (SLURM_PERSONS persons, default 10^5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/tools/slurm-test.sh" "${1:-$root/.lib}" "$root/bench/slurm.R"
