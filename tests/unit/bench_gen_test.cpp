// The benchmark's workload generator: same seed, same bytes; and the VCF.gz, the BCF and the
// hapflow stream hold the same calls, so that timings and cross-checks compare like with like.
#include <gtest/gtest.h>
#include "common/hts_handles.hpp"
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace hapld {

namespace {

// Only these members decide whether two files agree: equality is memberwise, so a new field joins
// the VCF against BCF comparison as soon as to_record fills it, while contig, quality and INFO are
// left out. `gt` keeps htslib's encoded values, phase bit included, so calls that differ in phase
// alone compare unequal.
struct Record {
    int64_t pos;  // 0-based, as htslib holds it
    std::string id;
    std::vector<std::string> alleles;
    bool snp;
    std::vector<int32_t> gt;
    bool operator==(const Record&) const = default;
};

// The record must be unpacked before b->d.id and b->d.allele are read, since htslib decodes those
// fields lazily.
Record to_record(const bcf_hdr_t* hdr, bcf1_t* b) {
    bcf_unpack(b, BCF_UN_ALL);
    Record r{b->pos, b->d.id, {}, bcf_is_snp(b) == 1, {}};
    for (int a = 0; a < b->n_allele; ++a) r.alleles.emplace_back(b->d.allele[a]);
    int32_t* values = nullptr;
    int n_values = 0;
    // htslib allocates the buffer and sets `values`, so ownership is taken only after the call. A
    // negative count (no GT field, say) leaves `gt` empty.
    const int n = bcf_get_genotypes(hdr, b, &values, &n_values);
    const MallocPtr<int32_t> owned(values);
    if (n > 0) r.gt.assign(values, values + n);
    return r;
}

// Reads VCF and BCF alike, as bcf_read follows the format htslib detected. A file that does not
// open gives an empty list, and a read error ends the loop just as the end of the file does, so
// callers must check the record count.
std::vector<Record> read_all(const std::string& path) {
    HtsFilePtr f(hts_open(path.c_str(), "r"));
    if (!f) return {};
    HeaderPtr hdr(bcf_hdr_read(f.get()));
    RecordPtr b(bcf_init());
    std::vector<Record> out;
    while (bcf_read(f.get(), hdr.get(), b.get()) == 0) out.push_back(to_record(hdr.get(), b.get()));
    return out;
}

// Record ids that the file's index yields for `region`.
std::vector<std::string> query_ids(const std::string& path, const std::string& region) {
    HtsFilePtr f(hts_open(path.c_str(), "r"));
    HeaderPtr hdr(bcf_hdr_read(f.get()));
    RecordPtr b(bcf_init());
    std::vector<std::string> ids;
    // The two formats need different index calls: a BCF iterator yields binary records, a tabix
    // one yields text lines that still have to be parsed.
    if (hts_get_format(f.get())->format == bcf) {
        IndexPtr idx(bcf_index_load(path.c_str()));
        // The marker text cannot be mistaken for a query that found nothing, which returns an
        // empty list.
        if (!idx) return {"no index"};
        IteratorPtr it(bcf_itr_querys(idx.get(), hdr.get(), region.c_str()));
        // The iterator is null when the region cannot be resolved; the loop is then skipped and
        // the list stays empty.
        while (it && bcf_itr_next(f.get(), it.get(), b.get()) >= 0) {
            bcf_unpack(b.get(), BCF_UN_STR);
            ids.emplace_back(b->d.id);
        }
    } else {
        TabixPtr tbx(tbx_index_load(path.c_str()));
        if (!tbx) return {"no index"};
        IteratorPtr it(tbx_itr_querys(tbx.get(), region.c_str()));
        // One buffer serves every line: htslib grows it as needed, and the guard sees to it when
        // the branch ends.
        kstring_t line = KS_INITIALIZE;
        TextGuard line_guard(&line);
        while (it && tbx_itr_next(f.get(), tbx.get(), it.get(), &line) > 0) {
            if (vcf_parse(&line, hdr.get(), b.get()) == 0) {
                bcf_unpack(b.get(), BCF_UN_STR);
                ids.emplace_back(b->d.id);
            }
        }
    }
    return ids;
}

// The keys of the stream's records: record i in group (i / run) % groups + 1, partition key
// i % keys + 1.
struct StreamKeys {
    // With the defaults every record falls in group 1 with key 1. `groups`, `keys` and `run` are
    // divisors and must not be zero.
    size_t groups = 1, keys = 1, run = 1;
};

// The stream hapflow should see for these records: the locus position hapwin derives, person ids
// counted from 1, and only calls made of the reference and the first alternate allele.
std::string expected_stream(const std::vector<Record>& records, const StreamKeys& k = {}) {
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        // With run 7 and groups 4, record 30 is in run 30 / 7 = 4, and 4 % 4 + 1 gives group 1
        // again.
        const std::string group = std::to_string(i / k.run % k.groups + 1);
        const std::string key = std::to_string(i % k.keys + 1);
        // A SNP keeps its 1-based position and anything else moves one base further: for r.pos 99
        // a SNP gives 100 and an indel 101.
        const int64_t position = r.pos + 2 - (r.snp ? 1 : 0);
        // Values come in pairs, two per person, so s = 4 is person 3. Testing s + 1 rather than
        // size - 1 keeps an empty `gt` from wrapping round.
        for (size_t s = 0; s + 1 < r.gt.size(); s += 2) {
            if (bcf_gt_is_missing(r.gt[s]) || bcf_gt_is_missing(r.gt[s + 1])) continue;
            const int a = bcf_gt_allele(r.gt[s]);
            const int b = bcf_gt_allele(r.gt[s + 1]);
            if (a > 1 || b > 1) continue;
            // The sum a + b is the number of alternate copies, so 0|1 and 1|0 both become Aa and
            // phase plays no part in the stream.
            out += group + " " + std::to_string(position) + " 0 " + key + " " + std::to_string(s / 2 + 1) +
                   (a + b == 0 ? " AA\n" : a + b == 1 ? " Aa\n" : " aa\n");
        }
    }
    return out;
}

// Empty when equal; otherwise the first line that differs, so a failure stays readable.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "";
    // The search starts before byte i, so that a newline at i itself is not taken for the start of
    // its line; the test for 0 stops the index wrapping. The texts agree up to i, so a line start
    // found in `a` holds for `b` too.
    const size_t start = a.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    // Without a closing newline, npos - from is still huge and substr cuts it to the rest of the
    // text.
    const auto line_at = [from](const std::string& s) { return s.substr(from, s.find('\n', from) - from); };
    return "at byte " + std::to_string(i) + ": '" + line_at(a) + "' against '" + line_at(b) + "'";
}

struct Generated {
    std::string prefix;
    ProgramResult result;
};

// Every run makes 400 loci for 60 people over 40000 bases of chr7; the counts and positions
// expected in the tests below follow from these numbers and must change with them.
Generated generate_with(const std::string& seed, const std::string& threads, const std::vector<std::string>& more) {
    const std::string prefix = make_temp_dir() + "/w";
    ProgramRun run;
    run.argv = {GEN_GENOTYPES_BIN, "-n", "60", "-m", "400", "-l", "40000", "-S", seed, "-c", "chr7",
                "-t", threads, "-o", prefix};
    run.argv.insert(run.argv.end(), more.begin(), more.end());
    return {prefix, run_program(run)};
}

Generated generate(const std::string& seed, const std::string& threads = "2") { return generate_with(seed, threads, {}); }

// The indexes are in the list too, so their bytes must be as reproducible as the data's.
const std::vector<std::string> outputs = {".vcf.gz", ".vcf.gz.tbi", ".bcf", ".bcf.csi", ".stream", ".target"};

TEST(GenGenotypes, SameSeedSameBytesWhateverTheThreads) {
    const Generated a = generate("5", "1");
    const Generated b = generate("5", "4");
    const Generated c = generate("6");
    ASSERT_EQ(a.result.status, 0) << a.result.err;
    ASSERT_EQ(b.result.status, 0) << b.result.err;
    ASSERT_EQ(c.result.status, 0) << c.result.err;
    for (const auto& ext : outputs) {
        const std::string bytes = read_file(a.prefix + ext);
        // Two empty files would compare equal, so emptiness is checked on its own.
        EXPECT_FALSE(bytes.empty()) << ext;
        EXPECT_EQ(bytes, read_file(b.prefix + ext)) << ext;
    }
    EXPECT_NE(read_file(a.prefix + ".stream"), read_file(c.prefix + ".stream"));
}

TEST(GenGenotypes, VcfBcfAndStreamHoldTheSameCalls) {
    const Generated g = generate("9");
    ASSERT_EQ(g.result.status, 0) << g.result.err;
    const std::vector<Record> vcf = read_all(g.prefix + ".vcf.gz");
    const std::vector<Record> bcf = read_all(g.prefix + ".bcf");
    // The count comes first because two unreadable files would both read as empty lists and pass
    // as equal.
    ASSERT_EQ(vcf.size(), 400u);
    EXPECT_TRUE(vcf == bcf);
    EXPECT_EQ(first_difference(read_file(g.prefix + ".stream"), expected_stream(vcf)), "");

    // hapflow joins consecutive records of one position into one locus, so derived positions must
    // never repeat; they must also rise, as the stream's window assumes.
    int64_t last = 0;
    for (const auto& r : vcf) {
        // Different VCF positions can still collide here: an indel at r.pos 99 and a SNP at r.pos
        // 100 both give 101.
        const int64_t position = r.pos + 2 - (r.snp ? 1 : 0);
        EXPECT_GT(position, last) << r.id;
        last = position;
    }
}

// The stream's shapes of groups and keys: consecutive groups by default, dealt in runs with -R.
// The calls stay those of the VCF.
TEST(GenGenotypes, StreamGroupsAndKeysAsAsked) {
    struct Case {
        std::vector<std::string> options;
        StreamKeys keys;
    };
    // The keys restate what the options should produce. In the last case group 1 returns at record
    // 28, after four runs of seven, while the key changes with every record.
    const Case cases[] = {
        {{"-G", "3"}, {3, 1, 134}},                    // 400 loci: runs of 134, 134 and 132
        {{"-G", "20", "-K", "5", "-R", "1"}, {20, 5, 1}},  // a group change at every locus
        {{"-G", "4", "-K", "3", "-R", "7"}, {4, 3, 7}},
    };
    for (const Case& c : cases) {
        // The trace shows the value of -G and, where given, of -K; the first case has no fourth
        // element to read.
        SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options[3] : ""));
        const Generated g = generate_with("9", "2", c.options);
        ASSERT_EQ(g.result.status, 0) << g.result.err;
        const std::vector<Record> vcf = read_all(g.prefix + ".vcf.gz");
        ASSERT_EQ(vcf.size(), 400u);
        EXPECT_EQ(first_difference(read_file(g.prefix + ".stream"), expected_stream(vcf, c.keys)), "");
    }
}

TEST(GenGenotypes, HoldsTheRecordKindsTheToolsMustHandle) {
    const Generated g = generate("9");
    ASSERT_EQ(g.result.status, 0) << g.result.err;
    int indels = 0, multi = 0, missing = 0, phased = 0, unphased = 0, second_alt = 0;
    std::set<std::string> ids;
    for (const auto& r : read_all(g.prefix + ".vcf.gz")) {
        indels += !r.snp;
        multi += r.alleles.size() > 2;
        ids.insert(r.id);
        // Two values for each of the 60 people.
        ASSERT_EQ(r.gt.size(), 120u);
        // htslib keeps the phase of a pair on its second value, which is why phase is read at s +
        // 1.
        for (size_t s = 0; s < r.gt.size(); s += 2) {
            if (bcf_gt_is_missing(r.gt[s])) {
                ++missing;
                continue;
            }
            (bcf_gt_is_phased(r.gt[s + 1]) ? phased : unphased) += 1;
            // These are the calls that expected_stream drops, so at least one is needed for that
            // rule to be exercised.
            second_alt += bcf_gt_allele(r.gt[s]) > 1 || bcf_gt_allele(r.gt[s + 1]) > 1;
        }
    }
    EXPECT_GT(indels, 10);
    EXPECT_GT(multi, 3);
    EXPECT_GT(second_alt, 0);
    EXPECT_GT(missing, 0);
    EXPECT_GT(phased, 0);
    EXPECT_GT(unphased, 0);
    // A set holds each id once, so 400 entries mean no id repeats; the target test relies on that
    // to look its record up by id.
    EXPECT_EQ(ids.size(), 400u);
}

TEST(GenGenotypes, TargetIsACommonBiallelicSnpNearTheMiddle) {
    const Generated g = generate("9");
    ASSERT_EQ(g.result.status, 0) << g.result.err;
    const std::string target = read_file(g.prefix + ".target");
    const std::string id = target.substr(0, target.find('\t'));
    bool found = false;
    for (const auto& r : read_all(g.prefix + ".bcf")) {
        if (r.id != id) continue;
        found = true;
        EXPECT_TRUE(r.snp);
        EXPECT_EQ(r.alleles.size(), 2u);
        // The second tab-separated field is the 1-based position. For an id of 3 characters it
        // starts at index 4, and with the next tab at 9 its length is 9 - 3 - 1 = 5.
        EXPECT_EQ(target.substr(id.size() + 1, target.find('\t', id.size() + 1) - id.size() - 1),
                  std::to_string(r.pos + 1));
        EXPECT_LT(std::abs(r.pos + 1 - 20000), 4000);
        int alt = 0, called = 0;
        for (int32_t v : r.gt) {
            if (bcf_gt_is_missing(v)) continue;
            ++called;
            // Adding allele numbers counts alternate copies only because the record has a single
            // alternate allele, as checked above.
            alt += bcf_gt_allele(v);
        }
        const double f = static_cast<double>(alt) / called;
        // Either allele may be the rarer one: f = 0.65 passes as 0.35.
        EXPECT_GT(std::min(f, 1 - f), 0.3);
    }
    // Without this, a target id that matches no record would skip every check in the loop and
    // pass.
    EXPECT_TRUE(found) << target;
}

TEST(GenGenotypes, IndexesAnswerRegionQueries) {
    const Generated g = generate("9");
    ASSERT_EQ(g.result.status, 0) << g.result.err;
    std::vector<std::string> expected;
    for (const auto& r : read_all(g.prefix + ".bcf")) {
        // An index query returns every record that overlaps the region, deletions reaching in included.
        const int64_t end = r.pos + static_cast<int64_t>(r.alleles[0].size());
        // Region 10000-12000 is 1-based and inclusive, so 0-based it is 9999 up to but not
        // including 12000. A record at r.pos 9995 with five reference bases ends at 10000 and
        // counts; with four it ends at 9999 and does not.
        if (end > 9999 && r.pos < 12000) expected.push_back(r.id);
    }
    // A query that fails to resolve its region also returns an empty list, which would match an
    // empty expectation.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(query_ids(g.prefix + ".vcf.gz", "chr7:10000-12000"), expected);
    EXPECT_EQ(query_ids(g.prefix + ".bcf", "chr7:10000-12000"), expected);
}

TEST(GenGenotypes, RejectsBadOptions) {
    const std::string dir = make_temp_dir();
    // All but the first case give an output prefix, so a missing prefix cannot be what gets them
    // rejected.
    const std::vector<std::vector<std::string>> cases = {
        {GEN_GENOTYPES_BIN, "-n", "10"},                                      // no output prefix
        {GEN_GENOTYPES_BIN, "-o", dir + "/a", "-m", "100", "-l", "200"},     // span too small
        {GEN_GENOTYPES_BIN, "-o", dir + "/b", "-k", "65"},                   // too many founders
        {GEN_GENOTYPES_BIN, "-o", dir + "/missing-folder/c"},                // cannot write
        {GEN_GENOTYPES_BIN, "-o", dir + "/d", "-G", "0"},                    // no group
        {GEN_GENOTYPES_BIN, "-o", dir + "/e", "-R", "-1"},                   // negative group run
    };
    for (const auto& argv : cases) {
        ProgramRun run;
        run.argv = argv;
        const ProgramResult r = run_program(run);
        EXPECT_EQ(r.status, 1) << argv.back();
        EXPECT_FALSE(r.err.empty()) << argv.back();
    }
}

}  // namespace

}  // namespace hapld
