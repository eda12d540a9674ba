"""docs/python.md's code blocks, run in order in one namespace, from a folder that holds the
shipped examples (so that the blocks' relative paths and outputs stay out of the tree)."""

import contextlib
import io
import re

import numpy as np
import pandas as pd
import pytest

from conftest import SOURCE

BLOCKS = re.findall(r"^```python\n(.*?)^```", (SOURCE / "docs" / "python.md").read_text(), re.S | re.M)


def test_the_walk_through_runs(tmp_path, monkeypatch):
    assert len(BLOCKS) >= 8
    (tmp_path / "examples").symlink_to(SOURCE / "examples")
    monkeypatch.chdir(tmp_path)
    namespace = {}
    printed = io.StringIO()
    for block in BLOCKS:
        if block.startswith("# needs matplotlib"):
            try:
                import matplotlib  # noqa: F401
            except ImportError:
                continue
        with contextlib.redirect_stdout(printed):
            exec(compile(block, "docs/python.md", "exec"), namespace)
    out = printed.getvalue()
    # What the comments of the walk-through say the blocks print.
    assert "hapld pairs: no target was found 1" in out
    assert out.count("ValueError:") == 3
    assert "#CHROM" in out
    if "plt" in namespace:
        assert (tmp_path / "heatmap-python.png").stat().st_size > 1000
    # The proxies: at most three a target, each target's together, in the order given
    # (chr20:60824 is snp1000), by R2 descending.
    proxies = namespace["proxies"]
    order = {"snp1010": 0, "snp1000": 1, "snp1100": 2}
    target = [order.get(a, order.get(b)) for a, b in zip(proxies.ID_A, proxies.ID_B)]
    assert target == sorted(target) and set(target) == {0, 1, 2}
    for k in range(3):
        r2 = proxies.R2[[t == k for t in target]].tolist()
        assert len(r2) <= 3 and r2 == sorted(r2, reverse=True)
    # The fine-mapper's files: the matrix of the z-scores' variants, in the matrix's order, each
    # z-score for the ALT allele.
    finemap = pd.read_csv(tmp_path / "region.z", sep=" ", float_precision="round_trip")
    matrix = np.load(tmp_path / "region.npy")
    assert len(finemap) > 30 and matrix.shape == (len(finemap), len(finemap))
    variants, r, gwas = namespace["variants"], namespace["r"], namespace["gwas"].set_index("ID")
    rows = [variants.ID.tolist().index(name) for name in finemap.rsid]
    assert rows == sorted(rows)
    assert (matrix == r[np.ix_(rows, rows)]).all()
    assert (finemap.allele1 == variants.ALT.iloc[rows].values).all()
    flipped = [gwas.Z[name] if gwas.EA[name] == alt else -gwas.Z[name] for name, alt in zip(finemap.rsid, finemap.allele1)]
    assert (finemap.beta.values == np.array(flipped)).all()
    assert set(gwas.EA[finemap.rsid]) & set(finemap.allele2)  # some z-scores were for the REF
    assert "1711 pairs of 59 loci" in out
