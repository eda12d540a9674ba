#!/usr/bin/python3
"""hapld decay against independent counts, on a file made for the test.

Usage: decay_check.py HAPLD HAPLD_PLAIN GEN_GENOTYPES CHECK

CHECK is one of:
  sums     the default bins (--max-distance 500000, --bin 1000) and a --bins list equal
           sum_pairs.py's sums over `hapld pairs --min-r2 0` (a script of its own over the
           table), with the haplotype and the genotype estimator; the fast and the plain program
           and several thread counts print the same bytes.
  groups   --groups with two populations of a 1000 Genomes-style panel file (header
           `sample pop super_pop gender`) equals two runs with --samples, one for each, line
           for line, with --maf and --phased too (each group's filter is its own); --with-all
           adds the run over every sample; groups of 25 samples (records whose first ALT a
           group lacks while it carries a later one) in VCF.gz and BCF; --group-col super_pop groups by the third column;
           --half-decay names, per group, the bin an independent smoothing of the table finds.
  plot     hapld plot --decay: an SVG line per group in its own colour, through its bins in the
           order of their means, and a legend stroke of each; a PNG holding the groups' colours; a
           PDF; its refusals.
  errors   a table of refused options and inputs: status 1, a message naming the command and
           the fault, nothing on standard output and no output file left.
"""
import gzip
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def same_bytes(runs):
    texts = [run(r).stdout for r in runs]
    for r, t in zip(runs[1:], texts[1:]):
        if t != texts[0]:
            sys.exit("differ: %s\nand %s" % (" ".join(runs[0]), " ".join(r)))
    return texts[0]


def make_data(gen, tmp):
    prefix = os.path.join(tmp, "g")
    run([gen, "-n", "300", "-m", "1200", "-l", "2000000", "-S", "5", "-c", "7", "-F", "vcf,bcf", "-o", prefix])
    return prefix + ".bcf", prefix + ".vcf.gz"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def check_sums(hapld, plain, bcf, vcf, tmp):
    pairs = os.path.join(tmp, "pairs.tsv")
    run([hapld, "pairs", bcf, "-w", "500000", "--min-r2", "0", "-t", "4", "-o", pairs,
         "--columns", "CHROM,POS_A,ID_A,POS_B,ID_B,R2,DPRIME"])
    for options, largest, binning in (([], "500000", ["--bin", "1000"]),
                                      (["--bins", "0,1,10,100,5000,50000,300001"], "300000",
                                       ["--bins", "0,1,10,100,5000,50000,300001"])):
        base = [hapld, "decay", bcf] + options
        text = same_bytes([base + ["-t", "1"], base + ["-t", "3"], base + ["-t", "8"],
                           [plain] + base[1:] + ["-t", "1"]])
        decay = write(os.path.join(tmp, "decay.tsv"), text)
        run(["/usr/bin/python3", os.path.join(HERE, "sum_pairs.py"), vcf, pairs, decay, "all", largest] + binning)
    # The genotype estimator (no D'): the same against its pairs table.
    run([hapld, "pairs", bcf, "-w", "200000", "--min-r2", "0", "-t", "4", "-o", pairs, "--estimator", "genotype",
         "--columns", "CHROM,POS_A,ID_A,POS_B,ID_B,R2"])
    base = [hapld, "decay", bcf, "--max-distance", "200000", "--bin", "2500", "--estimator", "genotype"]
    decay = write(os.path.join(tmp, "decay.tsv"), same_bytes([base + ["-t", "1"], base + ["-t", "5"],
                                                               [plain] + base[1:] + ["-t", "1"]]))
    run(["/usr/bin/python3", os.path.join(HERE, "sum_pairs.py"), vcf, pairs, decay, "all", "200000", "--bin", "2500"])
    # -o writes the same table as standard output.
    out = os.path.join(tmp, "out.tsv")
    run([hapld, "decay", bcf, "--max-distance", "20000", "-o", out])
    if open(out).read() != run([hapld, "decay", bcf, "--max-distance", "20000"]).stdout:
        sys.exit("-o differs from standard output")


def table_of(text, group=None):
    lines = text.splitlines()
    assert lines[0].startswith("#GROUP\t")
    body = [l.split("\t") for l in lines[1:]]
    if group is None:
        return body
    return [l[1:] for l in body if l[0] == group]


def check_groups(hapld, plain, bcf, vcf, tmp):
    samples = None  # from the VCF's header line
    with gzip.open(vcf, "rt") as f:
        for line in f:
            if line.startswith("#CHROM"):
                samples = line.rstrip("\n").split("\t")[9:]
                break
    # Two populations of unequal size, a third sample set left out of both; super-populations
    # join the first two.
    pops = {}
    for k, s in enumerate(samples):
        pops[s] = "AAA" if k % 3 == 0 else "BBB" if k % 3 == 1 else None
    panel = "sample\tpop\tsuper_pop\tgender\n"
    for s in samples:
        if pops[s]:
            panel += "%s\t%s\t%s\tmale\n" % (s, pops[s], "SUP")
    panel += "NOT_IN_FILE\tAAA\tSUP\tfemale\n"  # a panel covers more samples than a file
    groups = write(os.path.join(tmp, "panel.txt"), panel)
    for extra in ([], ["--maf", "0.1", "--max-missing", "0.02"], ["--phased"]):
        base = [hapld, "decay", bcf, "--max-distance", "100000", "--bin", "5000", "--groups", groups] + extra
        text = same_bytes([base + ["-t", "1"], base + ["-t", "4"], [plain] + base[1:] + ["-t", "2"]])
        names = [l[0] for l in table_of(text)]
        if sorted(set(names)) != ["AAA", "BBB"] or names.index("BBB") < names.count("AAA"):
            sys.exit("groups not in their file's order: %s" % sorted(set(names)))
        for pop in ("AAA", "BBB"):
            chosen = ",".join(s for s in samples if pops[s] == pop)
            alone = run([hapld, "decay", bcf, "--max-distance", "100000", "--bin", "5000", "-s", chosen] + extra).stdout
            if table_of(text, pop) != table_of(alone, "all"):
                sys.exit("group %s differs from its --samples run (%s)" % (pop, " ".join(extra)))
            if not any(int(l[3]) > 0 for l in table_of(alone, "all")):
                sys.exit("no pairs in group %s: nothing compared" % pop)
        with_all = run(base + ["--with-all"]).stdout
        everyone = run([hapld, "decay", bcf, "--max-distance", "100000", "--bin", "5000"] + extra).stdout
        if table_of(with_all, "all") != table_of(everyone, "all") or table_of(with_all, "AAA") != table_of(text, "AAA"):
            sys.exit("--with-all: 'all' is not the run over every sample")
    # Groups of 25 samples: in some records a group's typed samples carry no first ALT while one
    # of its samples carries a later ALT (a run of the group alone takes such a record), in
    # others no sample of the group carries an ALT at all (it does not). VCF.gz and BCF alike.
    small = write(os.path.join(tmp, "small.txt"), "".join("%s G%02d\n" % (s, k % 12) for k, s in enumerate(samples)))
    for path in (bcf, vcf):
        base = [hapld, "decay", path, "--max-distance", "100000", "--bin", "5000"]
        text = same_bytes([base + ["--groups", small, "-t", "1"], base + ["--groups", small, "-t", "4"]])
        for k in (0, 4, 7):
            chosen = ",".join(s for i, s in enumerate(samples) if i % 12 == k)
            if table_of(text, "G%02d" % k) != table_of(run(base + ["-s", chosen]).stdout, "all"):
                sys.exit("group G%02d of %s differs from its --samples run" % (k, path))
    # --group-col by name: one super-population of AAA and BBB together.
    sup = run([hapld, "decay", bcf, "--max-distance", "100000", "--bin", "5000", "--groups", groups,
               "--group-col", "super_pop"]).stdout
    both = ",".join(s for s in samples if pops[s])
    alone = run([hapld, "decay", bcf, "--max-distance", "100000", "--bin", "5000", "-s", both]).stdout
    if table_of(sup, "SUP") != table_of(alone, "all") or {l[0] for l in table_of(sup)} != {"SUP"}:
        sys.exit("--group-col super_pop differs from the --samples run of both populations")
    if run([hapld, "decay", bcf, "--max-distance", "100000", "--bin", "5000", "--groups", groups,
            "--group-col", "3"]).stdout != sup:
        sys.exit("--group-col 3 differs from --group-col super_pop")
    # --half-decay: the first bin whose mean r2, pooled with two bins on either side by their
    # pairs, lies below R.
    limit = 0.03
    result = run([hapld, "decay", bcf, "--max-distance", "100000", "--bin", "5000", "--groups", groups,
                  "--half-decay", str(limit)])
    reported = {}
    for line in result.stderr.splitlines():
        f = line.split("\t")
        if f[0] == "hapld decay: half-decay":
            reported[f[1]] = f[3]
    for pop in ("AAA", "BBB"):
        rows = table_of(result.stdout, pop)
        n = [int(r[3]) for r in rows]
        s = [float(r[4]) * int(r[3]) if r[3] != "0" else 0.0 for r in rows]
        expected = "NA"
        for k in range(len(rows)):
            lo, hi = max(0, k - 2), min(len(rows), k + 3)
            pairs = sum(n[lo:hi])
            if pairs and sum(s[lo:hi]) / pairs < limit:
                expected = rows[k][1]
                break
        if reported.get(pop) != expected:
            sys.exit("--half-decay of %s: %s, expected %s" % (pop, reported.get(pop), expected))
    if set(reported.values()) & {"NA", "0"}:
        sys.exit("--half-decay: a group at the first bin or never below %g; pick a limit that shows it" % limit)


def check_errors(hapld, plain, bcf, vcf, tmp):
    dup = write(os.path.join(tmp, "dup.txt"), "sample pop\nS00001 A\nS00002 B\nS00001 B\n")
    short = write(os.path.join(tmp, "short.txt"), "S00001 A\nS00002\n")
    nohead = write(os.path.join(tmp, "nohead.txt"), "S00001 A\n")
    none = write(os.path.join(tmp, "none.txt"), "NOBODY A\n")
    out = os.path.join(tmp, "refused.tsv")
    cases = [
        (["--max-distance", "0"], "--max-distance takes"),
        (["--max-distance", "12x"], "--max-distance takes"),
        (["--bin", "0"], "--bin takes"),
        (["--bins", "0,10,5"], "must ascend"),
        (["--bins", "7"], "two edges"),
        (["--bins", "0,1000", "--bin", "10"], "not with --bin"),
        (["--half-decay", "0"], "--half-decay takes"),
        (["--half-decay", "1.5"], "--half-decay takes"),
        (["--with-all"], "--with-all needs --groups"),
        (["--groups", os.path.join(tmp, "missing.txt")], "cannot read the groups file"),
        (["--groups", dup], "dup.txt:4: sample 'S00001' is listed before"),
        (["--groups", short], "short.txt:2: no column 2"),
        (["--groups", nohead, "--group-col", "pop"], "has no header"),
        (["--groups", dup, "--group-col", "super_pop"], "has no column 'super_pop'"),
        (["--groups", none], "no sample of"),
        (["--maf", "0.7"], "hapld decay: --maf takes"),
        (["--fit", "best"], "hapld decay: --fit takes"),
        (["--estimator", "dosage"], "hapld decay: --estimator"),
        (["--estimator", "genotype", "--phased"], "hapld decay:"),
        (["-s", "NOBODY"], "hapld decay: sample 'NOBODY' is not in"),
        (["-r", "nochrom"], "hapld decay: region 'nochrom'"),
        (["--threads", "0"], "--threads takes"),
        (["--unknown"], "unrecognized option"),
    ]
    for options, message in cases:
        got = subprocess.run([hapld, "decay", bcf, "-o", out] + options, capture_output=True, text=True)
        if got.returncode != 1 or message not in got.stderr or got.stdout or os.path.exists(out):
            sys.exit("%s: status %d, stderr %r (expected %r), output %s" % (
                " ".join(options), got.returncode, got.stderr, message, os.path.exists(out)))
    got = subprocess.run([hapld, "decay"], capture_output=True, text=True)
    if got.returncode != 1 or "no input file" not in got.stderr:
        sys.exit("no input: %r" % got.stderr)


def check_plot(hapld, plain, bcf, vcf, tmp):
    import re
    import struct
    import zlib
    samples = run(["bash", "-c", "zcat %s | grep -m1 '^#CHROM'" % vcf]).stdout.rstrip("\n").split("\t")[9:]
    groups = write(os.path.join(tmp, "two.txt"),
                   "".join("%s %s\n" % (s, "EAST" if k % 2 else "WEST") for k, s in enumerate(samples)))
    table = os.path.join(tmp, "decay.tsv")
    run([hapld, "decay", bcf, "--max-distance", "60000", "--bin", "3000", "--groups", groups, "--with-all", "-o", table])
    rows = table_of(open(table).read())
    names = []
    for r in rows:
        if r[0] not in names:
            names.append(r[0])
    svg = os.path.join(tmp, "decay.svg")
    run([hapld, "plot", "--decay", table, "-o", svg])
    text = open(svg).read()
    # One stroked line of width 2 per group, in its own colour, through its bins with pairs:
    # the higher the mean, the higher the point (the smaller its y).
    curves = re.findall(r'<path style="fill:none;stroke-width:2;[^"]*stroke:(rgb\([^)]*\))[^"]*" d="([^"]*)"', text)
    lines = [(c, d) for c, d in curves if d.count("L") > 1]
    if len(lines) != len(names) or len({c for c, _ in lines}) != len(names):
        sys.exit("%d lines in %d colours for %d groups" % (len(lines), len({c for c, _ in lines}), len(names)))
    for (colour, d), name in zip(lines, names):
        means = [float(r[5]) for r in rows if r[0] == name and r[4] != "0"]
        ys = [float(y) for y in re.findall(r"[ML] [-0-9.]+ ([-0-9.]+)", d)]
        if len(ys) != len(means):
            sys.exit("group %s: %d points for %d bins" % (name, len(ys), len(means)))
        for i in range(len(ys)):
            for j in range(len(ys)):
                if means[i] > means[j] + 1e-6 and not ys[i] < ys[j]:
                    sys.exit("group %s: bin %d above bin %d in r2, not in the picture" % (name, i, j))
        # the legend's stroke in the same colour
        if len([c for c, dd in curves if c == colour]) < 2:
            sys.exit("group %s has no legend stroke" % name)
    # PNG and PDF are written too; a PNG holds the groups' colours.
    png = os.path.join(tmp, "decay.png")
    run([hapld, "plot", "--decay", table, "-o", png, "--size", "600x400"])
    data = open(png, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    idat = b"".join(data[i + 8:i + 8 + struct.unpack(">I", data[i:i + 4])[0]]
                    for i in [m.start() - 4 for m in re.finditer(b"IDAT", data)])
    raw = zlib.decompress(idat)
    if (width, height) != (600, 400) or data[25] != 2:
        sys.exit("PNG of %dx%d, colour type %d" % (width, height, data[25]))
    colours = set()
    stride = 1 + 3 * width
    prev = bytearray(3 * width)
    for y in range(height):
        line = bytearray(raw[y * stride + 1:(y + 1) * stride])
        kind = raw[y * stride]
        for i in range(len(line)):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        colours.update(bytes(line[i:i + 3]) for i in range(0, len(line), 3))
        prev = line
    palette = [(0, 114, 178), (213, 94, 0), (0, 158, 115)]  # the first three groups'
    for k in range(len(names)):
        if not any(max(abs(p - q) for p, q in zip(col, palette[k])) <= 2 for col in colours):
            sys.exit("the PNG lacks the colour of group %s" % names[k])
    run([hapld, "plot", "--decay", table, "-o", os.path.join(tmp, "decay.pdf"), "--stat", "dprime"])
    if not open(os.path.join(tmp, "decay.pdf"), "rb").read(5) == b"%PDF-":
        sys.exit("no PDF")
    # Refused: not a decay table, a bad option; nothing is left.
    pairs = write(os.path.join(tmp, "pairs.tsv"), "#CHROM\tPOS_A\tPOS_B\tR2\n1\t5\t9\t0.5\n")
    bad = os.path.join(tmp, "bad.svg")
    for args, message in (([pairs], "not a hapld decay table"), ([table, "--stat", "d"], "--stat is r2 or dprime"),
                          ([table, "--chrom", "nowhere"], "has no bins of nowhere")):
        got = subprocess.run([hapld, "plot", "--decay", "-o", bad] + args, capture_output=True, text=True)
        if got.returncode != 1 or message not in got.stderr or os.path.exists(bad):
            sys.exit("plot --decay %s: status %d, %r" % (" ".join(args), got.returncode, got.stderr))


def main():
    hapld, plain, gen, check = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        bcf, vcf = make_data(gen, tmp)
        {"sums": check_sums, "groups": check_groups, "errors": check_errors, "plot": check_plot}[check](hapld, plain, bcf, vcf, tmp)
    print("ok")


main()
