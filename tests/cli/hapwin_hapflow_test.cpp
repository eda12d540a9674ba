// The same genotypes read by hapwin from a VCF.gz and by hapflow from its record stream give
// the same pairs with the same r², |D'| and haplotype totals, to the printed digit.
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace hapld {

namespace {

constexpr int samples = 40;

// Linked loci at gaps around hapflow's fixed window of 100000, some with missing calls and
// some with much of their LD broken, so that the filter drops part of the pairs.
Dataset crosscheck_data() {
    Dataset d;
    d.samples = sample_names(samples);
    const int64_t gaps[] = {30000, 70000, 100000, 1, 100001, 45000, 20000, 99999, 60000};
    uint32_t noise = 99;
    int64_t pos = 1000;
    for (int k = 0; k < 45; ++k) {
        Variant v = linked_snp(samples, pos, numbered("x", k), 500 + k);
        for (std::string& gt : v.gts) {
            noise = noise * 1664525u + 1013904223u;
            const uint32_t roll = (noise >> 8) % 100;
            if (roll < 6) gt = "./.";
            else if (k % 3 == 0 && roll < 45) gt = roll % 3 == 0 ? "1/1" : roll % 3 == 1 ? "0|1" : "0/0";
        }
        d.variants.push_back(v);
        pos += gaps[k % std::size(gaps)];
    }
    return d;
}

// hapflow's input: group, position, aux, partition, person, genotype; one line per typed sample.
std::string genotype_stream(const Dataset& d) {
    static const std::map<std::string, std::string> letters = {
        {"0/0", "AA"}, {"0|0", "AA"}, {"0/1", "Aa"}, {"1/0", "Aa"}, {"0|1", "Aa"}, {"1|0", "Aa"}, {"1/1", "aa"}, {"1|1", "aa"}};
    std::ostringstream out;
    for (const Variant& v : d.variants)
        for (size_t s = 0; s < v.gts.size(); ++s)
            if (auto it = letters.find(v.gts[s]); it != letters.end())
                out << "7 " << v.pos << " 0 1 " << s + 1 << ' ' << it->second << '\n';
    return out.str();
}

using PairKey = std::pair<std::string, std::string>;       // lower position, higher position
using PairValues = std::tuple<std::string, std::string, std::string>;  // r², |D'|, haplotypes

std::map<PairKey, PairValues> columns(const std::string& out, int first_pos, int second_pos, int r2) {
    std::map<PairKey, PairValues> pairs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        EXPECT_GT(f.size(), static_cast<size_t>(r2 + 2)) << line;
        if (f.size() <= static_cast<size_t>(r2 + 2)) continue;
        const bool inserted = pairs.emplace(PairKey{f[first_pos], f[second_pos]}, PairValues{f[r2], f[r2 + 1], f[r2 + 2]}).second;
        EXPECT_TRUE(inserted) << "pair written twice: " << line;
    }
    return pairs;
}

TEST(HapwinHapflow, SameGenotypesSameStatistics) {
    const Dataset data = crosscheck_data();
    const std::string base = make_temp_dir() + "/crosscheck";
    write_fixture(vcf_text(data), base, FixtureFormat::vcf_tbi);

    for (const char* hapwin : {HAPWIN_BIN, HAPWIN_PLAIN_BIN}) {
        ProgramRun window_run;
        window_run.argv = {hapwin, "-f", fixture_path(base, FixtureFormat::vcf_tbi), "-r", "chr1", "-s", "1", "-w", "100000"};
        const ProgramResult windowed = run_program(window_run);
        ASSERT_EQ(windowed.status, 0) << windowed.err;
        ProgramRun stream_run;
        stream_run.argv = {HAPFLOW_BIN};
        stream_run.input = genotype_stream(data);
        const ProgramResult streamed = run_program(stream_run);
        ASSERT_EQ(streamed.status, 0) << streamed.err;

        const auto from_hapwin = columns(windowed.out, 2, 4, 6);
        const auto from_hapflow = columns(streamed.out, 2, 3, 4);
        EXPECT_GT(from_hapwin.size(), 20u);
        // Both pair every two loci at most 100000 apart, the earlier one as the anchor.
        EXPECT_EQ(from_hapwin, from_hapflow);
    }
}

}  // namespace

}  // namespace hapld
