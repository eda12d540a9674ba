#!/usr/bin/env bash
# Takes down the one-node SLURM cluster that scripts/slurm-up.sh DIR brought up: slurmd,
# slurmctld and munged, by the pid files under DIR, waiting until each has gone. Files under
# DIR (logs among them) stay.
# Usage: scripts/slurm-down.sh DIR
set -uo pipefail
[ $# -eq 1 ] || { echo "Usage: $0 DIR" >&2; exit 2; }
dir=$1
status=0

stop() {  # pid file, name
  local pid
  [ -s "$1" ] || return 0
  pid=$(cat "$1")
  # Only a daemon of this cluster: the pid must still be the program it was.
  if ! kill -0 "$pid" 2>/dev/null || ! grep -qa "$2" "/proc/$pid/cmdline" 2>/dev/null; then
    rm -f "$1"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$1"; return 0; }
    sleep 0.1
  done
  echo "slurm-down: $2 ($pid) did not stop in 10 s; killing it" >&2
  kill -KILL "$pid" 2>/dev/null
  sleep 0.2
  rm -f "$1"
  status=1
}

# Jobs still running are cancelled first, so that no job step outlives the cluster.
if [ -s "$dir/run/slurmctld.pid" ] && kill -0 "$(cat "$dir/run/slurmctld.pid")" 2>/dev/null; then
  jobs=$(SLURM_CONF="$dir/etc/slurm.conf" timeout 10 squeue -h -t PENDING,RUNNING -o %i 2>/dev/null || true)
  if [ -n "$jobs" ]; then
    # shellcheck disable=SC2086
    SLURM_CONF="$dir/etc/slurm.conf" timeout 10 scancel $jobs 2>/dev/null || true
    for _ in $(seq 1 50); do
      [ -z "$(SLURM_CONF="$dir/etc/slurm.conf" timeout 5 squeue -h -t RUNNING,COMPLETING -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
fi
stop "$dir/run/slurmd.pid" slurmd
stop "$dir/run/slurmctld.pid" slurmctld
stop "$dir/run/munged.pid" munged
exit $status
