"""hapld.matrix against the command `hapld matrix` on the same file and options, and the
genotype estimator against NumPy's corrcoef of dosages read apart from the engine."""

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

from conftest import BUILD, DEMO, GEN, HAPLD
from vcf_dosages import read_dosages

import hapld
from hapld import _hapld


def command(*args):
    done = subprocess.run([str(HAPLD), "matrix", *map(str, args)], capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode()


def command_files(path, args, prefix, npy=True, float32=False):
    """The command's matrix and its .vars table (as text)."""
    extra = ["--format", "npy"] + (["--dtype", "float32"] if float32 else []) if npy else []
    status, _, err = command(path, *args, *extra, "-o", prefix)
    assert status == 0, err
    vars_table = pd.read_csv(f"{prefix}.vars", sep="\t", dtype=str, keep_default_na=False)
    if npy:
        return np.load(f"{prefix}.npy"), vars_table
    return open(f"{prefix}.ld").read(), vars_table


def assert_same_variants(variants, table):
    assert [name.lstrip("#") for name in table.columns] == list(hapld.VARIANT_COLUMNS) == list(variants.columns)
    table.columns = variants.columns
    assert len(variants) == len(table)
    assert variants.CHROM.dtype == "category"
    for name in ("POS", "N_TYPED"):
        assert variants[name].dtype == np.int64
    assert variants.AF.dtype == np.float64
    for name in variants.columns:
        if name == "AF":
            assert ["%f" % v for v in variants.AF] == table.AF.tolist()
        else:
            assert [str(v) for v in variants[name]] == table[name].tolist(), name


# (keywords for the module, the same options for the command), on the generated file (missing
# calls, indels, multi-allelic and phased records) unless "demo".
CASES = [
    ("r", dict(), []),
    ("r2", dict(stat="r2"), ["--stat", "r2"]),
    ("dprime exact", dict(stat="dprime", fit="exact"), ["--stat", "dprime", "--fit", "exact"]),
    ("d", dict(stat="d"), ["--stat", "d"]),
    ("phased dprime", dict(stat="dprime", phased=True), ["--stat", "dprime", "--phased"]),
    ("genotype r", dict(estimator="genotype"), ["--estimator", "genotype"]),
    ("genotype r2 float32", dict(estimator="genotype", stat="r2", dtype="float32"),
     ["--estimator", "genotype", "--stat", "r2"]),
    ("filters, two regions", dict(region=["chr7:1-30000", "chr7:100000-130000"], maf=0.05, max_missing=0.02),
     ["--maf", "0.05", "--max-missing", "0.02"]),
    ("samples left out, float32", dict(samples="^S00001,S00002,S00003", dtype=np.float32),
     ["-s", "^S00001,S00002,S00003"]),
]


@pytest.mark.parametrize("name,keywords,args", CASES, ids=[case[0] for case in CASES])
def test_equals_commands_npy_and_vars(generated, tmp_path, name, keywords, args):
    prefix, _ = generated
    path = f"{prefix}.bcf"
    keywords = dict(keywords)
    region = keywords.pop("region", "chr7:1-60000")
    float32 = keywords.get("dtype") in ("float32", np.float32)
    values, variants = hapld.matrix(path, region, threads=2, **keywords)
    theirs, table = command_files(path, ["-r", ",".join([region] if isinstance(region, str) else region), *args],
                                  tmp_path / "m", float32=float32)
    assert values.dtype == (np.float32 if float32 else np.float64) == theirs.dtype
    assert values.shape == theirs.shape == (len(variants), len(variants))
    assert len(variants) > 50
    assert values.flags.c_contiguous
    assert values.tobytes() == theirs.tobytes()  # bit for bit, nan included
    assert_same_variants(variants, table)


def test_text_matrix_is_the_arrays_six_decimals(generated, tmp_path):
    prefix, _ = generated
    path = f"{prefix}.vcf.gz"
    values, _ = hapld.matrix(path, "chr7:1-40000", max_missing=1)
    text, _ = command_files(path, ["-r", "chr7:1-40000"], tmp_path / "m", npy=False)
    assert np.isnan(values).any()  # pairs typed in fewer than 20 samples
    cells = [line.split("\t") for line in text.splitlines()]
    assert cells == [["nan" if np.isnan(v) else "%f" % v for v in row] for row in values]
    assert cells == [["nan" if np.isnan(v) else _hapld.fixed6(v) for v in row] for row in values]


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_threads_give_the_same_array(generated, dtype):
    prefix, _ = generated
    arrays = [hapld.matrix(f"{prefix}.bcf", "chr7:1-50000", threads=t, dtype=dtype)[0] for t in (1, 2, 7)]
    assert arrays[0].size > 10000
    for other in arrays[1:]:
        assert other.tobytes() == arrays[0].tobytes()


def test_include_ids_and_no_locus(generated, tmp_path):
    prefix, _ = generated
    everything, variants = hapld.matrix(f"{prefix}.bcf", "chr7:1-40000")
    chosen = variants.ID.iloc[[3, 10, 11, 40]]
    (tmp_path / "ids").write_text("\n".join(chosen) + "\n")
    values, picked = hapld.matrix(f"{prefix}.bcf", include_ids=tmp_path / "ids")
    assert picked.ID.tolist() == chosen.tolist()
    rows = chosen.index.to_numpy()
    assert values.tobytes() == everything[np.ix_(rows, rows)].tobytes()
    empty, none = hapld.matrix(f"{prefix}.bcf", "chr7:1-20")
    assert empty.shape == (0, 0) and empty.dtype == np.float64 and len(none) == 0


@pytest.fixture(scope="module")
def complete(tmp_path_factory):
    """A W1-like file (its seed, 500 samples, 300 records) with no missing call."""
    folder = tmp_path_factory.mktemp("complete")
    subprocess.run([str(GEN), "-n", "500", "-m", "300", "-l", "30000", "-S", "11", "-M", "-F", "vcf,bcf", "-o",
                    str(folder / "c")], check=True, capture_output=True)
    return folder / "c"


def test_genotype_r_is_numpys_corrcoef_of_the_dosages(complete, tmp_path):
    ids, _, dosages = read_dosages(f"{complete}.vcf.gz")
    assert dosages.shape[0] > 250 and dosages.shape[1] == 500
    (tmp_path / "ids").write_text("\n".join(ids) + "\n")
    for path in (f"{complete}.bcf", f"{complete}.vcf.gz"):
        values, variants = hapld.matrix(path, include_ids=tmp_path / "ids", estimator="genotype")
        assert variants.ID.tolist() == ids
        assert (variants.N_TYPED == 500).all()
        expected = np.corrcoef(dosages)
        assert np.isnan(values).tolist() == np.isnan(expected).tolist()
        assert np.nanmax(np.abs(values - expected)) <= 1e-6
        # AF is the mean dosage over two.
        assert np.abs(variants.AF.to_numpy() - dosages.mean(axis=1) / 2).max() < 1e-12


# Arguments refused before anything runs: (keywords, a word of the message).
BAD_ARGUMENTS = [
    (dict(stat="R"), "stat"), (dict(stat=None), "stat"), (dict(estimator="plink"), "estimator"),
    (dict(fit="EM"), "fit"), (dict(dtype="int8"), "dtype"), (dict(dtype=None), "dtype"),
    (dict(dtype=True), "dtype"), (dict(dtype="nonsense"), "dtype"),
    (dict(max_loci=0), "max_loci"), (dict(max_loci=2**31), "max_loci"), (dict(max_loci=10.0), "max_loci"),
    (dict(threads=0), "threads"), (dict(maf=0.6), "maf"), (dict(max_missing=-1), "max_missing"),
    (dict(region=[]), "region"), (dict(region=3), "region"), (dict(samples=[]), "samples"),
    (dict(include_ids=""), "include_ids"), (dict(force_samples=1), "force_samples"),
    (dict(phased=1), "phased"),
]


@pytest.mark.parametrize("keywords,word", BAD_ARGUMENTS, ids=[str(k) for k, _ in BAD_ARGUMENTS])
def test_bad_argument_is_value_error(keywords, word):
    keywords = dict(keywords)
    region = keywords.pop("region", "chr20")
    with pytest.raises(ValueError, match=word):
        hapld.matrix(DEMO, region, **keywords)


@pytest.mark.parametrize("path", [None, "", 3, ["a.bcf"]])
def test_bad_path_is_value_error(path):
    with pytest.raises(ValueError, match="path"):
        hapld.matrix(path, "chr20")


# Combinations the command refuses (ValueError) and failures of its run (hapld.Error), each with
# the command's message: (keywords, the command's options, the exception).
REFUSALS = [
    (dict(estimator="genotype", stat="dprime"), ["-r", "chr20", "--estimator", "genotype", "--stat", "dprime"],
     ValueError),
    (dict(estimator="genotype", stat="d"), ["-r", "chr20", "--estimator", "genotype", "--stat", "d"], ValueError),
    (dict(estimator="genotype", fit="exact"), ["-r", "chr20", "--estimator", "genotype", "--fit", "exact"],
     ValueError),
    (dict(estimator="genotype", phased=True), ["-r", "chr20", "--estimator", "genotype", "--phased"], ValueError),
    (dict(region=None), [], ValueError),
    (dict(samples="NA10001", samples_file="s.txt"), ["-r", "chr20", "-s", "NA10001", "-S", "s.txt"], ValueError),
    (dict(region="chr21"), ["-r", "chr21"], hapld.Error),
    (dict(samples=["nobody"]), ["-r", "chr20", "-s", "nobody"], hapld.Error),
    (dict(include_ids="/nonexistent"), ["-r", "chr20", "--include-ids", "/nonexistent"], hapld.Error),
    (dict(max_loci=150), ["-r", "chr20", "--max-loci", "150", "--format", "npy"], hapld.Error),
    (dict(max_loci=150, dtype="float32"), ["-r", "chr20", "--max-loci", "150", "--format", "npy", "--dtype",
                                           "float32"], hapld.Error),
    (dict(path="/nonexistent.bcf"), ["-r", "chr20"], hapld.Error),
]


@pytest.mark.parametrize("keywords,args,error", REFUSALS, ids=[" ".join(a) or "no loci" for _, a, _ in REFUSALS])
def test_refusals_and_failures_carry_the_commands_message(keywords, args, error, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    keywords = dict(keywords)
    path = keywords.pop("path", DEMO)
    region = keywords.pop("region", "chr20")
    status, _, err = command(path, *args, "-o", "m")
    assert status == 1
    with pytest.raises(error) as caught:
        hapld.matrix(path, region, **keywords)
    assert str(caught.value) == err.strip().splitlines()[-1]
    assert str(caught.value).startswith("hapld matrix: ")
    if error is hapld.Error:
        assert caught.value.status == status
    assert list(tmp_path.iterdir()) == []


def test_keywords_are_the_commands_options():
    _, out, _ = command("--help")
    options = set(re.findall(r"--([a-z0-9-]+)", out.decode())) - {"help", "version", "output", "format"}
    keywords = {name.replace("_", "-") for name in inspect.signature(hapld.matrix).parameters}
    # -r/--regions is the second argument, `region`, as in the signature.
    assert options - {"regions"} <= keywords, options - keywords
    assert "region" in keywords
    assert "[50000]" in out.decode() and inspect.signature(hapld.matrix).parameters["max_loci"].default is None


def test_interrupt_stops_within_a_second(large, tmp_path):
    script = textwrap.dedent(f"""
        import sys, time
        sys.path.insert(0, {str(BUILD / "python")!r})
        import hapld
        print("ready", flush=True)
        try:
            hapld.matrix({str(large)!r}, "1:1-600000", threads=2, dtype="float32")
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            print(hapld.matrix({str(DEMO)!r}, "chr20")[0].shape[0], flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, cwd=tmp_path)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(1.5)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    words = child.stdout.readline().split()
    rest = child.stdout.read()
    assert child.wait(timeout=30) == 0
    assert words[0] == "interrupted", words
    assert float(words[1]) - sent < 1.0
    assert int(rest) == len(hapld.matrix(DEMO, "chr20")[1])


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_thousand_calls_keep_their_memory():
    def calls(n):
        for k in range(n):
            values, variants = hapld.matrix(DEMO, "chr20:60000-400000", threads=1 + k % 3,
                                            dtype="float32" if k % 2 else "float64")
            assert values.shape[0] == len(variants) > 0
            with pytest.raises(hapld.Error):
                hapld.matrix(DEMO, "chr20", samples=["nobody"])
    calls(100)
    before = rss_bytes()
    calls(1000)
    grown = rss_bytes() - before
    assert grown < 8 * 2**20, f"RSS grew by {grown} bytes over 1000 calls"
