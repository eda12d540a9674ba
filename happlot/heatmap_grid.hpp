// Where each pair lands in the rotated triangle, the binning of large tables, and the position
// axis: the geometry of the heatmap, apart from any drawing.
//
// The triangle hangs from a top row of `top_cells` diamond cells; row r (0 at the top) has
// top_cells - r cells. Unbinned, the columns are the variants: pair (i, j), i < j, sits in row
// j - i - 1 at offset i, at the meeting of the diagonals that run down from variants i and j.
// Binned, the columns are bins of consecutive variants: bins (a, b), a <= b, sit in row b - a at
// offset a, so pairs within one bin fill the top row.
#pragma once

#include "happlot/ld_table.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hapld {

// Up to this many variants each has its own column, at least a pixel wide on the 1000-pixel
// triangle; beyond, pairs could not be told apart, and an SVG of every pair would run to
// hundreds of MB, so the columns are bins of 2 pixels.
inline constexpr size_t max_unbinned_variants = 1000;
inline constexpr size_t bin_columns = 500;

enum class BinValue { mean, max };

struct CellGrid {
    bool binned = false;
    size_t columns = 0;    // variants, or bins
    size_t top_cells = 0;  // columns - 1 unbinned, columns binned
    size_t rows = 0;       // rows drawn from the top: top_cells, or a band's depth
    std::vector<size_t> column_start;  // first variant of each column, and the variant count at the end
    std::vector<float> values;         // per cell (see cell_index); NaN where no pair was given
};

struct TriangleCell {
    size_t row;
    size_t offset;
};

struct Point {
    double x;
    double y;
};

// The column of variant k of n when n variants are cut into m position-ordered bins of as
// equal counts as can be, and the first variant of bin c (bin_start(m, n, m) is n).
size_t bin_of(size_t k, size_t n, size_t m);
size_t bin_start(size_t c, size_t n, size_t m);

// How the grid is cut: the bins of a table beyond max_unbinned_variants (no more than its
// variants), and whether only the band of rows down to the lowest cell with a pair is drawn.
struct GridShape {
    size_t binned_columns = bin_columns;
    bool band = false;
};

// Unbinned when the table has at most max_unbinned_variants variants. A cell shows the mean of
// its pairs (or their maximum); pairs not in the table do not count.
CellGrid make_grid(const LdTable& table, BinValue how, const GridShape& shape = {});

// The cell of the pair of columns a <= b (a < b unbinned).
TriangleCell cell_of_columns(const CellGrid& grid, size_t a, size_t b);
size_t cell_index(const CellGrid& grid, TriangleCell cell);
size_t cell_count(const CellGrid& grid);

// In units of the cell width, from the triangle's top left corner; y grows downwards. A cell
// spans half a unit around its centre each way. Columns stand at x = 0 .. top_cells: unbinned
// column k at x = k (a variant), binned bin c between x = c and x = c + 1.
Point cell_centre(TriangleCell cell);

// Colour level 0..255 of a value: 0 white (1, 1, 1), 255 full red (1, 0, 0), linear between.
int colour_level(float value);

// The position axis: ticks at round steps, labelled in the unit that suits the step. Positions
// are 32-bit, as the table holds them, so no step or tick overflows its 64 bits, and there are
// at most max(wanted, 1) + 1 ticks.
struct AxisTicks {
    std::vector<int64_t> positions;
    std::vector<std::string> labels;
    std::string unit;  // "bp", "kb" or "Mb"
};
AxisTicks axis_ticks(int32_t from, int32_t to, int wanted = 6);

// 1234567 -> "1,234,567".
std::string with_commas(int64_t value);

}  // namespace hapld
