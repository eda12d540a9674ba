// Test data for hapwin: samples and variants that become VCF text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hapld {

// Small deterministic generator, so that test data do not depend on the library's engines.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    double unit() { return next() / double(1u << 24); }
    bool chance(double p) { return next() < p * (1u << 24); }
};

struct Variant {
    std::string chrom = "chr1";
    int64_t pos = 0;  // VCF POS, 1-based
    std::string id;
    std::string ref = "A";
    std::string alt = "G";
    std::vector<std::string> gts;  // GT text per sample
    std::string raw;               // when set, the whole VCF line as it is (other fields unused)
};

struct Dataset {
    std::vector<std::string> samples;
    std::vector<std::pair<std::string, int64_t>> contigs = {{"chr1", 10000000}, {"chr2", 10000000}};
    std::vector<Variant> variants;  // in file order (sorted by contig and position)
    std::string gt_type = "String";  // the Type of GT in the header
};

// The VCF line of a variant that has no raw text.
std::string variant_line(const Variant& v);

std::string vcf_text(const Dataset& data);

// prefix followed by the number, e.g. S12.
std::string numbered(const std::string& prefix, int number);

// Sample names S1 .. Sn.
std::vector<std::string> sample_names(int n);

// Genotypes of one locus in strong LD with every other locus made by this function: each
// sample's two haplotypes are shared by all loci, with a few alleles changed per locus.
std::vector<std::string> linked_genotypes(int samples, uint32_t locus_seed);

// A SNP on chr1 (or `chrom`) with linked genotypes.
Variant linked_snp(int samples, int64_t pos, const std::string& id, uint32_t seed, const std::string& chrom = "chr1");

// The hapwin position of a variant: its VCF POS for a SNP (single-base alleles), one more
// for any other record.
int64_t expected_position(const Variant& v);

}  // namespace hapld
