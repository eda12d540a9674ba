#!/usr/bin/python3
"""hapld pairs --fit exact and --phased on the shipped example, against counts of its own.

Usage: fit_phased_check.py HAPLD HAPLD_PLAIN EXAMPLE CHECK   (EXAMPLE: a .vcf.gz, or for
       the check `stream` hapflow's text stream)

CHECK is one of:
  plink    --fit exact against plink 1.9's --r2 dprime (an exact cubic solution of its own):
           r2 and |D'| within the two programs' printed precision on every pair both report.
           Exits 77 (skipped) when plink1.9 is not installed.
  em       --fit exact against the EM on the pairs both report: off the boundary r2 within 1e-3
           on every pair and D' on all but 1 %; where the exact |D'| is 1 the EM's stops short
           of it, at 0.95 or more, and r2 within 5e-3.
  phased   --phased on the example with every call phased equals a direct count of the
           haplotypes; on the example as it is (half its calls phased) it equals the EM over
           the unphased double heterozygotes alone with the phased ones counted, and lies
           closer to the phased count than the unphased run; with every call unphased it is
           byte for byte the run without --phased.
  stream   hapld stream --fit exact against an exact fit of this script's own (the likelihood's
           cubic scanned for roots, their likelihoods and the ends' compared).
  matrix   hapld matrix --phased, every cell of --stat r, r2, dprime and d (the diagonal
           included), against the same counts as `phased`: with every call phased (either fit),
           half phased (and lying between), and with none phased the bytes of a run without it.
Every run is made with the fast and the plain program, on 1 and 4 threads and under each
kernel set (HAPLD_KERNELS) this build and CPU run, which must print (and write) the same bytes.
"""
import gzip
import math
import os
import shutil
import subprocess
import sys
import tempfile

WINDOW = 100000
KERNEL_SETS = ("portable", "avx2", "avx512")


def run(args, kernels=None):
    """Standard output of ARGS; with `kernels`, under HAPLD_KERNELS=kernels, None when this build
    or CPU cannot run that set."""
    if kernels is None:
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout
    done = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, HAPLD_KERNELS=kernels))
    if done.returncode == 1 and "cannot run those kernels" in done.stderr:
        return None
    if done.returncode != 0:
        sys.exit("HAPLD_KERNELS=%s %s: status %d: %s" % (kernels, " ".join(args), done.returncode, done.stderr))
    return done.stdout


def hapld_table(hapld, plain, args):
    """The table of `hapld pairs ARGS` with R2, signed DPRIME and N_HAP per (POS_A, POS_B), after
    checking that the plain program, 4 threads and every kernel set print the same bytes."""
    base = [hapld, "pairs"] + args + ["--columns", "CHROM,POS_A,POS_B,N_HAP,R2,DPRIME"]
    text = run(base + ["-t", "1"])
    others = [run(base + ["-t", "4"]), run([plain] + base[1:] + ["-t", "1"])]
    others += [out for out in (run(base + ["-t", "1"], kernels) for kernels in KERNEL_SETS) if out is not None]
    for other in others:
        if other != text:
            sys.exit("fast/plain, thread counts or kernel sets differ for %s" % " ".join(args))
    table = {}
    for line in text.splitlines()[1:]:
        f = line.split("\t")
        table[(int(f[1]), int(f[2]))] = (float(f[4]), float(f[5]), int(f[3]))
    return table, text


def read_vcf(path):
    """Variants as (POS, window position, calls): a call is (allele 1, allele 2, phased) or None."""
    records = []
    with gzip.open(path, "rt") as vcf:
        for line in vcf:
            if line.startswith("#"):
                continue
            f = line.rstrip("\n").split("\t")
            snp = len(f[3]) == 1 and all(len(a) == 1 for a in f[4].split(","))
            calls = []
            for gt in f[9:]:
                sep = "|" if "|" in gt else "/"
                a, b = gt.split(sep)
                calls.append(None if "." in (a, b) else (int(a), int(b), sep == "|"))
            # A record that no sample carries an ALT allele of is no variant.
            if any(c and (c[0] or c[1]) for c in calls):
                records.append((int(f[1]), int(f[1]) + (0 if snp else 1), calls))
    return records


def pair_stats(x, y, phase_known):
    """r2, D', haplotypes and D of two loci: the double heterozygotes phased at both counted as their
    haplotypes when `phase_known`, the rest split by the EM (from 0.5 until a pass moves it by
    1e-4 or less); every other sample's haplotypes are implied by its genotypes."""
    n = [0, 0, 0, 0]  # RR RA AR AA
    h = 0
    ref1 = ref2 = samples = 0
    for cx, cy in zip(x, y):
        if cx is None or cy is None:
            continue
        samples += 1
        ref1 += 2 - cx[0] - cx[1]
        ref2 += 2 - cy[0] - cy[1]
        double_het = cx[0] + cx[1] == 1 and cy[0] + cy[1] == 1
        if phase_known and cx[2] and cy[2]:
            pairs = [(cx[0], cy[0]), (cx[1], cy[1])]
        elif double_het:
            h += 1
            continue
        else:
            # With a homozygote at either locus the haplotypes follow from the genotypes.
            pairs = list(zip(sorted(cx[:2]), sorted(cy[:2])))
        for a, b in pairs:
            n[2 * a + b] += 1
    total = 2 * samples
    if total < 40:
        return None
    rr, ra, ar, aa = (float(v) for v in n)
    hf = float(h)
    f, previous = 0.5, 2.0
    while abs(f - previous) > 0.0001:
        previous = f
        xw = (hf * f + ar) * (ra + hf * f)
        yw = (rr + hf * (1 - f)) * (hf * (1 - f) + aa)
        f = 0.5 if xw + yw == 0 else xw / (xw + yw)
    p1 = ref1 / float(total)
    p2 = ref2 / float(total)
    q1, q2 = 1 - p1, 1 - p2
    p_rr = (hf * (1 - f) + rr) / float(total)
    d = p_rr - p1 * p2
    c = ((p1 * p2) * q1) * q2
    r2 = d * d / c if c != 0 else 0.0
    if d < 0:
        dmax = min(p1 * p2, q1 * q2)
    elif d > 0:
        dmax = min(p1 * q2, q1 * p2)
    else:
        dmax = 0.0
    return r2, (d / dmax if dmax != 0 else 0.0), total, d


def counted_pairs(records, phase_known):
    pairs = {}
    for i, (pos_a, win_a, x) in enumerate(records):
        for pos_b, win_b, y in records[i + 1:]:
            if abs(win_b - win_a) > WINDOW:
                continue
            s = pair_stats(x, y, phase_known)
            if s is not None:
                pairs[(pos_a, pos_b)] = s
    return pairs


def write_indexed(records_text, directory, name):
    path = os.path.join(directory, name)
    with open(path, "w") as out:
        out.write(records_text)
    subprocess.run(["bgzip", "-f", path], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", path + ".gz"], check=True)
    return path + ".gz"


def same_values(ours, theirs, what, signed=True):
    """Printed six decimals against the independent doubles: within half a printed unit."""
    if set(ours) != set(theirs):
        sys.exit("%s: pairs differ: %d reported, %d counted" % (what, len(ours), len(theirs)))
    for key, (r2, dp, total) in ours.items():
        t = theirs[key]
        if total != t[2] or abs(r2 - t[0]) > 5.01e-7 or abs(dp - (t[1] if signed else abs(t[1]))) > 5.01e-7:
            sys.exit("%s: pair %s: reported %s, counted %s" % (what, key, (r2, dp, total), t))
    print("%s: %d pairs agree" % (what, len(ours)))


def check_plink(hapld, plain, example):
    plink = shutil.which("plink1.9")
    if not plink:
        print("plink1.9 is not installed (scripts/setup.sh installs it)")
        sys.exit(77)
    ours, _ = hapld_table(hapld, plain, [example, "--fit", "exact", "--min-r2", "0"])
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "ld")
        subprocess.run([plink, "--vcf", example, "--allow-extra-chr", "--double-id", "--r2", "dprime",
                        "--ld-window-r2", "0", "--ld-window", "99999", "--ld-window-kb", "100", "--out", out],
                       check=True, capture_output=True)
        theirs = {}
        with open(out + ".ld") as ld:
            next(ld)
            for line in ld:
                f = line.split()
                theirs[(int(f[1]), int(f[4]))] = (float(f[6]), float(f[7]))

    def printed(v):  # half a unit of plink's six significant digits, and of our six decimals
        return 5.01e-7 + (0.5 * 10 ** (math.floor(math.log10(abs(v))) - 5) if v != 0 else 0)

    common = set(ours) & set(theirs)
    ones = 0
    for key in common:
        r2, dp, _ = ours[key]
        pr2, pdp = theirs[key]
        if abs(r2 - pr2) > printed(pr2) or abs(abs(dp) - abs(pdp)) > printed(pdp):
            sys.exit("pair %s: hapld --fit exact %s, plink 1.9 %s" % (key, (r2, dp), (pr2, pdp)))
        ones += abs(dp) == 1.0
    if len(common) < 0.9 * len(ours) or ones == 0:
        sys.exit("too few pairs in common (%d of %d) or no D' of 1 (%d)" % (len(common), len(ours), ones))
    print("plink 1.9: %d pairs agree, %d of them with |D'| = 1" % (len(common), ones))


def check_em(hapld, plain, example):
    em, _ = hapld_table(hapld, plain, [example])
    exact, _ = hapld_table(hapld, plain, [example, "--fit", "exact"])
    common = set(em) & set(exact)
    # Off a boundary the two fits are the same maximum, the EM stopped within its tolerance.
    inside = [k for k in common if abs(exact[k][1]) < 1.0]
    r2_off = [k for k in inside if abs(em[k][0] - exact[k][0]) > 1e-3]
    dp_off = [k for k in inside if abs(em[k][1] - exact[k][1]) > 1e-3]
    # At a boundary (a haplotype absent) the EM crawls towards it and stops short.
    boundary = [k for k in common if abs(exact[k][1]) == 1.0]
    short = [k for k in boundary if not 0.95 <= abs(em[k][1]) <= 1.0 or abs(em[k][0] - exact[k][0]) > 5e-3]
    print("exact against em: %d pairs in common (%d and %d reported); off the boundary %d, r2 beyond 1e-3: %d, "
          "D' beyond 1e-3: %d; at |D'| = 1 %d, the EM's |D'| from %.6f" %
          (len(common), len(em), len(exact), len(inside), len(r2_off), len(dp_off), len(boundary),
           min(abs(em[k][1]) for k in boundary)))
    if len(common) < 0.98 * len(em) or not boundary or r2_off or len(dp_off) > 0.01 * len(inside) or short:
        sys.exit("--fit exact and em disagree")


def exact_fraction(rr, aa, ra, ar, h):
    """The likelihood's maximum over the fraction f of double heterozygotes on RA/AR, found
    apart from the programs: every sign change of f a b - (1 - f) c d on a grid of [0, 1],
    bisected, and the likelihoods of those roots and of both ends compared."""
    def counts(f):
        return rr + h * (1 - f), aa + h * (1 - f), ra + h * f, ar + h * f

    def cubic(f):
        a, b, c, d = counts(f)
        return f * a * b - (1 - f) * c * d

    def likelihood(f):
        a, b, c, d = counts(f)
        total = 0.0
        for n, v in ((rr, a), (aa, b), (ra, c), (ar, d), (h, a * b + c * d)):
            if n:
                if v <= 0:
                    return -math.inf
                total += n * math.log(v)
        return total

    grid = [i / 2000 for i in range(2001)]
    candidates = [0.0, 1.0]
    for lo, hi in zip(grid, grid[1:]):
        if (cubic(lo) < 0) != (cubic(hi) < 0):
            for _ in range(100):
                mid = (lo + hi) / 2
                if (cubic(mid) < 0) == (cubic(lo) < 0):
                    lo = mid
                else:
                    hi = mid
            candidates.append(lo)
    return max(candidates, key=likelihood)


def check_stream(hapld, plain, stream):
    """hapld stream --fit exact against the exact fit above, on the loci of the stream."""
    loci = {}
    with open(stream) as records:
        for line in records:
            group, pos, _, partition, person, genotype = line.split()
            code = {"AA": 0, "Aa": 1, "aA": 1, "aa": 2}[genotype]
            loci.setdefault((partition, group, int(pos)), {})[person] = code
    base = [hapld, "stream", "--fit", "exact", "--min-r2", "0", stream]
    text = run(base + ["-t", "1"])
    if run(base + ["-t", "4"]) != text or run([plain] + base[1:] + ["-t", "1"]) != text:
        sys.exit("stream: fast/plain or thread counts differ")
    rows = [l.split("\t") for l in text.splitlines()[1:]]
    ones = 0
    for partition, group, pos_a, pos_b, n_hap, r2, _, dprime in rows:
        x, y = loci[(partition, group, int(pos_a))], loci[(partition, group, int(pos_b))]
        n = [0, 0, 0, 0]
        h = 0
        ref1 = ref2 = 0
        for person, a in x.items():
            if person not in y:
                continue
            b = y[person]
            ref1 += 2 - a
            ref2 += 2 - b
            if a == 1 and b == 1:
                h += 1
                continue
            for u, v in zip(sorted([0, 1] if a == 1 else [a // 2] * 2), sorted([0, 1] if b == 1 else [b // 2] * 2)):
                n[2 * u + v] += 1
        total = sum(n) + 2 * h
        f = exact_fraction(n[0], n[3], n[1], n[2], h)
        p1, p2 = ref1 / total, ref2 / total
        d = (h * (1 - f) + n[0]) / total - p1 * p2
        want_r2 = d * d / (p1 * p2 * (1 - p1) * (1 - p2))
        dmax = min(p1 * p2, (1 - p1) * (1 - p2)) if d < 0 else min(p1 * (1 - p2), (1 - p1) * p2)
        want_dp = d / dmax
        if int(n_hap) != total or abs(float(r2) - want_r2) > 6e-7 or abs(float(dprime) - want_dp) > 6e-7:
            sys.exit("stream pair %s %s: printed %s %s, the exact fit gives %.7f %.7f" %
                     (pos_a, pos_b, r2, dprime, want_r2, want_dp))
        ones += abs(float(dprime)) == 1.0
    print("stream: %d pairs agree with the exact fit, %d with |D'| = 1" % (len(rows), ones))
    if not rows:
        sys.exit("stream: no pairs")


def check_phased(hapld, plain, example):
    if not (shutil.which("bgzip") and shutil.which("tabix")):
        print("bgzip and tabix are not installed (scripts/setup.sh installs them)")
        sys.exit(77)
    with gzip.open(example, "rt") as vcf:
        text = vcf.read()
    header = "".join(l for l in text.splitlines(True) if l.startswith("#"))
    body = [l for l in text.splitlines(True) if not l.startswith("#")]

    def with_separator(sep):
        lines = []
        for l in body:
            f = l.rstrip("\n").split("\t")
            f[9:] = [g.replace("/", sep).replace("|", sep) for g in f[9:]]
            lines.append("\t".join(f) + "\n")
        return header + "".join(lines)

    with tempfile.TemporaryDirectory() as tmp:
        phased = write_indexed(with_separator("|"), tmp, "phased.vcf")
        unphased = write_indexed(with_separator("/"), tmp, "unphased.vcf")
        half = write_indexed(text, tmp, "half.vcf")
        truth = counted_pairs(read_vcf(phased), True)
        # Every call phased: the haplotypes as the file gives them, whichever fit.
        for fit in ("em", "exact"):
            ours, _ = hapld_table(hapld, plain, [phased, "--phased", "--fit", fit, "--min-r2", "0"])
            same_values(ours, truth, "all phased, --fit %s" % fit)
        # Half the calls phased: the phased double heterozygotes counted, the others by the EM.
        half_ours, _ = hapld_table(hapld, plain, [half, "--phased", "--min-r2", "0"])
        same_values(half_ours, counted_pairs(read_vcf(half), True), "half phased")
        plain_run, _ = hapld_table(hapld, plain, [half, "--min-r2", "0"])
        err_half = sum(abs(half_ours[k][0] - truth[k][0]) for k in truth) / len(truth)
        err_none = sum(abs(plain_run[k][0] - truth[k][0]) for k in truth) / len(truth)
        print("mean |r2 - phased r2|: half phased %.6f, unphased %.6f" % (err_half, err_none))
        if not 0 < err_half < err_none:
            sys.exit("half-phased r2 does not lie between the unphased and the phased values")
        # No call phased: the bytes of a run without --phased.
        for args in ([], ["--fit", "exact"]):
            _, with_option = hapld_table(hapld, plain, [unphased, "--phased"] + args)
            _, without = hapld_table(hapld, plain, [unphased] + args)
            if with_option != without:
                sys.exit("--phased changes an unphased file's table %s" % args)
        print("all unphased: --phased prints the same bytes")


def hapld_matrix(hapld, plain, tmp, args):
    """The bytes of `hapld matrix ARGS`, (matrix, vars), after checking that 4 threads, the plain
    program and every kernel set write the same."""
    written = []
    runs = [(hapld, "1", None), (hapld, "4", None), (plain, "1", None)] + [(hapld, "1", k) for k in KERNEL_SETS]
    for program, threads, kernels in runs:
        prefix = os.path.join(tmp, "m%d" % len(written))
        if run([program, "matrix"] + args + ["-t", threads, "-o", prefix], kernels) is None:
            continue
        with open(prefix + (".npy" if "npy" in args else ".ld"), "rb") as m, open(prefix + ".vars", "rb") as v:
            written.append((m.read(), v.read()))
    if any(other != written[0] for other in written[1:]):
        sys.exit("matrix: fast/plain, thread counts or kernel sets differ for %s" % " ".join(args))
    return written[0]


def text_matrix(written):
    """The POS of each row and the rows of a text matrix, None for nan."""
    matrix, vars_text = (w.decode() for w in written)
    positions = [int(l.split("\t")[1]) for l in vars_text.splitlines()[1:]]
    return positions, [[None if v == "nan" else float(v) for v in l.split("\t")] for l in matrix.splitlines()]


def matrix_values(records, phase_known):
    """Every cell of the four matrices, counted: {stat: rows}, None below 40 haplotypes; the
    diagonal 1 but d's, the locus's D with itself."""
    n = len(records)
    values = {stat: [[None] * n for _ in range(n)] for stat in ("r", "r2", "dprime", "d")}
    for i in range(n):
        for stat in ("r", "r2", "dprime"):
            values[stat][i][i] = 1.0
        for j in range(i, n):
            s = pair_stats(records[i][2], records[j][2], phase_known)
            if s is None:
                continue
            r2, dp, _, d = s
            cell = {"d": d} if i == j else {"r": -math.sqrt(r2) if d < 0 else math.sqrt(r2), "r2": r2, "dprime": dp,
                                            "d": d}
            for stat, v in cell.items():
                values[stat][i][j] = values[stat][j][i] = v
    return values


def same_matrix(ours, theirs, what):
    """Printed six decimals against the counted doubles, cell for cell, nan where none is counted."""
    n = len(theirs)
    if len(ours) != n or any(len(row) != n for row in ours):
        sys.exit("%s: a %d-locus matrix expected" % (what, n))
    for i in range(n):
        for j in range(n):
            a, b = ours[i][j], theirs[i][j]
            if (a is None) != (b is None) or (a is not None and abs(a - b) > 5.01e-7):
                sys.exit("%s: cell %d,%d: written %s, counted %s" % (what, i, j, a, b))
    print("%s: %d cells agree" % (what, n * n))


def check_matrix(hapld, plain, example):
    if not (shutil.which("bgzip") and shutil.which("tabix")):
        print("bgzip and tabix are not installed (scripts/setup.sh installs them)")
        sys.exit(77)
    with gzip.open(example, "rt") as vcf:
        text = vcf.read()
    header = "".join(l for l in text.splitlines(True) if l.startswith("#"))
    body = [l for l in text.splitlines(True) if not l.startswith("#")]
    chrom = body[0].split("\t")[0]

    def with_separator(sep):
        lines = []
        for l in body:
            f = l.rstrip("\n").split("\t")
            f[9:] = [g.replace("/", sep).replace("|", sep) for g in f[9:]]
            lines.append("\t".join(f) + "\n")
        return header + "".join(lines)

    with tempfile.TemporaryDirectory() as tmp:
        phased = write_indexed(with_separator("|"), tmp, "phased.vcf")
        unphased = write_indexed(with_separator("/"), tmp, "unphased.vcf")
        half = write_indexed(text, tmp, "half.vcf")
        stats = ("r", "r2", "dprime", "d")

        def compare(path, args, counted, what):
            records = read_vcf(path)
            for stat in stats:
                positions, rows = text_matrix(hapld_matrix(hapld, plain, tmp, [path, "-r", chrom, "--stat", stat] + args))
                if positions != [r[0] for r in records]:
                    sys.exit("%s: the rows are not the file's variants" % what)
                same_matrix(rows, counted[stat], "%s, --stat %s" % (what, stat))

        # Every call phased: the haplotypes as the file gives them, whichever fit.
        truth = matrix_values(read_vcf(phased), True)
        for fit in ("em", "exact"):
            compare(phased, ["--phased", "--fit", fit], truth, "matrix all phased, --fit %s" % fit)
        # Half the calls phased: the phased double heterozygotes counted, the others by the EM.
        compare(half, ["--phased"], matrix_values(read_vcf(half), True), "matrix half phased")

        def mean_off(args):
            _, rows = text_matrix(hapld_matrix(hapld, plain, tmp, [half, "-r", chrom, "--stat", "r2"] + args))
            cells = [(i, j) for i in range(len(rows)) for j in range(i + 1, len(rows)) if truth["r2"][i][j] is not None]
            return sum(abs(rows[i][j] - truth["r2"][i][j]) for i, j in cells) / len(cells)

        err_half, err_none = mean_off(["--phased"]), mean_off([])
        print("matrix: mean |r2 - phased r2|: half phased %.6f, unphased %.6f" % (err_half, err_none))
        if not 0 < err_half < err_none:
            sys.exit("matrix: half-phased r2 does not lie between the unphased and the phased values")
        # No call phased: the bytes of a run without --phased, in either format.
        for args in (["--stat", "r"], ["--stat", "d", "--fit", "exact"], ["--stat", "dprime", "--format", "npy"]):
            base = [unphased, "-r", chrom] + args
            if hapld_matrix(hapld, plain, tmp, base + ["--phased"]) != hapld_matrix(hapld, plain, tmp, base):
                sys.exit("matrix: --phased changes an unphased file's matrix %s" % args)
        print("matrix all unphased: --phased writes the same bytes")


def main():
    hapld, plain, example, check = sys.argv[1:5]
    {"plink": check_plink, "em": check_em, "phased": check_phased, "stream": check_stream,
     "matrix": check_matrix}[check](hapld, plain, example)


if __name__ == "__main__":
    main()
