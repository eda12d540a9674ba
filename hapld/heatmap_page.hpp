// hapld plot -o FILE.html: the heatmap as one self-contained page, its script, styles and data
// inline, to explore in a browser from the disk.
#pragma once

#include "happlot/heatmap_grid.hpp"
#include "happlot/ld_table.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace hapld {

struct PageSettings {
    std::optional<std::string> title;    // unset: the statistic, the positions, the variant count of the view
    Stat first_stat = Stat::r2;          // the statistic shown first
    BinValue bin_value = BinValue::mean;  // what a binned cell is coloured by
    size_t binned_columns = bin_columns;  // bins across a view of more than max_unbinned_variants
    bool band = false;                    // --max-distance: only the rows down to the lowest pair
    std::optional<bool> labels;           // IDs above the columns; unset: up to 80 variants in view
};

// Writes the page of a table read with keep_facts to `out`. Throws std::runtime_error when
// writing fails.
void write_heatmap_page(const LdTable& table, const PageSettings& settings, std::FILE* out);

}  // namespace hapld
