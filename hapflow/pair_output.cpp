#include "hapflow/pair_output.hpp"

#include "hapflow/fatal.hpp"
#include "pairstats/format.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>

#if HAPLD_PLAIN

void calculate_ld(const StreamLocusQueue& queue, int32_t group_key, FILE* output) {
    const StreamLocus& head = queue.loci[queue.head];
    for (int32_t i = next_of_key(queue, queue.head); i >= 0; i = next_of_key(queue, i)) {
        const StreamLocus& later = queue.loci[i];
        PairStats stats;
        calculate_pairwise_stats(locus_view(queue, head), locus_view(queue, later), stats);
        if (!passes_report_filter(stats)) continue;
        write_pair_line(output, head.partition_key, group_key, head.position, later.position, stats.r_squared,
                        std::fabs(stats.d_prime), stats.haplotype_total);
    }
}

#else

namespace {

void report(FILE* output, const StreamLocus& head, const StreamLocus& later, int32_t group_key,
            const PairStats& stats) {
    if (!passes_report_filter(stats)) return;
    write_pair_line(output, head.partition_key, group_key, head.position, later.position, stats.r_squared,
                    std::fabs(stats.d_prime), stats.haplotype_total);
}

// Pairs of two packed loci wait here and are paired several at a time: popcounts over their
// planes, the EM skipped where r² cannot be reported, and for the rest the same bits as the
// merge gives. Their lines keep the order of the later loci.
struct HeadPairs {
    const StreamLocusQueue& queue;
    int32_t group_key;
    FILE* output;
    const LocusPlanes* partners[planes_batch_limit];
    int32_t later[planes_batch_limit];
    int32_t waiting;
};

void finish_pairs(HeadPairs& pairs) {
    if (pairs.waiting == 0) return;
    const StreamLocusQueue& queue = pairs.queue;
    PairStats stats[planes_batch_limit];
    int32_t reportable[planes_batch_limit];
    const int32_t n = planes_pairs_stats(queue.planes[static_cast<size_t>(queue.head)], pairs.partners, pairs.waiting,
                                         stats, reportable);
    for (int32_t k = 0; k < n; ++k)
        report(pairs.output, queue.loci[queue.head], queue.loci[pairs.later[reportable[k]]], pairs.group_key, stats[k]);
    pairs.waiting = 0;
}

}  // namespace

void calculate_ld(const StreamLocusQueue& queue, int32_t group_key, FILE* output) {
    const StreamLocus& head = queue.loci[queue.head];
    const LocusPlanes& head_planes = queue.planes[static_cast<size_t>(queue.head)];
    HeadPairs pairs{queue, group_key, output, {}, {}, 0};
    for (int32_t i = next_of_key(queue, queue.head); i >= 0; i = next_of_key(queue, i)) {
        const StreamLocus& later = queue.loci[i];
        // Each paired person adds at most two haplotypes: with fewer than 20 persons at
        // either locus the pair stays below the minimum total and cannot be reported.
        if (2 * std::min(head.genotype_count, later.genotype_count) < min_haplotype_total) continue;
        const LocusPlanes& later_planes = queue.planes[static_cast<size_t>(i)];
        if (planes_pairable(head_planes, later_planes)) {
            pairs.partners[pairs.waiting] = &later_planes;
            pairs.later[pairs.waiting] = i;
            if (++pairs.waiting == planes_batch_limit) finish_pairs(pairs);
            continue;
        }
        finish_pairs(pairs);  // keeps the lines in order
        PairStats stats;
        calculate_pairwise_stats(locus_view(queue, head), locus_view(queue, later), stats);
        report(output, head, later, group_key, stats);
    }
    finish_pairs(pairs);
}

#endif

[[noreturn]] static void fail_to_write() { fail_with_perror("Could not write output", 1); }

#if HAPLD_PLAIN

void write_pair_line(FILE* output, int32_t partition_key, int32_t group_key, int32_t head_position,
                     int32_t later_position, double r_squared, double abs_d_prime, int32_t haplotype_total) {
    if (std::fprintf(output, "%d\t%d\t%d\t%d\t%f\t%f\t%d\n", partition_key, group_key, head_position,
                     later_position, r_squared, abs_d_prime, haplotype_total) < 0)
        fail_to_write();
}

#else

void write_pair_line(FILE* output, int32_t partition_key, int32_t group_key, int32_t head_position,
                     int32_t later_position, double r_squared, double abs_d_prime, int32_t haplotype_total) {
    char line[5 * (format_room_int + 1) + 2 * (format_room_fixed6 + 1)];
    char* p = line;
    p = format_int(p, partition_key);
    *p++ = '\t';
    p = format_int(p, group_key);
    *p++ = '\t';
    p = format_int(p, head_position);
    *p++ = '\t';
    p = format_int(p, later_position);
    *p++ = '\t';
    p = format_fixed6(p, r_squared);
    *p++ = '\t';
    p = format_fixed6(p, abs_d_prime);
    *p++ = '\t';
    p = format_int(p, haplotype_total);
    *p++ = '\n';
    const size_t size = static_cast<size_t>(p - line);
    if (std::fwrite(line, 1, size, output) != size) fail_to_write();
}

#endif

void close_output(FILE* output) {
    if (std::fflush(output) != 0) fail_to_write();
    if (std::ferror(output)) {
        errno = EIO;  // an earlier write failed without saying why
        fail_to_write();
    }
    if (std::fclose(output) != 0) fail_to_write();
}
