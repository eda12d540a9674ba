// The state of one hapwin run, made by run_regions and handed down to the intake of each
// file/region pair, its record loops and the record step.
#pragma once

#include "hapwin/include_list.hpp"
#include "hapwin/locus_queue.hpp"
#include "hapwin/pairing.hpp"

#include <cstdint>
#include <functional>

namespace hapld {

enum class RunMode { window, target_variant, target_position };

// One run's settings and running state. `target`, `current_position` and `queue` carry over
// from one file/region pair to the next; the rest is fixed before the first pair.
struct RunState {
    const char* samples = nullptr;  // -l: names separated by commas, or a file of names
    int32_t window = 100000;
    const char* variant = nullptr;
    int32_t var_position = 0;
    RunMode mode = RunMode::window;
    const IncludeList* include_list = nullptr;  // none: no include filter
    int32_t target = -1;                        // queue index of the target locus
    int32_t current_position = 0;               // of the last record that passed the include filter
    LocusQueue queue;
    Pairing pairing;  // after the queue: blocks still being paired are seen out before it goes
    bool last_pair = false;  // set by the run while it reads its last file/region pair
    // --anchors: the region names the anchors to report (set from the region by the intake),
    // and its records are read from the region's start on, as far as those anchors need.
    bool anchors = false;
    AnchorRange anchor_range;
    LocusFilter filter;
    bool target_vcf_pos = false;  // var_position is a record's VCF POS
    LocusTap* tap = nullptr;  // window mode only: takes each locus, which the run then drops
    // Target modes: given, called with the count of the queue's loci after each locus it keeps
    // (hapld matrix's --max-loci, checked as the records are read); it may throw to end the run.
    std::function<void(int32_t)> kept;
};

}  // namespace hapld
