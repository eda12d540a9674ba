"""hapld.stream against the command `hapld stream` on the same input and options."""

import gzip
import inspect
import io
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

from conftest import BUILD, GEN, HAPLD, SOURCE

import hapld
from hapld import _hapld

EXAMPLE = SOURCE / "examples" / "stream.txt"


def command(*args, input=None):
    done = subprocess.run([str(HAPLD), "stream", *map(str, args)], capture_output=True, input=input)
    return done.returncode, done.stdout, done.stderr.decode()


def assert_same_as_command(frame, out, columns=hapld.STREAM_COLUMNS):
    table = pd.read_csv(io.BytesIO(out), sep="\t", dtype=str, keep_default_na=False)
    assert [name.lstrip("#") for name in table.columns] == list(columns) == list(frame.columns)
    table.columns = frame.columns
    assert len(frame) == len(table)
    for name in frame.columns:
        if name in ("R2", "R", "DPRIME"):
            assert frame[name].dtype == np.float64
            assert [_hapld.fixed6(v) for v in frame[name]] == table[name].tolist(), name
            assert ["%f" % v for v in frame[name]] == table[name].tolist(), name
        else:
            assert frame[name].dtype == np.int64
            assert [str(v) for v in frame[name]] == table[name].tolist(), name


@pytest.fixture(scope="module")
def generated_stream(tmp_path_factory):
    """A generated stream of three groups and two partition keys, gzip-compressed too."""
    folder = tmp_path_factory.mktemp("stream")
    subprocess.run([str(GEN), "-n", "150", "-m", "3000", "-l", "600000", "-S", "5", "-F", "stream", "-G", "3", "-K", "2",
                    "-o", str(folder / "s")], check=True, capture_output=True)
    plain = folder / "s.stream"
    packed = folder / "s.stream.gz"
    packed.write_bytes(gzip.compress(plain.read_bytes()))
    return plain, packed


def test_example_equals_command():
    status, out, err = command(EXAMPLE, "--min-r2", "0")
    assert status == 0, err
    assert_same_as_command(hapld.stream(EXAMPLE, min_r2=0), out)


def test_generated_equals_command_on_any_threads(generated_stream):
    plain, packed = generated_stream
    status, out, err = command(plain, "-t", "1")
    assert status == 0, err
    one = hapld.stream(plain, threads=1)
    assert len(one) > 1000
    assert_same_as_command(one, out)
    for source, threads in ((plain, 4), (packed, 3)):
        pd.testing.assert_frame_equal(one, hapld.stream(source, threads=threads), check_exact=True)
    status, out, err = command(plain, "-t", "2", "--fit", "exact")
    assert status == 0, err
    assert_same_as_command(hapld.stream(plain, threads=2, fit="exact"), out)
    # A file object, text or binary, reads as its file.
    with open(plain, "rb") as binary:
        pd.testing.assert_frame_equal(one, hapld.stream(binary, threads=2), check_exact=True)
    with open(plain) as text:
        pd.testing.assert_frame_equal(one, hapld.stream(text), check_exact=True)


def test_genotype_estimator_equals_command(generated_stream, tmp_path):
    plain, _ = generated_stream
    status, out, err = command(plain, "-t", "1", "--estimator", "genotype", "--min-r2", "0.01")
    assert status == 0, err
    frame = hapld.stream(plain, threads=1, estimator="genotype", min_r2=0.01)
    assert len(frame) > 1000
    assert_same_as_command(frame, out, columns=hapld.STREAM_COLUMNS[:-1])  # no DPRIME
    pd.testing.assert_frame_equal(frame, hapld.stream(plain, threads=3, estimator="genotype", min_r2=0.01),
                                  check_exact=True)
    # Another estimate than the haplotypes': R is the dosages' correlation.
    assert not np.array_equal(frame.R.to_numpy(), hapld.stream(plain, threads=1, min_r2=0.01).R.to_numpy()[:len(frame)])
    status, _, err = command(plain, "--estimator", "genotype", "--fit", "exact")
    assert status == 1
    with pytest.raises(ValueError) as caught:
        hapld.stream(plain, estimator="genotype", fit="exact")
    assert str(caught.value) == err.strip().splitlines()[-1]
    # The engine's estimator is the run's own: a genotype run before leaves no trace on the next.
    hapld.pairs(SOURCE / "examples" / "demo.vcf.gz", estimator="genotype")
    status, out, err = command(EXAMPLE, "--min-r2", "0")
    assert status == 0, err
    assert_same_as_command(hapld.stream(EXAMPLE, min_r2=0), out)


def test_output_writes_the_commands_file(generated_stream, tmp_path):
    plain, _ = generated_stream
    for name in ("t.tsv", "t.tsv.gz"):
        assert hapld.stream(plain, threads=2, output=tmp_path / ("mine" + name)) is None
        assert command(plain, "-t", "2", "-o", tmp_path / ("theirs" + name))[0] == 0
        assert (tmp_path / ("mine" + name)).read_bytes() == (tmp_path / ("theirs" + name)).read_bytes()


@pytest.mark.parametrize("data", [b"1 10 0 1 1 AA\n1 10 0 1 2 XX\n", b"1 10 0 1\n", b"1 2 3 4 5 AA 7\nfoo\n"])
def test_bad_record_is_error_with_the_commands_message(data, tmp_path):
    path = tmp_path / "bad.txt"
    path.write_bytes(data)
    status, _, err = command(path)
    assert status != 0
    with pytest.raises(hapld.Error) as caught:
        hapld.stream(path)
    assert str(caught.value) == err.strip().splitlines()[-1]
    assert caught.value.status == status


def test_missing_file_is_error():
    status, _, err = command("/nonexistent/s.txt")
    with pytest.raises(hapld.Error) as caught:
        hapld.stream("/nonexistent/s.txt")
    assert str(caught.value) == err.strip()
    assert caught.value.status == status


@pytest.mark.parametrize("keywords", [dict(min_r2=2), dict(min_r2="0.1"), dict(threads=0), dict(threads=1.5), dict(fit="ml"),
                                      dict(output=""), dict(estimator="dosage")])
def test_bad_argument_is_value_error(keywords):
    with pytest.raises(ValueError):
        hapld.stream(EXAMPLE, **keywords)


@pytest.mark.parametrize("source", [None, 3, b"bytes"])
def test_bad_source_is_value_error(source):
    with pytest.raises(ValueError):
        hapld.stream(source)


def test_interrupt_stops_an_endless_stream_within_a_second():
    # A file object that never ends: the run goes on until Ctrl-C stops it.
    script = textwrap.dedent(f"""
        import random, sys, time
        sys.path.insert(0, {str(BUILD / "python")!r})
        import hapld

        class Endless:
            def __init__(self):
                self.position = 0
                self.random = random.Random(1)
            def read(self, size):
                lines = []
                for _ in range(200):
                    self.position += 10
                    lines += [f"1\\t{{self.position}}\\t0\\t1\\t{{p}}\\t{{self.random.choice(['AA', 'Aa', 'aa'])}}\\n"
                              for p in range(1, 61)]
                return "".join(lines)

        print("ready", flush=True)
        try:
            hapld.stream(Endless(), min_r2=0, threads=2)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            print(len(hapld.stream({str(EXAMPLE)!r})), flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(1.5)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    words = child.stdout.readline().split()
    rest = child.stdout.read()
    assert child.wait(timeout=30) == 0
    assert words[0] == "interrupted", words
    assert float(words[1]) - sent < 1.0
    assert int(rest) == len(hapld.stream(EXAMPLE))


def test_defaults_are_the_commands():
    _, out, _ = command("--help")
    assert f"(default {inspect.signature(hapld.stream).parameters['min_r2'].default})" in out.decode()
