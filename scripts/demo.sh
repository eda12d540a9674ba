#!/usr/bin/env bash
# Sets up the machine, builds the tools and runs them on the shipped example data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release >/dev/null
bin=build/release
# The tools write to files first: head closing a pipe early would fail the script under pipefail.
demo_out=$(mktemp -d)
mkdir -p demo-out
echo "== hapld pairs: the table of every pair within 20000 on chr20, BGZF with its tabix index =="
"$bin/hapld/hapld" pairs examples/demo.vcf.gz -r chr20 -w 20000 -o demo-out/chr20.ld.gz --index
"$bin/hapld/hapld" pairs examples/demo.vcf.gz -r chr20 -w 20000 > "$demo_out/table.txt"
head -n 6 "$demo_out/table.txt"
echo "($(($(wc -l < "$demo_out/table.txt") - 1)) pairs in all; written: demo-out/chr20.ld.gz and its .tbi)"
echo "== hapld pairs --target snp1100 --top 5: its five strongest partners within 100000 =="
"$bin/hapld/hapld" pairs examples/demo.vcf.gz --target snp1100 --top 5
echo "== hapflow on examples/stream.txt (partition, group, pos1, pos2, r2, |D'|, haplotypes) =="
"$bin/hapflow/hapflow" < examples/stream.txt > "$demo_out/stream.txt"
head -n 20 "$demo_out/stream.txt"
echo "($(wc -l < "$demo_out/stream.txt") pairs in all)"
echo "== hapwin window mode on examples/demo.vcf.gz, pairs within 20000 (-s 1 -w 20000) =="
"$bin/hapwin/hapwin" -f examples/demo.vcf.gz -r chr20 -s 1 -w 20000 > "$demo_out/window.txt"
head -n 10 "$demo_out/window.txt"
echo "($(wc -l < "$demo_out/window.txt") pairs in all)"
echo "== hapwin target-variant mode: snp1100 against every variant within 100000 (-v snp1100 -s 1) =="
"$bin/hapwin/hapwin" -f examples/demo.vcf.gz -r chr20 -v snp1100 -s 1 > "$demo_out/target.txt"
head -n 10 "$demo_out/target.txt"
echo "($(wc -l < "$demo_out/target.txt") pairs in all)"
echo "== happlot: the LD heatmap of every pair in the region (hapwin -s 1 -w 2000000 | happlot) =="
"$bin/hapwin/hapwin" -f examples/demo.vcf.gz -r chr20 -s 1 -w 2000000 | "$bin/happlot/happlot" -o demo-out/heatmap.png
echo "written: demo-out/heatmap.png"
rm -rf "$demo_out"
