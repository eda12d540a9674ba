// The page of `hapld plot -o FILE.html`: the rotated-triangle LD heatmap of the embedded table
// on a canvas, with the colours and the binning of the static picture (happlot/heatmap_grid.cpp
// and draw.cpp), a tooltip per cell, zoom, pan, a BEG-END box, an ID search and PNG/SVG export.
// The data come inline (see hapld/heatmap_page.cpp for their layout); nothing is fetched.
"use strict";

(function () {
  const meta = JSON.parse(document.getElementById("hapld-meta").textContent);
  const n = meta.variants;
  const pairCount = meta.pairs;

  // ---- The data: deflated columns of 32-bit words, each as four byte planes. ----
  async function inflate() {
    const text = document.getElementById("hapld-data").textContent;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let k = 0; k < binary.length; k++) bytes[k] = binary.charCodeAt(k);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  function readColumns(bytes) {
    let at = 0;
    function column(count) {
      const words = new Uint32Array(count);
      const b0 = at, b1 = at + count, b2 = at + 2 * count, b3 = at + 3 * count;
      for (let k = 0; k < count; k++) {
        words[k] = bytes[b0 + k] | (bytes[b1 + k] << 8) | (bytes[b2 + k] << 16) | (bytes[b3 + k] << 24);
      }
      at += 4 * count;
      return words;
    }
    const data = {};
    const steps = column(n);
    data.positions = new Int32Array(n);
    let position = 0;
    for (let k = 0; k < n; k++) {
      position = (position + steps[k]) | 0;
      data.positions[k] = position;
    }
    const firstSteps = column(pairCount);
    const gaps = column(pairCount);
    data.first = new Uint32Array(pairCount);
    data.second = new Uint32Array(pairCount);
    let first = 0;
    for (let k = 0; k < pairCount; k++) {
      const z = firstSteps[k];
      first += (z >>> 1) ^ -(z & 1);
      data.first[k] = first;
      data.second[k] = first + gaps[k];
    }
    data.r2 = meta.hasR2 ? column(pairCount) : null;
    data.dprime = meta.hasDprime ? column(pairCount) : null;
    data.r = meta.hasR ? column(pairCount) : null;
    if (data.r && data.r2) {
      // Stored as the difference from the square root of r² (see heatmap_page.cpp).
      for (let k = 0; k < pairCount; k++) {
        const word = data.r[k], z = word >>> 1;
        const size = Math.round(Math.sqrt(data.r2[k] / 1e6) * 1e6) + ((z >>> 1) ^ -(z & 1));
        data.r[k] = size * 2 + (word & 1);
      }
    }
    data.shortfall = meta.hasNHap ? column(pairCount) : null;
    if (at !== bytes.length) throw new Error("the page's data are not as written");
    return data;
  }

  // ---- Numbers as the table prints them: integers of 1e-6, signed ones 2|v| + (v < 0). ----
  function sixDecimals(micro) {
    return Math.floor(micro / 1e6) + "." + String(micro % 1e6).padStart(6, "0");
  }
  function signedSix(code) {
    return (code & 1 ? "-" : "") + sixDecimals(code >>> 1);
  }
  function signedValue(code) {
    return (code & 1 ? -1 : 1) * (code >>> 1) / 1e6;
  }
  function withCommas(value) {
    const digits = String(Math.abs(value));
    let text = "";
    for (let k = 0; k < digits.length; k++) {
      if (k > 0 && (digits.length - k) % 3 === 0) text += ",";
      text += digits[k];
    }
    return value < 0 ? "-" + text : text;
  }

  const stats = {
    r2: { name: "r\u00b2", signed: false },
    dprime: { name: "|D'|", signed: false },
    r: { name: "R", signed: true },
  };

  // The shaded value of each pair as the static picture holds it: single precision.
  function statValues(data, stat) {
    const values = new Float32Array(pairCount);
    if (stat === "r2") for (let k = 0; k < pairCount; k++) values[k] = data.r2[k] / 1e6;
    else if (stat === "dprime" && meta.signedDprime) for (let k = 0; k < pairCount; k++) values[k] = (data.dprime[k] >>> 1) / 1e6;
    else if (stat === "dprime") for (let k = 0; k < pairCount; k++) values[k] = data.dprime[k] / 1e6;
    else for (let k = 0; k < pairCount; k++) values[k] = signedValue(data.r[k]);
    return values;
  }

  // happlot's colour_level: the value clamped and scaled in single precision, rounded half up.
  function colourLevel(value) {
    const clamped = Math.fround(Math.min(Math.max(value, 0), 1));
    return Math.round(Math.fround(clamped * 255));
  }
  // White to red; R's negative side white to blue.
  function cellRgb(value) {
    const level = colourLevel(Math.abs(value));
    const other = Math.round(255 * (1 - level / 255));
    return value < 0 ? [other, other, 255] : [255, other, other];
  }

  // ---- The grid of a view, as happlot's make_grid builds it. ----
  function binOf(k, count, bins) { return Math.floor((k * bins) / count); }
  function binStart(c, count, bins) { return Math.floor((c * count + bins - 1) / bins); }

  function makeGrid(data, values, lo, hi) {
    const count = hi - lo + 1;
    const binned = count > meta.maxUnbinned;
    const columns = binned ? Math.min(Math.max(meta.binnedColumns, 1), count) : count;
    const top = binned ? columns : columns - 1;
    const cells = (top * (top + 1)) / 2;
    const sums = new Float64Array(cells);
    const counts = new Uint32Array(cells);
    const maxima = new Float32Array(cells).fill(-Infinity);
    const firstPair = new Int32Array(cells).fill(-1);
    const columnOf = new Uint32Array(count);
    for (let k = 0; k < count; k++) columnOf[k] = binned ? binOf(k, count, columns) : k;
    let rows = meta.band ? 1 : top;
    const first = data.first, second = data.second;
    for (let k = 0; k < pairCount; k++) {
      const a = first[k], b = second[k];
      if (a < lo || b > hi) continue;
      const ca = columnOf[a - lo], cb = columnOf[b - lo];
      const row = binned ? cb - ca : cb - ca - 1;
      const index = row * top - (row * (row - 1)) / 2 + ca;
      if (meta.band && row + 1 > rows) rows = row + 1;
      if (counts[index]++ === 0) firstPair[index] = k;
      sums[index] += values[k];
      if (values[k] > maxima[index]) maxima[index] = values[k];
    }
    const shown = new Float32Array(cells);
    for (let index = 0; index < cells; index++) {
      if (counts[index] === 0) shown[index] = NaN;
      else shown[index] = meta.binValue === "max" ? maxima[index] : sums[index] / counts[index];
    }
    const columnStart = [];
    for (let c = 0; c <= columns; c++) columnStart.push(binned ? binStart(c, count, columns) : c);
    return { lo, hi, count, binned, columns, top, rows, sums, counts, maxima, firstPair, shown, columnStart };
  }

  function cellIndex(grid, row, offset) {
    return row * grid.top - (row * (row - 1)) / 2 + offset;
  }

  // ---- The page's layout, as happlot's make_layout places the picture. ----
  const measure = document.createElement("canvas").getContext("2d");
  const fontFamily = "'DejaVu Sans', Verdana, sans-serif";
  function font(size, bold) { return (bold ? "bold " : "") + size + "px " + fontFamily; }
  function textWidth(text, size) {
    measure.font = font(size);
    return measure.measureText(text).width;
  }
  function labelSize(spacing) { return Math.min(10, 0.9 * spacing); }

  function variantLabel(data, k) {
    const id = meta.ids ? meta.ids[k] : "";
    return id === "" || id === "." ? String(data.positions[k]) : id;
  }

  function makeLayout(data, grid, stat) {
    const l = {};
    l.triangleWidth = grid.binned ? 2 * grid.top : Math.min(1000, 40 * grid.top);
    l.cell = l.triangleWidth / grid.top;
    l.width = Math.max(640, l.triangleWidth + 80);
    l.left = Math.round((l.width - l.triangleWidth) / 2);
    l.axisWidth = Math.max(l.triangleWidth, 240);
    l.axisLeft = l.left + (l.triangleWidth - l.axisWidth) / 2;
    const positions = data.positions;
    if (meta.title !== null) l.title = meta.title;
    else {
      l.title = stats[stat].name + " over " + withCommas(positions[grid.lo]) + "\u2013" + withCommas(positions[grid.hi]) +
        " bp, " + grid.count + " variants";
      if (meta.chrom) l.title += " on " + meta.chrom;
      if (meta.keys) l.title += ", partition " + meta.keys[0] + ", group " + meta.keys[1];
    }
    l.subtitle = grid.binned ? "binned: " + grid.columns + " columns of about " +
      Math.floor((grid.count + Math.floor(grid.columns / 2)) / grid.columns) + " variants, each cell the " +
      (meta.binValue === "max" ? "maximum" : "mean") + " of its pairs" : "";
    l.titleY = 34;
    let y = l.titleY;
    if (l.subtitle) { l.subtitleY = y + 18; y = l.subtitleY; }
    l.captionY = y + 22;
    l.axisY = l.captionY + 22;
    l.bendY = l.axisY + 36;
    l.labels = !grid.binned && (meta.labels === null ? grid.count <= 80 : meta.labels);
    let zone = 0;
    if (l.labels) {
      let widest = 0;
      for (let k = grid.lo; k <= grid.hi; k++) widest = Math.max(widest, textWidth(variantLabel(data, k), labelSize(l.cell)));
      zone = widest + 8;
    }
    l.labelBottom = l.bendY + zone;
    l.top = Math.round(l.labelBottom + 6);
    l.bottom = l.top + ((grid.rows + 1) * l.cell) / 2;
    l.legendLeft = l.width - 40 - 200;
    l.legendTop = grid.rows < grid.top ? l.bottom + 12 : Math.max(l.top, l.bottom - 60);
    l.height = Math.ceil(Math.max(l.bottom, l.legendTop + 60) + 20);
    return l;
  }

  // The cell under a point of the page, or null: the diamond whose centre is nearest in the
  // rotated coordinates u - v (the offset) and u + v (offset + row + 1).
  function cellAt(grid, l, x, y) {
    const u = (x - l.left) / l.cell, v = (y - l.top) / l.cell;
    const offset = Math.round(u - v);
    const row = Math.round(u + v) - offset - 1;
    if (row < 0 || offset < 0 || offset + row >= grid.top || row >= grid.rows) return null;
    return { row, offset };
  }

  // The position axis (happlot's axis_ticks).
  function axisTicks(from, to, wanted) {
    const span = Math.max(to - from, 1);
    const raw = span / Math.max(wanted, 1);
    let magnitude = 1;
    while (magnitude * 10 <= raw) magnitude *= 10;
    let step = magnitude;
    for (const factor of [1, 2, 5, 10]) {
      step = factor * magnitude;
      if (step >= raw) break;
    }
    const unit = step >= 100000 ? 1000000 : step >= 100 ? 1000 : 1;
    let decimals = 0;
    for (let scaled = step; scaled % unit !== 0; scaled *= 10) decimals++;
    const ticks = { positions: [], labels: [], unit: unit === 1000000 ? "Mb" : unit === 1000 ? "kb" : "bp" };
    for (let p = Math.floor(from / step) * step; p <= to; p += step) {
      if (p < from) continue;
      ticks.positions.push(p);
      const magnitudeP = Math.abs(p);
      let label = (p < 0 ? "-" : "") + Math.floor(magnitudeP / unit);
      if (decimals > 0) label += "." + String(Math.floor(((magnitudeP % unit) * 10 ** decimals) / unit)).padStart(decimals, "0");
      ticks.labels.push(label);
    }
    return ticks;
  }

  // ---- Drawing, on the canvas and as SVG, through one list of shapes. ----
  // A painter takes: path(points, closed, stroke, width), fill(points, colour), text(...), cells.
  function scene(painter, data, grid, l, stat, mark) {
    painter.background(l.width, l.height);
    outline(painter, grid, l);
    painter.cells(grid, l);
    if (mark !== null) markVariant(painter, grid, l, mark);
    axis(painter, data, grid, l);
    legend(painter, l, stat);
    painter.text(l.title, l.width / 2, l.titleY, 16, true, 0.5, "#000");
    if (l.subtitle) painter.text(l.subtitle, l.width / 2, l.subtitleY, 11, false, 0.5, "#000");
  }

  function outline(painter, grid, l) {
    const w = l.cell, x0 = l.left, y0 = l.top, t = grid.top;
    const points = [[x0, y0 + w / 2]];
    for (let k = 0; k < t; k++) {
      points.push([x0 + (k + 0.5) * w, y0]);
      points.push([x0 + (k + 1) * w, y0 + w / 2]);
    }
    if (grid.rows >= t) points.push([x0 + (t * w) / 2, y0 + ((t + 1) * w) / 2]);
    else {
      const r = grid.rows;
      points.push([x0 + (t - (r - 1) / 2) * w, y0 + (r * w) / 2]);
      for (let k = t - r + 1; k-- > 0;) {
        const centre = k + r / 2;
        points.push([x0 + centre * w, y0 + ((r + 1) * w) / 2]);
        points.push([x0 + (centre - 0.5) * w, y0 + (r * w) / 2]);
      }
    }
    painter.path(points, true, "rgb(140,140,140)", 0.6);
  }

  function diamond(l, row, offset) {
    const w = l.cell;
    const x = l.left + (offset + (row + 1) / 2) * w, y = l.top + ((row + 1) / 2) * w;
    return [[x, y - w / 2], [x + w / 2, y], [x, y + w / 2], [x - w / 2, y]];
  }

  // The searched variant's column: its cells with every variant before and after it.
  const markColour = "rgba(0,90,255,0.35)";
  function markVariant(painter, grid, l, k) {
    const c = grid.binned ? binOf(k - grid.lo, grid.count, grid.columns) : k - grid.lo;
    const shapes = [];
    const self = grid.binned ? 0 : 1;
    for (let a = 0; a + self <= c; a++) {
      const row = c - a - self;
      if (row < grid.rows) shapes.push(diamond(l, row, a));
    }
    for (let b = c + self; b < grid.columns; b++) {
      const row = b - c - self;
      if (row < grid.rows && !(grid.binned && b === c)) shapes.push(diamond(l, row, c));
    }
    painter.fills(shapes, markColour);
    const x = l.left + (c + (grid.binned ? 0.5 : 0)) * l.cell;
    painter.path([[x, l.bendY], [x, l.top - 2]], false, "rgb(0,90,255)", 2);
  }

  function axis(painter, data, grid, l) {
    const positions = data.positions;
    const from = positions[grid.lo], to = positions[grid.hi];
    const xOf = (p) => (to === from ? l.axisLeft + l.axisWidth / 2 : l.axisLeft + (l.axisWidth * (p - from)) / (to - from));
    const ticks = axisTicks(from, to, Math.min(Math.max(Math.floor(l.axisWidth / 90), 3), 6));
    const lines = [[[l.axisLeft, l.axisY], [l.axisLeft + l.axisWidth, l.axisY]]];
    for (const p of ticks.positions) lines.push([[xOf(p), l.axisY], [xOf(p), l.axisY - 5]]);
    painter.paths(lines, "#000", 1);
    for (let k = 0; k < ticks.positions.length; k++) painter.text(ticks.labels[k], xOf(ticks.positions[k]), l.axisY - 8, 10, false, 0.5, "#000");
    painter.text("position (" + ticks.unit + ")", l.axisLeft, l.captionY - 4, 10, false, 0, "#000");

    const size = labelSize(l.cell);
    const connectors = [];
    const last = grid.binned ? grid.columns : grid.columns - 1;
    for (let c = 0; c <= last; c++) {
      const k = grid.lo + Math.min(grid.columnStart[c], grid.count - 1);
      const x = l.left + c * l.cell;
      const end = l.labels ? l.labelBottom - textWidth(variantLabel(data, k), size) - 3 : l.top - 2;
      connectors.push([[xOf(positions[k]), l.axisY], [x, l.bendY], [x, end]]);
    }
    painter.paths(connectors, "rgb(115,115,115)", grid.columns > 200 ? 0.3 : 0.6);
    if (!l.labels) return;
    for (let k = grid.lo; k <= grid.hi; k++) {
      painter.text(variantLabel(data, k), l.left + (k - grid.lo) * l.cell + 0.35 * size, l.labelBottom, size, false, 0, "#000", true);
    }
  }

  function legend(painter, l, stat) {
    const x = l.legendLeft, y = l.legendTop, barY = y + 16;
    painter.text(stats[stat].name, x, y + 11, 11, false, 0, "#000");
    const signed = stats[stat].signed;
    painter.gradient(x, barY, 200, 12, signed ? ["rgb(0,0,255)", "rgb(255,255,255)", "rgb(255,0,0)"] : ["rgb(255,255,255)", "rgb(255,0,0)"]);
    painter.path([[x, barY], [x + 200, barY], [x + 200, barY + 12], [x, barY + 12]], true, "rgb(140,140,140)", 0.6);
    const marks = signed ? ["-1", "0", "1"] : ["0", "0.5", "1"];
    const ticks = [];
    for (let k = 0; k < 3; k++) {
      const mx = x + (200 * k) / 2;
      ticks.push([[mx, barY + 12], [mx, barY + 15]]);
      painter.text(marks[k], mx, barY + 25, 9, false, k / 2, "#000");
    }
    painter.paths(ticks, "#000", 0.6);
    painter.text("white: 0, or no pair reported", x, barY + 39, 9, false, 0, "#000");
  }

  function colourOfCell(grid, index) {
    return cellRgb(grid.shown[index]);
  }

  function canvasPainter(canvas) {
    const ctx = canvas.getContext("2d");
    const ratio = window.devicePixelRatio || 1;
    const trace = (points, closed) => {
      ctx.moveTo(points[0][0], points[0][1]);
      for (let k = 1; k < points.length; k++) ctx.lineTo(points[k][0], points[k][1]);
      if (closed) ctx.closePath();
    };
    return {
      // At the screen's own resolution: on a high-density screen its pixels, not the page's.
      background(width, height) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
        canvas.style.width = width + "px";
        canvas.style.height = height + "px";
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.fillStyle = "#fff";
        ctx.fillRect(0, 0, width, height);
      },
      path(points, closed, colour, width) { this.paths([points], colour, width, closed); },
      paths(list, colour, width, closed) {
        ctx.beginPath();
        for (const points of list) trace(points, closed);
        ctx.strokeStyle = colour;
        ctx.lineWidth = width;
        ctx.stroke();
      },
      fills(list, colour) {
        ctx.beginPath();
        for (const points of list) trace(points, true);
        ctx.fillStyle = colour;
        ctx.fill();
      },
      text(text, x, y, size, bold, align, colour, upright) {
        ctx.font = font(size, bold);
        ctx.fillStyle = colour;
        ctx.textBaseline = "alphabetic";
        if (upright) {
          ctx.save();
          ctx.translate(x, y);
          ctx.rotate(-Math.PI / 2);
          ctx.fillText(text, 0, 0);
          ctx.restore();
        } else ctx.fillText(text, x - align * ctx.measureText(text).width, y);
      },
      gradient(x, y, width, height, stops) {
        const g = ctx.createLinearGradient(x, 0, x + width, 0);
        stops.forEach((s, k) => g.addColorStop(k / (stops.length - 1), s));
        ctx.fillStyle = g;
        ctx.fillRect(x, y, width, height);
      },
      // Pixel by pixel, each pixel's centre in its cell: crisp cells at any size, and fast. A centre
  // on the edge of two cells goes to the cell to its left and above, in the rotated axes, as
  // Cairo's unantialiased fill of the static picture gives it (which matters for cells 2 pixels wide).
      cells(grid, l) {
        const cell = l.cell * ratio;
        const width = Math.ceil(l.triangleWidth * ratio) + 1;
        const height = Math.ceil(((grid.rows + 1) * cell) / 2) + 1;
        const image = ctx.createImageData(width, height);
        const pixels = new Uint32Array(image.data.buffer);
        const colours = new Uint32Array(grid.shown.length);
        for (let index = 0; index < colours.length; index++) {
          if (Number.isNaN(grid.shown[index])) continue;
          const [r, g, b] = colourOfCell(grid, index);
          colours[index] = (255 << 24) | (b << 16) | (g << 8) | r;  // RGBA bytes, little-endian
        }
        for (let py = 0; py < height; py++) {
          const v = (py + 0.5) / cell;
          for (let px = 0; px < width; px++) {
            const u = (px + 0.5) / cell;
            const offset = Math.round(u - v);
            const row = Math.ceil(u + v - 0.5) - offset - 1;
            if (row < 0 || offset < 0 || offset + row >= grid.top || row >= grid.rows) continue;
            pixels[py * width + px] = colours[row * grid.top - (row * (row - 1)) / 2 + offset];
          }
        }
        const layer = document.createElement("canvas");
        layer.width = width;
        layer.height = height;
        layer.getContext("2d").putImageData(image, 0, 0);
        ctx.save();
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.drawImage(layer, Math.round(l.left * ratio), Math.round(l.top * ratio));
        ctx.restore();
      },
    };
  }

  function escapeXml(text) {
    return String(text).replace(/[<>&"]/g, (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;" })[c]);
  }
  const fixed = (v) => +v.toFixed(2);
  const svgPoints = (points, closed) => "M" + points.map((p) => fixed(p[0]) + " " + fixed(p[1])).join("L") + (closed ? "Z" : "");

  function svgPainter() {
    const parts = [];
    let gradients = 0;
    return {
      parts,
      background(width, height) {
        parts.push('<svg xmlns="http://www.w3.org/2000/svg" width="' + width + '" height="' + height + '" viewBox="0 0 ' + width + " " + height + '">');
        parts.push('<rect width="100%" height="100%" fill="#fff"/>');
      },
      path(points, closed, colour, width) { this.paths([points], colour, width, closed); },
      paths(list, colour, width, closed) {
        parts.push('<path fill="none" stroke="' + colour + '" stroke-width="' + width + '" d="' + list.map((p) => svgPoints(p, closed)).join("") + '"/>');
      },
      fills(list, colour) {
        if (list.length) parts.push('<path fill="' + colour + '" d="' + list.map((p) => svgPoints(p, true)).join("") + '"/>');
      },
      text(text, x, y, size, bold, align, colour, upright) {
        const anchor = align === 0.5 ? "middle" : align === 1 ? "end" : "start";
        const place = upright ? ' transform="translate(' + fixed(x) + " " + fixed(y) + ') rotate(-90)"' : ' x="' + fixed(x) + '" y="' + fixed(y) + '"';
        parts.push("<text" + place + ' font-family="DejaVu Sans, Verdana, sans-serif" font-size="' + fixed(size) + '"' +
          (bold ? ' font-weight="bold"' : "") + ' text-anchor="' + anchor + '" fill="' + colour + '">' + escapeXml(text) + "</text>");
      },
      gradient(x, y, width, height, stops) {
        const id = "g" + gradients++;
        parts.push('<defs><linearGradient id="' + id + '">' + stops.map((s, k) => '<stop offset="' + k / (stops.length - 1) + '" stop-color="' + s + '"/>').join("") + "</linearGradient></defs>");
        parts.push('<rect x="' + x + '" y="' + y + '" width="' + width + '" height="' + height + '" fill="url(#' + id + ')"/>');
      },
      // One path per colour, as the static SVG has it.
      cells(grid, l) {
        const byColour = new Map();
        let index = 0;
        for (let r = 0; r < grid.top; r++) {
          for (let t = 0; t + r < grid.top; t++, index++) {
            if (r >= grid.rows || Number.isNaN(grid.shown[index])) continue;
            const key = colourOfCell(grid, index).join(",");
            if (!byColour.has(key)) byColour.set(key, []);
            byColour.get(key).push(svgPoints(diamond(l, r, t), true));
          }
        }
        for (const [key, paths] of byColour) {
          if (key !== "255,255,255") parts.push('<path fill="rgb(' + key + ')" shape-rendering="crispEdges" d="' + paths.join("") + '"/>');
        }
      },
      finish() { parts.push("</svg>\n"); return parts.join("\n"); },
    };
  }

  // ---- The page: controls, state and events. ----
  function element(tag, attributes, text) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function buildPage() {
    const bar = element("div", { id: "bar" });
    const statLabel = element("label", {}, "statistic ");
    const statChoice = element("select", { id: "stat" });
    const available = [];
    if (meta.hasR2) available.push("r2");
    if (meta.hasDprime) available.push("dprime");
    if (meta.hasR) available.push("r");
    for (const s of available) statChoice.appendChild(element("option", { value: s }, stats[s].name));
    statLabel.appendChild(statChoice);
    const rangeLabel = element("label", {}, "region ");
    const range = element("input", { id: "range", type: "text", title: "BEG-END, then Enter" });
    rangeLabel.appendChild(range);
    const searchLabel = element("label", {}, "find ID ");
    const search = element("input", { id: "search", type: "text", title: "a variant ID (or POS, CHROM:POS), then Enter" });
    searchLabel.appendChild(search);
    const reset = element("button", { id: "reset", type: "button" }, "reset view");
    const savePng = element("button", { id: "save-png", type: "button" }, "save PNG");
    const saveSvg = element("button", { id: "save-svg", type: "button" }, "save SVG");
    const status = element("span", { id: "status" });
    for (const e of [statLabel, rangeLabel, searchLabel, reset, savePng, saveSvg, status]) bar.appendChild(e);
    const stage = element("div", { id: "stage" });
    const canvas = element("canvas", { id: "heatmap" });
    stage.appendChild(canvas);
    const tip = element("div", { id: "tip" });
    document.body.append(bar, stage, tip);
    return { statChoice, range, search, reset, savePng, saveSvg, status, canvas, tip, available };
  }

  function say(ui, text, problem) {
    ui.status.textContent = text;
    ui.status.className = problem ? "problem" : "";
  }

  async function start() {
    const ui = buildPage();
    say(ui, "reading " + withCommas(pairCount) + " pairs\u2026");
    const data = readColumns(await inflate());
    const idIndex = new Map();
    if (meta.ids) meta.ids.forEach((id, k) => { if (!idIndex.has(id)) idIndex.set(id, k); });
    const state = { lo: 0, hi: n - 1, stat: ui.available.includes(meta.stat) ? meta.stat : ui.available[0], mark: null };
    ui.statChoice.value = state.stat;
    const valueCache = {};
    let grid = null, layout = null;

    function values() {
      if (!valueCache[state.stat]) valueCache[state.stat] = statValues(data, state.stat);
      return valueCache[state.stat];
    }
    function place(k) {
      return (meta.chrom ? meta.chrom + ":" : "") + data.positions[k];
    }
    function draw() {
      grid = makeGrid(data, values(), state.lo, state.hi);
      layout = makeLayout(data, grid, state.stat);
      const mark = state.mark !== null && state.mark >= state.lo && state.mark <= state.hi ? state.mark : null;
      scene(canvasPainter(ui.canvas), data, grid, layout, state.stat, mark);
      ui.range.value = data.positions[state.lo] + "-" + data.positions[state.hi];
    }
    // Views span at least two variants.
    function setView(lo, hi) {
      const count = Math.min(Math.max(hi - lo + 1, 2), n);
      lo = Math.min(Math.max(lo, 0), n - count);
      state.lo = lo;
      state.hi = lo + count - 1;
      draw();
    }
    // The variant (fractional index) under x on the triangle's columns.
    function variantAt(x) {
      const fraction = Math.min(Math.max((x - layout.left) / layout.triangleWidth, 0), 1);
      return state.lo + fraction * (grid.count - 1);
    }

    function describeVariant(k) {
      let text = variantLabel(data, k) + "  " + place(k);
      if (meta.alleles) text += "  " + meta.alleles[k];
      return text;
    }
    function describePair(k) {
      const lines = [];
      if (data.r2) lines.push("r\u00b2     " + sixDecimals(data.r2[k]));
      if (data.dprime) lines.push(meta.signedDprime ? "D'     " + signedSix(data.dprime[k]) : "|D'|   " + sixDecimals(data.dprime[k]));
      if (data.r) lines.push("R      " + signedSix(data.r[k]));
      if (data.shortfall) lines.push("N_HAP  " + (meta.maxNHap - data.shortfall[k]));
      return lines;
    }
    function describeCell(cell) {
      const index = cellIndex(grid, cell.row, cell.offset);
      const count = grid.counts[index];
      if (!grid.binned) {
        const a = state.lo + cell.offset, b = state.lo + cell.offset + cell.row + 1;
        const lines = [describeVariant(a), describeVariant(b)];
        if (count === 0) lines.push("no pair reported");
        else {
          lines.push(...describePair(grid.firstPair[index]));
          if (count > 1) lines.push("(given on " + count + " lines; the first shown)");
        }
        return lines.join("\n");
      }
      const span = (c) => {
        const a = state.lo + grid.columnStart[c], b = state.lo + grid.columnStart[c + 1] - 1;
        return variantLabel(data, a) + " \u2026 " + variantLabel(data, b) + "  (" + place(a) + "\u2013" + data.positions[b] + ", " + (b - a + 1) + " variants)";
      };
      const lines = ["bin " + span(cell.offset), "  \u00d7 " + span(cell.offset + cell.row)];
      lines.push("pairs  " + count);
      if (count > 0) {
        const name = stats[state.stat].name;
        lines.push("mean " + name + "  " + (grid.sums[index] / count).toFixed(6));
        lines.push("max " + name + "   " + grid.maxima[index].toFixed(6));
      }
      return lines.join("\n");
    }

    // Hover: the tooltip of the cell under the pointer.
    function showTip(event) {
      const box = ui.canvas.getBoundingClientRect();
      const cell = cellAt(grid, layout, event.clientX - box.left, event.clientY - box.top);
      if (!cell) { ui.tip.style.display = "none"; return; }
      ui.tip.textContent = describeCell(cell);
      ui.tip.style.display = "block";
      const x = Math.min(event.clientX + 14, window.innerWidth - ui.tip.offsetWidth - 4);
      const y = event.clientY + 14 + ui.tip.offsetHeight > window.innerHeight ? event.clientY - ui.tip.offsetHeight - 8 : event.clientY + 14;
      ui.tip.style.left = Math.max(x, 0) + "px";
      ui.tip.style.top = Math.max(y, 0) + "px";
    }

    let drag = null;
    let pending = null;
    function later(action) {
      if (pending === null) requestAnimationFrame(() => { const a = pending; pending = null; a(); });
      pending = action;
    }
    ui.canvas.addEventListener("mousedown", (event) => {
      drag = { x: event.clientX, lo: state.lo, count: state.hi - state.lo + 1, moved: false };
      ui.canvas.classList.add("dragging");
      event.preventDefault();
    });
    window.addEventListener("mousemove", (event) => {
      if (!drag) { if (event.target === ui.canvas) showTip(event); else ui.tip.style.display = "none"; return; }
      const dx = event.clientX - drag.x;
      if (Math.abs(dx) < 2 && !drag.moved) return;
      drag.moved = true;
      ui.tip.style.display = "none";
      const lo = drag.lo + Math.round((-dx / layout.triangleWidth) * drag.count), count = drag.count;
      later(() => setView(lo, lo + count - 1));
    });
    window.addEventListener("mouseup", () => { drag = null; ui.canvas.classList.remove("dragging"); });
    ui.canvas.addEventListener("mouseleave", () => { ui.tip.style.display = "none"; });
    ui.canvas.addEventListener("wheel", (event) => {
      event.preventDefault();
      const box = ui.canvas.getBoundingClientRect();
      const at = variantAt(event.clientX - box.left);
      const count = state.hi - state.lo + 1;
      const factor = event.deltaY < 0 ? 0.8 : 1.25;
      const wanted = Math.min(Math.max(Math.round(count * factor), 2), n);
      const lo = Math.round(at - ((at - state.lo) * (wanted - 1)) / Math.max(count - 1, 1));
      later(() => setView(lo, lo + wanted - 1));
    }, { passive: false });
    ui.reset.addEventListener("click", () => { setView(0, n - 1); say(ui, ""); });
    ui.statChoice.addEventListener("change", () => { state.stat = ui.statChoice.value; draw(); });

    // BEG-END: the variants from BEG to END, both in.
    ui.range.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      const match = /^\s*(-?[\d,]+)\s*-\s*(-?[\d,]+)\s*$/.exec(ui.range.value);
      const begin = match ? Number(match[1].replace(/,/g, "")) : NaN, end = match ? Number(match[2].replace(/,/g, "")) : NaN;
      if (!match || !(begin <= end)) { say(ui, "the region is BEG-END, BEG at most END", true); return; }
      let lo = 0;
      while (lo < n && data.positions[lo] < begin) lo++;
      let hi = n - 1;
      while (hi >= 0 && data.positions[hi] > end) hi--;
      if (hi - lo + 1 < 2) { say(ui, "fewer than two variants lie in " + begin + "-" + end, true); return; }
      setView(lo, hi);
      say(ui, grid.count + " variants in " + begin + "-" + end);
    });

    ui.search.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      const id = ui.search.value.trim();
      let k = idIndex.has(id) ? idIndex.get(id) : null;
      // Else a position, POS or CHROM:POS (hapflow's loci have no IDs).
      const place = /^(?:(.+):)?(-?\d+)$/.exec(id);
      if (k === null && place && (place[1] === undefined || place[1] === meta.chrom)) {
        const found = data.positions.indexOf(Number(place[2]));
        if (found >= 0) k = found;
      }
      if (k === null) { say(ui, "no variant " + id, true); state.mark = null; draw(); return; }
      state.mark = k;
      if (k < state.lo || k > state.hi) {
        const count = state.hi - state.lo + 1;
        setView(k - Math.floor(count / 2), k - Math.floor(count / 2) + count - 1);
      } else draw();
      say(ui, describeVariant(k) + ": variant " + (k + 1) + " of " + n);
    });

    function download(blob, name) {
      const link = element("a", { href: URL.createObjectURL(blob), download: name });
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }
    const fileName = (extension) => "ld-" + (meta.chrom ? meta.chrom + "-" : "") + data.positions[state.lo] + "-" + data.positions[state.hi] + "." + extension;
    ui.savePng.addEventListener("click", () => ui.canvas.toBlob((blob) => download(blob, fileName("png")), "image/png"));
    ui.saveSvg.addEventListener("click", () => {
      const painter = svgPainter();
      const mark = state.mark !== null && state.mark >= state.lo && state.mark <= state.hi ? state.mark : null;
      scene(painter, data, grid, layout, state.stat, mark);
      download(new Blob([painter.finish()], { type: "image/svg+xml" }), fileName("svg"));
    });

    draw();
    say(ui, withCommas(n) + " variants, " + withCommas(pairCount) + " pairs");
    // What a test or a user's console may read: the view and where its cells lie.
    window.hapldHeatmap = {
      firstDrawMs: performance.now(),
      view() {
        const ids = [];
        for (let k = state.lo; k <= state.hi; k++) ids.push(variantLabel(data, k));
        return { lo: state.lo, hi: state.hi, ids, stat: state.stat, mark: state.mark, binned: grid.binned, columns: grid.columns,
          top: grid.top, rows: grid.rows };
      },
      // Pair k of the table's lines: its variants and its values as the tooltip shows them.
      pair(k) {
        return [describeVariant(data.first[k]), describeVariant(data.second[k]), ...describePair(k)].join("\n");
      },
      layout() {
        const box = ui.canvas.getBoundingClientRect();
        return { canvasLeft: box.left, canvasTop: box.top, left: layout.left, top: layout.top, cell: layout.cell };
      },
      svg() {
        const painter = svgPainter();
        scene(painter, data, grid, layout, state.stat, state.mark !== null && state.mark >= state.lo && state.mark <= state.hi ? state.mark : null);
        return painter.finish();
      },
    };
    document.documentElement.dataset.drawn = "yes";
  }

  start().catch((error) => {
    const problem = element("p", { id: "failure" }, "The heatmap could not be drawn: " + error.message);
    document.body.appendChild(problem);
    throw error;
  });
})();
