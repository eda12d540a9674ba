/*
 * Draws pairwise LD values as a triangle, or a band, of diamond-shaped cells under a position
 * axis, and writes the page as SVG, PDF or PNG through Cairo. A Layout is computed first, with a
 * scratch surface to measure text, and the drawing functions take their coordinates from it.
 * draw_heatmap fits that page into the caller's size when one is given, draws it, and then has
 * Cairo write it out through write_to_file, which keeps the system's error in a Sink. The grid
 * needs at least one top cell, because the layout divides by their number, and the table at least
 * one variant, because the axis runs from the first to the last.
 */
#include "happlot/draw.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace hapld {

namespace {

inline constexpr double margin = 40;
inline constexpr double min_page_width = 640;
// Applies to unbinned grids: up to 25 cells keep the full 40 units each, and beyond that they
// shrink, so 50 cells are 20 wide.
inline constexpr double max_triangle_width = 1000;
inline constexpr double max_cell_width = 40;
inline constexpr double binned_cell_width = 2;  // whole pixels: crisp cells, short SVG paths
inline constexpr double legend_width = 200;
inline constexpr double legend_height = 60;
inline constexpr double connector_height = 36;
inline constexpr double min_axis_width = 240;  // room for tick labels over a small triangle
inline constexpr double tick_spacing = 90;
inline constexpr double max_label_size = 10;
inline constexpr const char* font_family = "DejaVu Sans";

// Cairo objects are counted references, released through Cairo's own calls and not with delete.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// A Cairo object keeps its first error and ignores later drawing, so one check after a series of
// calls is enough.
void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
}

// Where Cairo writes, and the system's reason when a write failed: Cairo's own message says
// only that writing failed, and its PDF surface ends with success after a failed write.
struct Sink {
    // Borrowed: the stream is neither flushed nor closed here, which is left to the caller.
    std::FILE* out;
    int error = 0;
};

// Cairo calls this from C code, so it reports failure by its return value and does not throw. With
// an item size of 1, fwrite returns the bytes written, and a short count means failure.
cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<Sink*>(closure);
    if (std::fwrite(data, 1, length, sink->out) == length) return CAIRO_STATUS_SUCCESS;
    // Saved at once, before another library call can change errno.
    sink->error = errno;
    return CAIRO_STATUS_WRITE_ERROR;
}

// The saved system error comes first as the more exact one. Where errno gave no reason, the status
// still reports the failure.
void check_written(cairo_status_t status, const Sink& sink) {
    if (sink.error != 0) throw std::runtime_error(std::strerror(sink.error));
    check(status);
}

void set_font(cairo_t* cr, double size, bool bold = false) {
    cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Measures with the font now set on `cr`, so set_font must come first. The advance is used, not
// the inked width, because it is what places the next text.
double text_width(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// `align` 0 puts the text's start at x, 0.5 its middle, 1 its end.
void show_text(cairo_t* cr, const std::string& text, double x, double y, double align = 0) {
    // A text 40 wide with align 0.5 at x 100 starts at 80.
    cairo_move_to(cr, x - align * text_width(cr, text), y);
    cairo_show_text(cr, text.c_str());
}

// "." is VCF's mark for a missing ID; such a variant is named by its position.
std::string variant_label(const Variant& v) {
    return v.id.empty() || v.id == "." ? std::to_string(v.position) : v.id;
}

// Keeps a label, turned upright, within its column: a spacing of 8 gives size 7.2, one of 40 the
// cap of 10. make_layout and draw_axis must both take the size from here, or the measured room and
// the drawn labels differ.
double label_size(double column_spacing) {
    return std::min(max_label_size, 0.9 * column_spacing);
}

// Coordinates on the unscaled page, with y growing downwards. `page` is the part handed out by
// page_layout.
struct Layout {
    PageLayout page;
    double title_y = 0;
    double subtitle_y = 0;
    double caption_y = 0;
    double axis_y = 0;
    double bend_y = 0;       // connectors turn down to their column here
    double label_bottom = 0;
    double triangle_width = 0;
    double axis_left = 0;
    double axis_width = 0;
    double legend_left = 0;
    double legend_top = 0;
};

// Stacks the page from the top down, each y built on the one before. `measure` serves for text
// widths alone, and its font is changed.
Layout make_layout(cairo_t* measure, const LdTable& table, const CellGrid& grid, const PlotSettings& settings) {
    Layout l;
    PageLayout& p = l.page;
    // Binned cells keep their 2 units however many there are, so 800 bins make a triangle 1600
    // wide, and the page grows with it.
    l.triangle_width = grid.binned ? binned_cell_width * static_cast<double>(grid.top_cells)
                                   : std::min(max_triangle_width, max_cell_width * static_cast<double>(grid.top_cells));
    p.cell_width = l.triangle_width / static_cast<double>(grid.top_cells);
    p.width = std::max(min_page_width, l.triangle_width + 2 * margin);
    // Rounded, like triangle_top, so that binned cells start on whole pixels.
    p.triangle_left = std::round((p.width - l.triangle_width) / 2);
    l.axis_width = std::max(l.triangle_width, min_axis_width);
    // The axis may be wider than the triangle and is centred over it: two cells of 40 on a 640
    // page put the triangle at 280, and the 240-wide axis starts at 280 + (80 - 240) / 2 = 200.
    l.axis_left = p.triangle_left + (l.triangle_width - l.axis_width) / 2;

    l.title_y = margin - 6;
    double y = l.title_y;
    // A subtitle pushes everything below it down by 18: the axis moves from 78 to 96.
    if (!settings.subtitle.empty()) {
        l.subtitle_y = y + 18;
        y = l.subtitle_y;
    }
    l.caption_y = y + 22;
    l.axis_y = l.caption_y + 22;
    l.bend_y = l.axis_y + connector_height;

    double label_zone = 0;
    if (settings.labels && !grid.binned) {
        set_font(measure, label_size(p.cell_width));
        double widest = 0;
        for (const Variant& v : table.variants) widest = std::max(widest, text_width(measure, variant_label(v)));
        // draw_axis ends each connector 3 above its label, so the 8 spare units leave even the
        // widest label's connector 5 below the bend.
        label_zone = widest + 8;
    }
    l.label_bottom = l.bend_y + label_zone;
    p.triangle_top = std::round(l.label_bottom + 6);

    // Rows overlap by half a cell: the first is one cell high and each further one adds half, so
    // 10 rows of width 40 reach 220 down.
    const double triangle_bottom = p.triangle_top + (static_cast<double>(grid.rows) + 1) * p.cell_width / 2;
    l.legend_left = p.width - margin - legend_width;
    // Beside the triangle's lower right edge; below a band, which runs the page's width.
    l.legend_top = grid.rows < grid.top_cells ? triangle_bottom + 12
                                              : std::max(p.triangle_top, triangle_bottom - legend_height);
    // Whichever reaches lower, triangle or legend, sets the height; rounding up gives a PNG whole
    // pixel rows.
    p.height = std::ceil(std::max(triangle_bottom, l.legend_top + legend_height) + margin / 2);
    return l;
}

// Sorts the cells by colour level with a counting sort, then fills each level as a single path.
// NaN marks a cell without a value and is skipped in the counting and the placing alike; the two
// must agree, or cells land in another level's range.
void draw_cells(cairo_t* cr, const CellGrid& grid, const Layout& l) {
    const double w = l.page.cell_width;
    // One path per colour level: the SVG and PDF carry one fill per level, not one per cell.
    std::vector<uint32_t> level_count(257, 0);
    std::vector<uint8_t> level(grid.values.size(), 0);
    for (size_t k = 0; k < grid.values.size(); ++k) {
        if (std::isnan(grid.values[k])) continue;
        level[k] = static_cast<uint8_t>(colour_level(grid.values[k]));
        ++level_count[level[k] + 1];
    }
    // Running sums turn the counts, kept one place up, into ranges: level q fills [level_count[q],
    // level_count[q + 1]). Levels 2, 0, 2 give starts 0, 1, 1, 3, so level 2 has places 1 and 2.
    for (size_t q = 1; q < level_count.size(); ++q) level_count[q] += level_count[q - 1];
    std::vector<TriangleCell> by_level(grid.values.size());
    // The next free place of each level. It is a copy, because level_count is still needed for the
    // ranges.
    std::vector<uint32_t> next(level_count.begin(), level_count.end() - 1);
    size_t index = 0;
    // Walks in the order of grid.values, row by row, each row one cell shorter than the one above:
    // 4 top cells give rows of 4, 3, 2 and 1.
    for (size_t r = 0; r < grid.top_cells; ++r) {
        for (size_t t = 0; t + r < grid.top_cells; ++t, ++index) {
            if (std::isnan(grid.values[index])) continue;
            by_level[next[level[index]]++] = TriangleCell{r, t};
        }
    }

    // Cells tile the triangle: without antialiasing no background shows through their seams.
    // Cells narrower than a pixel are left to antialiasing, which averages them.
    cairo_set_antialias(cr, w >= 1 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    // Level 0 is left out: it would be white, like the page, and would cover the outline.
    for (int q = 1; q <= 255; ++q) {
        const uint32_t begin = level_count[static_cast<size_t>(q)];
        const uint32_t end = level_count[static_cast<size_t>(q) + 1];
        if (begin == end) continue;
        for (uint32_t k = begin; k < end; ++k) {
            // The centre comes in cell widths from the triangle's top left corner; the diamond
            // reaches half a cell from it each way.
            const Point c = cell_centre(by_level[k]);
            const double x = l.page.triangle_left + c.x * w;
            const double y = l.page.triangle_top + c.y * w;
            cairo_move_to(cr, x, y - w / 2);
            cairo_line_to(cr, x + w / 2, y);
            cairo_line_to(cr, x, y + w / 2);
            cairo_line_to(cr, x - w / 2, y);
            cairo_close_path(cr);
        }
        // Fades from white to red as the legend's bar does: level 51 gives 0.8 for green and blue,
        // level 255 gives 0.
        const double other = 1.0 - q / 255.0;
        cairo_set_source_rgb(cr, 1, other, other);
        // Filling also clears the path, so the next level starts with an empty one.
        cairo_fill(cr);
    }
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

// Starts at the left corner of the first top cell and zigzags over the peaks to the right corner
// of the last. A full triangle then runs straight to its lowest point: 4 cells of width 40 put it
// 80 across and 100 down.
void draw_outline(cairo_t* cr, const CellGrid& grid, const Layout& l) {
    const double w = l.page.cell_width;
    const double x0 = l.page.triangle_left;
    const double y0 = l.page.triangle_top;
    const double t = static_cast<double>(grid.top_cells);
    cairo_move_to(cr, x0, y0 + w / 2);
    for (size_t k = 0; k < grid.top_cells; ++k) {
        cairo_line_to(cr, x0 + (static_cast<double>(k) + 0.5) * w, y0);
        cairo_line_to(cr, x0 + (static_cast<double>(k) + 1) * w, y0 + w / 2);
    }
    if (grid.rows >= grid.top_cells) {
        cairo_line_to(cr, x0 + t * w / 2, y0 + (t + 1) * w / 2);
    } else {
        // A band: down the right edge to its last row, along the bottoms of that row's cells,
        // and up the left edge.
        const double r = static_cast<double>(grid.rows);
        // The right corner of the last row's last cell: with 10 top cells and 4 rows, 8.5 cells
        // across and 2 down.
        cairo_line_to(cr, x0 + (t - (r - 1) / 2) * w, y0 + r * w / 2);
        // Goes from right to left over the last row's cells. In the same example there are 10 - 4
        // + 1 = 7 of them, with centres from 8 down to 2; testing before the decrement lets the
        // unsigned k stop after 0.
        for (size_t k = grid.top_cells - grid.rows + 1; k-- > 0;) {
            const double centre = static_cast<double>(k) + r / 2;
            cairo_line_to(cr, x0 + centre * w, y0 + (r + 1) * w / 2);
            cairo_line_to(cr, x0 + (centre - 0.5) * w, y0 + r * w / 2);
        }
    }
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
}

// The axis, and a line from each variant's position (binned: each bin edge's) to its column.
void draw_axis(cairo_t* cr, const LdTable& table, const CellGrid& grid, const Layout& l,
               const PlotSettings& settings) {
    const double x0 = l.page.triangle_left;
    const double axis_x0 = l.axis_left;
    const double width = l.axis_width;
    // Relies on the variants being sorted by position: the ends of the list are taken as the ends
    // of the axis.
    const int64_t from = table.variants.front().position;
    const int64_t to = table.variants.back().position;
    auto x_of = [&](int64_t position) {
        // With a single position there is no range to divide by, so it goes to the middle.
        if (to == from) return axis_x0 + width / 2;
        return axis_x0 + width * static_cast<double>(position - from) / static_cast<double>(to - from);
    };

    // About one tick per 90 units, held between 3 and 6: a width of 240 gives 2, raised to 3, and
    // 1000 gives 11, cut to 6.
    const AxisTicks ticks = axis_ticks(from, to, std::clamp(static_cast<int>(width / tick_spacing), 3, 6));
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, axis_x0, l.axis_y);
    cairo_line_to(cr, axis_x0 + width, l.axis_y);
    for (const int64_t position : ticks.positions) {
        cairo_move_to(cr, x_of(position), l.axis_y);
        cairo_line_to(cr, x_of(position), l.axis_y - 5);
    }
    cairo_stroke(cr);
    set_font(cr, 10);
    for (size_t k = 0; k < ticks.positions.size(); ++k) {
        show_text(cr, ticks.labels[k], x_of(ticks.positions[k]), l.axis_y - 8, 0.5);
    }
    show_text(cr, "position (" + ticks.unit + ")", axis_x0, l.caption_y - 4);

    const double w = l.page.cell_width;
    const bool labels = settings.labels && !grid.binned;
    const double label_size_now = label_size(w);
    // Set before the loop because text_width below must measure the labels in the size they are
    // drawn in.
    set_font(cr, label_size_now);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, grid.columns > 200 ? 0.3 : 0.6);
    // Binned, the line after the last column is drawn too, as the last bin's closing edge: 3
    // columns give 4 lines. column_start then needs an entry for it.
    for (size_t c = 0; c <= (grid.binned ? grid.columns : grid.columns - 1); ++c) {
        // An edge past the last variant is drawn at the last variant.
        const size_t variant = std::min(grid.column_start[c], table.variants.size() - 1);
        const double column_x = x0 + static_cast<double>(c) * w;
        double end_y = l.page.triangle_top - 2;
        // Labels grow upwards from label_bottom, so a longer one ends its connector higher.
        if (labels) end_y = l.label_bottom - text_width(cr, variant_label(table.variants[variant])) - 3;
        cairo_move_to(cr, x_of(table.variants[variant].position), l.axis_y);
        cairo_line_to(cr, column_x, l.bend_y);
        cairo_line_to(cr, column_x, end_y);
    }
    cairo_stroke(cr);

    if (!labels) return;
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (size_t k = 0; k < table.variants.size(); ++k) {
        cairo_save(cr);
        // Cairo keeps the current point in place when the matrix turns, so the label starts here
        // and runs upwards. The shift of 0.35 of the size brings the middle of the letters about
        // onto the column.
        cairo_move_to(cr, x0 + static_cast<double>(k) * w + 0.35 * label_size_now, l.label_bottom);
        cairo_rotate(cr, -M_PI / 2);
        cairo_show_text(cr, variant_label(table.variants[k]).c_str());
        cairo_restore(cr);
    }
}

void draw_legend(cairo_t* cr, const LdTable& table, const Layout& l) {
    const double x = l.legend_left;
    const double y = l.legend_top;
    cairo_set_source_rgb(cr, 0, 0, 0);
    set_font(cr, 11);
    show_text(cr, stat_name(table.stat), x, y + 11);

    const double bar_y = y + 16;
    const double bar_height = 12;
    cairo_pattern_t* gradient = cairo_pattern_create_linear(x, 0, x + legend_width, 0);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 1, 0, 0);
    cairo_rectangle(cr, x, bar_y, legend_width, bar_height);
    cairo_set_source(cr, gradient);
    // Keeps the rectangle's path for the grey frame stroked below.
    cairo_fill_preserve(cr);
    // Drops this function's reference; the context holds its own while the gradient is its source.
    cairo_pattern_destroy(gradient);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);

    cairo_set_source_rgb(cr, 0, 0, 0);
    set_font(cr, 9);
    const char* marks[] = {"0", "0.5", "1"};
    for (int k = 0; k < 3; ++k) {
        const double mark_x = x + legend_width * k / 2.0;
        cairo_move_to(cr, mark_x, bar_y + bar_height);
        cairo_line_to(cr, mark_x, bar_y + bar_height + 3);
        // Align 0, 0.5 and 1 keep the outer marks within the bar's ends. Showing text leaves the
        // path alone, so one stroke after the loop draws the three ticks.
        show_text(cr, marks[k], mark_x, bar_y + bar_height + 13, k / 2.0);
    }
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    // This baseline lies 55 below legend_top, inside the 60 that make_layout reserves; a further
    // line needs a larger legend_height.
    show_text(cr, "white: 0, or no pair reported", x, bar_y + bar_height + 27);
}

void draw_page(cairo_t* cr, const LdTable& table, const CellGrid& grid, const PlotSettings& settings,
               const Layout& l) {
    // An image surface starts out transparent, so the white page has to be painted.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // The outline first: it shows the triangle's extent where no pair was reported, and the
    // cells cover it where one was.
    draw_outline(cr, grid, l);
    draw_cells(cr, grid, l);
    draw_axis(cr, table, grid, l, settings);
    draw_legend(cr, table, l);

    cairo_set_source_rgb(cr, 0, 0, 0);
    set_font(cr, 16, true);
    show_text(cr, settings.title, l.page.width / 2, l.title_y, 0.5);
    if (!settings.subtitle.empty()) {
        set_font(cr, 11);
        show_text(cr, settings.subtitle, l.page.width / 2, l.subtitle_y, 0.5);
    }
    // Catches an error from any drawing step above, none of which checks for itself.
    check(cairo_status(cr));
}

// One pixel is enough because nothing is drawn on it. A surface that could not be made puts the
// context in an error state too, so one check covers both.
Layout measured_layout(const LdTable& table, const CellGrid& grid, const PlotSettings& settings) {
    Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Context measure(cairo_create(scratch.get()));
    check(cairo_status(measure.get()));
    return make_layout(measure.get(), table, grid, settings);
}

}  // namespace

// Gives positions on the unscaled page. When the settings carry a page size, draw_heatmap shifts
// and scales the drawing, and these positions need the same change to match it.
PageLayout page_layout(const LdTable& table, const CellGrid& grid, const PlotSettings& settings) {
    return measured_layout(table, grid, settings).page;
}

void draw_heatmap(const LdTable& table, const CellGrid& grid, const PlotSettings& settings,
                  OutputFormat format, std::FILE* out) {
    const Layout layout = measured_layout(table, grid, settings);
    // Both sizes must be positive; with one alone the page's own size is used.
    const bool sized = settings.page_width > 0 && settings.page_height > 0;
    const double width = sized ? settings.page_width : layout.page.width;
    const double height = sized ? settings.page_height : layout.page.height;
    // Declared before the surface and so destroyed after it, since Cairo may still write through
    // it while a surface is destroyed.
    Sink sink{out};
    Surface surface;
    switch (format) {
    case OutputFormat::svg:
        surface.reset(cairo_svg_surface_create_for_stream(write_to_file, &sink, width, height));
        break;
    case OutputFormat::pdf:
        surface.reset(cairo_pdf_surface_create_for_stream(write_to_file, &sink, width, height));
        break;
    case OutputFormat::png:
        // A PNG is drawn in memory and written below. The cast drops a fraction of a given size:
        // 640.7 becomes 640.
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                 static_cast<int>(height)));
        break;
    }
    check(cairo_surface_status(surface.get()));
    {
        Context cr(cairo_create(surface.get()));
        if (sized) {
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
            // The smaller ratio keeps the proportions and fits the page in both directions: 640 by
            // 400 into 1280 by 600 scales by 1.5 to 960 by 600, centred with 160 free on each
            // side. Shifting before scaling keeps that offset in target units.
            const double scale = std::min(width / layout.page.width, height / layout.page.height);
            cairo_translate(cr.get(), (width - scale * layout.page.width) / 2, (height - scale * layout.page.height) / 2);
            cairo_scale(cr.get(), scale, scale);
        }
        draw_page(cr.get(), table, grid, settings, layout);
    }
    if (format == OutputFormat::png) {
        check_written(cairo_surface_write_to_png_stream(surface.get(), write_to_file, &sink), sink);
    }
    // SVG and PDF surfaces write out what remains here, so errors can be judged only after this
    // call.
    cairo_surface_finish(surface.get());
    check_written(cairo_surface_status(surface.get()), sink);
}

// For the end of the process, once the Cairo objects are destroyed. Cairo goes first because its
// font cache holds Fontconfig data, which FcFini expects to be released.
void release_drawing_caches() {
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace hapld
