#include "hapwin/pairing.hpp"

#include "hapwin/run_failure.hpp"
#include "pairstats/format.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void write_failed() {
    std::perror("Could not write output");
    throw RunFailure{1};
}

#if HAPLD_PLAIN

void write_pair_line(std::FILE* output, const Locus& first, const Locus& second, const PairStats& stats) {
    if (std::fprintf(output, "%d\t%d\t%d\t%s\t%d\t%s\t%f\t%f\t%d\n", 1, 1, first.position, first.id.c_str(),
                     second.position, second.id.c_str(), stats.r_squared, std::fabs(stats.d_prime),
                     stats.haplotype_total) < 0)
        write_failed();
}

#else

char* append(char* p, const std::string& text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// The whole line is formatted into one buffer and written with one call.
void write_pair_line(std::FILE* output, const Locus& first, const Locus& second, const PairStats& stats) {
    static std::string line;
    line.resize(first.id.size() + second.id.size() + 16 + 3 * format_room_int + 2 * format_room_fixed6);
    char* const begin = line.data();
    char* p = begin;
    std::memcpy(p, "1\t1\t", 4);
    p = format_int(p + 4, first.position);
    *p++ = '\t';
    p = append(p, first.id);
    *p++ = '\t';
    p = format_int(p, second.position);
    *p++ = '\t';
    p = append(p, second.id);
    *p++ = '\t';
    p = format_fixed6(p, stats.r_squared);
    *p++ = '\t';
    p = format_fixed6(p, std::fabs(stats.d_prime));
    *p++ = '\t';
    p = format_int(p, stats.haplotype_total);
    *p++ = '\n';
    const size_t n = static_cast<size_t>(p - begin);
    if (std::fwrite(begin, 1, n, output) != n) write_failed();
}

#endif

#if HAPLD_PLAIN

void pair_stats(const Locus& anchor, const Locus& other, PairStats& stats) {
    calculate_pairwise_stats(locus_view(anchor), locus_view(other), stats);
}

#else

// A locus filled call by call (not decoded from a record) has no planes; such a pair takes
// the merge, the planes of the other locus read back as entries.
LocusView merge_view(const Locus& locus, std::vector<GenotypeCall>& storage) {
    if (!locus.packed) return locus_view(locus);
    planes_entries(locus.planes, storage);
    return {static_cast<int32_t>(storage.size()), storage.data()};
}

void pair_stats(const Locus& anchor, const Locus& other, PairStats& stats) {
    if (anchor.packed && other.packed) {
        planes_pair_stats(anchor.planes, other.planes, stats);
        return;
    }
    std::vector<GenotypeCall> anchor_calls, other_calls;
    calculate_pairwise_stats(merge_view(anchor, anchor_calls), merge_view(other, other_calls), stats);
}

#endif

void report_pair(std::FILE* output, const Locus& anchor, const Locus& other) {
    PairStats stats;
    pair_stats(anchor, other, stats);
    if (!passes_report_filter(stats)) return;
    if (anchor.position > other.position) write_pair_line(output, other, anchor, stats);
    else write_pair_line(output, anchor, other, stats);
}

// A window holds more loci than the caches do; asking for a partner's planes a few pairs
// ahead hides the first miss of each.
constexpr int32_t prefetch_distance = 2;

void prefetch_locus(const Locus& locus) {
#if !HAPLD_PLAIN
    const LocusPlanes& p = locus.planes;
    if (p.bits.empty()) return;
    const char* het = reinterpret_cast<const char*>(p.het());
    const char* alt = reinterpret_cast<const char*>(p.alt());
    for (int32_t offset = 0; offset < p.words * 8; offset += 64) {
        __builtin_prefetch(het + offset);
        __builtin_prefetch(alt + offset);
    }
    if (!p.missing.empty()) __builtin_prefetch(p.missing.data());
#else
    (void)locus;
#endif
}

bool beyond_window(const Locus& a, const Locus& b, int32_t window) {
    return window > 0 && position_distance(a.position, b.position) > window;
}

}  // namespace

void process_window(LocusQueue& queue, int32_t window, std::FILE* output, int32_t position) {
    while (!queue_empty(queue)) {
        const Locus& head = queue.loci[queue.head];
        if (position_distance(head.position, position) <= window) return;
        for (int32_t k = queue.head + 1; k <= queue.tail; ++k) {
            const Locus& other = queue.loci[k];
            if (k + prefetch_distance <= queue.tail) prefetch_locus(queue.loci[k + prefetch_distance]);
            if (beyond_window(head, other, window)) continue;
            report_pair(output, head, other);
        }
        dequeue(queue);
    }
    reset_locus_list(queue);
}

void calculate_ld(const LocusQueue& queue, std::FILE* output, int32_t window, int32_t target) {
    const Locus& anchor = queue.loci[target];
    for (int32_t k = queue.head; k <= queue.tail; ++k) {
        if (k + prefetch_distance <= queue.tail) prefetch_locus(queue.loci[k + prefetch_distance]);
        if (k == target) continue;
        const Locus& other = queue.loci[k];
        if (beyond_window(anchor, other, window)) continue;
        report_pair(output, anchor, other);
    }
}
