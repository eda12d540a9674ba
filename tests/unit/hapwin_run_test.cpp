// hapwin's run as a library entry (run_regions): the shipped example's checked-in outputs,
// made in-process on one thread and on a pool, and the failures it throws.
#include "hapwin/run_regions.hpp"
#include "common/failure.hpp"
#include "common/work_pool.hpp"
#include "pairstats/pairstats.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace hapld {

namespace {

// A file that cannot be opened is recorded as a failure without stopping the test, because gtest's
// fatal ASSERT macros need a void function. The caller then gets an empty string and must check
// for it.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string demo = std::string(EXAMPLES_DIR) + "/demo.vcf.gz";

// The run's output, kept in memory.
struct RunOutput {
    char* text = nullptr;
    size_t size = 0;
    // The stream keeps the addresses of `text` and `size`, so this object must stay where it was
    // built while the stream is open.
    std::FILE* file = open_memstream(&text, &size);
    ~RunOutput() {
        // Closing comes before freeing, since the stream still uses the buffer until then and the
        // buffer is left to its opener to free.
        if (file) std::fclose(file);
        std::free(text);
    }
    std::string contents() {
        // `text` and `size` are only sure to be current after a flush or a close.
        std::fflush(file);
        return std::string(text, size);
    }
};

struct GoldenCase {
    const char* name;
    const char* golden;  // under tests/golden, as hapwin's command line in tests/golden.cmake makes it
    int32_t window;
    const char* variant;
};

// gtest finds this by argument-dependent lookup and shows the case's name instead of the struct's
// bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class RunRegionsGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(RunRegionsGolden, PrintsTheCheckedInLinesOnEveryPool) {
    const GoldenCase& c = GetParam();
    // The threshold is not part of `run`, so it is set here to keep an earlier test's value from
    // changing the lines.
    set_min_r_squared(default_min_r_squared);
    const std::string expected = file_text(std::string(GOLDEN_DIR) + "/" + c.golden);
    // An empty expected text would match a run that printed nothing.
    ASSERT_FALSE(expected.empty());
    for (int workers : {0, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        // 0 workers gives a null pool, 2 a pool of two. `run` only borrows the pointer, so the
        // pool is declared first and outlives it.
        std::unique_ptr<WorkPool> pool = workers > 0 ? std::make_unique<WorkPool>(workers) : nullptr;
        RegionRun run;
        run.pairs.push_back({demo, "chr20"});
        run.window = c.window;
        run.variant = c.variant;
        run.pool = pool.get();
        RunOutput out;
        run_regions(run, out.file);
        EXPECT_EQ(out.contents(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, RunRegionsGolden,
                         testing::Values(GoldenCase{"window", "hapwin_window.txt", 20000, nullptr},
                                         GoldenCase{"target_variant", "hapwin_target.txt", 100000, "snp1100"}),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    // Owned strings, as the second case builds its message from `demo` at run time.
    std::string file;
    const char* region;
    bool anchors;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RunRegionsFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RunRegionsFailure, ThrowsStatusOneWithTheMessageAndPrintsNothing) {
    const FailureCase& c = GetParam();
    RegionRun run;
    run.pairs.push_back({c.file, c.region});
    run.anchors = c.anchors;
    // Declared outside the try so that what was printed before the throw can still be read after
    // it.
    RunOutput out;
    try {
        run_regions(run, out.file);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message, c.message);
    }
    EXPECT_EQ(out.contents(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Demo, RunRegionsFailure,
    testing::Values(FailureCase{"missing_file", "/nonexistent/x.vcf.gz", "chr20", false,
                                "Unable to open file /nonexistent/x.vcf.gz\n"},
                    FailureCase{"unknown_sequence_of_a_shard", demo, "chr7:1-100", true,
                                "Region chr7:1-100 not found in file " + demo + "\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace hapld
