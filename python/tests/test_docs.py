"""docs/python.md's code blocks, run in order in one namespace, from a folder that holds the
shipped examples (so that the blocks' relative paths and outputs stay out of the tree)."""

import contextlib
import io
import re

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
