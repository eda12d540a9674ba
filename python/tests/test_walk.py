"""hapld.decay, hapld.prune and hapld.clump against the commands `hapld decay`, `hapld prune` and
`hapld clump` on the same file and options: the frames and lists hold what the commands' files
hold, whatever the thread count; refusals are ValueError, failed runs hapld.Error with the
command's message, and no temporary file is left."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

from conftest import BUILD, DEMO, HAPLD

import hapld

REGIONS = ["chr20:1-300000", "chr20:300001-700000", "chr20:700001-1200000"]


def command(name, *args):
    done = subprocess.run([str(HAPLD), name, *map(str, args)], capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode()


@pytest.fixture
def private_tmp(tmp_path, monkeypatch):
    """tempfile's folder made one of the test's own, to see that the runs leave nothing there."""
    room = tmp_path / "tmp"
    room.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(room))
    return room


@pytest.fixture(scope="module")
def groups_file(tmp_path_factory):
    """The demo's samples in two groups, with 1000 Genomes' panel header."""
    names = subprocess.run(["bash", "-c", f"zcat {DEMO} | grep -m1 '^#CHROM' | cut -f10-"], capture_output=True,
                           text=True, check=True).stdout.split()
    path = tmp_path_factory.mktemp("groups") / "panel.txt"
    path.write_text("sample pop super_pop\n" + "".join(f"{n} {'AAA' if k % 2 else 'BBB'} X\n"
                                                       for k, n in enumerate(names)))
    return path


@pytest.fixture(scope="module")
def sumstats(tmp_path_factory):
    """A GWAS table over the demo's IDs, p drawn with a fixed seed (strong hits among them),
    with an ID the file lacks."""
    ids = subprocess.run(["bash", "-c", f"zcat {DEMO} | grep -v '^#' | cut -f3"], capture_output=True, text=True,
                         check=True).stdout.split()
    rng = np.random.default_rng(11)
    p = rng.uniform(0, 1, len(ids)) ** 6
    frame = pd.DataFrame({"SNP": ids + ["rs_absent"], "BETA": 0.1, "P": np.append(p, 1e-9)})
    path = tmp_path_factory.mktemp("gwas") / "gwas.txt"
    frame.to_csv(path, sep=" ", index=False)
    return path, frame


def decay_lines(frame):
    """The frame written back as the command's lines (six decimals, NA for nan)."""
    def number(value):
        return "NA" if np.isnan(value) else "%.6f" % value
    return [f"{g}\t{c}\t{a}\t{b}\t{n}\t{number(r2)}\t{number(d)}" for g, c, a, b, n, r2, d in frame.itertuples(index=False)]


DECAY_CASES = [
    (dict(max_distance=50000, bin=2500), ["--max-distance", 50000, "--bin", 2500]),
    (dict(bins=[0, 100, 1000, 10000, 100000], estimator="genotype", maf=0.05),
     ["--bins", "0,100,1000,10000,100000", "--estimator", "genotype", "--maf", 0.05]),
    (dict(regions=REGIONS, max_distance=30000, bin=1000, fit="exact", phased=True),
     ["-r", ",".join(REGIONS), "--max-distance", 30000, "--bin", 1000, "--fit", "exact", "--phased"]),
    ("groups", ["--max-distance", 20000, "--bin", 5000, "--with-all"]),
]


@pytest.mark.parametrize("keywords, options", DECAY_CASES)
def test_decay_is_the_command_table(keywords, options, groups_file, tmp_path, private_tmp):
    if keywords == "groups":
        keywords = dict(max_distance=20000, bin=5000, groups=groups_file, with_all=True)
        options = options + ["--groups", groups_file]
    status, _, err = command("decay", DEMO, *options, "-o", tmp_path / "d.tsv")
    assert status == 0, err
    lines = (tmp_path / "d.tsv").read_text().splitlines()
    for threads in (1, 4):
        frame = hapld.decay(DEMO, threads=threads, **keywords)
        assert list(frame.columns) == list(hapld.DECAY_COLUMNS)
        assert [frame[name].dtype for name in ("DIST_FROM", "DIST_TO", "PAIRS", "MEAN_R2", "MEAN_DPRIME")] == \
            [np.int64] * 3 + [np.float64] * 2
        assert lines[0] == "#" + "\t".join(hapld.DECAY_COLUMNS)
        assert decay_lines(frame) == lines[1:]
    assert frame.PAIRS.sum() > 0
    if keywords.get("estimator") == "genotype":
        assert frame.MEAN_DPRIME.isna().all()
    if "groups" in keywords:
        assert set(frame.GROUP) == {"AAA", "BBB", "all"}
    assert not os.listdir(private_tmp)


PRUNE_CASES = [
    (dict(), []),
    (dict(window=50000, r2=0.1, prefer="maf", estimator="genotype"),
     ["-w", 50000, "--r2", 0.1, "--prefer", "maf", "--estimator", "genotype"]),
    (dict(regions=REGIONS, r2=0.3, samples="^NA10001,NA10002", maf=0.02),
     ["-r", ",".join(REGIONS), "--r2", 0.3, "-s", "^NA10001,NA10002", "--maf", 0.02]),
]


@pytest.mark.parametrize("keywords, options", PRUNE_CASES)
def test_prune_is_the_command_lists(keywords, options, tmp_path, private_tmp):
    status, _, err = command("prune", DEMO, *options, "-o", tmp_path / "p")
    assert status == 0, err
    kept_file = (tmp_path / "p.prune.in").read_text().splitlines()
    removed_file = (tmp_path / "p.prune.out").read_text().splitlines()
    assert kept_file and removed_file
    for threads in (1, 3):
        kept, removed = hapld.prune(DEMO, threads=threads, **keywords)
        assert kept == kept_file and removed == removed_file
    assert not os.listdir(private_tmp)


CLUMP_CASES = [
    (dict(), []),
    (dict(p1=1e-3, p2=0.05, r2=0.2, window=100000, estimator="genotype"),
     ["--p1", 1e-3, "--p2", 0.05, "--r2", 0.2, "--window", 100000, "--estimator", "genotype"]),
    (dict(regions=REGIONS, r2=0.1, p1=0.01), ["-r", ",".join(REGIONS), "--r2", 0.1, "--p1", 0.01]),
]


@pytest.mark.parametrize("keywords, options", CLUMP_CASES)
def test_clump_is_the_command_table(keywords, options, sumstats, tmp_path, private_tmp):
    path, table = sumstats
    status, _, err = command("clump", DEMO, "--sumstats", path, *options, "-o", tmp_path / "c.tsv")
    assert status == 0, err
    lines = (tmp_path / "c.tsv").read_text().splitlines()
    assert lines[0] == "#CHROM\tPOS\tID\tP\tTOTAL\tMEMBERS" and len(lines) > 2
    body = [line.split("\t") for line in lines[1:]]
    assert any(row[5] != "." for row in body) and any(row[5] == "." for row in body)
    for source, threads in ((path, 1), (table, 3)):
        frame = hapld.clump(DEMO, source, threads=threads, **keywords)
        assert list(frame.columns) == list(hapld.CLUMP_COLUMNS)
        assert frame.POS.dtype == np.int64 and frame.TOTAL.dtype == np.int64 and frame.P.dtype == np.float64
        assert frame.CHROM.tolist() == [row[0] for row in body]
        assert frame.POS.tolist() == [int(row[1]) for row in body]
        assert frame.ID.tolist() == [row[2] for row in body]
        assert frame.P.tolist() == [float(row[3]) for row in body]
        assert frame.TOTAL.tolist() == [int(row[4]) for row in body]
        assert [",".join(m) if m else "." for m in frame.MEMBERS] == [row[5] for row in body]
    assert not os.listdir(private_tmp)


# Refusals, by the package's checks or by the command's own parser (its message).
BAD = [
    (hapld.prune, dict(window=0), "window"),
    (hapld.prune, dict(r2=1.5), "r2"),
    (hapld.prune, dict(prefer="af"), "prefer"),
    (hapld.prune, dict(threads=0), "threads"),
    (hapld.prune, dict(estimator="dosage"), "estimator"),
    (hapld.decay, dict(bins="0,100"), "bins"),
    (hapld.decay, dict(bin=0), "bin"),
    (hapld.decay, dict(bins=[0, 1000], bin=100), "hapld decay: --bins sets the bins and the largest distance"),
    (hapld.decay, dict(with_all=True), "hapld decay: --with-all needs --groups"),
    (hapld.decay, dict(bins=[0, 100, 50]), "hapld decay: --bins"),
    (hapld.decay, dict(group_col=1), "group_col"),
    (hapld.decay, dict(half_decay=0.1), None),  # not a keyword: the package writes no stderr lines
    (hapld.clump, dict(p1=-1), "p1"),
    (hapld.clump, dict(p_col=""), "p_col"),
    (hapld.clump, dict(maf=0.6), "maf"),
]


@pytest.mark.parametrize("function, keywords, message", BAD)
def test_bad_arguments_are_value_errors(function, keywords, message, private_tmp, sumstats):
    args = (DEMO, sumstats[0]) if function is hapld.clump else (DEMO,)
    if message is None:
        with pytest.raises(TypeError):
            function(*args, **keywords)
        return
    with pytest.raises(ValueError) as refusal:
        function(*args, **keywords)
    assert str(refusal.value).startswith(message)
    assert not os.listdir(private_tmp)


def test_failed_runs_are_errors_with_the_command_message(sumstats, tmp_path, private_tmp):
    bad = tmp_path / "bad.txt"
    bad.write_text("SNP P\nsnp1000 0.5\nsnp1001 2\n")
    twice = tmp_path / "twice.txt"
    twice.write_text("ID P\nsnp1000 0.5\nsnp1000 0.1\n")
    missing = tmp_path / "missing.vcf.gz"
    runs = [
        ("prune", lambda: hapld.prune(missing), [missing, "-o", tmp_path / "p"]),
        ("decay", lambda: hapld.decay(missing), [missing, "-o", tmp_path / "d"]),
        ("decay", lambda: hapld.decay(DEMO, groups=tmp_path / "none.txt"),
         [DEMO, "--groups", tmp_path / "none.txt", "-o", tmp_path / "d"]),
        ("clump", lambda: hapld.clump(missing, sumstats[0]), [missing, "--sumstats", sumstats[0], "-o", tmp_path / "c"]),
        ("clump", lambda: hapld.clump(DEMO, bad), [DEMO, "--sumstats", bad, "-o", tmp_path / "c"]),
        ("clump", lambda: hapld.clump(DEMO, twice), [DEMO, "--sumstats", twice, "-o", tmp_path / "c"]),
        ("clump", lambda: hapld.clump(DEMO, sumstats[0], p_col="PVAL"),
         [DEMO, "--sumstats", sumstats[0], "--p-col", "PVAL", "-o", tmp_path / "c"]),
    ]
    for name, run, options in runs:
        status, _, err = command(name, *options)
        # htslib's own lines come first; the command's failure is its last line.
        message = err.rstrip("\n").split("\n")[-1]
        assert status != 0 and message.startswith(f"hapld {name}: ")
        with pytest.raises(hapld.Error) as failure:
            run()
        assert str(failure.value) == message, name
        assert failure.value.status == status
    assert not os.listdir(private_tmp)


# Runs of several seconds on the large file (20000 loci): every pair within the window is
# compared (r2 of 1 keeps or leaves unclumped nearly every locus).
LONG_RUNS = [
    "hapld.prune(LARGE, window=2000000, r2=1, threads=1)",
    "hapld.decay(LARGE, max_distance=2000000, threads=2)",
    "hapld.clump(LARGE, TABLE, window=2000000, r2=1, threads=1)",
]


@pytest.mark.parametrize("call", LONG_RUNS)
def test_interrupt_stops_within_a_second(call, large, tmp_path):
    table = tmp_path / "gwas.txt"
    table.write_text("ID P\n" + "".join(f"rs{k} 1e-5\n" for k in range(1, 20001)))
    room = tmp_path / "tmp"
    room.mkdir()
    script = textwrap.dedent(f"""
        import sys, tempfile, time
        sys.path.insert(0, {str(BUILD / "python")!r})
        import hapld
        tempfile.tempdir = {str(room)!r}
        LARGE, TABLE = {str(large)!r}, {str(table)!r}
        print("ready", flush=True)
        try:
            {call}
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            print(len(hapld.prune({str(DEMO)!r})[0]), flush=True)  # the module still works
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
    assert int(rest) == len(hapld.prune(DEMO)[0])
    assert list(room.iterdir()) == []


def test_a_run_leaves_no_setting_behind(groups_file):
    """A decay by groups reads whole records; the runs after it in the process do not."""
    kwargs = dict(regions=REGIONS, r2=0.3, samples="^NA10001,NA10002", maf=0.02)
    before = hapld.prune(DEMO, **kwargs)
    pairs_before = hapld.pairs(DEMO, samples="^NA10001,NA10002", maf=0.02)
    hapld.decay(DEMO, max_distance=20000, groups=groups_file, with_all=True)
    assert hapld.prune(DEMO, **kwargs) == before
    assert hapld.pairs(DEMO, samples="^NA10001,NA10002", maf=0.02).equals(pairs_before)


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_thousand_calls_keep_their_memory(sumstats, private_tmp):
    def calls(n):
        for k in range(n):
            assert hapld.prune(DEMO, regions="chr20:60000-400000", threads=1 + k % 3)[0]
            assert len(hapld.clump(DEMO, sumstats[0], regions="chr20:60000-400000")) > 0
            assert len(hapld.decay(DEMO, regions="chr20:60000-400000", max_distance=20000, bin=5000)) > 0
            with pytest.raises(hapld.Error):
                hapld.prune(DEMO, samples=["nobody"])
    calls(50)  # the allocator's and pandas' room settle
    start = rss_bytes()
    calls(300)
    assert rss_bytes() - start < 8 << 20
    assert not os.listdir(private_tmp)
