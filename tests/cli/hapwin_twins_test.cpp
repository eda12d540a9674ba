// The fast build of hapwin (bit planes, skipped EM, deferred decoding in the target modes,
// hashed include list, its own number formatting) against the plain build, byte for byte,
// on random data read in every format and under every kind of option.
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int samples = 60;

// Loci in decaying LD on two contigs, with missing calls, phased calls, indels, records with
// a second alternate allele, a target identifier that occurs twice, and an all-reference
// record carrying the identifier of a later target (rejected, so not the target).
Dataset random_data(uint32_t seed) {
    std::mt19937 rng(seed);
    Dataset d;
    d.samples = sample_names(samples);
    for (const char* chrom : {"chr1", "chr2"}) {
        int64_t pos = 1000 + rng() % 500;
        for (int k = 0; k < 150; ++k) {
            Variant v = linked_snp(samples, pos, numbered(std::string(chrom) + "_v", k), seed * 1000 + k, chrom);
            // Nearby loci share more of their LD: every 10th locus draws fresh haplotypes.
            const int noise = 3 + static_cast<int>(rng() % 30);
            for (std::string& gt : v.gts) {
                const int roll = static_cast<int>(rng() % 100);
                if (roll < 2) gt = "./.";
                else if (roll < 3) gt = "0/.";
                else if (roll < noise) gt = rng() % 2 ? "0|1" : "1|1";
                else if (roll < noise + 10 && gt[1] == '/') gt[1] = '|';
            }
            const int kind = static_cast<int>(rng() % 20);
            if (kind == 0) v.alt = "GT";                          // indel: its position is one more
            if (kind == 1) {
                v.alt = "G,T";                                    // a second alternate allele
                for (size_t s = 0; s < v.gts.size(); s += 7) v.gts[s] = "0/2";
            }
            if (k == 40 || k == 75) v.id = std::string(chrom) + "_twice";
            if (k == 60) {
                v.id = std::string(chrom) + "_late";
                for (std::string& gt : v.gts) gt = "0/0";
            }
            if (k == 100) v.id = std::string(chrom) + "_late";
            // Lines whose calls are not all two single-character alleles, or whose FORMAT is
            // not GT alone, or that do not parse: read the long way, or skipped.
            const int64_t vcf_pos = v.pos;
            const auto line = [&](const std::string& format, const std::vector<std::string>& calls,
                                  const std::string& info) {
                std::string text = std::string(chrom) + "\t" + std::to_string(vcf_pos) + "\t" + v.id + "\tA\tG\t.\t.\t" + info + "\t" + format;
                for (const std::string& call : calls) text += "\t" + call;
                return text;
            };
            std::vector<std::string> calls = v.gts;
            if (k == 20) {
                for (std::string& call : calls) call += ":7";
                v.raw = line("GT:DP", calls, ".");
            } else if (k == 30) {
                calls[5] = "1";  // a haploid call in a diploid record
                v.raw = line("GT", calls, ".");
            } else if (k == 50) {
                calls[9] = "0/1/1";  // a triploid call: the record is not diploid
                v.raw = line("GT", calls, ".");
            } else if (k == 90) {
                calls.pop_back();  // a sample column short
                v.raw = line("GT", calls, ".");
            } else if (k == 130) {
                calls[3] = "1|.";
                calls[4] = ".";
                v.raw = line("GT", calls, ".");
            } else if (k == 110) {
                calls[1] = "0/1/1";  // triploid in S2 alone: diploid where the selection drops S2
                v.raw = line("GT", calls, ".");
            } else if (k == 140) {
                v.raw = line("GT", calls, ".");
                v.raw[v.raw.size() / 2] = '\0';  // a NUL byte: the line does not parse
            }
            if (k == 120) {
                // Alleles up to 70: GT needs 16 bits.
                for (int a = 2; a <= 70; ++a) v.alt += ",G";
                v.gts[6] = "0/70";
            }
            d.variants.push_back(v);
            pos += 200 + static_cast<int64_t>(rng() % 3000);
        }
    }
    return d;
}

struct Files {
    std::string dir;
    std::vector<std::string> paths;  // one per format
};

const Files& files() {
    static const Files f = [] {
        Files f;
        f.dir = make_temp_dir();
        const std::string text = vcf_text(random_data(7));
        for (FixtureFormat format : {FixtureFormat::vcf_tbi, FixtureFormat::vcf_csi, FixtureFormat::bcf}) {
            const std::string base = f.dir + "/data_" + format_name(format);
            write_fixture(text, base, format);
            f.paths.push_back(fixture_path(base, format));
        }
        write_file(f.dir + "/include.txt", "chr1_v3\nchr1_v10\nchr1_v41\nchr1_v44\nchr1_v50\nchr1_v76\nchr1_v80\n");
        std::string names;
        for (int s = 10; s <= 60; s += 2) names += numbered("S", s) + "\n";
        write_file(f.dir + "/samples.txt", names);
        return f;
    }();
    return f;
}

// A position that the records of this data hold: the 45th locus of chr1 (as hapwin counts).
std::string target_position() {
    const Dataset d = random_data(7);
    return std::to_string(expected_position(d.variants[45]));
}

std::vector<std::vector<std::string>> option_sets() {
    // Sample lists of 30 and 26 of the 60 samples, so that pairs keep at least 40 haplotypes.
    std::string list = "S1";
    for (int s = 3; s <= 60; s += 2) list += "," + numbered("S", s);
    const std::string dir = files().dir;
    std::vector<std::vector<std::string>> sets = {
        {"-r", "chr1", "-s", "1", "-w", "20000"},
        {"-r", "chr1", "-s", "1", "-w", "0"},
        {"-r", "chr1:30000-200000", "-s", "1", "-w", "5000"},
        {"-r", "chr1", "-s", "1", "-w", "20000", "-l", list},
        {"-r", "chr1", "-s", "1", "-w", "20000", "-l", dir + "/samples.txt"},
        {"-r", "chr1", "-s", "1", "-w", "50000", "-n", dir + "/include.txt"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "30000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "1000000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "0"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "-5"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_late", "-w", "40000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_late", "-w", "40000", "-l", list},
        {"-r", "chr1", "-s", "1", "-v", "chr1_twice", "-w", "40000", "-n", dir + "/include.txt"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_v5", "-w", "25000"},
        {"-r", "chr1", "-s", "1", "-v", "chr1_v149", "-w", "25000"},
        {"-r", "chr1", "-s", "1", "-v", "absent", "-w", "25000"},
        {"-r", "chr1", "-s", "1", "-p", target_position(), "-w", "25000"},
        {"-r", "chr1,chr2", "-s", "2", "-v", "chr2_twice"},
        {"-r", "chr2,chr1", "-s", "2", "-v", "chr2_late"},
        {"-r", "chr1:1-60000,chr2", "-s", "2"},
    };
    return sets;
}

// Standard error without htslib's own diagnostics: in the target modes the fast build never
// parses the lines it cannot need, so htslib has nothing to say about them.
std::string own_messages(const std::string& err) {
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (line.rfind("[E::", 0) != 0 && line.rfind("[W::", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

class HapwinTwins : public testing::TestWithParam<size_t> {};

TEST_P(HapwinTwins, FastAndPlainPrintTheSameBytes) {
    const std::vector<std::string> options = option_sets()[GetParam()];
    const Files& f = files();
    for (const std::string& path : f.paths) {
        // Multi-region sets name the same file once per region.
        const bool two = options[1].find(',') != std::string::npos;
        ProgramRun fast{{HAPWIN_BIN, "-f", two ? path + "," + path : path}, "", "", ""};
        fast.argv.insert(fast.argv.end(), options.begin(), options.end());
        ProgramRun plain = fast;
        plain.argv[0] = HAPWIN_PLAIN_BIN;
        const ProgramResult a = run_program(fast);
        const ProgramResult b = run_program(plain);
        EXPECT_EQ(a.status, b.status) << path;
        EXPECT_EQ(own_messages(a.err), own_messages(b.err)) << path;
        // Window mode reads every line, so there even htslib's lines must agree.
        const bool target_mode = std::find(options.begin(), options.end(), "-v") != options.end() ||
                                 std::find(options.begin(), options.end(), "-p") != options.end();
        if (!target_mode) {
            EXPECT_EQ(a.err, b.err) << path;
        }
        ASSERT_EQ(a.out, b.out) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, HapwinTwins, testing::Range<size_t>(0, option_sets().size()));

TEST(HapwinTwinsData, MostOptionSetsReportPairs) {
    // Equal outputs prove little when they are empty: most sets must report something.
    const Files& f = files();
    size_t with_lines = 0;
    const auto sets = option_sets();
    for (const auto& options : sets) {
        const bool two = options[1].find(',') != std::string::npos;
        ProgramRun run{{HAPWIN_BIN, "-f", two ? f.paths[2] + "," + f.paths[2] : f.paths[2]}, "", "", ""};
        run.argv.insert(run.argv.end(), options.begin(), options.end());
        if (!run_program(run).out.empty()) ++with_lines;
    }
    EXPECT_GE(with_lines, sets.size() - 2);
}

}  // namespace
