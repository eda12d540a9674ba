/*
 * Computes D, D' and r² for a pair of loci from the genotype codes of the samples they share. The
 * two entry lists are merged by key into pair codes and a histogram of them; the histogram gives
 * the haplotype tallies, an EM splits the ambiguous ones between the two phases, and the allele
 * frequencies complete the statistics. A histogram counted elsewhere enters after the merge and
 * takes the same steps. Pairs under the minimum total leave before the EM, and the report filter
 * turns them away by that total.
 */
#include "pairstats/pairstats.hpp"

#include <cmath>
#include <memory>

namespace hapld {

// Both lists must be in ascending key order without repeats, since the side with the smaller key
// is skipped for good. Counts are added to `histogram`, so the caller zeroes it, and `codes` needs
// room for the shorter list.
void extract_locus_haplotypes(LocusView first, LocusView second, PairCodes& codes, PairHistogram& histogram) {
    int32_t i = 0;
    int32_t j = 0;
    int32_t n = 0;
    while (i < first.count && j < second.count) {
        const int32_t a = first.entries[i].key;
        const int32_t b = second.entries[j].key;
        if (a == b) {
            const uint8_t code = pair_code(first.entries[i].code, second.entries[j].code);
            ++histogram.cell[code];
            codes.codes[n++] = code;
            ++i;
            ++j;
        } else if (a < b) {
            ++i;
        } else {
            ++j;
        }
    }
    codes.count = n;
}

// Bits 3 and 2 of a code are the first locus's alleles, bits 1 and 0 the second's, and a clear bit
// counts as major. Code 0111 adds 2-0-1 = 1 to the first sum and 2-1-1 = 0 to the second.
void major_freqs(const PairCodes& codes, double& first_freq, double& second_freq) {
    const int32_t n = codes.count;
    if (n == 0) {
        first_freq = 0;
        second_freq = 0;
        return;
    }
    int32_t first_sum = 0;
    int32_t second_sum = 0;
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t c = codes.codes[k];
        first_sum += 2 - ((c >> 3) & 1) - ((c >> 2) & 1);
        second_sum += 2 - ((c >> 1) & 1) - (c & 1);
    }
    const double alleles = static_cast<double>(2 * n);
    first_freq = static_cast<double>(first_sum) / alleles;
    second_freq = static_cast<double>(second_sum) / alleles;
}

int32_t histogram_samples(const PairHistogram& histogram) {
    int32_t n = 0;
    for (int32_t c : histogram.cell) n += c;
    return n;
}

// The sums of major_freqs with each code weighted by its count. They are whole numbers until the
// final division, so the same codes give identical frequencies by either route.
void histogram_freqs(const PairHistogram& histogram, double& first_freq, double& second_freq) {
    int32_t n = 0;
    int32_t first_sum = 0;
    int32_t second_sum = 0;
    for (int k = 0; k < 16; ++k) {
        const int32_t c = histogram.cell[k];
        n += c;
        first_sum += c * (2 - ((k >> 3) & 1) - ((k >> 2) & 1));
        second_sum += c * (2 - ((k >> 1) & 1) - (k & 1));
    }
    if (n == 0) {
        first_freq = 0;
        second_freq = 0;
        return;
    }
    const double alleles = static_cast<double>(2 * n);
    first_freq = static_cast<double>(first_sum) / alleles;
    second_freq = static_cast<double>(second_sum) / alleles;
}

// Finds the share f of the `h` haplotypes that belong with `ra` and `ar`; the rest go with `rr`
// and `aa`. With h=10, rr=40, aa=10, ra=ar=0, the first pass has x=5·5=25 and y=45·15=675, so f
// falls from 0.5 to about 0.036.
double em_trans_fraction(const HaplotypeTallies& tallies, int* passes) {
    const double h = tallies.h;
    const double rr = tallies.rr;
    const double aa = tallies.aa;
    const double ra = tallies.ra;
    const double ar = tallies.ar;
    double f = 0.5;
    // Far enough from 0.5 that the first pass runs.
    double previous = 2.0;
    int count = 0;
    while (std::fabs(f - previous) > 0.0001) {
        previous = f;
        const double x = (h * f + ar) * (ra + h * f);
        const double y = (rr + h * (1 - f)) * (h * (1 - f) + aa);
        const double sum = x + y;
        // With both products zero, an even split avoids 0/0.
        f = sum == 0 ? 0.5 : x / sum;
        ++count;
    }
    if (passes) *passes = count;
    return f;
}

void finish_pair_stats(const HaplotypeTallies& tallies, double trans_fraction, double first_freq,
                       double second_freq, int32_t paired_samples, PairStats& out) {
    const double h = tallies.h;
    const double f = trans_fraction;
    const double p1 = first_freq;
    const double p2 = second_freq;
    const double q1 = 1 - p1;
    const double q2 = 1 - p2;

    const double p_rr = (h * (1 - f) + tallies.rr) / static_cast<double>(tallies.total);
    const double d = p_rr - p1 * p2;
    // Zero when either locus has a single allele among the paired samples; r² is then reported as
    // 0.
    const double denominator = ((p1 * p2) * q1) * q2;
    const double r_squared = denominator != 0 ? d * d / denominator : 0;

    // The largest |D| these frequencies allow for its sign. With p1=0.6, p2=0.7 and D=0.09 the
    // bound is min(0.18, 0.28) = 0.18, so D' is 0.5. The bound is not negative, so D' keeps the
    // sign of D.
    double d_max = 0;
    if (d < 0) {
        const double pp = p1 * p2;
        const double qq = q1 * q2;
        d_max = qq > pp ? pp : qq;
    } else if (d > 0) {
        const double pq = p1 * q2;
        const double qp = q1 * p2;
        d_max = qp > pq ? pq : qp;
    }
    const double d_prime = d_max != 0 ? d / d_max : 0;

    out.d_value = d;
    out.r_squared = r_squared;
    out.trans_fraction = f;
    out.haplotype_total = tallies.total;
    out.d_prime = d_prime;
    out.paired_samples = paired_samples;
}

static void below_minimum(int32_t total, PairStats& out) {
    out = PairStats{};
    out.haplotype_total = total;
}

void stats_from_histogram(const PairHistogram& histogram, PairStats& out) {
    const HaplotypeTallies tallies = haplotype_tallies(histogram);
    if (tallies.total < min_haplotype_total) {
        below_minimum(tallies.total, out);
        return;
    }
    const double f = em_trans_fraction(tallies);
    double p1 = 0;
    double p2 = 0;
    histogram_freqs(histogram, p1, p2);
    finish_pair_stats(tallies, f, p1, p2, histogram_samples(histogram), out);
}

void calculate_pairwise_stats(LocusView first, LocusView second, PairStats& out) {
    // Scratch for the pair codes: on the stack for the common sizes, else one block.
    constexpr int32_t inline_room = 1024;
    uint8_t inline_codes[inline_room];
    std::unique_ptr<uint8_t[]> heap_codes;
    // Each match uses up an entry on both sides, so the shorter list bounds the number of codes.
    const int32_t room = first.count < second.count ? first.count : second.count;
    PairCodes codes{0, inline_codes};
    if (room > inline_room) {
        heap_codes.reset(new uint8_t[static_cast<size_t>(room)]);
        codes.codes = heap_codes.get();
    }

    PairHistogram histogram{};
    extract_locus_haplotypes(first, second, codes, histogram);
    const HaplotypeTallies tallies = haplotype_tallies(histogram);
    if (tallies.total < min_haplotype_total) {
        below_minimum(tallies.total, out);
        return;
    }
    const double f = em_trans_fraction(tallies);
    double p1 = 0;
    double p2 = 0;
    major_freqs(codes, p1, p2);
    finish_pair_stats(tallies, f, p1, p2, codes.count, out);
}

void set_min_r_squared(double limit) { report_setting::min_r_squared = limit; }

// The values are narrowed to float before the tests, so an r² of 1 + 1e-12, a rounding excess,
// becomes 1.0f and still passes. D' is tested only from above: negative values pass.
bool passes_report_filter(const PairStats& stats) {
    if (stats.haplotype_total < min_haplotype_total) return false;
    const float r_squared = static_cast<float>(stats.r_squared);
    if (static_cast<double>(r_squared) < min_r_squared()) return false;
    if (r_squared > 1.0f) return false;
    if (static_cast<float>(stats.d_prime) > 1.0f) return false;
    return true;
}

}  // namespace hapld
