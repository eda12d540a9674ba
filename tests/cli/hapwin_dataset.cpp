/*
 * Builds VCF text for tests and the genotypes that go into it. Variants, such as those from
 * linked_snp, are collected in a Dataset, and vcf_text writes its header and then one line per
 * variant, laid out by variant_line unless the variant has raw text. The genotypes come from
 * seeded generators alone, so equal arguments give equal text on each run.
 */
#include "hapwin_dataset.hpp"

#include <sstream>

namespace hapld {

std::string numbered(const std::string& prefix, int number) {
    std::string name = prefix;
    name += std::to_string(number);
    return name;
}

std::vector<std::string> sample_names(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back(numbered("S", i));
    return names;
}

std::string vcf_text(const Dataset& data) {
    std::ostringstream out;
    out << "##fileformat=VCFv4.2\n";
    for (const auto& [name, length] : data.contigs) out << "##contig=<ID=" << name << ",length=" << length << ">\n";
    out << "##FORMAT=<ID=GT,Number=1,Type=" << data.gt_type << ",Description=\"Genotype\">\n";
    out << "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
    out << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const std::string& s : data.samples) out << '\t' << s;
    out << '\n';
    for (const Variant& v : data.variants) {
        if (!v.raw.empty()) {
            out << v.raw << '\n';
            continue;
        }
        out << variant_line(v) << '\n';
    }
    return out.str();
}

std::string variant_line(const Variant& v) {
    std::ostringstream line;
    line << v.chrom << '\t' << v.pos << '\t' << v.id << '\t' << v.ref << '\t' << v.alt << "\t.\t.\t.\tGT";
    for (const std::string& gt : v.gts) line << '\t' << gt;
    return line.str();
}

std::vector<std::string> linked_genotypes(int samples, uint32_t locus_seed) {
    // The constant seed gives every call the same base allele for a given sample and haplotype,
    // which is what links the loci; only the flips below depend on locus_seed.
    Lcg shared{12345};
    Lcg own{locus_seed * 7919u + 17u};
    std::vector<std::string> gts;
    for (int s = 0; s < samples; ++s) {
        int alleles[2];
        for (int& a : alleles) {
            a = shared.chance(0.4) ? 1 : 0;
            if (own.chance(0.06)) a = 1 - a;
        }
        gts.push_back(std::to_string(alleles[0]) + "/" + std::to_string(alleles[1]));
    }
    return gts;
}

Variant linked_snp(int samples, int64_t pos, const std::string& id, uint32_t seed, const std::string& chrom) {
    Variant v;
    v.chrom = chrom;
    v.pos = pos;
    v.id = id;
    v.gts = linked_genotypes(samples, seed);
    return v;
}

int64_t expected_position(const Variant& v) {
    bool snp = v.ref.size() == 1;
    std::istringstream alts(v.alt);
    // One allele that is not a single base decides for the whole record: with ref A, the list G,T
    // keeps pos, while G,TA or G,* gives pos + 1.
    for (std::string a; std::getline(alts, a, ',');) snp &= a.size() == 1 && a != "*";
    return snp ? v.pos : v.pos + 1;
}

}  // namespace hapld
