"""hapld.pairs against the command `hapld pairs` on the same files and options."""

import gzip
import inspect
import io
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

from conftest import BUILD, DEMO, run_command

import hapld
from hapld import _hapld

STATS = ("R2", "R", "DPRIME", "D", "AF_A", "AF_B")
INTEGERS = ("POS_A", "POS_B", "N_HAP")


def command_table(args):
    status, out, err = run_command(*args)
    assert status == 0, err
    return pd.read_csv(io.BytesIO(out), sep="\t", dtype=str, keep_default_na=False)


def assert_same_as_command(frame, table):
    """Every cell of the frame against the command's text of it."""
    assert list(frame.columns) == [name.lstrip("#") for name in table.columns]
    assert len(frame) == len(table)
    table.columns = frame.columns
    for name in frame.columns:
        text = table[name].tolist()
        values = frame[name]
        if name in INTEGERS:
            assert values.dtype == np.int64
            assert [str(v) for v in values] == text, name
        elif name in STATS:
            assert values.dtype == np.float64
            # The library's formatter, and C's "%f" (correctly rounded), both give the table's text.
            assert [_hapld.fixed6(v) for v in values] == text, name
            assert ["%f" % v for v in values] == text, name
        else:
            assert [str(v) for v in values] == text, name


ALL_COLUMNS = ",".join(hapld.TABLE_COLUMNS)

# (options for the module, the same for the command); files given per case.
CASES = [
    ("demo default", dict(), []),
    ("demo window min_r2 0", dict(window=20000, min_r2=0), ["-w", "20000", "--min-r2", "0"]),
    ("demo every column, maf, max_missing", dict(columns=list(hapld.TABLE_COLUMNS), maf=0.1, max_missing=0.05),
     ["--columns", ALL_COLUMNS, "--maf", "0.1", "--max-missing", "0.05"]),
    ("demo fit exact", dict(fit="exact", min_r2=0), ["--fit", "exact", "--min-r2", "0"]),
    ("demo genotype estimator", dict(estimator="genotype", min_r2=0), ["--estimator", "genotype", "--min-r2", "0"]),
    ("demo targets top", dict(targets=["snp1010", "chr20:60824"], top=5, window=200000),
     ["--target", "snp1010", "--target", "chr20:60824", "--top", "5", "-w", "200000"]),
    ("demo region, samples left out", dict(regions="chr20:60000-400000", samples="^NAMES"),
     ["-r", "chr20:60000-400000", "-s", "^NAMES"]),
]


@pytest.mark.parametrize("name,options,args", CASES, ids=[case[0] for case in CASES])
def test_demo_equals_command(name, options, args):
    if "samples" in options:
        # Five of the demo's samples left out, their names read from the file itself.
        with gzip.open(DEMO, "rt") as vcf:
            header = next(line for line in vcf if line.startswith("#CHROM")).rstrip("\n").split("\t")
        names = ",".join(header[9:14])
        options = dict(options, samples=options["samples"].replace("NAMES", names))
        args = [arg.replace("NAMES", names) for arg in args]
    frame = hapld.pairs(DEMO, threads=1, **options)
    assert len(frame) > 0
    assert_same_as_command(frame, command_table([DEMO, "-t", "1", *args]))


def test_generated_equals_command(generated):
    prefix, (target_id, target_pos) = generated
    for suffix in (".bcf", ".vcf.gz"):
        path = str(prefix) + suffix
        frame = hapld.pairs(path, window=50000, min_r2=0, threads=3, columns=list(hapld.TABLE_COLUMNS))
        assert len(frame) > 10000
        assert_same_as_command(frame, command_table([path, "-w", "50000", "--min-r2", "0", "-t", "3",
                                                     "--columns", ALL_COLUMNS]))
        frame = hapld.pairs(path, targets=[target_id, f"chr7:{target_pos}"], top=30, threads=2)
        assert len(frame) == 60
        assert_same_as_command(frame, command_table([path, "--target", target_id, "--target", f"chr7:{target_pos}",
                                                     "--top", "30", "-t", "2"]))
    # The exact fit and the phased calls counted as haplotypes.
    path = str(prefix) + ".bcf"
    frame = hapld.pairs(path, window=30000, fit="exact", phased=True, threads=3, columns=list(hapld.TABLE_COLUMNS))
    assert_same_as_command(frame, command_table([path, "-w", "30000", "--fit", "exact", "--phased", "-t", "3",
                                                 "--columns", ALL_COLUMNS]))
    # Several files: read in turn, as the command reads them.
    paths = [str(prefix) + ".bcf", str(DEMO)]
    assert_same_as_command(hapld.pairs(paths, window=30000), command_table([*paths, "-w", "30000"]))


def test_frame_values_hold_together(generated):
    prefix, _ = generated
    frame = hapld.pairs(str(prefix) + ".bcf", min_r2=0, columns=["POS_A", "POS_B", "R2", "R", "D", "DPRIME"])
    # R is sqrt(R2) with the sign of D, to the bit; A is the variant of lower POS.
    assert np.array_equal(np.abs(frame.R.to_numpy()), np.sqrt(frame.R2.to_numpy()))
    some = frame.R2.to_numpy() > 0
    assert np.array_equal(np.sign(frame.R.to_numpy()[some]), np.sign(frame.D.to_numpy()[some]))
    assert (frame.POS_A <= frame.POS_B).all()


def test_threads_give_the_same_frame(generated):
    prefix, _ = generated
    path = str(prefix) + ".bcf"
    one = hapld.pairs(path, window=100000, min_r2=0, threads=1, columns=list(hapld.TABLE_COLUMNS))
    for threads in (2, 7):
        many = hapld.pairs(path, window=100000, min_r2=0, threads=threads, columns=list(hapld.TABLE_COLUMNS))
        pd.testing.assert_frame_equal(one, many, check_exact=True)
        for name in STATS:  # to the bit, signed zeros too
            assert one[name].to_numpy().tobytes() == many[name].to_numpy().tobytes()


@pytest.mark.parametrize("suffix,extra", [(".tsv", {}), (".tsv.gz", {"index": True}),
                                          (".tsv", {"header": False, "columns": ["CHROM", "POS_A", "POS_B", "D"]})])
def test_output_writes_the_commands_file(generated, tmp_path, suffix, extra):
    prefix, _ = generated
    path = str(prefix) + ".bcf"
    mine, theirs = tmp_path / ("mine" + suffix), tmp_path / ("theirs" + suffix)
    assert hapld.pairs(path, window=40000, threads=2, output=mine, **extra) is None
    args = [path, "-w", "40000", "-t", "2", "-o", theirs]
    if extra.get("index"):
        args.append("--index")
    if extra.get("header") is False:
        args.append("--no-header")
    if "columns" in extra:
        args += ["--columns", ",".join(extra["columns"])]
    assert run_command(*args)[0] == 0
    assert mine.read_bytes() == theirs.read_bytes()
    if extra.get("index"):
        assert (tmp_path / "mine.tsv.gz.tbi").read_bytes() == (tmp_path / "theirs.tsv.gz.tbi").read_bytes()


# Arguments refused before anything runs: (keywords, a word of the message).
BAD_ARGUMENTS = [
    (dict(window=0), "window"), (dict(window=2**31), "window"), (dict(window=1.5), "window"),
    (dict(window=True), "window"), (dict(window="100"), "window"),
    (dict(min_r2=1.5), "min_r2"), (dict(min_r2=-0.1), "min_r2"), (dict(min_r2=float("nan")), "min_r2"),
    (dict(min_r2="0.1"), "min_r2"),
    (dict(maf=0.6), "maf"), (dict(max_missing=1.1), "max_missing"),
    (dict(threads=0), "threads"), (dict(threads=257), "threads"), (dict(threads=2.0), "threads"),
    (dict(top=5), "top"), (dict(targets=["x"], top=0), "top"),
    (dict(columns=["R2", "FOO"]), "FOO"), (dict(columns=["R2", "R2"]), "twice"),
    (dict(samples=[]), "samples"), (dict(samples=["a,b", "c"]), "comma"), (dict(samples=[1]), "samples"),
    (dict(regions=[]), "regions"), (dict(targets=[""]), "targets"),
    (dict(fit="EM"), "fit"), (dict(phased="yes"), "phased"),
    (dict(index=True), "index"), (dict(force_samples="yes"), "force_samples"), (dict(anchors=1), "anchors"),
    (dict(output=""), "output"),
]


@pytest.mark.parametrize("keywords,word", BAD_ARGUMENTS, ids=[str(k) for k, _ in BAD_ARGUMENTS])
def test_bad_argument_is_value_error(keywords, word):
    with pytest.raises(ValueError, match=word):
        hapld.pairs(DEMO, **keywords)


@pytest.mark.parametrize("path", [None, [], "", 3])
def test_bad_path_is_value_error(path):
    with pytest.raises(ValueError, match="path"):
        hapld.pairs(path)


def test_unknown_keyword_is_type_error():
    with pytest.raises(TypeError):
        hapld.pairs(DEMO, windw=10)


# Failures of the run: the command's message, the module's hapld.Error.
FAILURES = [
    (dict(path="/nonexistent.bcf"), ["/nonexistent.bcf"]),
    (dict(samples=["nobody"]), ["-s", "nobody"]),
    (dict(targets=["rs_nothing"]), ["--target", "rs_nothing"]),
    (dict(regions="chr20:5-1"), ["-r", "chr20:5-1"]),
    (dict(regions_file="/nonexistent"), ["-R", "/nonexistent"]),
    (dict(include_ids="/nonexistent"), ["--include-ids", "/nonexistent"]),
    (dict(output="/nonexistent/x.tsv"), ["-o", "/nonexistent/x.tsv"]),
    (dict(output="x.tsv", index=True), ["-o", "x.tsv", "--index"]),
]


@pytest.mark.parametrize("keywords,args", FAILURES, ids=[a[-1] for _, a in FAILURES])
def test_failure_is_error_with_the_commands_message(keywords, args, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    keywords = dict(keywords)
    path = keywords.pop("path", DEMO)
    status, _, err = run_command(*([] if path != DEMO else [DEMO]), *args)
    assert status != 0
    with pytest.raises(hapld.Error) as caught:
        hapld.pairs(path, **keywords)
    assert str(caught.value) == err.strip().splitlines()[-1]
    assert caught.value.status == status
    assert str(caught.value).startswith("hapld pairs: ")


# Combinations the command's option reading refuses: ValueError, with the command's message.
CONFLICTS = [
    (dict(regions="chr20", regions_file="r.txt"), ["-r", "chr20", "-R", "r.txt"]),
    (dict(samples="NA10001", samples_file="s.txt"), ["-s", "NA10001", "-S", "s.txt"]),
    (dict(targets=["snp1010"], targets_file="t.txt"), ["--target", "snp1010", "--targets-file", "t.txt"]),
    (dict(anchors=True), ["--anchors"]),
    (dict(anchors=True, targets=["snp1010"], regions="chr20:1-1000"),
     ["--anchors", "--target", "snp1010", "-r", "chr20:1-1000"]),
    (dict(targets=["snp1010"], top=3, output="x.gz", index=True), ["--target", "snp1010", "--top", "3", "-o", "x.gz", "--index"]),
    (dict(output="x.gz", index=True, columns=["POS_A", "CHROM"]), ["-o", "x.gz", "--index", "--columns", "POS_A,CHROM"]),
]


@pytest.mark.parametrize("keywords,args", CONFLICTS, ids=[" ".join(a) for _, a in CONFLICTS])
def test_refused_combination_is_value_error_with_the_commands_message(keywords, args, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    status, _, err = run_command(DEMO, *args)
    assert status == 1
    with pytest.raises(ValueError) as caught:
        hapld.pairs(DEMO, **keywords)
    assert str(caught.value) == err.strip().splitlines()[-1]
    assert list(tmp_path.iterdir()) == []


def test_defaults_are_the_commands():
    _, out, _ = run_command("--help")
    text = out.decode()
    defaults = inspect.signature(hapld.pairs).parameters
    assert f"[{defaults['window'].default}]" in text.split("--window")[1].splitlines()[0]
    assert f"[{defaults['min_r2'].default}]" in text.split("--min-r2")[1].splitlines()[0]
    assert "[the cores this process may use]" in text and defaults["threads"].default is None
    # Every option of the command that takes part in a table has its keyword.
    options = set(re.findall(r"--([a-z0-9-]+)", text)) - {"help", "version", "output", "no-header", "target"}
    keywords = {name.replace("_", "-") for name in defaults} | {"no-header"}
    assert options <= keywords | {"targets"}, options - keywords


@pytest.mark.parametrize("output", [None, "out.tsv.gz"])
def test_interrupt_stops_within_a_second(large, output, tmp_path):
    script = textwrap.dedent(f"""
        import sys, time
        sys.path.insert(0, {str(BUILD / "python")!r})
        import hapld
        print("ready", flush=True)
        try:
            hapld.pairs({str(large)!r}, window=2000000, min_r2=0, threads=2, output={output!r})
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            # The module still works after it.
            print(len(hapld.pairs({str(DEMO)!r})), flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, cwd=tmp_path)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(1.5)  # well into the run
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    words = child.stdout.readline().split()
    rest = child.stdout.read()
    assert child.wait(timeout=30) == 0
    assert words[0] == "interrupted", words
    assert float(words[1]) - sent < 1.0
    assert int(rest) == len(hapld.pairs(DEMO))
    assert list(tmp_path.iterdir()) == []  # a file stopped part-way is not left


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_thousand_calls_keep_their_memory():
    def calls(n):
        for k in range(n):
            frame = hapld.pairs(DEMO, regions="chr20:60000-300000", threads=1 + k % 3, min_r2=0)
            assert len(frame) > 0
            with pytest.raises(hapld.Error):
                hapld.pairs(DEMO, samples=["nobody"])
    calls(100)  # the allocator's and pandas' room settle
    before = rss_bytes()
    calls(1000)
    grown = rss_bytes() - before
    assert grown < 8 * 2**20, f"RSS grew by {grown} bytes over 1000 calls"


def test_texts_are_categories_sorted_as_str(tmp_path):
    """ID, REF and ALT are categories of every variant's text in str's order, as Python reads the
    bytes (UTF-8, a fault as U+FFFD: two byte strings that read alike are one category); CHROM's
    are the sequences in the order met. A region without records gives the same columns, empty."""
    ids = [b"rs_b", b"rs_a", "\u00e91".encode(), b"z9", b"\xff\xfe", b"\xfe\xff", b"A\xe2\x82", "\u20ac".encode()]
    alleles = [(b"A", b"G"), (b"C", b"T"), (b"G", "\u00c5".encode()), (b"T", b"A"), (b"AC", b"A"), (b"A", b"\xc3"),
               (b"G", b"C"), (b"C", b"G")]
    samples = 30
    lines = [b"##fileformat=VCFv4.2", b"##contig=<ID=chrZ,length=100000>", b"##contig=<ID=chrA,length=100000>",
             b'##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
             b"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + b"\t".join(b"S%d" % s for s in range(samples))]
    for chrom, first in ((b"chrZ", 0), (b"chrA", 4)):
        for k in range(first, first + 4):
            calls = [b"%d|%d" % ((s + k) % 2, (s * (k + 1)) % 3 != 0) for s in range(samples)]
            lines.append(b"\t".join([chrom, b"%d" % (1000 + 100 * k), ids[k], *alleles[k], b".", b"PASS", b".", b"GT",
                                     *calls]))
    vcf = tmp_path / "texts.vcf"
    vcf.write_bytes(b"\n".join(lines) + b"\n")
    subprocess.run(["bgzip", "-f", str(vcf)], check=True)
    subprocess.run(["tabix", "-p", "vcf", str(vcf) + ".gz"], check=True)
    path = str(vcf) + ".gz"

    frame = hapld.pairs(path, window=100000, min_r2=0, threads=2)
    status, out, err = run_command(path, "-w", "100000", "--min-r2", "0", "-t", "2")
    assert status == 0, err
    table = [line.split("\t") for line in out.decode("utf-8", "replace").splitlines()[1:]]
    assert len(frame) == len(table) > 6
    for k, name in enumerate(frame.columns):
        if name in ("CHROM", "ID_A", "REF_A", "ALT_A", "ID_B", "REF_B", "ALT_B"):
            assert [str(v) for v in frame[name]] == [row[k] for row in table], name
    read = {"ID": [i.decode("utf-8", "replace") for i in ids],
            "REF": [a[0].decode("utf-8", "replace") for a in alleles],
            "ALT": [a[1].decode("utf-8", "replace") for a in alleles]}
    for field, texts in read.items():
        for side in ("A", "B"):
            assert list(frame[f"{field}_{side}"].cat.categories) == sorted(set(texts)), field
    assert frame["ID_A"].cat.categories.tolist().count("\ufffd\ufffd") == 1
    assert list(frame["CHROM"].cat.categories) == ["chrZ", "chrA"]

    empty = hapld.pairs(path, regions="chrA:50000-60000", window=100000, min_r2=0)
    assert len(empty) == 0
    assert list(empty.columns) == list(frame.columns)
    plain = [str(t) for t in frame.dtypes if str(t) != "category"]
    assert [str(t) for t in empty.dtypes if str(t) != "category"] == plain
