#!/usr/bin/env python3
"""The decay table summed straight from a `hapld pairs --min-r2 0` table, checked against
hapld decay's lines.

Usage: sum_pairs.py VCF.gz PAIRS.tsv DECAY.tsv GROUP MAX_DISTANCE (--bin W | --bins E0,E1,...)

The pairs table needs CHROM, POS_A, ID_A, POS_B, ID_B, R2 and DPRIME (without DPRIME, as the
genotype estimator's, MEAN_DPRIME must be NA). A pair's distance is that
of its two loci: a record other than a SNP (every allele one base, read from the VCF by ID)
stands at POS + 1. Every bin of the decay table must hold the pairs counted here and means
within the printed precision.
"""
import bisect
import gzip
import sys
from collections import defaultdict


def main():
    vcf_path, pairs_path, decay_path, group, largest, kind, value = sys.argv[1:8]
    snp = {}
    with gzip.open(vcf_path, "rt") as vcf:
        for line in vcf:
            if line.startswith("#"):
                continue
            f = line.split("\t", 5)
            snp[f[2]] = all(len(a) == 1 for a in [f[3]] + f[4].split(","))

    def locus_position(pos, id):
        return pos if snp[id] else pos + 1

    largest = int(largest)
    if kind == "--bin":
        width = int(value)
        edges = list(range(0, largest + width + 1, width))
    else:
        edges = [int(e) for e in value.split(",")]

    def bin_of(d):
        if d < edges[0] or d >= edges[-1]:
            return None
        return bisect.bisect_right(edges, d) - 1

    n = defaultdict(int)
    r2 = defaultdict(float)
    dp = defaultdict(float)
    with open(pairs_path) as f:
        head = f.readline().lstrip("#").rstrip("\n").split("\t")
        col = {name: i for i, name in enumerate(head)}
        for line in f:
            x = line.rstrip("\n").split("\t")
            a = locus_position(int(x[col["POS_A"]]), x[col["ID_A"]])
            b = locus_position(int(x[col["POS_B"]]), x[col["ID_B"]])
            d = abs(b - a)
            if d > largest:
                continue
            k = bin_of(d)
            if k is None:
                continue
            key = (x[col["CHROM"]], k)
            n[key] += 1
            r2[key] += float(x[col["R2"]])
            if "DPRIME" in col:
                dp[key] += abs(float(x[col["DPRIME"]]))

    seen = 0
    problems = []
    with open(decay_path) as f:
        assert f.readline().startswith("#GROUP\tCHROM\tDIST_FROM\tDIST_TO\tPAIRS\tMEAN_R2\tMEAN_DPRIME")
        for line in f:
            g, chrom, lo, hi, count, mr2, mdp = line.rstrip("\n").split("\t")
            if g != group:
                continue
            k = bin_of(int(lo))
            if k is None or edges[k] != int(lo) or min(edges[k + 1] - 1, largest) != int(hi):
                problems.append("bad bin bounds: " + line)
                continue
            key = (chrom, k)
            seen += n[key]
            if int(count) != n[key]:
                problems.append("pairs %s, expected %d: %s" % (count, n[key], line))
                continue
            if n[key] == 0:
                if mr2 != "NA" or mdp != "NA":
                    problems.append("empty bin with means: " + line)
                continue
            if "DPRIME" not in col and mdp != "NA":
                problems.append("a mean D' without D' (the genotype estimator): " + line)
            # The pairs table rounds each value to 6 decimals, the decay table its mean.
            for got, total in ((mr2, r2[key]), (mdp, dp[key])) if "DPRIME" in col else ((mr2, r2[key]),):
                if abs(float(got) - total / n[key]) > 1.01e-6:
                    problems.append("mean %s, expected %.8f: %s" % (got, total / n[key], line))
    total = sum(n.values())
    if seen != total:
        problems.append("the decay table holds %d of the %d pairs" % (seen, total))
    if total == 0:
        problems.append("no pairs at all: nothing was compared")
    for p in problems[:20]:
        print(p, file=sys.stderr, end="" if p.endswith("\n") else "\n")
    if problems:
        sys.exit(1)
    print("%d pairs in agreement" % total)


main()
