"""Where the tests find the build: HAPLD_BUILD (the build folder, whose python/ holds the
package) and HAPLD_SOURCE (the source tree), both set by ctest."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("HAPLD_BUILD", Path(__file__).resolve().parents[2] / "build" / "release"))
SOURCE = Path(os.environ.get("HAPLD_SOURCE", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(BUILD / "python"))

HAPLD = BUILD / "hapld" / "hapld"
GEN = BUILD / "bench" / "gen_genotypes"
DEMO = SOURCE / "examples" / "demo.vcf.gz"


def run_command(*args):
    """`hapld pairs ARGS`: (status, stdout bytes, stderr text)."""
    done = subprocess.run([str(HAPLD), "pairs", *map(str, args)], capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode()


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    """Generated genotypes with indels, missing calls, multi-allelic and phased records:
    the prefix of its .bcf and .vcf.gz, and its target line (ID, POS)."""
    folder = tmp_path_factory.mktemp("gen")
    prefix = folder / "g"
    subprocess.run([str(GEN), "-n", "120", "-m", "1500", "-l", "300000", "-S", "7", "-c", "chr7", "-F", "vcf,bcf",
                    "-o", str(prefix)], check=True, capture_output=True)
    target = (folder / "g.target").read_text().split()[:2]
    return prefix, target


@pytest.fixture(scope="session")
def large(tmp_path_factory):
    """A run that takes seconds: for the interrupt."""
    folder = tmp_path_factory.mktemp("large")
    prefix = folder / "L"
    subprocess.run([str(GEN), "-n", "1000", "-m", "20000", "-l", "2000000", "-S", "3", "-F", "bcf", "-o", str(prefix)],
                   check=True, capture_output=True)
    return Path(str(prefix) + ".bcf")
