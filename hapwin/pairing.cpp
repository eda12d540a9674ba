#include "hapwin/pairing.hpp"

#include "hapwin/run_failure.hpp"
#include "pairstats/format.hpp"

#include <cmath>
#include <cstring>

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

void write_bytes(std::FILE* output, const char* begin, const char* end) {
    const size_t n = static_cast<size_t>(end - begin);
    if (std::fwrite(begin, 1, n, output) != n) write_failed();
}

void write_pair_line(std::FILE* output, const Locus& first, const Locus& second, const PairStats& stats) {
    char buffer[8 + 3 * format_room_int + 2 * format_room_fixed6];
    char* p = buffer;
    std::memcpy(p, "1\t1\t", 4);
    p = format_int(p + 4, first.position);
    *p++ = '\t';
    write_bytes(output, buffer, p);
    write_bytes(output, first.id.data(), first.id.data() + first.id.size());

    p = buffer;
    *p++ = '\t';
    p = format_int(p, second.position);
    *p++ = '\t';
    write_bytes(output, buffer, p);
    write_bytes(output, second.id.data(), second.id.data() + second.id.size());

    p = buffer;
    *p++ = '\t';
    p = format_fixed6(p, stats.r_squared);
    *p++ = '\t';
    p = format_fixed6(p, std::fabs(stats.d_prime));
    *p++ = '\t';
    p = format_int(p, stats.haplotype_total);
    *p++ = '\n';
    write_bytes(output, buffer, p);
}

#endif

void report_pair(std::FILE* output, const Locus& anchor, const Locus& other) {
    PairStats stats;
    calculate_pairwise_stats(locus_view(anchor), locus_view(other), stats);
    if (!passes_report_filter(stats)) return;
    if (anchor.position > other.position) write_pair_line(output, other, anchor, stats);
    else write_pair_line(output, anchor, other, stats);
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
        if (k == target) continue;
        const Locus& other = queue.loci[k];
        if (beyond_window(anchor, other, window)) continue;
        report_pair(output, anchor, other);
    }
}
