#!/usr/bin/env bash
# Runs tools/slurm-test.R on a one-node Slurm cluster with accounting started
# from Debian's packages under a scratch directory:
#
#   bash tools/slurm-test.sh LIB [SCRIPT]
#
# (LIB: the project library holding tarnwick; SCRIPT: the R script run on the
# cluster, by default tools/slurm-test.R, in the session tools/slurm-session.R
# sets up; bench/slurm.sh runs bench/slurm.R so.)
# As root, installs the packages when they are missing; skips with one line
# when they are not there and cannot be installed. Every daemon gets a pid
# file and is stopped by its pid, in the reverse order of starting, also when
# a step fails. Ports are picked free and MariaDB's socket lives in the
# scratch directory; munged takes its usual socket (Slurm's clients find no
# other), so a munged already running there is used instead of a new one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=$(cd "${1:-$root/.lib}" && pwd)
script=$(realpath "${2:-$root/tools/slurm-test.R}")
debs="slurm-wlm slurmdbd munge mariadb-server"

skip() { echo "test-slurm: skipped: $*"; exit 0; }
missing=""
for p in $debs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  [ "$(id -u)" -eq 0 ] || skip "missing Debian packages:$missing (root installs them)"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing; } \
    < /dev/null > /dev/null 2>&1 || skip "cannot install the Debian packages:$missing"
fi
[ "$(id -u)" -eq 0 ] || skip "the daemons run as root here"

export USER=${USER:-$(id -un)}  # sacct --user= needs a name; CI leaves USER unset
scratch=$(mktemp -d /tmp/tarnwick-slurm.XXXXXX)
chmod 755 "$scratch"
pidfiles=()

stop_daemons() {
  local i pid
  squeue -h -o %i 2>/dev/null | xargs -r scancel 2>/dev/null || true
  for ((i = ${#pidfiles[@]} - 1; i >= 0; i--)); do
    pid=$(cat "${pidfiles[i]}" 2>/dev/null) || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap stop_daemons EXIT
trap 'exit 1' INT TERM

fail() {
  echo "test-slurm: $*" >&2
  tail -n 20 "$scratch"/log/* >&2 2>/dev/null || true
  timeout 10 sinfo -N -l >&2 2>/dev/null || true
  exit 1
}

# Waits up to about $1 seconds for the command after it to succeed (each try
# bounded: a client may hang on a daemon that is still starting).
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    timeout 10 "$@" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A port nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

started=$EPOCHREALTIME
mkdir -p "$scratch"/{log,state,spool,mysql,munge}
chown munge: "$scratch/munge"
chmod 700 "$scratch/munge"
ctld_port=$(free_port)
slurmd_port=$(free_port)
dbd_port=$(free_port)
export MYSQL_UNIX_PORT=$scratch/mysql.socket  # the socket slurmdbd's client library opens

if ! munge -n 2>/dev/null | unmunge > /dev/null 2>&1; then
  mkdir -p /run/munge
  chown munge: /run/munge
  runuser -u munge -- mungekey --create --keyfile="$scratch/munge/munge.key"
  runuser -u munge -- munged --force --key-file="$scratch/munge/munge.key" \
    --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/munge/munged.log" \
    --seed-file="$scratch/munge/munged.seed" || fail "munged does not start"
  pidfiles+=("$scratch/munge/munged.pid")
  wait_for 10 munge -n || fail "munged does not answer"
fi

mariadb-install-db --user=root --datadir="$scratch/mysql" --auth-root-authentication-method=socket \
  > "$scratch/log/mariadb-install.log" 2>&1 || fail "mariadb-install-db failed"
mariadbd --no-defaults --user=root --datadir="$scratch/mysql" --socket="$MYSQL_UNIX_PORT" \
  --pid-file="$scratch/mariadbd.pid" --skip-networking --log-error="$scratch/log/mariadbd.log" \
  > "$scratch/log/mariadbd.out" 2>&1 &
wait_for 30 test -s "$scratch/mariadbd.pid" || fail "mariadbd wrote no pid file"
pidfiles+=("$scratch/mariadbd.pid")
wait_for 30 mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" -e 'select 1' \
  || fail "mariadbd does not answer"

cat > "$scratch/slurmdbd.conf" <<EOF
AuthType=auth/munge
DbdHost=localhost
DbdPort=$dbd_port
SlurmUser=root
PidFile=$scratch/slurmdbd.pid
LogFile=$scratch/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=localhost
StorageUser=root
StorageLoc=tarnwick_acct
EOF
chmod 600 "$scratch/slurmdbd.conf"

node=$(slurmd -C | head -n 1 | sed -e 's/^NodeName=[^ ]*//' -e 's/ UpTime.*//')
cat > "$scratch/slurm.conf" <<EOF
ClusterName=tarnwick
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
MpiDefault=none
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=localhost
AccountingStoragePort=$dbd_port
NodeName=localhost NodeAddr=127.0.0.1 $node
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
# slurmdbd reads slurmdbd.conf beside the slurm.conf SLURM_CONF names
export SLURM_CONF=$scratch/slurm.conf

slurmdbd || fail "slurmdbd does not start"
wait_for 10 test -s "$scratch/slurmdbd.pid" || fail "slurmdbd wrote no pid file"
pidfiles+=("$scratch/slurmdbd.pid")
wait_for 30 sacctmgr -n list cluster || fail "slurmdbd does not answer"
sacctmgr -i add cluster tarnwick > /dev/null

slurmctld || fail "slurmctld does not start"
wait_for 10 test -s "$scratch/slurmctld.pid" || fail "slurmctld wrote no pid file"
pidfiles+=("$scratch/slurmctld.pid")
wait_for 30 scontrol ping || fail "slurmctld does not answer"

slurmd -N localhost || fail "slurmd does not start"
wait_for 10 test -s "$scratch/slurmd.pid" || fail "slurmd wrote no pid file"
pidfiles+=("$scratch/slurmd.pid")
wait_for 30 sh -c 'sinfo -h -o %t | grep -qx idle' || fail "the node does not come up idle"
seconds() { awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
echo "test-slurm: cluster up in $(seconds) s ($(sinfo -V))"

cd "$scratch"
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
Rscript --no-init-file "$root/tools/slurm-session.R" "$script" "$lib" "$scratch" < /dev/null || fail "the checks failed"
echo "test-slurm: passed in $(seconds) s"
