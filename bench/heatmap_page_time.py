#!/usr/bin/python3
"""The time the first view of a hapld plot page takes to draw in headless Chromium: from the
start of the navigation (performance's time origin) to the end of the first drawing, the
median of some loads, in ms. Usage: heatmap_page_time.py PAGE.html [LOADS]"""

import os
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
    if page.errors:
        sys.exit("console errors: %s" % page.errors)
print("%.0f" % statistics.median(times))
