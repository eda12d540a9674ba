// The fast build's reading of calls from a VCF line's text, held to htslib's parse of the
// same line: the codes and the alternate-allele flag of the kept samples, or a refusal for
// calls that are not of the short form (htslib then parses the line).
#include "hapwin/genotypes.hpp"
#include "hapwin_records.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Nine alternate alleles, so that every single-digit allele names one.
constexpr const char* line_head = "chr1\t100\trs1\tA\tC,G,T,AC,AG,AT,CA,CC,CG\t.\t.\t.\tGT";

std::vector<std::string> sample_names(size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back(std::string("s").append(std::to_string(i)));
    return names;
}

std::string gt_line(const std::vector<std::string>& calls) {
    std::string line = line_head;
    for (const std::string& call : calls) line += "\t" + call;
    return line;
}

struct Decoded {
    std::vector<uint8_t> codes;
    bool any_alternate = false;
};

// What htslib's parse of the line gives for the kept samples, in the decoder's terms: a
// sample with two alleles, each the reference or the first alternate, has the count of its
// alternates as its code (two of them: code 3); any other sample has none.
Decoded htslib_codes(bcf_hdr_t* header, const std::string& line) {
    RecordPtr record = make_record(header, line);
    int32_t* values = nullptr;
    int room = 0;
    const int count = bcf_get_genotypes(header, record.get(), &values, &room);
    MallocPtr<int32_t> owned(values);
    const int samples = bcf_hdr_nsamples(header);
    EXPECT_EQ(count, 2 * samples);
    Decoded decoded;
    for (int i = 0; i < samples; ++i) {
        const int32_t first = values[2 * i], second = values[2 * i + 1];
        int alternates = 0;
        bool typed = true;
        for (const int32_t value : {first, second}) {
            if (value == bcf_int32_vector_end || bcf_gt_is_missing(value)) {
                typed = false;
                continue;
            }
            const int allele = bcf_gt_allele(value);
            decoded.any_alternate |= allele > 0;
            if (allele > 1) typed = false;
            alternates += allele;
        }
        decoded.codes.push_back(!typed ? no_genotype : alternates == 2 ? code_alt_alt : static_cast<uint8_t>(alternates));
    }
    return decoded;
}

GtTextSamples text_samples(const bcf_hdr_t* header) {
    GtTextSamples samples;
    samples.file_samples = header->keep_samples ? header->nsamples_ori : bcf_hdr_nsamples(header);
    samples.kept_samples = bcf_hdr_nsamples(header);
    samples.keep = header->keep_samples;
    return samples;
}

// The decoder on the line's sample columns: false when it refuses the line.
bool text_codes(const bcf_hdr_t* header, const std::string& line, Decoded& decoded) {
    const char* end = line.data() + line.size();
    const char* format_end = gt_only_format(line.data(), end);
    EXPECT_NE(format_end, nullptr) << line;
    if (!format_end) return false;
    decoded.codes.assign(static_cast<size_t>(bcf_hdr_nsamples(header)), 0xee);
    return decode_gt_text(text_samples(header), format_end + 1, end, decoded.codes.data(), decoded.any_alternate);
}

// Each kept-sample selection given as htslib's list ("" keeps every sample).
HeaderPtr header_keeping(size_t samples, const std::string& kept) {
    HeaderPtr header = make_header(sample_names(samples));
    if (!kept.empty()) {
        EXPECT_EQ(bcf_hdr_set_samples(header.get(), kept.c_str(), 0), 0);
    }
    return header;
}

struct TextCase {
    const char* name;
    std::vector<std::string> calls;
    std::string kept;  // "" every sample
    bool short_form;   // whether the decoder takes the line
};

std::vector<TextCase> text_cases() {
    return {
        {"every_typed_form", {"0/0", "0|1", "1/0", "1|1", "0/0"}, "", true},
        {"missing_and_later_alternates", {"./.", ".|1", "0/.", "2/2", "0|9", "1/3"}, "", true},
        {"no_alternate_at_all", {"0/0", "./.", "0|0"}, "", true},
        {"alternate_only_in_a_sample_left_out", {"0/1", "0/0", "0/0"}, "s1,s2", true},
        {"kept_samples_in_header_order", {"1/1", "0/1", "./.", "0/0"}, "s3,s0", true},
        {"haploid_call", {"0/1", "1", "0/0"}, "", false},
        {"triploid_call", {"0/1", "0/1/1", "0/0"}, "", false},
        {"two_digit_allele", {"0/1", "10/1", "0/0"}, "", false},
        {"lone_missing", {"0/1", ".", "0/0"}, "", false},
        {"haploid_call_left_out_still_refused", {"0/1", "1", "0/0"}, "s0,s2", false},
        {"other_separator", {"0/1", "0\\1", "0/0"}, "", false},
    };
}

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class GtText : public testing::TestWithParam<TextCase> {};

TEST_P(GtText, MatchesHtslibOrRefuses) {
    const TextCase& c = GetParam();
    HeaderPtr header = header_keeping(c.calls.size(), c.kept);
    const std::string line = gt_line(c.calls);
    Decoded from_text;
    ASSERT_EQ(text_codes(header.get(), line, from_text), c.short_form);
    if (!c.short_form) return;
    const Decoded parsed = htslib_codes(header.get(), line);
    EXPECT_EQ(from_text.codes, parsed.codes);
    EXPECT_EQ(from_text.any_alternate, parsed.any_alternate);
}

INSTANTIATE_TEST_SUITE_P(Calls, GtText, testing::ValuesIn(text_cases()),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Random lines of short-form calls (every digit and '.', both separators) with random
// selections of kept samples, including none left out and one kept.
TEST(GtTextRandom, ShortFormLinesMatchHtslib) {
    std::mt19937 rng(24);
    const std::string alleles = "0123456789.";
    for (int round = 0; round < 400; ++round) {
        const size_t samples = 1 + rng() % 40;
        std::vector<std::string> calls;
        for (size_t i = 0; i < samples; ++i) {
            const bool common = rng() % 4 != 0;  // mostly 0, 1 and missing, as real files have
            const auto allele = [&] { return common ? "01."[rng() % 3] : alleles[rng() % alleles.size()]; };
            calls.push_back({allele(), rng() % 2 ? '/' : '|', allele()});
        }
        std::string kept;
        if (round % 3 != 0) {
            for (size_t i = 0; i < samples; ++i) {
                if (rng() % 2 == 0) continue;
                kept.append(kept.empty() ? "s" : ",s").append(std::to_string(i));
            }
            if (kept.empty()) kept.append("s").append(std::to_string(samples - 1));
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", kept " + kept);
        HeaderPtr header = header_keeping(samples, kept);
        const std::string line = gt_line(calls);
        Decoded from_text;
        ASSERT_TRUE(text_codes(header.get(), line, from_text)) << line;
        const Decoded parsed = htslib_codes(header.get(), line);
        ASSERT_EQ(from_text.codes, parsed.codes) << line;
        ASSERT_EQ(from_text.any_alternate, parsed.any_alternate) << line;
    }
}

TEST(GtOnlyFormat, FindsFormatEndOnlyForGtAlone) {
    const std::string samples = "\t0/1\t1/1";
    const std::string gt = std::string(line_head) + samples;
    const char* at = gt_only_format(gt.data(), gt.data() + gt.size());
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(std::string(at), samples);
    for (const std::string format : {"GT:DP", "DP", "XGT", "GTX"}) {
        const std::string line = "chr1\t100\trs1\tA\tC\t.\t.\t.\t" + format + samples;
        EXPECT_EQ(gt_only_format(line.data(), line.data() + line.size()), nullptr) << format;
    }
    const std::string short_line = "chr1\t100\trs1\tA\tC\t.\t.\tGT";  // no INFO column
    EXPECT_EQ(gt_only_format(short_line.data(), short_line.data() + short_line.size()), nullptr);
}

}  // namespace

}  // namespace hapld
