#include "pairstats/pairstats.hpp"

#include <bit>
#include <cmath>
#include <memory>
#include <utility>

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

namespace {

// The cubic of the exact fit, in the fraction f of double heterozygotes on RA/AR: with
// a, b, c, d the haplotype counts RR, AA, RA, AR that f gives, P(f) = f a b - (1 - f) c d,
// zero exactly where f is the EM's next estimate of itself. The log-likelihood rises where P
// is negative and falls where it is positive, so its maxima in [0, 1] are the roots where P
// goes from negative to positive (P(0) = -RA AR <= 0 and P(1) = RR AA >= 0).
struct FitCubic {
    double rr, aa, ra, ar, h;
    double a(double f) const { return rr + h * (1 - f); }
    double b(double f) const { return aa + h * (1 - f); }
    double c(double f) const { return ra + h * f; }
    double d(double f) const { return ar + h * f; }
    double value(double f) const { return f * (a(f) * b(f)) - (1 - f) * (c(f) * d(f)); }
    double slope(double f) const {
        return a(f) * b(f) - f * h * (a(f) + b(f)) + c(f) * d(f) - (1 - f) * h * (c(f) + d(f));
    }
    // The log-likelihood, up to a constant: a count of 0 adds nothing, a frequency of 0 under a
    // count makes it -inf.
    double log_likelihood(double f) const {
        const auto term = [](double count, double value) { return count == 0 ? 0.0 : count * std::log(value); };
        return term(rr, a(f)) + term(aa, b(f)) + term(ra, c(f)) + term(ar, d(f)) +
               term(h, a(f) * b(f) + c(f) * d(f));
    }
};

// The root inside an increasing stretch (lo, hi) of the cubic, P(lo) < 0 < P(hi), from
// `start`: Halley steps (cubic convergence near a simple root) kept inside the bracket,
// halving it where a step leaves it. A step of 1e-6 of the distance to the nearer end leaves
// the next far below the last bit: it is taken and the search ends.
double rising_root(const FitCubic& cubic, double lo, double hi, double start, double alpha, double beta) {
    double f = start > lo && start < hi ? start : lo + (hi - lo) / 2;
    for (int step = 0; step < 400; ++step) {
        const double value = cubic.value(f);
        if (value == 0) return f;
        if (value < 0) lo = f;
        else hi = f;
        const double slope = cubic.slope(f);
        const double bend = 6 * alpha * f + 2 * beta;
        const double denominator = 2 * slope * slope - value * bend;
        double next = slope > 0 && denominator > 0 ? f - 2 * value * slope / denominator : lo;
        if (next == f) return f;
        if (next > lo && next < hi) {
            const double room = next < 1 - next ? next : 1 - next;
            if (std::fabs(next - f) <= 1e-6 * room) return next;
        } else {
            next = lo + (hi - lo) / 2;
            if (next <= lo || next >= hi) return f;
        }
        f = next;
    }
    return f;
}

}  // namespace

double exact_trans_fraction(const HaplotypeTallies& tallies) {
    return exact_trans_fraction_from(tallies, em_trans_fraction(tallies));
}

double exact_trans_fraction_from(const HaplotypeTallies& tallies, double em_fraction) {
    if (tallies.h == 0) return em_fraction;
    const FitCubic cubic{static_cast<double>(tallies.rr), static_cast<double>(tallies.aa),
                         static_cast<double>(tallies.ra), static_cast<double>(tallies.ar),
                         static_cast<double>(tallies.h)};
    // P(f) = alpha f^3 + beta f^2 + gamma f + delta; its turning points, where they lie in
    // (0, 1), cut [0, 1] into stretches on which it is monotone. The coefficients are whole
    // numbers, taken in 64 bits and rounded once.
    const int64_t h = tallies.h, rr = tallies.rr, aa = tallies.aa, ra = tallies.ra, ar = tallies.ar;
    const double alpha = static_cast<double>(2 * h * h);
    const double beta = static_cast<double>(-h * (rr + aa + 2 * h) - h * h + h * (ra + ar));
    const double gamma = static_cast<double>((rr + h) * (aa + h) - h * (ra + ar) + ra * ar);
    // P'(f) = 3 alpha f^2 + 2 beta f + gamma. It has a root in (0, 1) when it changes sign
    // there, or when its vertex lies inside and its discriminant is positive; only then are
    // the roots (from the stable form of the formula) needed.
    double cuts[4] = {0, 0, 0, 1};
    int32_t cut_count = 1;
    const double slope_at_0 = gamma, slope_at_1 = 3 * alpha + 2 * beta + gamma;
    const double vertex = -beta / (3 * alpha);
    const double discriminant = beta * beta - 3 * alpha * gamma;
    if ((slope_at_0 < 0) != (slope_at_1 < 0) || (vertex > 0 && vertex < 1 && discriminant > 0)) {
        const double q = -(beta + std::copysign(std::sqrt(discriminant), beta));
        double turns[2] = {q / (3 * alpha), q != 0 ? gamma / q : 0};
        if (turns[0] > turns[1]) std::swap(turns[0], turns[1]);
        for (double turn : turns)
            if (turn > cuts[cut_count - 1] && turn < 1) cuts[cut_count++] = turn;
    }
    if (cut_count == 1) {
        // P rises over all of [0, 1]: one root, the only maximum. At an end when a haplotype
        // is absent; else near the EM's estimate, where the search starts.
        if (ra * ar == 0) return 0;
        if (rr * aa == 0) return 1;
        return rising_root(cubic, 0, 1, em_fraction, alpha, beta);
    }
    cuts[cut_count++] = 1;
    double best = 0;
    double best_likelihood = 0;
    int32_t found = 0;
    for (int32_t k = 0; k + 1 < cut_count; ++k) {
        const double lo = cuts[k], hi = cuts[k + 1];
        const double at_lo = cubic.value(lo), at_hi = cubic.value(hi);
        if (!(at_lo <= 0 && at_hi >= 0 && at_lo < at_hi)) continue;
        const double root =
            at_lo == 0 ? lo : at_hi == 0 ? hi : rising_root(cubic, lo, hi, em_fraction, alpha, beta);
        // Two maxima (the cubic's three-root case) are told apart by their likelihoods; on a
        // tie the smaller fraction stays.
        if (found == 0) {
            best = root;
        } else {
            if (found == 1) best_likelihood = cubic.log_likelihood(best);
            const double likelihood = cubic.log_likelihood(root);
            if (likelihood > best_likelihood) {
                best = root;
                best_likelihood = likelihood;
            }
        }
        ++found;
    }
    return best;
}

void set_haplotype_fit(HaplotypeFit fit) { report_setting::haplotype_fit = fit; }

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
    const double f = fitted_trans_fraction(tallies);
    double p1 = 0;
    double p2 = 0;
    histogram_freqs(histogram, p1, p2);
    finish_pair_stats(tallies, f, p1, p2, histogram_samples(histogram), out);
}

namespace {

// What both merge paths share: the pair codes of the two loci (scratch on the stack for the
// common sizes, else one block), their tallies and the major allele frequencies, handed to
// `finish` with the samples paired; a pair below the minimum total stops short of it.
template <class Finish>
void merged_pair_stats(LocusView first, LocusView second, PairStats& out, Finish finish) {
    constexpr int32_t inline_room = 1024;
    uint8_t inline_codes[inline_room];
    std::unique_ptr<uint8_t[]> heap_codes;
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
    double p1 = 0;
    double p2 = 0;
    major_freqs(codes, p1, p2);
    finish(tallies, p1, p2, codes.count);
}

}  // namespace

void calculate_pairwise_stats(LocusView first, LocusView second, PairStats& out) {
    merged_pair_stats(first, second, out, [&](const HaplotypeTallies& tallies, double p1, double p2, int32_t samples) {
        finish_pair_stats(tallies, fitted_trans_fraction(tallies), p1, p2, samples, out);
    });
}

PhasedDoubleHets phased_double_hets(PhasedHets first, PhasedHets second) {
    // Both phased: ALT on the same haplotype at both loci gives RR and AA, on different ones
    // RA and AR.
    int64_t both = 0, trans = 0;
    const int32_t words = first.words < second.words ? first.words : second.words;
    for (int32_t w = 0; w < words; ++w) {
        const uint64_t shared = first.phased[w] & second.phased[w];
        both += std::popcount(shared);
        trans += std::popcount(shared & (first.alt_first[w] ^ second.alt_first[w]));
    }
    return {static_cast<int32_t>(both - trans), static_cast<int32_t>(trans)};
}

HaplotypeTallies with_phased(HaplotypeTallies tallies, PhasedDoubleHets phased) {
    tallies.rr += phased.cis;
    tallies.aa += phased.cis;
    tallies.ra += phased.trans;
    tallies.ar += phased.trans;
    tallies.h -= phased.cis + phased.trans;
    return tallies;
}

void set_phased_counting(bool phased) { report_setting::phased_counting = phased; }

void calculate_phased_pair_stats(LocusView first, PhasedHets first_phased, LocusView second, PhasedHets second_phased,
                                 PairStats& out) {
    merged_pair_stats(first, second, out, [&](const HaplotypeTallies& counted, double p1, double p2, int32_t samples) {
        phased_stats_from_tallies(counted, phased_double_hets(first_phased, second_phased), p1, p2, samples, out);
    });
}

void phased_stats_from_tallies(const HaplotypeTallies& counted, PhasedDoubleHets phased, double first_freq,
                               double second_freq, int32_t paired_samples, PairStats& out) {
    const HaplotypeTallies tallies = with_phased(counted, phased);
    // Every double heterozygote phased: the haplotypes are known and no fit runs.
    const double f = tallies.h > 0 || counted.h == 0 ? fitted_trans_fraction(tallies) : 0;
    finish_pair_stats(tallies, f, first_freq, second_freq, paired_samples, out);
}

void set_min_r_squared(double limit) { report_setting::min_r_squared = limit; }

}  // namespace hapld
