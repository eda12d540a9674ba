#!/usr/bin/env python3
"""Checks the expected outputs under tests/cli/expected against two oracles of their own.

Usage: crosscheck_plink.py INPUTS_DIR   (written by scripts/regenerate_expected.sh)

For every line of every expected file whose case input was kept (INPUTS_DIR/hapwin/NAME.vcf,
with NAME.samples when the case keeps a sample list; INPUTS_DIR/hapflow/NAME.txt; and
INPUTS_DIR/golden/NAME.vcf or NAME.txt for the shipped examples' tests/golden/NAME.txt):

1. The line's r², |D'| and haplotype count are computed again here from the genotypes, with
   the double heterozygotes' phase estimated by EM as the programs do it (from 0.5, until a
   pass moves the estimate by 1e-4 or less), and printed with %f: they must be the same text.
2. plink 1.9 (--r2 dprime) is run on the same genotypes, and its r² and D' must be those of the
   same EM run to convergence, at plink's own precision (6 significant digits). plink's EM
   converges fully, so it differs from the programs' numbers by up to some 1e-4; that
   difference is reported. Records plink reads otherwise (more than one alternate allele,
   haploid or half-missing calls) are not given to plink.

Prints one line per file and exits with status 1 when any line disagrees.
"""
import glob
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected")
GOLDEN = os.path.join(HERE, "..", "golden")
DIPLOID = {"0/0": 0, "0|0": 0, "0/1": 1, "1/0": 1, "0|1": 1, "1|0": 1, "1/1": 2, "1|1": 2}
LETTERS = {"AA": 0, "Aa": 1, "aA": 1, "A ": 1, "aa": 2}


def tallies(first, second):
    """Haplotype counts (ref-ref, ref-alt, alt-ref, alt-alt) of the persons typed at both
    loci, double heterozygotes apart, and the number of double heterozygotes."""
    n = [[0] * 3 for _ in range(3)]
    for person, a in first.items():
        if person in second:
            n[a][second[person]] += 1
    counts = [0] * 4
    alleles = ([0, 0], [0, 1], [1, 1])
    for a in range(3):
        for b in range(3):
            if a == 1 and b == 1:
                continue
            for x, y in zip(alleles[a], alleles[b]):
                counts[2 * x + y] += n[a][b]
    return counts, n[1][1]


def pair_stats(counts, h, stop):
    rr, ra, ar, aa = counts
    total = rr + ra + ar + aa + 2 * h
    f, previous = 0.5, 2.0
    while abs(f - previous) > stop:
        previous = f
        trans = (h * f + ar) * (ra + h * f)
        cis = (rr + h * (1 - f)) * (h * (1 - f) + aa)
        f = 0.5 if trans + cis == 0 else trans / (trans + cis)
    p1, p2 = (rr + ra + h) / total, (rr + ar + h) / total
    q1, q2 = 1 - p1, 1 - p2
    d = (h * (1 - f) + rr) / total - p1 * p2
    denominator = p1 * p2 * q1 * q2
    r2 = d * d / denominator if denominator else 0.0
    d_max = min(p1 * p2, q1 * q2) if d < 0 else min(p1 * q2, q1 * p2) if d > 0 else 0.0
    return r2, abs(d) / d_max if d_max else 0.0, total


def run_plink(loci, persons, work):
    """plink 1.9's r² and D' of every two loci that plink reads as we do, by locus index."""
    vcf = os.path.join(work, "plink.vcf")
    with open(vcf, "w") as out:
        out.write('##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description="GT">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(f"P{k}" for k in range(len(persons))) + "\n")
        text = ("0/0", "0/1", "1/1")
        for i, locus in enumerate(loci):
            if locus["clean"]:
                calls = [text[locus["calls"][p]] if p in locus["calls"] else "./." for p in persons]
                out.write(f"1\t{i + 1}\tL{i}\tA\tG\t.\t.\t.\tGT\t" + "\t".join(calls) + "\n")
    prefix = os.path.join(work, "plink")
    subprocess.run(["plink1.9", "--vcf", vcf, "--double-id", "--r2", "dprime", "--ld-window", "999999",
                    "--ld-window-kb", "999999", "--ld-window-r2", "0", "--out", prefix],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = {}
    if os.path.exists(prefix + ".ld"):
        with open(prefix + ".ld") as table:
            next(table)
            for row in table:
                f = row.split()
                found[(int(f[2][1:]), int(f[5][1:]))] = (float(f[6]), float(f[7]))
        os.remove(prefix + ".ld")
    return found


def hapwin_loci(vcf, samples):
    loci, names = [], None
    with open(vcf, errors="replace") as text:
        for line in text:
            if line.startswith("##"):
                continue
            f = line.rstrip("\n").split("\t")
            if line.startswith("#"):
                names = f[9:]
                continue
            if len(f) < 10 or f[8] != "GT":
                continue
            calls, clean = {}, "," not in f[4]
            for person, gt in zip(names, f[9:]):
                if samples is not None and person not in samples:
                    continue
                clean = clean and (gt in DIPLOID or gt in ("./.", ".|."))
                if gt in DIPLOID:
                    calls[person] = DIPLOID[gt]
            loci.append({"id": f[2], "calls": calls, "clean": clean})
    return loci


def hapflow_loci(stream):
    loci, key = [], None
    with open(stream) as text:
        for line in text:
            f = line.rstrip("\n").split("\t")
            if len(f) != 6:
                continue
            if (f[0], f[1], f[3]) != key:
                key = (f[0], f[1], f[3])
                loci.append({"id": (f[3], f[0], f[1]), "calls": {}, "clean": True, "seen": set()})
            locus = loci[-1]
            if f[5] not in LETTERS or f[4] in locus["seen"]:
                return None  # genotype code 2 and repeated persons are not checked here
            locus["seen"].add(f[4])
            locus["calls"][f[4]] = LETTERS[f[5]]
    return loci


def check(expected, loci, candidates, work):
    persons = sorted({p for locus in loci for p in locus["calls"]})
    plink = run_plink(loci, persons, work)
    lines = wrong = compared = 0
    worst_rule, worst_converged = 0.0, 0.0
    with open(expected) as table:
        for line in table:
            lines += 1
            f = line.rstrip("\n").split("\t")
            stats_text, pairs = candidates(f)
            match = None
            for i, j in pairs:
                counts, h = tallies(loci[i]["calls"], loci[j]["calls"])
                r2, dp, total = pair_stats(counts, h, 1e-4)
                if "%f\t%f\t%d" % (r2, dp, total) == stats_text:
                    match = (i, j, counts, h)
                    break
            if match is None:
                wrong += 1
                print("  not the EM's numbers:", line.rstrip("\n"))
                continue
            i, j, counts, h = match
            got = plink.get((min(i, j), max(i, j)))
            if got:
                compared += 1
                r2, dp, _ = pair_stats(counts, h, 1e-13)
                worst_converged = max(worst_converged, abs(got[0] - float("%.6g" % r2)), abs(got[1] - float("%.6g" % dp)))
                worst_rule = max(worst_rule, abs(got[0] - float(f[-3])), abs(got[1] - float(f[-2])))
    bad = wrong > 0 or worst_converged > 1.5e-6
    print(f"{os.path.relpath(expected, os.path.join(HERE, '..'))}: {lines} lines, {wrong} not the EM's; {compared} against plink:"
          f" converged EM within {worst_converged:.1e}, the programs' numbers within {worst_rule:.1e}"
          + ("  FAILED" if bad else ""))
    return not bad


def check_hapwin(vcf, expected, work):
    samples_file = vcf[:-4] + ".samples"
    samples = set(open(samples_file).read().split(",")) if os.path.exists(samples_file) else None
    loci = hapwin_loci(vcf, samples)
    index = {}
    for i, locus in enumerate(loci):
        index.setdefault(locus["id"], []).append(i)

    # Columns 4 and 6 are the IDs; an ID may stand for several records.
    def by_id(f):
        pairs = [(i, j) for i in index.get(f[3], []) for j in index.get(f[5], []) if i != j]
        return "\t".join(f[6:9]), pairs
    return check(expected, loci, by_id, work)


def check_hapflow(stream, expected, work):
    loci = hapflow_loci(stream)
    if loci is None:
        print(f"{os.path.relpath(expected, os.path.join(HERE, '..'))}: skipped (genotype code 2 or a repeated person)")
        return True
    index = {}
    for i, locus in enumerate(loci):
        index.setdefault(locus["id"], []).append(i)

    # Columns 1 to 4: partition, group, the head's position, the partner's; head first in input order.
    def by_place(f):
        heads, partners = index.get((f[0], f[1], f[2]), []), index.get((f[0], f[1], f[3]), [])
        return "\t".join(f[4:7]), [(i, j) for i in heads for j in partners if i < j]
    return check(expected, loci, by_place, work)


def main():
    inputs = sys.argv[1]
    ok = True
    kinds = [("hapwin", os.path.join(EXPECTED, "hapwin"), ".out"), ("hapflow", os.path.join(EXPECTED, "hapflow"), ".out"),
             ("golden", GOLDEN, ".txt")]
    with tempfile.TemporaryDirectory() as work:
        for folder, expected_dir, suffix in kinds:
            for path in sorted(glob.glob(os.path.join(inputs, folder, "*"))):
                name, extension = os.path.splitext(os.path.basename(path))
                expected = os.path.join(expected_dir, name + suffix)
                if extension == ".vcf":
                    ok &= check_hapwin(path, expected, work)
                elif extension == ".txt":
                    ok &= check_hapflow(path, expected, work)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
