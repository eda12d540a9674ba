#include "pairstats/sweep.hpp"
#include "pairstats/kernel_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hapld {

namespace {

// Transposes a 64 × 64 bit matrix in place: bit j of a[i] becomes bit i of a[j]. Blocks of
// half the size swap across the diagonal, then quarters, down to single bits.
void transpose_64(uint64_t* a) {
    uint64_t mask = 0x00000000ffffffffULL;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

}  // namespace

void columns_from_planes(LocusColumns& columns, const LocusPlanes* const* loci, int32_t count) {
    count = std::min(count, column_lanes);
    columns.slots = 0;
    columns.lanes = 0;
    for (int32_t l = 0; l < column_lanes; ++l) {
        columns.het[l] = columns.alt[l] = columns.typed[l] = columns.lane_slots[l] = 0;
        if (l >= count || !loci[l] || !loci[l]->packable) continue;
        const LocusPlanes& p = *loci[l];
        columns.lanes |= uint64_t{1} << l;
        columns.slots = std::max(columns.slots, p.slots);
        columns.het[l] = p.het_count;
        columns.alt[l] = p.alt_count;
        columns.typed[l] = p.ref_count + p.het_count + p.alt_count;
        columns.lane_slots[l] = p.slots;
    }
    columns.rows.assign(column_row_words * static_cast<size_t>(columns.slots), 0);
    uint64_t block[3][64];
    for (int32_t w = 0; w * 64 < columns.slots; ++w) {
        for (int32_t l = 0; l < 64; ++l) {
            const LocusPlanes* p = l < count && (columns.lanes >> l & 1) ? loci[l] : nullptr;
            if (p && w < p->words) {
                block[0][l] = p->het()[w];
                block[1][l] = p->alt()[w];
                block[2][l] = p->ref()[w] | p->het()[w] | p->alt()[w];
            } else {
                block[0][l] = block[1][l] = block[2][l] = 0;
            }
        }
        for (auto& plane : block) transpose_64(plane);
        const int32_t in_word = std::min(64, columns.slots - 64 * w);
        uint64_t* out = columns.rows.data() + column_row_words * static_cast<size_t>(64 * w);
        for (int32_t j = 0; j < in_word; ++j)
            for (int p = 0; p < 3; ++p) out[column_row_words * j + p] = block[p][j];
    }
}

bool sweep_rows(const LocusPlanes& anchor, int32_t limit, SweepRows& rows) {
    if (!anchor.packable) return false;
    const int32_t counts[3] = {anchor.ref_count, anchor.het_count, anchor.alt_count};
    const int largest = counts[1] > counts[0] ? (counts[2] > counts[1] ? 2 : 1) : (counts[2] > counts[0] ? 2 : 0);
    const int64_t listed = int64_t{counts[0]} + counts[1] + counts[2] - counts[largest] +
                           static_cast<int64_t>(anchor.missing.size());
    if (listed > limit) return false;
    rows.largest = static_cast<uint8_t>(largest);
    rows.kinds[0] = static_cast<uint8_t>(largest == 0 ? 1 : 0);
    rows.kinds[1] = static_cast<uint8_t>(largest == 2 ? 1 : 2);
    const uint64_t* planes[3] = {anchor.ref(), anchor.het(), anchor.alt()};
    for (int c = 0; c < 2; ++c) {
        std::vector<int32_t>& slots = rows.slots[c];
        slots.clear();
        const uint64_t* plane = planes[rows.kinds[c]];
        for (int32_t w = 0; w < anchor.words; ++w)
            for (uint64_t bits = plane[w]; bits; bits &= bits - 1) slots.push_back(64 * w + std::countr_zero(bits));
    }
    rows.slots[2].assign(anchor.missing.begin(), anchor.missing.end());
    return true;
}

int32_t sweep_limit(const LocusPlanes& anchor) {
    // A listed sample costs a row for 64 partners at once, a partner of the popcounts a pass
    // over its planes. Measured on 500 and 2504 samples (W2.bcf and W1.bcf), with partners'
    // runs of lanes known ahead (PairLocus::lanes_ahead): the AVX2 and AVX-512 sets' sweep is
    // the cheaper at every count (every slot a word holds, 64, took 4 to 9 % less time than
    // 32), the portable set's up to about 32 a word.
    return kernels().sweep_listed_per_word * anchor.words;
}

void sweep_columns(const SweepRows& rows, const LocusColumns& columns, SweepCounts& counts) {
    std::memset(counts.n, 0, sizeof counts.n);
    const KernelTable& k = kernels();
    for (int c = 0; c < 3; ++c)
        k.sweep_list(rows.slots[c].data(), rows.slots[c].size(), columns.rows.data(), columns.slots, counts.n[c]);
    // Kind 1 (het) and 2 (alt): a listed class, or the largest.
    const auto from = [&](int kind) { return rows.kinds[0] == kind ? 0 : rows.kinds[1] == kind ? 1 : 2; };
    k.lane_tallies({columns.het, columns.alt, columns.typed, counts.n, from(1), from(2)}, counts.tallies);
    // An empty lane has no pair: its tallies are all 0, fewer than any report needs.
    counts.may_report = k.lanes_may_report(counts.tallies, column_lanes, skip_limits()) & columns.lanes;
}

}  // namespace hapld
