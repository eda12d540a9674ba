// The record step's rules on their own: the position a record gets, and the two points at
// which a region's reading may stop (past the target's reach, a shard's anchors complete).
#include "hapwin/record_step.hpp"
#include "hapwin_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hapld {

namespace {

// Checks three rules of the record step by direct calls, with no file read. record_position is
// given parsed records and must either yield a 32-bit position or report that none fits.
// past_target and shard_complete are given a RunState filled in by hand, and their answer depends
// on that state, on the loci in its queue and on the position of the record at hand. The queue
// must be initialised before a locus is added.
struct PositionCase {
    const char* name;
    const char* pos_ref_alt;  // POS, REF and ALT columns
    bool fits;
    int32_t position;  // when it fits
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class RecordPosition : public testing::TestWithParam<PositionCase> {};

TEST_P(RecordPosition, SnpsKeepTheirPositionOthersGetOneMore) {
    const PositionCase& c = GetParam();
    HeaderPtr header = make_header({});
    RecordPtr record = make_record(header.get(), std::string("chr1\t") + c.pos_ref_alt + "\t.\t.\t.");
    int32_t position = -7;
    ASSERT_EQ(record_position(record.get(), position), c.fits);
    if (c.fits) {
        EXPECT_EQ(position, c.position);
    }
}

// Anything htslib does not class as a SNP moves up by one, including AG to CT, where both alleles
// have the same length. The limit applies to the result: 2147483647 is the largest int32_t, so a
// SNP there fits, while an insertion there would need 2147483648 and does not.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordPosition,
    testing::Values(PositionCase{"snp", "500\tid\tA\tG", true, 500},
                    PositionCase{"multi_allelic_snp", "500\tid\tA\tG,T", true, 500},
                    PositionCase{"insertion", "500\tid\tA\tAG", true, 501},
                    PositionCase{"deletion", "500\tid\tAG\tA", true, 501},
                    PositionCase{"multi_base_substitution", "500\tid\tAG\tCT", true, 501},
                    PositionCase{"snp_at_the_largest_position", "2147483647\tid\tA\tG", true, 2147483647},
                    PositionCase{"indel_past_the_largest_position", "2147483647\tid\tA\tAG", false, 0},
                    PositionCase{"snp_past_the_largest_position", "2147483648\tid\tA\tG", false, 0}),
    [](const testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

// A run whose target (found) sits at position 1000, POS 1000.
struct TargetRun {
    RunState state;
    explicit TargetRun(RunMode mode, int32_t window) {
        state.mode = mode;
        state.window = window;
        init_locus_list(state.queue);
        // The locus position and the record's POS are separate fields, and next_locus takes only
        // the first, so vcf_pos is set here.
        next_locus(state.queue, 1000, "target", 0).vcf_pos = 1000;
        state.target = 0;
    }
};

TEST(PastTarget, OnlyBeyondTheWindowAfterAFoundTarget) {
    for (RunMode mode : {RunMode::target_variant, RunMode::target_position}) {
        TargetRun run(mode, 100);
        EXPECT_FALSE(past_target(run.state, 1100));  // a distance equal to the window is inside
        EXPECT_TRUE(past_target(run.state, 1101));
        EXPECT_FALSE(past_target(run.state, 900));
        // An index of -1 stands for a target not yet found; reading must then go on however far
        // the record lies.
        run.state.target = -1;
        EXPECT_FALSE(past_target(run.state, 5000)) << "no target yet";
    }
    TargetRun no_limit(RunMode::target_variant, 0);
    EXPECT_FALSE(past_target(no_limit.state, 1 << 30)) << "window 0: no distance limit";
    TargetRun negative(RunMode::target_position, -1);
    // Even a record at the target's own position is past it, since a distance of 0 already exceeds
    // -1.
    EXPECT_TRUE(past_target(negative.state, 1000)) << "a negative window reaches nothing";
    TargetRun window(RunMode::window, 100);
    EXPECT_FALSE(past_target(window.state, 5000)) << "window mode reads every record";
}

// Both ends of the region 100 to 200 belong to it. Stopping takes two things: the record must lie
// beyond 200, and no locus from the region may still be queued.
TEST(ShardComplete, OnceNoAnchorOfTheRegionWaits) {
    RunState state;
    init_locus_list(state.queue);
    state.anchors = true;
    state.anchor_range = {100, 200};
    EXPECT_FALSE(shard_complete(state, 200)) << "a record at the region's end may still be an anchor";
    EXPECT_TRUE(shard_complete(state, 201)) << "no locus waits";
    next_locus(state.queue, 150, "anchor", 0).vcf_pos = 150;
    EXPECT_FALSE(shard_complete(state, 5000)) << "an anchor of the region waits for its partners";
    dequeue(state.queue);
    // The queue is not empty now, but 202 lies outside the region, so this locus is no anchor and
    // does not hold the shard back.
    next_locus(state.queue, 202, "after", 0).vcf_pos = 202;
    EXPECT_TRUE(shard_complete(state, 5000));
    state.anchors = false;
    EXPECT_FALSE(shard_complete(state, 5000)) << "only a shard stops early";
}

}  // namespace

}  // namespace hapld
