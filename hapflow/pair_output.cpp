#include "hapflow/pair_output.hpp"

#include "hapflow/fatal.hpp"
#include "pairstats/format.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>

#if HAPLD_PLAIN

static void pair_stats(const StreamLocusQueue& queue, int32_t first, int32_t second, PairStats& stats) {
    calculate_pairwise_stats(locus_view(queue.loci[first]), locus_view(queue.loci[second]), stats);
}

#else

// Two packed loci pair by popcounts over their planes, and the EM is skipped where r² cannot
// be reported; a reportable pair gets the same bits as the merge gives. Any other pair
// takes the merge.
static void pair_stats(const StreamLocusQueue& queue, int32_t first, int32_t second, PairStats& stats) {
    // Each paired person adds at most two haplotypes: with fewer than 20 persons at either
    // locus the pair stays below the minimum total, so it is not even merged.
    const int32_t fewer = std::min(queue.loci[first].genotype_count, queue.loci[second].genotype_count);
    if (2 * fewer < min_haplotype_total) {
        stats = PairStats{};
        return;
    }
    const LocusPlanes& first_planes = queue.planes[static_cast<size_t>(first)];
    const LocusPlanes& second_planes = queue.planes[static_cast<size_t>(second)];
    if (planes_pairable(first_planes, second_planes)) {
        planes_pair_stats(first_planes, second_planes, stats);
        return;
    }
    calculate_pairwise_stats(locus_view(queue.loci[first]), locus_view(queue.loci[second]), stats);
}

#endif

void calculate_ld(const StreamLocusQueue& queue, int32_t group_key, FILE* output) {
    const StreamLocus& head = queue.loci[queue.head];
    for (int32_t i = queue.head + 1; i <= queue.tail; ++i) {
        const StreamLocus& later = queue.loci[i];
        if (later.partition_key != head.partition_key) continue;
        PairStats stats;
        pair_stats(queue, queue.head, i, stats);
        if (!passes_report_filter(stats)) continue;
        write_pair_line(output, head.partition_key, group_key, head.position, later.position, stats.r_squared,
                        std::fabs(stats.d_prime), stats.haplotype_total);
    }
}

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
