#include "hapwin/record_step.hpp"

#include "hapwin/genotypes.hpp"

#include <limits>
#include <utility>

namespace hapld {

bool record_position(bcf1_t* record, int32_t& position) {
    const int64_t wide = static_cast<int64_t>(record->pos) + 2 - bcf_is_snp(record);
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
    position = static_cast<int32_t>(wide);
    return true;
}

namespace {

bool is_target(const RunState& state, const Locus& locus) {
    switch (state.mode) {
    case RunMode::window: return false;
    case RunMode::target_variant: return locus.id == state.variant;
    case RunMode::target_position:
        return state.target_vcf_pos ? locus.vcf_pos == state.var_position : locus.position == state.var_position;
    }
    return false;
}

}  // namespace

void take_record(RunState& state, const bcf_hdr_t* header, bcf1_t* record, const DecodedGt* decoded) {
    if (state.pairing.table && state.pairing.table->cancel) check_table_cancel(*state.pairing.table->cancel);
    if (state.include_list && !check_include_variants(record, *state.include_list, state.variant)) return;
    int32_t position;
    if (!record_position(record, position)) return;
    state.current_position = position;

    // Once the target is known, only records within reach of it are worth decoding.
    if (state.window != 0 && state.target >= 0 &&
        position_distance(position, queue_locus(state.queue, state.target).position) > state.window)
        return;
    // Blocks being paired point into the queue's array, which a new locus may have to move.
    if (state.pairing.pool && queue_full(state.queue)) settle_pairing(state.queue, state.pairing);
    if (!decoded ? !get_genotypes(state.queue, header, record, position)
        : decoded->planes ? !append_packed_locus(state.queue, record->d.id, position, std::move(*decoded->planes),
                                                   decoded->any_alternate)
                          : !append_decoded_locus(state.queue, record->d.id, position, decoded->codes,
                                                  decoded->samples, decoded->any_alternate))
        return;

    Locus& locus = queue_locus(state.queue, state.queue.tail);
    locus.vcf_pos = static_cast<int64_t>(record->pos) + 1;
    if (state.tap) {
        if (phased_intake()) phased_hets_of(header, record, locus.phased_hets);
        state.tap->take(locus, header, record);
        drop_newest(state.queue);
        return;
    }
    // The target is never left out: it is what the run is about.
    if (state.filter.active() && !passes_locus_filter(locus, bcf_hdr_nsamples(header), state.filter) &&
        !is_target(state, locus)) {
        drop_newest(state.queue);
        return;
    }
    if (state.pairing.table) {
        set_table_fields(state.queue, locus, record);
        if (state.pairing.table->rows) note_table_variant(*state.pairing.table, locus, record);
    }
    if (phased_intake()) phased_hets_of(header, record, locus.phased_hets);
    switch (state.mode) {
    case RunMode::window:
        if (state.anchors) process_window_anchors(state.queue, state.window, state.pairing, position, state.anchor_range);
        else process_window(state.queue, state.window, state.pairing, position);
        break;
    case RunMode::target_variant:
    case RunMode::target_position:
        if (is_target(state, locus)) state.target = state.queue.tail;
        if (state.kept) state.kept(state.queue.tail - state.queue.head + 1);
        break;
    }
}

// Once the target is found, a record beyond the window after it, and every record after that
// one, would be skipped by the window pre-filter: the rest of the region is not read, so damage
// past that point cannot change a result that is already complete.
bool past_target(const RunState& state, int64_t vcf_pos) {
    if (state.mode == RunMode::window || state.target < 0 || state.window == 0) return false;
    return state.window < 0 || vcf_pos - queue_locus(state.queue, state.target).position > state.window;
}

// Every record up to the region's end has been read and no anchor of the region is still
// waiting in the queue. The anchors that do wait at the end of the sequence get the final
// flush, as in a whole run.
bool shard_complete(const RunState& state, int64_t vcf_pos) {
    if (!state.anchors || vcf_pos <= state.anchor_range.last) return false;
    return queue_empty(state.queue) || queue_locus(state.queue, state.queue.head).vcf_pos > state.anchor_range.last;
}

}  // namespace hapld
