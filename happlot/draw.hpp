// Draws a heatmap through Cairo into an SVG, PNG or PDF stream.
#pragma once

#include "happlot/heatmap_grid.hpp"
#include "happlot/ld_table.hpp"

#include <cstdio>
#include <string>

namespace hapld {

enum class OutputFormat { svg, png, pdf };

struct PlotSettings {
    std::string title;      // drawn as given
    std::string subtitle;   // a second, smaller line; may be empty
    bool labels = false;    // variant IDs above their columns (unbinned grids only)
    // The page's width and height, the picture scaled to fit them, its proportions kept and
    // centred; unset: the picture's own size.
    double page_width = 0;
    double page_height = 0;
};

// Writes the picture to `out` (left open). Throws std::runtime_error with Cairo's message when
// drawing fails, with the system's (strerror) when writing does; std::bad_alloc may pass.
void draw_heatmap(const LdTable& table, const CellGrid& grid, const PlotSettings& settings,
                  OutputFormat format, std::FILE* out);

// Frees the fonts Cairo keeps cached once no surface is left, so that a leak checker sees only
// real leaks.
void release_drawing_caches();

// The page of the picture, in points (SVG, PDF) or pixels (PNG), and where cell (row, offset)
// has its centre on it: what the tests sample.
struct PageLayout {
    double width = 0;
    double height = 0;
    double triangle_left = 0;
    double triangle_top = 0;
    double cell_width = 0;
};
PageLayout page_layout(const LdTable& table, const CellGrid& grid, const PlotSettings& settings);

}  // namespace hapld
