// hapwin --anchors: consecutive regions that cover a sequence, each run alone, print together
// what one window run over the whole sequence prints, byte for byte, in both builds. The data
// hold what makes a piece differ from the whole: same-position indels and SNPs (which change
// the order in which loci are flushed), insertions just before a piece's first base (their
// locus lands on it), gaps longer than the window at a piece's end (the end-of-input rule must
// not fire there), records that are not loci (monomorphic, haploid, a second alternate allele)
// at the boundaries, and loci with positions one apart.
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace hapld {

namespace {

constexpr int samples = 50;

struct ShardData {
    Dataset data;
    std::map<int64_t, std::string> cuts;  // first POS of each piece after the first, and why there
};

ShardData shard_data(uint32_t seed) {
    std::mt19937 rng(seed);
    ShardData s;
    s.data.samples = sample_names(samples);
    for (const char* chrom : {"chr1", "chr2"}) {
        int64_t pos = 1 + rng() % 40;
        for (int k = 0; k < 260; ++k) {
            const int step = static_cast<int>(rng() % 100);
            const int64_t before = pos;
            if (k > 0) {
                if (step < 15) pos += 0;                            // same POS as the record before
                else if (step < 25) pos += 1;
                else if (step < 85) pos += 2 + rng() % 200;
                else pos += 2500 + rng() % 6000;                    // longer than most windows
            }
            Variant v = linked_snp(samples, pos, numbered(std::string(chrom) + "_v", k), seed * 1000 + k, chrom);
            const int kind = static_cast<int>(rng() % 100);
            if (kind < 15) {
                v.alt = "AT";  // insertion
            } else if (kind < 25) {
                v.ref = "AT";  // deletion
                v.alt = "A";
            } else if (kind < 32) {
                v.alt = "G,T";  // a second alternate allele: those samples are left out
                for (size_t i = 0; i < v.gts.size(); i += 5) v.gts[i] = "0/2";
            } else if (kind < 36) {
                for (std::string& gt : v.gts) gt = "0/0";  // no alternate allele: not a locus
            } else if (kind < 39) {
                for (std::string& gt : v.gts) gt = gt.substr(0, 1);  // haploid: not a locus
            } else if (kind < 43) {
                for (size_t i = 0; i < v.gts.size(); i += 3) v.gts[i] = "./.";
            }
            if (std::string(chrom) == "chr1") {
                // Pieces that start on such records, or just after them: each kind at least twice.
                const bool same_pos = k > 0 && pos == before;
                const bool gap = pos - before > 2000;
                const bool not_biallelic = kind >= 25 && kind < 39;
                const bool pick = rng() % 8 == 0;
                if (pick && same_pos) s.cuts[pos] = "a same-position group at the start";
                else if (pick && v.alt == "AT") s.cuts[pos + 1] = "an insertion just before the start";
                else if (pick && v.ref == "AT") s.cuts[pos + 1] = "a deletion across the start";
                else if (pick && gap) s.cuts[pos - rng() % 2] = "a gap longer than the window before the start";
                else if (pick && not_biallelic) s.cuts[pos] = "a record that is not a biallelic locus at the start";
                else if (gap && rng() % 8 == 0) s.cuts[before + 1 + rng() % (pos - before - 1)] = "a gap at the end";
                else if (rng() % 50 == 0) s.cuts[pos + 1 + rng() % 300] = "anywhere";
            }
            s.data.variants.push_back(v);
        }
    }
    s.cuts.erase(s.cuts.begin(), s.cuts.upper_bound(1));
    return s;
}

struct Files {
    std::string dir;
    ShardData shards;
    std::vector<std::string> paths;  // per format, in the order of `formats`
};

const std::vector<FixtureFormat> formats = {FixtureFormat::vcf_tbi, FixtureFormat::vcf_csi, FixtureFormat::bcf};

const Files& files() {
    static const Files f = [] {
        Files f;
        f.dir = make_temp_dir();
        f.shards = shard_data(11);
        const std::string text = vcf_text(f.shards.data);
        for (FixtureFormat format : formats) {
            const std::string base = f.dir + "/data_" + format_name(format);
            write_fixture(text, base, format);
            f.paths.push_back(fixture_path(base, format));
        }
        std::string include;
        for (size_t k = 0; k < f.shards.data.variants.size(); k += 3) include += f.shards.data.variants[k].id + "\n";
        write_file(f.dir + "/include.txt", include);
        return f;
    }();
    return f;
}

std::vector<std::string> option_set(int which) {
    switch (which) {
    case 1: {
        std::string list = "S2";
        for (int s = 3; s <= samples; s += 3) list += "," + numbered("S", s) + "," + numbered("S", s + 1);
        return {"-l", list};
    }
    case 2: return {"-n", files().dir + "/include.txt"};
    default: return {};
    }
}

// The pieces of chr1 that `cuts` make: the last one has no end (it runs to the end of the sequence).
std::vector<std::string> pieces(const std::map<int64_t, std::string>& cuts) {
    std::vector<std::string> regions;
    int64_t start = 1;
    for (const auto& [cut, why] : cuts) {
        regions.push_back("chr1:" + std::to_string(start) + "-" + std::to_string(cut - 1));
        start = cut;
    }
    regions.push_back("chr1:" + std::to_string(start));
    return regions;
}

ProgramResult hapwin(const std::string& bin, const std::string& path, const std::string& region,
                     const std::string& window, const std::vector<std::string>& options, bool anchors) {
    ProgramRun run{{bin, "-f", path, "-r", region, "-s", "1", "-w", window}, "", "", ""};
    if (anchors) run.argv.push_back("--anchors");
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    return run_program(run);
}

struct ShardCase {
    size_t format;
    int options;
};

class HapwinAnchors : public testing::TestWithParam<ShardCase> {};

TEST_P(HapwinAnchors, PiecesTogetherPrintTheWholeSequenceRun) {
    const Files& f = files();
    const std::string& path = f.paths[GetParam().format];
    const std::vector<std::string> options = option_set(GetParam().options);
    const std::vector<std::string> regions = pieces(f.shards.cuts);
    std::map<std::string, int> kinds;
    for (const auto& [cut, why] : f.shards.cuts) ++kinds[why];
    ASSERT_EQ(kinds.size(), 7u);
    for (const auto& [why, count] : kinds) ASSERT_GE(count, 2) << why;
    // Under the sanitizers each run is slow: two windows there, none and one past most gaps.
    const std::vector<const char*> windows =
        HAPWIN_SANITIZED ? std::vector<const char*>{"0", "4000"} : std::vector<const char*>{"0", "1", "150", "1000", "4000", "-1"};
    for (const char* window : windows) {
        for (const std::string bin : {HAPWIN_BIN, HAPWIN_PLAIN_BIN}) {
            const ProgramResult whole = hapwin(bin, path, "chr1", window, options, false);
            ASSERT_EQ(whole.status, 0) << whole.err;
            if (std::stoi(window) >= 1000) {
                ASSERT_FALSE(whole.out.empty()) << window;
            }
            std::string joined;
            for (const std::string& region : regions) {
                const ProgramResult piece = hapwin(bin, path, region, window, options, true);
                ASSERT_EQ(piece.status, 0) << region << ": " << piece.err;
                joined += piece.out;
            }
            ASSERT_EQ(joined, whole.out) << bin << " -w " << window;
        }
    }
}

std::vector<ShardCase> shard_cases() {
    std::vector<ShardCase> cases;
    for (size_t format = 0; format < formats.size(); ++format)
        for (int options = 0; options < 3; ++options) cases.push_back({format, options});
    return cases;
}

std::string shard_case_name(const testing::TestParamInfo<ShardCase>& info) {
    static const char* const names[] = {"all", "samples", "include"};
    return std::string(format_name(formats[info.param.format])) + "_" + names[info.param.options];
}

INSTANTIATE_TEST_SUITE_P(Formats, HapwinAnchors, testing::ValuesIn(shard_cases()), shard_case_name);

TEST(HapwinAnchorsPieces, OneRegionCoveringTheSequenceIsTheWholeRun) {
    const Files& f = files();
    for (const std::string& path : f.paths) {
        const ProgramResult whole = hapwin(HAPWIN_BIN, path, "chr2", "3000", {}, false);
        for (const std::string region : {"chr2", "chr2:1", "chr2:1-900000000"}) {
            const ProgramResult piece = hapwin(HAPWIN_BIN, path, region, "3000", {}, true);
            EXPECT_EQ(piece.status, 0);
            EXPECT_EQ(piece.out, whole.out) << region;
        }
        ASSERT_FALSE(whole.out.empty());
    }
}

// A piece reads past its end only as far as its anchors need: damage far beyond it, which
// ends a whole run, does not reach it.
TEST(HapwinAnchorsPieces, APieceStopsReadingOnceItsAnchorsArePaired) {
    const std::string dir = make_temp_dir();
    Dataset data;
    data.samples = sample_names(samples);
    for (int k = 0; k < 60; ++k) data.variants.push_back(linked_snp(samples, 1000 + 100 * k, numbered("v", k), 5 + k));
    const std::string base = dir + "/blocks";
    write_fixture(vcf_text(data), base, FixtureFormat::vcf_tbi, {.block_per_record = true});
    const std::string path = fixture_path(base, FixtureFormat::vcf_tbi);
    const std::vector<long> blocks = bgzf_block_offsets(path);
    ASSERT_EQ(blocks.size(), data.variants.size() + 2);
    corrupt_bgzf_block(path, blocks[1 + 50]);  // the record at 6000

    const ProgramResult whole = hapwin(HAPWIN_BIN, path, "chr1", "500", {}, false);
    EXPECT_EQ(whole.status, 1);
    for (const std::string bin : {HAPWIN_BIN, HAPWIN_PLAIN_BIN}) {
        const ProgramResult piece = hapwin(bin, path, "chr1:1000-3000", "500", {}, true);
        EXPECT_EQ(piece.status, 0) << piece.err;
        EXPECT_EQ(piece.out, whole.out.substr(0, piece.out.size()));
        EXPECT_NE(piece.out.find("\t3000\tv20\t"), std::string::npos);  // v20's partners up to 3500 are there
        EXPECT_NE(piece.out.find("\t3500\tv25\t"), std::string::npos);
    }
}

struct Refusal {
    std::vector<std::string> args;  // after -f FILE --anchors
    std::string err;
};

TEST(HapwinAnchorsPieces, RunsThatCannotBeExactAreRefused) {
    const std::string& path = files().paths[0];
    const std::string bcf = files().paths[2];
    const std::vector<Refusal> refusals = {
        {{"-r", "chr1:1-5000", "-v", "chr1_v3", "-s", "1"}, "--anchors works in window mode only: not with -v or -p\n"},
        {{"-r", "chr1:1-5000", "-p", "1200", "-s", "1"}, "--anchors works in window mode only: not with -v or -p\n"},
        {{"-r", "chr1:1-5000"}, "--anchors needs -s 1 and exactly one file and one region\n"},
        {{"-r", "chr1:1-5000", "-s", "2"}, "--anchors needs -s 1 and exactly one file and one region\n"},
        {{"-r", "chr1:1-5000,chr2", "-f", path + "," + path, "-s", "1"},
         "--anchors needs -s 1 and exactly one file and one region\n"},
        {{"-r", "chr9:1-5000", "-s", "1"}, "Region chr9:1-5000 not found in file " + path + "\n"},
        {{"-r", "chr1:5000-1000", "-s", "1"}, "Region chr1:5000-1000 not found in file " + path + "\n"},
    };
    for (const std::string bin : {HAPWIN_BIN, HAPWIN_PLAIN_BIN}) {
        for (const Refusal& refusal : refusals) {
            ProgramRun run{{bin, "-f", path, "--anchors"}, "", "", ""};
            run.argv.insert(run.argv.end(), refusal.args.begin(), refusal.args.end());
            const ProgramResult result = run_program(run);
            EXPECT_EQ(result.status, 1) << refusal.err;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, refusal.err);
        }
        const ProgramResult missing = run_program({{bin, "-f", bcf, "--anchors", "-r", "chr9", "-s", "1"}, "", "", ""});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err, "Region chr9 not found in file " + bcf + "\n");
    }
}

// A SNP of chr1 that becomes a locus, to be named as a target.
const Variant& a_locus() {
    for (const Variant& v : files().shards.data.variants) {
        const bool alternate = std::any_of(v.gts.begin(), v.gts.end(), [](const std::string& gt) { return gt.find('1') != std::string::npos; });
        if (v.chrom == "chr1" && v.pos > 2000 && v.ref == "A" && v.alt == "G" && v.gts[0].size() == 3 && alternate) return v;
    }
    throw std::runtime_error("no SNP locus in the data");
}

// --anchors takes no prefix that names another option: --a is --anchors, and every other prefix
// names what it names without it.
TEST(HapwinAnchorsPieces, LongOptionPrefixesKeepTheirMeaning) {
    const std::string& path = files().paths[0];
    const std::string target = a_locus().id, target_pos = std::to_string(a_locus().pos);
    const std::string include = files().dir + "/include.txt";
    struct Prefix {
        std::vector<std::string> abbreviated, full;
    };
    const std::vector<Prefix> prefixes = {
        {{"--f", path, "--r", "chr1", "--n", "1", "--w", "700"}, {"--file", path, "--region", "chr1", "--numregions", "1", "--window", "700"}},
        {{"--fi=" + path, "--reg=chr1", "--num=1", "--s=S1,S2,S3,S4,S5,S6,S7,S8,S9,S10,S11,S12,S13,S14,S15,S16,S17,S18,S19,S20,S21,S22"},
         {"--file=" + path, "--region=chr1", "--numregions=1", "--samples=S1,S2,S3,S4,S5,S6,S7,S8,S9,S10,S11,S12,S13,S14,S15,S16,S17,S18,S19,S20,S21,S22"}},
        {{"-f", path, "-r", "chr1", "-s", "1", "--i", include, "--wi", "3000"},
         {"-f", path, "-r", "chr1", "-s", "1", "--include_variants", include, "--window", "3000"}},
        {{"-f", path, "-r", "chr1", "-s", "1", "--vari", target}, {"-f", path, "-r", "chr1", "-s", "1", "--variant", target}},
        {{"-f", path, "-r", "chr1", "-s", "1", "--var_", target_pos}, {"-f", path, "-r", "chr1", "-s", "1", "--var_position", target_pos}},
        {{"-f", path, "-r", "chr1:1-20000", "-s", "1", "--a"}, {"-f", path, "-r", "chr1:1-20000", "-s", "1", "--anchors"}},
    };
    for (const Prefix& prefix : prefixes) {
        ProgramRun abbreviated{{HAPWIN_BIN}, "", "", ""}, full{{HAPWIN_BIN}, "", "", ""};
        abbreviated.argv.insert(abbreviated.argv.end(), prefix.abbreviated.begin(), prefix.abbreviated.end());
        full.argv.insert(full.argv.end(), prefix.full.begin(), prefix.full.end());
        const ProgramResult a = run_program(abbreviated), b = run_program(full);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.err, b.err);
        EXPECT_FALSE(a.out.empty()) << prefix.full[0];
        EXPECT_EQ(a.out, b.out) << prefix.full[0];
    }
    // --va is ambiguous (--variant, --var_position).
    const ProgramResult ambiguous = run_program({{HAPWIN_BIN, "-f", path, "-r", "chr1", "-s", "1", "--va", "x"}, "", "", ""});
    EXPECT_NE(ambiguous.err.find("ambiguous"), std::string::npos) << ambiguous.err;
}

}  // namespace

}  // namespace hapld
