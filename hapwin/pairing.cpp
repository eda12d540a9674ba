#include "hapwin/pairing.hpp"

#include "common/progress.hpp"
#include "hapwin/run_failure.hpp"
#include "pairstats/format.hpp"

#include <algorithm>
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

// Lines are formatted into one buffer and written a batch at a time; it is empty again
// whenever pairing returns, so nothing else can come between its lines on the stream.
struct LineBuffer {
    std::vector<char> bytes;
    size_t used = 0;
};

LineBuffer line_buffer;

void flush_lines(std::FILE* output) {
    if (line_buffer.used == 0) return;
    const size_t n = line_buffer.used;
    line_buffer.used = 0;
    if (std::fwrite(line_buffer.bytes.data(), 1, n, output) != n) write_failed();
}

void write_pair_line(std::FILE* output, const Locus& first, const Locus& second, const PairStats& stats) {
    const size_t room = first.id.size() + second.id.size() + 16 + 3 * format_room_int + 2 * format_room_fixed6;
    if (line_buffer.used + room > line_buffer.bytes.size()) {
        flush_lines(output);
        if (room > line_buffer.bytes.size()) line_buffer.bytes.resize(std::max<size_t>(room, 1 << 16));
    }
    char* p = line_buffer.bytes.data() + line_buffer.used;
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
    line_buffer.used = static_cast<size_t>(p - line_buffer.bytes.data());
}

#endif

void report_pair(std::FILE* output, const Locus& anchor, const Locus& other, const PairStats& stats) {
    if (!passes_report_filter(stats)) return;
    progress_pair();
    if (anchor.position > other.position) write_pair_line(output, other, anchor, stats);
    else write_pair_line(output, anchor, other, stats);
}

// The pairs of one anchor, reported in the order they are added.
struct AnchorPairs {
    std::FILE* output;
    const Locus* anchor;
#if !HAPLD_PLAIN
    // Packed partners wait here and are paired several at a time.
    static constexpr int32_t batch_size = planes_batch_limit;
    const Locus* others[batch_size] = {};
    int32_t waiting = 0;
#endif
};

#if HAPLD_PLAIN

void add_pair(AnchorPairs& pairs, const Locus& other) {
    PairStats stats;
    calculate_pairwise_stats(locus_view(*pairs.anchor), locus_view(other), stats);
    report_pair(pairs.output, *pairs.anchor, other, stats);
}

void finish_pairs(AnchorPairs&) {}

#else

void finish_pairs(AnchorPairs& pairs) {
    if (pairs.waiting == 0) return;
    const LocusPlanes* partners[AnchorPairs::batch_size];
    for (int32_t i = 0; i < pairs.waiting; ++i) partners[i] = &pairs.others[i]->planes;
    PairStats stats[AnchorPairs::batch_size];
    int32_t reportable[AnchorPairs::batch_size];
    const int32_t n = planes_pairs_stats(pairs.anchor->planes, partners, pairs.waiting, stats, reportable);
    for (int32_t i = 0; i < n; ++i) report_pair(pairs.output, *pairs.anchor, *pairs.others[reportable[i]], stats[i]);
    pairs.waiting = 0;
    flush_lines(pairs.output);
}

// A locus filled call by call (not decoded from a record) has no planes; such a pair takes
// the merge, the planes of the other locus read back as entries.
LocusView merge_view(const Locus& locus, std::vector<GenotypeCall>& storage) {
    if (!locus.packed) return locus_view(locus);
    planes_entries(locus.planes, storage);
    return {static_cast<int32_t>(storage.size()), storage.data()};
}

// A pair that takes the merge: the lines before it are written first, to keep their order.
[[gnu::noinline]] void add_merged_pair(AnchorPairs& pairs, const Locus& other) {
    finish_pairs(pairs);
    const Locus& anchor = *pairs.anchor;
    std::vector<GenotypeCall> anchor_calls, other_calls;
    PairStats stats;
    calculate_pairwise_stats(merge_view(anchor, anchor_calls), merge_view(other, other_calls), stats);
    report_pair(pairs.output, anchor, other, stats);
    flush_lines(pairs.output);
}

inline void add_pair(AnchorPairs& pairs, const Locus& other) {
    if (!pairs.anchor->packed || !other.packed) [[unlikely]] {
        add_merged_pair(pairs, other);
        return;
    }
    pairs.others[pairs.waiting] = &other;
    if (++pairs.waiting == AnchorPairs::batch_size) finish_pairs(pairs);
}

#endif

bool beyond_window(const Locus& a, const Locus& b, int32_t window) {
    return window > 0 && position_distance(a.position, b.position) > window;
}

// The flush itself; `reports(head)` says whether a flushed head's pairs are computed and written.
template <class Reports>
void flush_window(LocusQueue& queue, int32_t window, std::FILE* output, int32_t position, Reports reports) {
    while (!queue_empty(queue)) {
        const Locus& head = queue.loci[queue.head];
        if (position_distance(head.position, position) <= window) return;
        if (reports(head)) {
            AnchorPairs pairs{output, &head};
            for (int32_t k = queue.head + 1; k <= queue.tail; ++k) {
                const Locus& other = queue.loci[k];
                if (beyond_window(head, other, window)) continue;
                add_pair(pairs, other);
            }
            finish_pairs(pairs);
        }
        dequeue(queue);
    }
    reset_locus_list(queue);
}

}  // namespace

void process_window(LocusQueue& queue, int32_t window, std::FILE* output, int32_t position) {
    flush_window(queue, window, output, position, [](const Locus&) { return true; });
}

void process_window_anchors(LocusQueue& queue, int32_t window, std::FILE* output, int32_t position,
                            const AnchorRange& anchors) {
    flush_window(queue, window, output, position,
                 [&](const Locus& head) { return head.vcf_pos >= anchors.first && head.vcf_pos <= anchors.last; });
}

void calculate_ld(const LocusQueue& queue, std::FILE* output, int32_t window, int32_t target) {
    const Locus& anchor = queue.loci[target];
    AnchorPairs pairs{output, &anchor};
    for (int32_t k = queue.head; k <= queue.tail; ++k) {
        if (k == target) continue;
        const Locus& other = queue.loci[k];
        if (beyond_window(anchor, other, window)) continue;
        add_pair(pairs, other);
    }
    finish_pairs(pairs);
}
