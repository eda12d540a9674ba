#!/usr/bin/python3
"""hapld plot -o FILE.html in headless Chromium: the page draws without a console error or a
request, its tooltip shows each pair's values as the table has them, its cells have the static
picture's colours, zoom (box, wheel, drag, reset) shows only the variants of the view, the ID
search marks the right column, the save buttons write a PNG and an SVG.

Usage: heatmap_page_test.py HAPLD WORK_DIR (HAPLD_PAGE_SCREENSHOT=FILE.png: also a picture of
the example's page, as docs/heatmap_page.png was made)
Where Chromium cannot start, every check fails and says so."""

import json
import os
import random
import struct
import subprocess
import sys
import time
import traceback
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import BrowserUnavailable, Image, Page  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HAPLD, WORK = sys.argv[1], sys.argv[2]
SCREENSHOT = os.environ.get("HAPLD_PAGE_SCREENSHOT")  # where to write a picture of the example's page
results = []


def check(name):
    def wrap(test):
        def run(*args):
            try:
                test(*args)
                results.append((name, None))
            except Exception as e:  # a failed check, or a browser that would not start
                results.append((name, "".join(traceback.format_exception_only(type(e), e)).strip()))
                if not isinstance(e, (AssertionError, BrowserUnavailable)):
                    traceback.print_exc()
        return run
    return wrap


def make_page(table, name, *options):
    out = os.path.join(WORK, name)
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([HAPLD, "plot", "-o", out, *options, table], capture_output=True, text=True)
    assert run.returncode == 0, "hapld plot failed: " + run.stderr
    return out


def read_table(path):
    """The lines of a table as dicts by column name (hapwin's nine columns named here)."""
    rows = []
    names = None
    for line in open(path):
        fields = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            names = [fields[0][1:]] + fields[1:]
            continue
        if names is None:
            names = ["ONE", "ONE2", "POS_A", "ID_A", "POS_B", "ID_B", "R2", "ABS_DPRIME", "N_HAP"]
        rows.append(dict(zip(names, fields)))
    return rows


def load(page, path):
    # By way of a blank page, so that the page before, drawn, is not taken for this one.
    page.open("about:blank")
    page.wait_for("location.href === 'about:blank'")
    page.open("file://" + path)
    page.wait_for("location.href === %s && document.documentElement !== null && "
                  "(document.documentElement.dataset.drawn === 'yes' || document.getElementById('failure') !== null)"
                  % json.dumps("file://" + path))
    failure = page.evaluate("document.getElementById('failure') && document.getElementById('failure').textContent")
    assert not failure, failure


def cell_point(page, row, offset):
    """The centre of cell (row, offset) on the screen, from the triangle's corner and cell
    width: where pair (i, j) of the view sits, row j - i - 1 at offset i."""
    l = page.evaluate("hapldHeatmap.layout()")
    x = l["canvasLeft"] + l["left"] + (offset + (row + 1) / 2) * l["cell"]
    y = l["canvasTop"] + l["top"] + (row + 1) / 2 * l["cell"]
    return x, y


def hover(page, x, y):
    page.mouse("mouseMoved", x, y)
    return page.evaluate("getComputedStyle(document.getElementById('tip')).display !== 'none' ? "
                         "document.getElementById('tip').textContent : ''")


def expected_tip(row):
    """The tooltip's lines of a pair, built from the table's own text."""
    place = lambda pos: (row["CHROM"] + ":" if "CHROM" in row else "") + pos
    lines = []
    for end in ("A", "B"):
        text = row["ID_" + end] + "  " + place(row["POS_" + end])
        if "REF_A" in row:
            text += "  " + row["REF_" + end] + ">" + row["ALT_" + end]
        lines.append(text)
    lines.append("r\u00b2     " + row["R2"])
    if "DPRIME" in row:
        lines.append("D'     " + row["DPRIME"])
    if "ABS_DPRIME" in row:
        lines.append("|D'|   " + row["ABS_DPRIME"])
    if "R" in row:
        lines.append("R      " + row["R"])
    lines.append("N_HAP  " + row["N_HAP"])
    return "\n".join(lines)


def variant_order(rows):
    keys = {(int(r["POS_" + e]), r.get("ID_" + e, "")) for r in rows for e in "AB"}
    return [id_ for _, id_ in sorted(keys)]


def expect_colour(page, point, colour, what):
    got = page.pixel(*point)
    assert got == colour, "%s: pixel %s, expected %s" % (what, got, colour)


@check("four variants: no console error, and each pair's tooltip as the table has it")
def four_variant_tooltips(page, html, rows):
    load(page, html)
    order = variant_order(rows)
    for row in rows:
        i, j = order.index(row["ID_A"]), order.index(row["ID_B"])
        tip = hover(page, *cell_point(page, j - i - 1, i))
        assert tip == expected_tip(row), "hovering %s-%s shows\n%s\nnot\n%s" % (row["ID_A"], row["ID_B"], tip, expected_tip(row))
    # rsA-rsC is not in the table.
    tip = hover(page, *cell_point(page, 1, 0))
    assert tip.endswith("no pair reported") and "rsA" in tip and "rsC" in tip, tip
    assert page.errors == [], page.errors


@check("hapwin's table: |D'| and N_HAP in the tooltip, without CHROM or alleles")
def hapwin_tooltips(page, html, rows):
    load(page, html)
    order = variant_order(rows)
    for row in rows:
        i, j = order.index(row["ID_A"]), order.index(row["ID_B"])
        tip = hover(page, *cell_point(page, j - i - 1, i))
        assert tip == expected_tip(row), "shows\n%s\nnot\n%s" % (tip, expected_tip(row))


@check("colours: r2 = 1 red, an absent pair white, the levels of r2, |D'| and R")
def four_variant_colours(page, html):
    load(page, html)
    # Level q = round(255 v) in single precision; the other channels 255 - q.
    expect_colour(page, cell_point(page, 0, 0), (255, 0, 0), "rsA-rsB, r2 1")
    expect_colour(page, cell_point(page, 1, 0), (255, 255, 255), "rsA-rsC, absent")
    expect_colour(page, cell_point(page, 1, 1), (255, 255, 255), "rsB-rsD, absent")
    expect_colour(page, cell_point(page, 0, 1), (255, 127, 127), "rsB-rsC, r2 0.5")
    expect_colour(page, cell_point(page, 2, 0), (255, 64, 64), "rsA-rsD, r2 0.75")
    page.evaluate("var s = document.getElementById('stat'); s.value = 'dprime'; s.dispatchEvent(new Event('change'))")
    expect_colour(page, cell_point(page, 0, 2), (255, 64, 64), "rsC-rsD, |D'| 0.75")
    expect_colour(page, cell_point(page, 0, 0), (255, 255, 255), "rsA-rsB, |D'| 0")
    page.evaluate("var s = document.getElementById('stat'); s.value = 'r'; s.dispatchEvent(new Event('change'))")
    expect_colour(page, cell_point(page, 2, 0), (34, 34, 255), "rsA-rsD, R -0.866025")
    expect_colour(page, cell_point(page, 0, 2), (255, 127, 127), "rsC-rsD, R 0.5")


@check("--stat dprime: the page opens on |D'|")
def first_stat(page, html):
    load(page, html)
    assert page.evaluate("hapldHeatmap.view().stat") == "dprime"
    expect_colour(page, cell_point(page, 0, 2), (255, 64, 64), "rsC-rsD, |D'| 0.75")


@check("the BEG-END box shows only the variants from BEG to END; reset shows all again")
def zoom_box(page, html, rows):
    load(page, html)
    page.type_and_enter("#range", "2000-3000")
    view = page.evaluate("hapldHeatmap.view()")
    assert view["ids"] == ["rsB", "rsC"], view
    row = next(r for r in rows if (r["ID_A"], r["ID_B"]) == ("rsB", "rsC"))
    assert hover(page, *cell_point(page, 0, 0)) == expected_tip(row)
    page.evaluate("document.getElementById('reset').click()")
    assert page.evaluate("hapldHeatmap.view()")["ids"] == ["rsA", "rsB", "rsC", "rsD"]


@check("the ID search marks the variant's column and nothing else")
def search(page, html):
    load(page, html)
    unmarked = {cell: page.pixel(*cell_point(page, *cell)) for cell in [(0, 0), (0, 1), (0, 2), (1, 1), (2, 0)]}
    page.type_and_enter("#search", "rsC")
    assert page.evaluate("hapldHeatmap.view().mark") == 2
    assert "rsC" in page.evaluate("document.getElementById('status').textContent")
    # rsC's cells: with rsB (row 0, offset 1), rsD (row 0, offset 2) and rsA (row 1, offset 0).
    for cell in [(0, 1), (0, 2), (1, 0)]:
        got = page.pixel(*cell_point(page, *cell))
        before = unmarked.get(cell, (255, 255, 255))
        assert got != before and got[2] > got[0], "cell %s of rsC is %s, unmarked %s" % (cell, got, before)
    for cell in [(0, 0), (1, 1), (2, 0)]:
        assert page.pixel(*cell_point(page, *cell)) == unmarked[cell], "cell %s is marked" % (cell,)
    page.type_and_enter("#search", "chr7:4000")
    assert page.evaluate("hapldHeatmap.view().mark") == 3
    page.type_and_enter("#search", "rsNone")
    assert "no variant rsNone" in page.evaluate("document.getElementById('status').textContent")


def binned_table(path, count=1500, reach=6, seed=7):
    """count variants, each paired with the next reach-1 of them, r2 and D' of six decimals."""
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write("#CHROM\tPOS_A\tID_A\tPOS_B\tID_B\tN_HAP\tR2\tDPRIME\n")
        for a in range(count):
            for b in range(a + 1, min(a + reach, count)):
                r2 = "%.6f" % (rng.random() ** (b - a))
                out.write("chr1\t%d\tv%d\t%d\tv%d\t%d\t%s\t%s%.6f\n" % (1000 + 10 * a, a, 1000 + 10 * b, b,
                          5000 - rng.randrange(3), r2, rng.choice(["", "-"]), rng.random()))


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


@check("binned: each cell's pair count, mean and maximum, and the static picture's colours")
def binned(page, html, rows, png):
    load(page, html)
    view = page.evaluate("hapldHeatmap.view()")
    assert view["binned"] and view["columns"] == 500, view
    n, m = 1500, 500
    cells = {}
    for row in rows:
        a, b = int(row["ID_A"][1:]) * m // n, int(row["ID_B"][1:]) * m // n
        cells.setdefault((b - a, a), []).append(row["R2"])
    for cell in [(0, 0), (0, 137), (1, 250), (2, 499 - 2), (1, 3)]:
        values = cells[cell]
        total = 0.0
        for v in values:
            total += f32(float(v))
        tip = hover(page, *cell_point(page, *cell)).split("\n")
        assert tip[2] == "pairs  %d" % len(values), tip
        assert tip[3] == "mean r\u00b2  %.6f" % (total / len(values)), (tip, total / len(values))
        assert tip[4] == "max r\u00b2   " + max(values, key=float), tip
    # The cells of the static picture, at the same place of its layout: the same colours.
    static = Image(open(png, "rb").read())
    hover(page, 1, 1)  # the tooltip away
    l = page.evaluate("hapldHeatmap.layout()")
    shot = page.region(l["canvasLeft"], l["canvasTop"], static.width, static.height)
    # Every pixel inside the triangle, 2 pixels clear of its grey outline.
    differ = []
    top, left, width = l["top"], l["left"], l["cell"] * 500
    for y in range(int(top) + 2, int(top + width / 2) - 2):
        depth = y - top
        for x in range(int(left + depth) + 2, int(left + width - depth) - 2):
            if shot.pixel(x, y) != static.pixel(x, y):
                differ.append(((x, y), shot.pixel(x, y), static.pixel(x, y)))
    assert not differ, "cells unlike the static picture: %s" % differ[:5]


@check("wheel zoom re-bins down to single pairs around the pointer; drag pans; reset")
def wheel_and_drag(page, html):
    load(page, html)
    l = page.evaluate("hapldHeatmap.layout()")
    x = l["canvasLeft"] + l["left"] + 0.5 * 1000
    y = l["canvasTop"] + l["top"] + 100
    for _ in range(12):
        page.mouse("mouseWheel", x, y, deltaX=0, deltaY=-100)
        time.sleep(0.05)
    page.wait_for("!hapldHeatmap.view().binned")
    view = page.evaluate("hapldHeatmap.view()")
    count = view["hi"] - view["lo"] + 1
    assert count < 1000 and view["lo"] < 750 < view["hi"], view
    assert view["ids"] == ["v%d" % k for k in range(view["lo"], view["hi"] + 1)], "not the variants of the view"
    before = view["lo"]
    page.mouse("mousePressed", x, y, button="left", clickCount=1)
    page.mouse("mouseMoved", x - 300, y, button="left")
    page.mouse("mouseReleased", x - 300, y, button="left", clickCount=1)
    page.wait_for("hapldHeatmap.view().lo > %d" % before)
    assert page.evaluate("hapldHeatmap.view().hi - hapldHeatmap.view().lo + 1") == count
    page.evaluate("document.getElementById('reset').click()")
    assert page.evaluate("hapldHeatmap.view().ids.length") == 1500


@check("the save buttons write a PNG and an SVG of the view")
def save(page, html, downloads):
    load(page, html)
    page.evaluate("document.getElementById('save-png').click(); document.getElementById('save-svg').click()")
    deadline = time.time() + 20
    names = []
    while time.time() < deadline:
        names = sorted(f for f in os.listdir(downloads) if not f.endswith(".crdownload"))
        if len(names) == 2:
            break
        time.sleep(0.1)
    assert names == ["ld-chr7-1000-4000.png", "ld-chr7-1000-4000.svg"], names
    png = open(os.path.join(downloads, names[0]), "rb").read()
    image = Image(png)
    assert image.width == page.evaluate("document.getElementById('heatmap').width")
    svg = ElementTree.parse(os.path.join(downloads, names[1])).getroot()
    fills = {p.get("fill") for p in svg.iter("{http://www.w3.org/2000/svg}path")}
    assert "rgb(255,0,0)" in fills and "rgb(255,127,127)" in fills, fills


@check("hapld's table of the example: every line's values as the page holds them for its tooltip")
def every_line(page, html, table):
    load(page, html)
    rows = read_table(table)
    got = page.evaluate("Array.from({length: %d}, (_, k) => hapldHeatmap.pair(k))" % len(rows))
    wrong = [(tip, expected_tip(row)) for tip, row in zip(got, rows) if tip != expected_tip(row)]
    assert len(rows) > 1000 and not wrong, "%d of %d lines differ, the first: %s" % (len(wrong), len(rows), wrong[:1])


@check("hapflow's output, hapld stream's table, --max-distance and --max: each page draws, its tooltip true")
def other_tables(page, cases):
    for html, rows, expect in cases:
        load(page, html)
        view = page.evaluate("hapldHeatmap.view()")
        for key, value in expect.items():
            assert view[key] == value, "%s: %s is %s, not %s" % (html, key, view[key], value)
        if "band" in html:
            assert 0 < view["rows"] < view["top"], "%s: not a band: %s" % (html, view)
        # The first line's pair, in the position-ordered columns of an unbinned view.
        positions = sorted({int(r["POS_" + e]) for r in rows for e in "AB"})
        first = rows[0]
        i, j = positions.index(int(first["POS_A"])), positions.index(int(first["POS_B"]))
        tip = hover(page, *cell_point(page, j - i - 1, i)).split("\n")
        assert tip[0] == first["POS_A"] + "  " + first["POS_A"] and tip[2] == "r\u00b2     " + first["R2"], (html, tip)


def main():
    os.makedirs(WORK, exist_ok=True)
    four = os.path.join(HERE, "four_variants.tsv")
    four_rows = read_table(four)
    hapwin = os.path.join(WORK, "four_hapwin.txt")
    with open(hapwin, "w") as out:
        for r in four_rows:
            out.write("1\t1\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n" % (r["POS_A"], r["ID_A"], r["POS_B"], r["ID_B"], r["R2"],
                                                         r["DPRIME"].lstrip("-"), r["N_HAP"]))
    big = os.path.join(WORK, "binned.tsv")
    binned_table(big)
    big_rows = read_table(big)
    static_png = os.path.join(WORK, "binned.png")
    subprocess.run([HAPLD, "plot", "-o", static_png, big], check=True)
    downloads = os.path.join(WORK, "downloads")
    os.makedirs(downloads, exist_ok=True)
    for f in os.listdir(downloads):
        os.remove(os.path.join(downloads, f))
    try:
        pages = {"four": make_page(four, "four.html"), "hapwin": make_page(hapwin, "four_hapwin.html"),
                 "dprime": make_page(four, "four_dprime.html", "--stat", "dprime"), "big": make_page(big, "binned.html")}
        with Page(downloads=downloads) as page:
            four_variant_tooltips(page, pages["four"], four_rows)
            hapwin_tooltips(page, pages["hapwin"], read_table(hapwin))
            four_variant_colours(page, pages["four"])
            first_stat(page, pages["dprime"])
            zoom_box(page, pages["four"], four_rows)
            search(page, pages["four"])
            binned(page, pages["big"], big_rows, static_png)
            wheel_and_drag(page, pages["big"])
            save(page, pages["four"], downloads)
            stream = os.path.join(WORK, "stream.tsv")
            subprocess.run([HAPLD, "stream", "-o", stream, os.path.join(HERE, "..", "..", "examples", "stream.txt")], check=True)
            stream_rows = [r for r in read_table(stream) if (r["PARTITION"], r["GROUP"]) == ("1", "1")]
            hapflow = os.path.join(WORK, "hapflow.txt")
            with open(hapflow, "w") as out:
                for r in read_table(stream):
                    out.write("\t".join([r["PARTITION"], r["GROUP"], r["POS_A"], r["POS_B"], r["R2"], r["DPRIME"].lstrip("-"), r["N_HAP"]]) + "\n")
            other_tables(page, [
                (make_page(hapflow, "hapflow.html", "--partition", "1", "--group", "1"), stream_rows, {}),
                (make_page(stream, "stream.html", "--partition", "1", "--group", "1"), stream_rows, {}),
                (make_page(stream, "stream_band.html", "--partition", "1", "--group", "1", "--max-distance", "30000", "--max"),
                 [r for r in stream_rows if int(r["POS_B"]) - int(r["POS_A"]) <= 30000], {"binned": False}),
            ])
            demo = os.path.join(HERE, "..", "..", "examples", "demo.vcf.gz")
            table = os.path.join(WORK, "demo.tsv")
            subprocess.run([HAPLD, "pairs", demo, "-o", table], check=True)
            every_line(page, make_page(table, "demo.html"), table)
            if SCREENSHOT:
                page.type_and_enter("#range", "200000-420000")
                page.type_and_enter("#search", "snp1040")
                at = page.evaluate("hapldHeatmap.view().ids").index("snp1040")
                for row in range(8):  # the tooltip of one of its pairs
                    if not hover(page, *cell_point(page, row, at)).endswith("no pair reported"):
                        break
                with open(SCREENSHOT, "wb") as out:
                    out.write(page.screenshot_png((0, 0, 1100, 780)))
            stray = [u for u in page.requests if not u.startswith("file://" + WORK + "/")]
            results.append(("no network request: every request is a page of the test", stray or None))
            results.append(("no console error or exception on any page", page.errors or None))
    except BrowserUnavailable as e:
        results.append(("Chromium starts", "Chromium could not be started, so nothing was checked: %s" % e))
    failed = [(name, why) for name, why in results if why]
    for name, why in results:
        print(("FAIL " if why else "ok   ") + name + ("\n     " + str(why).replace("\n", "\n     ") if why else ""))
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
