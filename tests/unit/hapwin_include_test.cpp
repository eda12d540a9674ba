// The include-variant list: how the file is read and how a record's ID is matched.
#include "common/failure.hpp"
#include "hapwin/include_list.hpp"
#include "hapwin_records.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Puts text in a temporary file and reads it back as an include list, then checks records against
// lists built in memory. A filled list goes through index_include_list before
// check_include_variants is asked about a record. The last test takes a plain walk over the
// identifiers as its reference for the indexed lookup.
IncludeList list_from(const std::string& content) {
    const std::string path = make_temp_dir() + "/list.txt";
    write_file(path, content);
    return read_variants_file(path.c_str());
}

TEST(ReadVariantsFile, LinesWholeWithoutLineEndsAndBlankLinesSkipped) {
    const std::string long_id(300, 'x');
    const IncludeList list = list_from("rs1\r\n\n\r\nrs2\r\r\n" + long_id + "\n\trs3 \nrs1\nlast");
    // Every CR before the line feed goes, so rs2 loses both, and a line of CR alone counts as
    // blank. The tab and blank around rs3 and the repeated rs1 stay, and the final line is kept
    // without a line end.
    EXPECT_EQ(list.ids, (std::vector<std::string>{"rs1", "rs2", long_id, "\trs3 ", "rs1", "last"}));
}

TEST(ReadVariantsFile, EmptyFileGivesNoIdentifiers) { EXPECT_TRUE(list_from("").ids.empty()); }

TEST(ReadVariantsFile, UnopenableFileEndsTheRunWithStatus2) {
    const std::string path = make_temp_dir() + "/absent";
    testing::internal::CaptureStderr();
    try {
        read_variants_file(path.c_str());
        // ADD_FAILURE does not leave the function as FAIL would, so the capture started above is
        // still ended below.
        ADD_FAILURE() << "no failure reported";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.status, 2);
        EXPECT_EQ(failure.message, "Could not open input file: No such file or directory\n");
    }
    // The message is main's to write.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct Membership {
    const char* id;
    const char* variant;
    int included;
};

// GoogleTest calls this to show a parameter in its messages. A null variant is tested for first,
// as a std::string cannot be built from a null pointer.
void PrintTo(const Membership& m, std::ostream* os) {
    *os << "id " << m.id << (m.variant ? std::string(" target ") + m.variant : std::string(" no target"));
}

class CheckIncludeVariants : public testing::TestWithParam<Membership> {};

TEST_P(CheckIncludeVariants, MatchesWholeIdentifiersByteForByte) {
    IncludeList list{{"rs1", "rs2 ", "rs3;rs4", "Rs5"}, {}};
    index_include_list(list);
    HeaderPtr header = make_header({"s1"});
    const Membership& m = GetParam();
    RecordPtr record = make_gt_record(header.get(), 10, m.id, "G", {"0/1"});
    EXPECT_EQ(check_include_variants(record.get(), list, m.variant), m.included);
}

// rs2 misses because the listed entry ends in a blank, and rs3 because rs3;rs4 is one identifier
// and is not split. A target admits a record that is not listed, as rs9 shows, but does not shut
// out a listed one: rs1 passes with target rs9.
INSTANTIATE_TEST_SUITE_P(Ids, CheckIncludeVariants,
                         testing::Values(Membership{"rs1", nullptr, 1}, Membership{"rs2", nullptr, 0},
                                         Membership{"rs3;rs4", nullptr, 1}, Membership{"rs3", nullptr, 0},
                                         Membership{"rs5", nullptr, 0}, Membership{"Rs5", nullptr, 1},
                                         Membership{"rs11", nullptr, 0}, Membership{"rs9", "rs9", 1},
                                         Membership{"rs9", "rs1", 0}, Membership{"rs1", "rs9", 1}));

TEST(CheckIncludeVariantsEmptyList, AdmitsOnlyTheTarget) {
    const IncludeList list;
    HeaderPtr header = make_header({"s1"});
    RecordPtr target = make_gt_record(header.get(), 10, "rs9", "G", {"0/1"});
    RecordPtr other = make_gt_record(header.get(), 20, "rs8", "G", {"0/1"});
    EXPECT_EQ(check_include_variants(target.get(), list, "rs9"), 1);
    EXPECT_EQ(check_include_variants(other.get(), list, "rs9"), 0);
    // Without a target an empty list admits nothing; it does not mean that no filter is set.
    EXPECT_EQ(check_include_variants(other.get(), list, nullptr), 0);
}

TEST(CheckIncludeVariantsRandom, AgreesWithAWalkOverTheList) {
    // Identifiers from a small alphabet, so that near misses (a blank, a case, a prefix) abound.
    std::mt19937 rng(17);
    const char alphabet[] = "rsRS1; \t";
    auto random_id = [&] {
        std::string id;
        const int n = 1 + static_cast<int>(rng() % 4);
        // The minus one leaves out the terminating NUL, so the draw is among eight characters.
        for (int i = 0; i < n; ++i) id += alphabet[rng() % (sizeof alphabet - 1)];
        return id;
    };
    HeaderPtr header = make_header({"s1"});
    for (int round = 0; round < 20; ++round) {
        IncludeList list;
        for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) list.ids.push_back(random_id());
        index_include_list(list);
        const std::string target = random_id();
        for (int q = 0; q < 50; ++q) {
            const std::string id = random_id();
            if (id.find('\t') != std::string::npos) continue;  // a tab would split the ID column
            RecordPtr record = make_gt_record(header.get(), 10, id.c_str(), "G", {"0/1"});
            // Odd rounds have a target and even rounds none, so both ways of calling meet random
            // lists, some of which may be empty.
            const char* variant = round % 2 ? target.c_str() : nullptr;
            int walked = variant && id == target;
            for (const std::string& entry : list.ids) walked |= entry == id;
            ASSERT_EQ(check_include_variants(record.get(), list, variant), walked) << "id '" << id << "'";
        }
    }
}

}  // namespace

}  // namespace hapld
