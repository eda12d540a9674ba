#include "pairstats/genotype_r.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace hapld {

namespace {

using wide = __int128;

PairEstimator estimator_setting = PairEstimator::haplotype;

// Up to this many typed samples a locus's sums keep every product of genotype_r_mean_imputed
// below 2^62.
constexpr int64_t narrow_samples = int64_t{1} << 20;

// n * sum of squares - sum^2: n^2 times the variance, exact.
wide spread(int64_t n, int64_t sum, int64_t squares) { return wide{n} * squares - wide{sum} * sum; }

}  // namespace

GenotypeTable genotype_table(const PairHistogram& histogram) {
    GenotypeTable table{};
    for (int k = 0; k < 16; ++k) table.n[std::popcount(unsigned(k >> 2))][std::popcount(unsigned(k & 3))] += histogram.cell[k];
    return table;
}

double genotype_r_typed_at_both(const GenotypeTable& table) {
    int64_t n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const int64_t c = table.n[a][b];
            n += c;
            x += a * c;
            y += b * c;
            xx += a * a * c;
            yy += b * b * c;
            xy += a * b * c;
        }
    const wide vx = spread(n, x, xx), vy = spread(n, y, yy);
    if (vx == 0 || vy == 0) return std::numeric_limits<double>::quiet_NaN();
    const wide c = wide{n} * xy - wide{x} * y;
    // One square root of the product: a locus paired with a copy of itself gives r = 1 exactly.
    return static_cast<double>(c) / std::sqrt(static_cast<double>(vx) * static_cast<double>(vy));
}

BothTypedSums both_typed_sums(const GenotypeTable& table) {
    BothTypedSums sums;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const int64_t c = table.n[a][b];
            sums.samples += c;
            sums.first += a * c;
            sums.second += b * c;
            sums.product += a * b * c;
        }
    return sums;
}

double genotype_r_mean_imputed(const GenotypeTable& table, const DosageSums& first, const DosageSums& second) {
    return genotype_r_mean_imputed(both_typed_sums(table), first, second);
}

double genotype_r_mean_imputed(const BothTypedSums& both, const DosageSums& first, const DosageSums& second) {
    // Over the samples typed at both, sum (nx x - Sx)(ny y - Sy): nx ny times the covariance sum
    // (a sample untyped at one locus stands at its mean there and adds nothing). It is
    // ny (nx Sxy - Sx y) - Sy (nx x - Sx n), and r = that / sqrt(nx ux ny uy), ux = nx Sxx - Sx^2.
    const int64_t n = both.samples, x = both.first, y = both.second, xy = both.product;
    const int64_t nx = first.typed, ny = second.typed, sx = first.sum, sy = second.sum;
    double c, dx, dy;
    if (nx <= narrow_samples && ny <= narrow_samples) {
        // Every term below 2^62: 64 bits hold the same integers the wide path makes.
        const int64_t ux = nx * first.squares - sx * sx, uy = ny * second.squares - sy * sy;
        if (ux == 0 || uy == 0) return std::numeric_limits<double>::quiet_NaN();
        c = static_cast<double>(ny * (nx * xy - sx * y) - sy * (nx * x - sx * n));
        dx = static_cast<double>(nx * ux);
        dy = static_cast<double>(ny * uy);
    } else {
        const wide ux = spread(nx, sx, first.squares), uy = spread(ny, sy, second.squares);
        if (ux == 0 || uy == 0) return std::numeric_limits<double>::quiet_NaN();
        c = static_cast<double>(wide{ny} * (wide{nx} * xy - wide{sx} * y) - wide{sy} * (wide{nx} * x - wide{sx} * n));
        dx = static_cast<double>(wide{nx} * ux);
        dy = static_cast<double>(wide{ny} * uy);
    }
    return c / std::sqrt(dx * dy);
}

void genotype_pair_stats(const PairHistogram& histogram, PairStats& out) {
    out = PairStats{};
    const int32_t samples = histogram_samples(histogram);
    out.haplotype_total = 2 * samples;
    if (out.haplotype_total < min_haplotype_total) return;
    out.paired_samples = samples;
    const double r = genotype_r_typed_at_both(genotype_table(histogram));
    if (std::isnan(r)) return;
    out.d_value = r;
    out.r_squared = r * r;
}

void set_pair_estimator(PairEstimator estimator) { estimator_setting = estimator; }
PairEstimator pair_estimator() { return estimator_setting; }

}  // namespace hapld
