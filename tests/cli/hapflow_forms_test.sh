#!/usr/bin/env bash
# Runs each command line of hapflow_forms/forms.txt and holds what it held (status, standard
# output, standard error, the files left behind) to the run written in hapflow_forms/expected/.
# With --record, writes those files instead (done once, with the binary of the earlier parser).
# Usage: hapflow_forms_test.sh [--record] PROGRAM EXAMPLES_DIR
set -euo pipefail
record=0
if [ "${1:-}" = --record ]; then record=1; shift; fi
bin=$(realpath "$1") examples=$2
here=$(cd "$(dirname "$0")" && pwd)
forms=$here/hapflow_forms/forms.txt expected=$here/hapflow_forms/expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inputs"
stream=$examples/stream.txt
gzip -n -c "$stream" > "$work/inputs/stream.gz"
{ printf 'group\tposition\taux\tpartition\tperson\tgenotype\n'; cat "$stream"; } > "$work/inputs/header"
{ cat "$stream"; printf '3\t100\t0\t1'; } > "$work/inputs/cut"

# What a run shows of the parts HELD holds; the program's path reads @BIN, versions @VERSION.
describe() {
  local held=$1 status=$2 dir=$3
  local show
  [[ $held == *s* ]] && echo "status: $status"
  for part in o:stdout e:stderr; do
    if [[ $held == *${part%%:*}* ]]; then
      echo "${part#*:}:"
      sed -e "s|$bin|@BIN|g" -e 's/^hapflow [0-9][0-9.]*$/hapflow @VERSION/' \
        -e 's/^Using htslib .*/Using htslib @VERSION/' "$dir/../${part#*:}"
    fi
  done
  if [[ $held == *f* ]]; then
    (cd "$dir" && find . -mindepth 1 | LC_ALL=C sort) | while read -r name; do
      case "$name" in ./in.txt|./in.txt.gz|./-in.txt|./-|./--threads|./header.txt) continue ;; esac
      echo "file $name:"
      [ -f "$dir/$name" ] && cat "$dir/$name"
    done
  fi
  return 0
}

failures=0 count=0
while read -r name held input args; do
  [[ -z $name || $name == \#* ]] && continue
  count=$((count + 1))
  run=$work/$name
  mkdir -p "$run/cwd"
  for f in in.txt -in.txt - --threads; do cp "$stream" "$run/cwd/$f"; done
  cp "$work/inputs/stream.gz" "$run/cwd/in.txt.gz"
  cp "$work/inputs/header" "$run/cwd/header.txt"
  case "$input" in
    stream) in=$stream ;;
    gzip|header|cut) in=$work/inputs/${input/gzip/stream.gz} ;;
    none) in=/dev/null ;;
    *) echo "unknown input $input in form $name" >&2; exit 2 ;;
  esac
  read -r -a argv <<< "${args:-}"
  status=0
  (cd "$run/cwd" && exec "$bin" "${argv[@]}") < "$in" > "$run/stdout" 2> "$run/stderr" || status=$?
  describe "$held" "$status" "$run/cwd" > "$run/described"
  if [ "$record" = 1 ]; then
    mkdir -p "$expected"
    cp "$run/described" "$expected/$name.txt"
  elif ! cmp -s "$expected/$name.txt" "$run/described"; then
    failures=$((failures + 1))
    echo "FAIL: $name: $bin ${args:-}" >&2
    diff "$expected/$name.txt" "$run/described" | head -n 20 >&2 || true
  fi
done < "$forms"
[ "$record" = 1 ] && { echo "recorded $count forms"; exit 0; }
echo "$((count - failures)) passed, $failures failed"
[ "$failures" = 0 ]
