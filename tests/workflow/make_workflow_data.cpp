// Writes the data of the workflow tests: three chromosomes of loci in LD, with same-position
// indels and SNPs, records that are not loci and gaps longer than the window, and a fourth
// contig in the header without records. chr3 has no length in the header.
// Usage: make_workflow_data BASE   (writes BASE_tbi.vcf.gz with .tbi, BASE_csi.vcf.gz with
// .csi and BASE.bcf with .csi)
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"

#include <cstdio>
#include <string>

namespace hapld {


}  // namespace hapld

using namespace hapld;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s BASE\n", argv[0]);
        return 2;
    }
    constexpr int samples = 40;
    Lcg rng{4242};
    Dataset d;
    d.samples = sample_names(samples);
    d.contigs = {{"chr1", 900000}, {"chr2", 700000}, {"chr3", 0}, {"chr4", 500000}};
    const int counts[] = {420, 300, 260};
    for (int c = 0; c < 3; ++c) {
        const std::string chrom = numbered("chr", c + 1);
        int64_t pos = 1 + rng.next() % 500;
        for (int k = 0; k < counts[c]; ++k) {
            const uint32_t step = rng.next() % 100;
            if (k > 0) pos += step < 12 ? 0 : step < 20 ? 1 : step < 95 ? 2 + rng.next() % 1500 : 5000 + rng.next() % 20000;
            Variant v = linked_snp(samples, pos, numbered(chrom + '_', k), 77 * c + k, chrom);
            const uint32_t kind = rng.next() % 100;
            // Insertions, deletions and records without an alternate call.
            static const std::string kinds[][2] = {{"A", "AT"}, {"AT", "A"}, {"A", "G"}};
            const int k_kind = kind < 15 ? 0 : kind < 22 ? 1 : 2;
            v.ref.assign(kinds[k_kind][0]);
            v.alt.assign(kinds[k_kind][1]);
            if (kind >= 22 && kind < 26) v.gts.assign(v.gts.size(), "0/0");
            d.variants.push_back(v);
        }
    }
    const std::string text = vcf_text(d);
    const std::string base = argv[1];
    for (FixtureFormat format : {FixtureFormat::vcf_tbi, FixtureFormat::vcf_csi, FixtureFormat::bcf})
        write_fixture(text, base, format);
    return 0;
}
