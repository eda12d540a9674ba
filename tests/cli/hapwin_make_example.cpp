// Writes the shipped example for hapwin, examples/demo.vcf.gz with its .tbi index: 50 samples
// and 200 variants on chr20 whose haplotypes are mosaics of a few founders, so that LD is
// strong between near variants and fades with distance. Same output on every run.
// Usage: hapwin_make_example OUTPUT_BASE   (writes OUTPUT_BASE.vcf.gz and .vcf.gz.tbi)
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace hapld {

namespace {

constexpr int sample_count = 50;
constexpr int variant_count = 200;
constexpr int founders = 5;

Dataset example() {
    Lcg rng{20240611};
    Dataset d;
    d.samples.clear();
    for (int i = 1; i <= sample_count; ++i) d.samples.push_back(numbered("NA", 10000 + i));
    d.contigs = {{"chr20", 64444167}};

    std::vector<int64_t> positions;
    int64_t pos = 60000;
    for (int k = 0; k < variant_count; ++k) {
        pos += 500 + rng.next() % 9500;
        positions.push_back(pos);
    }
    // Founder alleles per variant, then each haplotype copies one founder and switches to
    // another with a chance that grows with the distance since the previous variant.
    std::vector<std::vector<int>> founder_alleles(variant_count, std::vector<int>(founders));
    for (auto& alleles : founder_alleles) {
        const double freq = 0.15 + 0.5 * rng.unit();
        for (int& a : alleles) a = rng.unit() < freq ? 1 : 0;
    }
    std::vector<std::vector<int>> haplotypes(2 * sample_count, std::vector<int>(variant_count));
    for (auto& haplotype : haplotypes) {
        int source = static_cast<int>(rng.next() % founders);
        for (int k = 0; k < variant_count; ++k) {
            const int64_t gap = k == 0 ? 0 : positions[k] - positions[k - 1];
            if (rng.unit() < gap / 60000.0) source = static_cast<int>(rng.next() % founders);
            int allele = founder_alleles[k][source];
            if (rng.unit() < 0.01) allele = 1 - allele;
            haplotype[k] = allele;
        }
    }
    for (int k = 0; k < variant_count; ++k) {
        Variant v;
        v.chrom = "chr20";
        v.pos = positions[k];
        v.id = numbered("snp", 1000 + k);
        if (k % 25 == 7) {
            v.id = numbered("indel", 1000 + k);
            v.alt = "AT";
        }
        for (int s = 0; s < sample_count; ++s) {
            const int a = haplotypes[2 * s][k];
            const int b = haplotypes[2 * s + 1][k];
            if (rng.unit() < 0.02) {
                v.gts.push_back("./.");
                continue;
            }
            v.gts.push_back(std::to_string(a) + (s % 2 ? "|" : "/") + std::to_string(b));
        }
        d.variants.push_back(v);
    }
    return d;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT_BASE\n", argv[0]);
        return 1;
    }
    const std::string base = argv[1];
    write_fixture(vcf_text(example()), base, FixtureFormat::vcf_tbi);
    // The writer names its VCF forms by index; the example keeps the plain name.
    const std::string written = fixture_path(base, FixtureFormat::vcf_tbi);
    std::filesystem::rename(written, base + ".vcf.gz");
    std::filesystem::rename(written + ".tbi", base + ".vcf.gz.tbi");
    return 0;
}
