"""hapld prune and hapld clump against a direct implementation of each rule over hapld pairs'
table, against plink 1.9 (--indep-pairwise, --clump), across threads and the plain build, and
their refusals of bad summary statistics.
Usage: ld_walk_check.py HAPLD HAPLD_PLAIN EXAMPLES_DIR WORK_DIR CHECK (CHECK: rule, plink, threads, errors)"""
import os
import random
import subprocess
import sys

hapld, hapld_plain, examples, work, check = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, status=0):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != status:
        raise SystemExit(f"{args}: status {done.returncode}, not {status}\n{done.stderr}")
    return done


def make_vcf(name, seed, samples=120, blocks=30, per_block=12, chroms=("chr1", "chr2"), missing=0.0, clique=False):
    """Blocks of loci drawn from four founder haplotypes (LD within a block, chains included), or,
    with `clique`, loci that all copy one split of the founders with a little noise: every pair of
    a block in strong LD, none across blocks."""
    rng = random.Random(seed)
    lines = ["##fileformat=VCFv4.2"] + [f"##contig=<ID={c},length=100000000>" for c in chroms]
    lines.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(f"S{i}" for i in range(samples)))
    n = 0
    for chrom in chroms:
        pos = 1000
        for _ in range(blocks):
            if clique:
                split = [rng.random() < 0.5 for _ in range(3)]
                split.append(not split[0])  # never one allele only
                founders = [[split[f]] * per_block for f in range(4)]
            else:
                founders = [[rng.random() < rng.uniform(0.1, 0.9) for _ in range(per_block)] for _ in range(4)]
            weights = [rng.random() + 0.2 for _ in range(4)]
            haps = [rng.choices(range(4), weights)[0] for _ in range(2 * samples)]
            for v in range(per_block):
                pos += rng.randint(500, 9000)
                n += 1
                noise = rng.uniform(0.0, 0.04)
                calls = []
                for s in range(samples):
                    alleles = [int(founders[haps[2 * s + h]][v] != (rng.random() < noise)) for h in range(2)]
                    calls.append("./." if rng.random() < missing else f"{alleles[0]}/{alleles[1]}")
                lines.append(f"{chrom}\t{pos}\trs{n}\tA\tG\t.\t.\t.\tGT\t" + "\t".join(calls))
            pos += rng.randint(20000, 60000)
    path = os.path.join(work, name + ".vcf")
    open(path, "w").write("\n".join(lines) + "\n")
    run(["bgzip", "-f", path])
    run(["tabix", "-f", "-p", "vcf", path + ".gz"])
    return path + ".gz"


def make_sumstats(name, ids, seed, extra=("rs_absent",)):
    rng = random.Random(seed)
    path = os.path.join(work, name)
    with open(path, "w") as out:
        out.write("CHR SNP BP P\n")
        for i in list(ids) + list(extra):
            p = 10 ** (-rng.uniform(0, 9)) if rng.random() < 0.5 else rng.random()
            out.write(f"0 {i} 0 {p:.4g}\n")
    return path


def loci_of(vcf):
    """The loci hapld takes, in the file's order, with their MAF: hapld matrix's variant list."""
    prefix = os.path.join(work, "vars")
    run([hapld, "matrix", vcf, "-r", ",".join(sequences(vcf)), "-o", prefix, "--max-loci", "100000"])
    rows = [line.split("\t") for line in open(prefix + ".vars").read().splitlines()[1:]]
    return [(r[2] if r[2] != "." else f"{r[0]}:{r[1]}:{r[3]}:{r[4]}", r[0], min(float(r[5]), 1 - float(r[5]))) for r in rows]


def sequences(vcf):
    return run(["tabix", "-l", vcf]).stdout.split()


def ld_pairs(vcf, window, r2, stats):
    """The pairs in LD by hapld pairs' table (every pair reported: --min-r2 0), and whether any
    pair's printed r2 lies so near the limit that six decimals cannot tell."""
    out = run([hapld, "pairs", vcf, "-w", str(window), "--min-r2", "0", "-t", "2", "--columns", "ID_A,ID_B,R2",
               "--no-header"] + stats).stdout
    pairs, near = set(), False
    for line in out.splitlines():
        a, b, value = line.split("\t")
        near |= abs(float(value) - r2) < 2e-6
        if float(value) >= r2:
            pairs.add((a, b))
            pairs.add((b, a))
    return pairs, near


def prune_rule(loci, pairs, prefer_maf):
    order = list(range(len(loci)))
    if prefer_maf:
        order.sort(key=lambda k: -loci[k][2])  # stable: ties in the file's order
    kept = []
    for k in order:
        if not any((loci[k][0], loci[j][0]) in pairs for j in kept if loci[j][1] == loci[k][1]):
            kept.append(k)
    kept_set = set(kept)
    return [loci[k][0] for k in range(len(loci)) if k in kept_set], [loci[k][0] for k in range(len(loci)) if k not in kept_set]


def prune(binary, vcf, *options):
    prefix = os.path.join(work, "pruned")
    done = run([binary, "prune", vcf, "-o", prefix] + list(options))
    return (open(prefix + ".prune.in").read().split(), open(prefix + ".prune.out").read().split(), done.stderr,
            open(prefix + ".prune.in").read() + "|" + open(prefix + ".prune.out").read())


def plink_files(vcf):
    prefix = os.path.join(work, os.path.basename(vcf)[:-7])
    run(["plink1.9", "--vcf", vcf, "--keep-allele-order", "--double-id", "--allow-extra-chr", "--make-bed",
         "--out", prefix])
    return prefix


def plink_clumps(path):
    clumps = []
    for line in open(path).read().splitlines()[1:]:
        f = line.split()
        if f:
            clumps.append((f[2], [] if f[11] == "NONE" else [m.split("(")[0] for m in f[11].split(",")]))
    return clumps


def hapld_clumps(text):
    clumps = []
    for line in text.splitlines()[1:]:
        f = line.split("\t")
        expect(int(f[4]) == (0 if f[5] == "." else len(f[5].split(","))), f"TOTAL counts MEMBERS: {line}")
        clumps.append((f[2], [] if f[5] == "." else f[5].split(",")))
    return clumps


demo = os.path.join(examples, "demo.vcf.gz")

if check == "rule":
    blocks = make_vcf("blocks", 7, missing=0.02)
    cases = [  # file, window, r2, statistics options, --prefer maf
        (demo, 500000, 0.2, [], False),
        (demo, 20000, 0.5, [], False),
        (demo, 500000, 0.2, ["--estimator", "genotype"], True),
        (demo, 100000, 0.2, ["--phased", "--fit", "exact"], False),
        (blocks, 500000, 0.2, [], False),
        (blocks, 30000, 0.1, [], True),
        (blocks, 500000, 0.3, ["--estimator", "genotype"], False),
    ]
    for vcf, window, r2, stats, prefer_maf in cases:
        what = f"{os.path.basename(vcf)} -w {window} --r2 {r2} {' '.join(stats)} maf={prefer_maf}"
        loci = loci_of(vcf)
        pairs, near = ld_pairs(vcf, window, r2, stats)
        expect(not near, f"{what}: an r2 too near the limit for the check")
        want_in, want_out = prune_rule(loci, pairs, prefer_maf)
        options = ["-w", str(window), "--r2", str(r2)] + stats + (["--prefer", "maf"] if prefer_maf else [])
        got_in, got_out, said, _ = prune(hapld, vcf, *options)
        expect(got_in == want_in and got_out == want_out,
               f"{what}: kept {len(got_in)}, the rule {len(want_in)}; differ: {sorted(set(got_in) ^ set(want_in))[:8]}")
        expect(0 < len(want_out) < len(loci), f"{what}: the case prunes some loci, not all")
        expect(f"{len(want_in)} loci kept, {len(want_out)} pruned" in said, f"{what}: summary line '{said.strip()}'")

elif check == "plink":
    # Pruning: plink walks a window of variants and, of a pair above the limit, drops the one of
    # lower MAF at once, even when the other is dropped later; hapld drops a locus only for a
    # kept one; plink drops a variant of one allele (r2 undefined), hapld keeps it. The two agree where the loci in LD form cliques, and differ along chains.
    for name, vcf, must_agree in [("clique blocks", make_vcf("cliques", 11, clique=True), True),
                                  ("founder blocks", make_vcf("founders", 7), False),
                                  ("demo", demo, False)]:
        prefix = plink_files(vcf)
        run(["plink1.9", "--bfile", prefix, "--allow-extra-chr", "--indep-pairwise", "500kb", "1", "0.2",
             "--out", prefix])
        theirs = set(open(prefix + ".prune.in").read().split())
        ours = set(prune(hapld, vcf, "--prefer", "maf", "--estimator", "genotype")[0])
        print(f"{name}: plink keeps {len(theirs)}, hapld {len(ours)}, both {len(theirs & ours)}")
        if must_agree:
            expect(ours == theirs and 10 < len(ours) < 300, f"{name}: keep-sets differ: {sorted(ours ^ theirs)[:8]}")
    # Clumping: plink 1.9's --clump takes r2 of the haplotype frequencies (its EM), hapld's
    # default estimator; the genotype estimator's r2 groups some variants otherwise.
    for name, vcf, r2 in [("founder blocks", make_vcf("founders", 7), "0.5"),
                          ("with missing calls", make_vcf("missing", 5, missing=0.03), "0.5"),
                          ("demo", demo, "0.1")]:
        prefix = plink_files(vcf)
        # Only the variants both take: plink keeps records without an ALT call, hapld does not.
        ids = [locus[0] for locus in loci_of(vcf)]
        table = make_sumstats(os.path.basename(prefix) + ".assoc", ids, 3)
        run(["plink1.9", "--bfile", prefix, "--allow-extra-chr", "--clump", table, "--clump-r2", r2, "--out", prefix])
        theirs = plink_clumps(prefix + ".clumped")
        done = run([hapld, "clump", vcf, "--sumstats", table, "--r2", r2])
        ours = hapld_clumps(done.stdout)
        expect(ours == theirs, f"{name}: clumps differ from plink's: {[c for c in ours if c not in theirs][:4]}")
        expect(sum(len(m) for _, m in theirs) > 5, f"{name}: the clumps have members")
        expect(f"1 of the {len(ids) + 1} variants" in done.stderr, f"{name}: the absent variant is counted")

elif check == "threads":
    vcf = make_vcf("threads", 13, chroms=("chr1", "chr2", "chr3", "chr4"), missing=0.01)
    ids = [line.split("\t")[2] for line in subprocess.run(["zcat", vcf], capture_output=True, text=True).stdout.splitlines()
           if not line.startswith("#")]
    table = make_sumstats("threads.assoc", ids, 9)
    for options in (["--prefer", "maf"], ["-w", "40000", "--r2", "0.3", "--estimator", "genotype"], ["-r", "chr3,chr1"]):
        runs = {(b, t): prune(b, vcf, "-t", t, *options)[3] for b in (hapld, hapld_plain) for t in ("1", "3", "8")}
        expect(len(set(runs.values())) == 1, f"prune {options}: bytes differ across threads or builds")
        clumps = {(b, t): run([b, "clump", vcf, "--sumstats", table, "-t", t] + options[-2:] * (options[0] == "-r")).stdout
                  for b in (hapld, hapld_plain) for t in ("1", "3", "8")}
        expect(len(set(clumps.values())) == 1, f"clump {options}: bytes differ across threads or builds")

elif check == "errors":
    vcf = demo
    out = os.path.join(work, "clumps.txt")
    cases = [  # table, options, message
        ("SNP P\nsnp1000 0.001\n", ["--p-col", "PVAL"], ":1: the header has no column 'PVAL'"),
        ("MARKER P\nsnp1000 0.001\n", [], ":1: the header has no column 'ID' or 'SNP'"),
        ("ID BETA\nsnp1000 0.1\n", [], ":1: the header has no column 'P'"),
        ("SNP P\nsnp1000 0.001\nsnp1001 abc\n", [], ":3: p 'abc' is not a number"),
        ("SNP P\nsnp1000 0.001\n\nsnp1001 1.5\n", [], ":4: p '1.5' is outside [0, 1]"),
        ("SNP\tP\nsnp1000\t-0.1\n", [], ":2: p '-0.1' is outside [0, 1]"),
        ("SNP P\nsnp1000 0.001\nsnp1001 0.2\nsnp1000 0.3\n", [], ":4: ID 'snp1000' again (first on line 2)"),
        ("SNP P X\nsnp1000 0.001 1\nsnp1001\n", [], ":3: 1 fields"),
        ("SNP P\nsnp1000 nan\n", [], ":2: p 'nan' is not a number"),
        ("", [], "is empty: no header"),
    ]
    for k, (text, options, message) in enumerate(cases):
        table = os.path.join(work, f"bad{k}.txt")
        open(table, "w").write(text)
        if os.path.exists(out):
            os.remove(out)
        done = run([hapld, "clump", vcf, "--sumstats", table, "-o", out] + options, status=1)
        expect(message in done.stderr and done.stderr.startswith("hapld clump: "), f"{text!r}: said {done.stderr!r}")
        expect(not os.path.exists(out), f"{text!r}: a file was written")
    # A good table with the ID column named: the run goes through.
    table = os.path.join(work, "good.txt")
    open(table, "w").write("MARKER\tPVAL\nsnp1000\t1e-9\nsnp1001\t0.001\n")
    done = run([hapld, "clump", vcf, "--sumstats", table, "--id-col", "MARKER", "--p-col", "PVAL", "-o", out])
    expect(open(out).read().startswith("#CHROM\tPOS\tID\tP\tTOTAL\tMEMBERS\nchr20\t60824\tsnp1000\t1e-9\t"),
           "a named column: " + open(out).read())
    for args, message in [(["prune", vcf], "give -o/--output PREFIX"), (["prune", vcf, "-o", out, "--r2", "2"], "--r2 takes"),
                          (["prune", vcf, "-o", out, "--prefer", "ld"], "--prefer takes"),
                          (["clump", vcf], "give --sumstats"), (["clump", vcf, "--sumstats", table, "--p1", "0.1", "--p2", "0.01"], "--p2 is below --p1"),
                          (["prune", vcf, "-o", out, "--estimator", "genotype", "--phased"], "phased")]:
        done = run([hapld] + args, status=1)
        expect(message in done.stderr, f"{args}: said {done.stderr!r}")

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("all passed")
