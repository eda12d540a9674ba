// happlot's run, as programs and modules call it: the LD heatmap of hapwin's or hapflow's
// output (ld_table.hpp reads it, heatmap_grid.hpp places its pairs, draw.hpp draws them through
// Cairo), written as SVG, PNG or PDF into a file that appears whole or not at all.
#pragma once

#include "happlot/draw.hpp"
#include "happlot/heatmap_grid.hpp"
#include "happlot/ld_table.hpp"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace hapld {

// Up to this many variants their IDs are written above their columns unless asked otherwise.
inline constexpr size_t max_labelled_variants = 80;

struct PlotRun {
    std::string output;                  // the picture's path
    OutputFormat format = OutputFormat::png;
    std::string input = "-";             // the table's path; "-" for standard input
    TableRequest request;                // the statistic, and hapflow's keys
    BinValue bin_value = BinValue::mean;  // what a binned cell shows
    std::optional<bool> labels;          // IDs above the columns; unset: up to max_labelled_variants
    std::optional<std::string> title;    // unset: the statistic, the positions, the variant count
    // What hapld adds: the name before its messages, input read through htslib (plain text,
    // gzip or BGZF), the grid's bins and band, and the page's size (0: the picture's own).
    std::string name = "happlot";
    bool any_compression = false;
    TableChoice choice;
    GridShape shape;
    double page_width = 0;
    double page_height = 0;
    // Set: the output is written by it from the table (hapld's HTML page) instead of Cairo. It
    // throws std::runtime_error with the reason when writing fails.
    std::function<void(const LdTable&, std::FILE*)> write_page;
};

// Reads the table, places its pairs (in bins beyond max_unbinned_variants variants) and draws
// the picture into a temporary file beside the output (OUTPUT.tmp-XXXXXX), which is flushed to
// the disk and takes the output's name only when complete. Notes on standard error, after
// "happlot: ", the lines that pair a variant with itself and --labels on a binned grid. Throws
// Failure{1, "happlot: ...\n"} naming the input and the line for a table that does not read,
// and "cannot open INPUT: ...", "the output is the input file: OUTPUT", "cannot write OUTPUT:
// ..." (the system's reason, Cairo's, or "out of memory" while drawing); std::bad_alloc may
// pass from the reading. Whatever ends it, no temporary file is left and an earlier file of
// the output's name stays as it was. A caller that may run under a file size limit ignores
// SIGXFSZ first, so that a write past it fails here instead of ending the process.
void draw_plot(const PlotRun& run);

}  // namespace hapld
