#include "hapwin/run_regions.hpp"

#include "common/failure.hpp"
#include "common/line_writer.hpp"
#include "common/progress.hpp"
#include "hapwin/locus_queue.hpp"
#include "hapwin/pairing.hpp"
#include "hapwin/region_intake.hpp"
#include "hapwin/run_state.hpp"

#include <new>

namespace hapld {

namespace {

RunMode run_mode(const RegionRun& run) {
    if (run.variant) return RunMode::target_variant;
    if (run.var_position != 0) return RunMode::target_position;
    return RunMode::window;
}

// The progress report shows the run's place while the run lasts, and not once its state is gone.
struct ProgressWatch {
    ~ProgressWatch() { progress_watch(nullptr, nullptr, nullptr); }
};

void read_pairs(const RegionRun& run, RunState& state) {
    for (size_t k = 0; k < run.pairs.size(); ++k) {
        state.last_pair = k + 1 == run.pairs.size();
        progress_watch(run.pairs[k].region.c_str(), nullptr, &state.current_position);
        process_region(state, run.pairs[k].file.c_str(), run.pairs[k].region.c_str());
    }
}

void pair_regions(const RegionRun& run, std::FILE* out) {
    RunState state;
    const ProgressWatch watch;  // before the state goes
    state.samples = run.samples;
    state.window = run.window;
    state.variant = run.variant;
    state.var_position = run.var_position;
    state.mode = run_mode(run);
    state.include_list = run.include_list;
    state.anchors = run.anchors;
    state.filter = run.filter;
    state.target_vcf_pos = run.target_vcf_pos;
    state.tap = run.tap;
    start_pairing(state.pairing, out, run.pool);
    state.pairing.table = run.table;
    if (run.pool) write_in_background(state.pairing.output);
    init_locus_list(state.queue, run.pool ? threaded_locus_room : initial_locus_room);

    try {
        read_pairs(run, state);
    } catch (...) {
        // The lines of the pairs made before the failure are written, as one thread writes
        // them. Writing them, or a block still being paired, can fail too: that failure came
        // first in the run's order, and is the one reported.
        settle_pairing(state.queue, state.pairing);
        settle_writes(state.pairing.output);
        try {
            flush_lines(state.pairing.output);
        } catch (...) {
            // the last part of the lines: one thread writes it at the end, after the failure
        }
        throw;
    }

    if (run.tap) run.tap->finish(state.current_position);
    if (state.anchors) {
        process_window_anchors(state.queue, 0, state.pairing, state.current_position, state.anchor_range);
    } else if (state.mode == RunMode::window) {
        process_window(state.queue, 0, state.pairing, state.current_position);
    } else if (state.target >= 0) {
        calculate_ld(state.queue, state.pairing, state.window, state.target);
    }
    if (run.target_found) *run.target_found = state.target >= 0;
    finish_pairing(state.queue, state.pairing);
}

}  // namespace

void run_regions(const RegionRun& run, std::FILE* out) {
    try {
        pair_regions(run, out);
    } catch (const std::bad_alloc&) {
        fail(2, "Out of memory.\n");
    }
}

}  // namespace hapld
