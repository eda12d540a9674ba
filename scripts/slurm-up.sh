#!/usr/bin/env bash
# Brings up a one-node SLURM cluster on this machine, from Debian's munge and slurm-wlm, with
# everything it keeps under DIR: config, munge key and socket, state, spool, logs, pid files.
# Then `. DIR/env.sh` points sbatch, squeue and Snakemake at it; scripts/slurm-down.sh DIR
# takes it down. Start-up succeeds only once a real sbatch job has run.
# Usage: scripts/slurm-up.sh DIR
# Ports: HAPLD_SLURMCTLD_PORT (default 16817) and HAPLD_SLURMD_PORT (default 16818).
set -euo pipefail
[ $# -eq 1 ] || { echo "Usage: $0 DIR" >&2; exit 2; }
for tool in munged mungekey slurmctld slurmd sbatch sinfo scontrol; do
  command -v "$tool" >/dev/null || { echo "$tool not found: install munge and slurm-wlm (scripts/setup.sh workflow)" >&2; exit 1; }
done
mkdir -p "$1"
dir=$(cd "$1" && pwd)
ctld_port=${HAPLD_SLURMCTLD_PORT:-16817}
slurmd_port=${HAPLD_SLURMD_PORT:-16818}
if [ -e "$dir/run/slurmctld.pid" ] && kill -0 "$(cat "$dir/run/slurmctld.pid")" 2>/dev/null; then
  echo "a cluster is already running under $dir" >&2
  exit 1
fi

# Anything that fails from here on takes down what was started.
trap 'echo "slurm-up: start-up failed; logs are in $dir/log" >&2; bash "$(dirname "$0")/slurm-down.sh" "$dir" >/dev/null 2>&1 || true' ERR

mkdir -p "$dir"/{etc,log,run,state,spool,munge,jobs}
chmod 700 "$dir/munge"

# munge: its own key and socket, so that no system munged is needed or disturbed.
[ -s "$dir/munge/munge.key" ] || mungekey --create --keyfile="$dir/munge/munge.key"
chmod 600 "$dir/munge/munge.key"
munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
  --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed"

cpus=$(nproc)
# Leave the machine some memory of its own.
mem_mb=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.8 }' /proc/meminfo)
user=$(id -un)
: > "$dir/etc/plugstack.conf"
cat > "$dir/etc/slurm.conf" <<EOF
# One node, this machine, everything under $dir.
ClusterName=hapld
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/etc/plugstack.conf
# cgroup tracking fails here when the first job launches: plain process tracking instead.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
# Without accounting, finished jobs are known only while slurmctld keeps them.
MinJobAge=86400
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
SlurmdTimeout=300
NodeName=localhost CPUs=$cpus RealMemory=$mem_mb State=UNKNOWN
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF

cat > "$dir/env.sh" <<EOF
# Sourced by a client of the cluster under $dir: sbatch, squeue, Snakemake's --slurm.
export SLURM_CONF=$dir/etc/slurm.conf
export USER=\${USER:-$user}
EOF
export SLURM_CONF="$dir/etc/slurm.conf"
export USER=${USER:-$user}

slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF" -N localhost

# The node must come up, then a job must run on it.
for _ in $(seq 1 150); do
  state=$(sinfo -h -N -o '%T' 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || { echo "slurm-up: the node did not come up (state: ${state:-none})" >&2; false; }
probe="$dir/jobs/probe.out"
rm -f "$probe"
job=$(sbatch --parsable -t 1 --mem 10 -o "$probe" --wrap 'echo ran on $(hostname) as job $SLURM_JOB_ID')
# sbatch --wait polls every few seconds; a finer poll saves most of the start-up time.
for _ in $(seq 1 300); do
  job_state=$(scontrol show job "$job" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
  case "$job_state" in COMPLETED|FAILED|CANCELLED|TIMEOUT|NODE_FAIL|OUT_OF_MEMORY|BOOT_FAIL) break ;; esac
  sleep 0.1
done
[ "$job_state" = COMPLETED ] || { echo "slurm-up: the test job $job ended as ${job_state:-unknown}" >&2; false; }
grep -q '^ran on .* as job [0-9]' "$probe" || { echo "slurm-up: the test job did not run" >&2; false; }
trap - ERR
echo "SLURM is up under $dir: . $dir/env.sh"
