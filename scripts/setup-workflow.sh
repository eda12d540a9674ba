#!/usr/bin/env bash
# Installs what the genome-wide workflow and its tests need, where missing: Snakemake, bgzip
# (Debian's tabix package), and munge with SLURM for the one-node cluster of scripts/slurm-up.sh.
set -euo pipefail

packages=(snakemake tabix munge slurm-wlm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # The packages' own services are not started: the tests start their daemons themselves.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
