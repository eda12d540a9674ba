/*
 * Builds the VCF text that the tests feed to the program and, from the same in-memory Dataset, the
 * output lines the program should print for it. On the input side, linked_snp makes correlated
 * genotypes and vcf_text writes them out. On the output side, expected_lines finds both variants
 * of a pair, codes their genotypes and formats the statistics. Those come from the project's own
 * pairstats code, so the expectations test the program around the formulas, not the formulas
 * themselves.
 */
#include "hapwin_dataset.hpp"

#include "pairstats/pairstats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

namespace hapld {

namespace {

// Genotype code of a GT text, written out as a table of the accepted forms.
std::optional<uint8_t> code_of(const std::string& gt) {
    // Phase and allele order do not matter: 0|1 and 1/0 both give 1. A text outside the table,
    // such as "./.", gives no code, and calls_of leaves that sample out.
    static const std::map<std::string, uint8_t> table = {
        {"0/0", 0}, {"0|0", 0}, {"0/1", 1}, {"1/0", 1}, {"0|1", 1}, {"1|0", 1}, {"1/1", 3}, {"1|1", 3},
    };
    const auto it = table.find(gt);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

const Variant& find_variant(const Dataset& data, const std::string& id) {
    const Variant* found = nullptr;
    for (const Variant& v : data.variants) {
        // A non-empty key stands in for the identifier in lookups only, so two variants printed
        // under the same id can still be told apart.
        if ((v.key.empty() ? v.id : v.key) != id) continue;
        if (found) ADD_FAILURE() << "identifier " << id << " is not unique in the dataset";
        found = &v;
    }
    // The exception ends the test, and gtest reports it as a failure.
    if (!found) throw std::runtime_error("no variant " + id);
    return *found;
}

std::vector<LocusEntry> calls_of(const Dataset& data, const Variant& v, const std::vector<std::string>& kept) {
    std::vector<LocusEntry> calls;
    int32_t number = 0;
    for (size_t s = 0; s < data.samples.size(); ++s) {
        if (!kept.empty() && std::find(kept.begin(), kept.end(), data.samples[s]) == kept.end()) continue;
        // Counts kept samples from 1, before the genotype is looked at, so a sample without a call
        // leaves a gap: 0/0, ./., 1/1 gives {1, 0} and {3, 3}. Both loci of a pair thus number a
        // sample alike.
        ++number;
        if (const auto code = code_of(v.gts.at(s))) calls.push_back({number, *code});
    }
    return calls;
}

}  // namespace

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
        // A raw line goes out untouched, which lets a dataset hold lines that variant_line could
        // not produce.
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
    // Starts from the same seed for every locus, so all loci draw the same underlying alleles;
    // only the flips differ by locus. With 6% flips, two loci disagree on an allele in about 2 x
    // 0.06 x 0.94 = 11% of cases, which keeps them strongly linked.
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
    // One longer allele is enough: A to "G,AT" at 500 is no SNP and gives 501.
    for (std::string a; std::getline(alts, a, ',');) snp &= a.size() == 1 && a != "*";
    return snp ? v.pos : v.pos + 1;
}

std::string expected_lines(const Dataset& data, const std::vector<std::pair<std::string, std::string>>& pairs,
                           const std::vector<std::string>& kept) {
    std::string out;
    for (const auto& [anchor_id, other_id] : pairs) {
        const Variant& anchor = find_variant(data, anchor_id);
        const Variant& other = find_variant(data, other_id);
        const std::vector<LocusEntry> a = calls_of(data, anchor, kept);
        const std::vector<LocusEntry> b = calls_of(data, other, kept);
        PairStats stats;
        calculate_pairwise_stats({static_cast<int32_t>(a.size()), a.data()}, {static_cast<int32_t>(b.size()), b.data()},
                                 stats);
        // A pair the program would filter out is a mistake in the test data, so it is reported
        // instead of silently expected to be absent.
        if (!passes_report_filter(stats)) {
            ADD_FAILURE() << "pair " << anchor_id << ", " << other_id << " is not reported; choose other data";
            continue;
        }
        const int64_t anchor_pos = expected_position(anchor);
        const int64_t other_pos = expected_position(other);
        // On equal positions the anchor stays first.
        const bool anchor_first = anchor_pos <= other_pos;
        const Variant& first = anchor_first ? anchor : other;
        const Variant& second = anchor_first ? other : anchor;
        char line[1024];
        // Prints the id, never the key, and D' without its sign. Positions are cast to int, so
        // they must not exceed 2147483647.
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%s\t%d\t%s\t%f\t%f\t%d\n", 1, 1,
                      static_cast<int>(expected_position(first)), first.id.c_str(),
                      static_cast<int>(expected_position(second)), second.id.c_str(), stats.r_squared,
                      stats.d_prime < 0 ? -stats.d_prime : stats.d_prime, stats.haplotype_total);
        out += line;
    }
    return out;
}

}  // namespace hapld
