#!/usr/bin/python3
"""The time the first view of a hapld plot page takes to draw in headless Chromium: from the
start of the navigation (performance's time origin) to the end of the first drawing, the
median of some loads, in ms. With a TABLE of hapld's default columns, also 3000 of its lines,
drawn at random, held against what the page keeps of them for its tooltip (exits 1 on a
difference). Usage: heatmap_page_time.py PAGE.html [LOADS [TABLE]]"""

import os
import random
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
from chromium_page import Page  # noqa: E402

page_path, loads = os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 5
times = []
with Page() as page:
    for _ in range(loads):
        page.open("about:blank")
        page.wait_for("location.href === 'about:blank'")
        page.open("file://" + page_path)
        page.wait_for("location.href === 'file://%s' && document.documentElement !== null && "
                      "(document.documentElement.dataset.drawn === 'yes' || document.getElementById('failure') !== null)"
                      % page_path, seconds=120)
        failure = page.evaluate("document.getElementById('failure') && document.getElementById('failure').textContent")
        if failure:
            sys.exit("the page failed: " + failure)
        times.append(page.evaluate("hapldHeatmap.firstDrawMs"))
    if len(sys.argv) > 3:
        lines = open(sys.argv[3]).read().split("\n")[1:-1]
        picks = sorted(random.Random(3).sample(range(len(lines)), min(3000, len(lines))))
        shown = page.evaluate("[%s].map(k => hapldHeatmap.pair(k))" % ",".join(map(str, picks)))
        for k, tip in zip(picks, shown):
            chrom, pos_a, id_a, ref_a, alt_a, pos_b, id_b, ref_b, alt_b, n_hap, r2, r, dprime = lines[k].split("\t")
            expected = "\n".join(["%s  %s:%s  %s>%s" % (id_a, chrom, pos_a, ref_a, alt_a),
                                  "%s  %s:%s  %s>%s" % (id_b, chrom, pos_b, ref_b, alt_b),
                                  "r\u00b2     " + r2, "D'     " + dprime, "R      " + r, "N_HAP  " + n_hap])
            if tip != expected:
                sys.exit("line %d of the table is shown as\n%s\nnot\n%s" % (k + 2, tip, expected))
    if page.errors:
        sys.exit("console errors: %s" % page.errors)
print("%.0f" % statistics.median(times))
