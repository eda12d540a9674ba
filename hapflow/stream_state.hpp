// What hapflow's reading loop keeps from record to record, the same whatever run it drives:
// the loci held (those within the window of the newest) and where the records have got to.
#pragma once

#include "hapflow/locus_queue.hpp"
#include "hapflow/window.hpp"

#include <cstdint>

namespace hapld {

struct StreamState {
    StreamLocusQueue queue{};  // made ready by the run (its rooms are the run's)
    int32_t group_key = -1;
    int32_t previous_position = -1;
    int32_t previous_partition_key = -1;
    // Set for hapld: a record that does not read is named by this input's name and its line.
    const char* located_input = nullptr;
    // Set for hapflow: a record that does not read, or that takes a locus over its limit, is
    // told by its line, "hapflow: line N: ...".
    bool numbered_lines = false;

    StreamState() = default;
    // Made and released by the run's caller, around the run: whatever the run left on other
    // threads is seen out before the loci go.
    ~StreamState() { free_locus_list(queue); }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;
};

}  // namespace hapld
