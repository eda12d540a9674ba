// HAPLD_KERNELS as the programs take it: every kernel set the machine can run prints the
// checked-in output of the shipped examples, byte for byte, in hapwin, hapflow, hapld and their
// plain twins; a set it cannot run, and a name that is no set, are refused with status 1 and a message
// before any output.
#include "run_program.hpp"

#include "pairstats/kernels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hapld {

namespace {

struct ProgramCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string input_file;  // fed on standard input when not empty
    std::string expected;    // checked-in output
    std::string prefix = {};  // of the refusal; the program's path when empty
};

std::vector<ProgramCase> cases() {
    const std::string examples = EXAMPLES_DIR, golden = GOLDEN_DIR;
    const std::vector<std::string> window = {"-f", examples + "/demo.vcf.gz", "-r", "chr20", "-s", "1", "-w", "20000"};
    const std::vector<std::string> target = {"-f", examples + "/demo.vcf.gz", "-r", "chr20", "-v", "snp1100", "-s", "1"};
    const std::vector<std::string> pairs = {"pairs", examples + "/demo.vcf.gz", "-r", "chr20", "-w", "20000"};
    return {
        {"hapwin_window", HAPWIN_BIN, window, "", golden + "/hapwin_window.txt"},
        {"hapwin_plain_window", HAPWIN_PLAIN_BIN, window, "", golden + "/hapwin_window.txt"},
        {"hapwin_target", HAPWIN_BIN, target, "", golden + "/hapwin_target.txt"},
        {"hapflow_stream", HAPFLOW_BIN, {}, examples + "/stream.txt", golden + "/hapflow_stream.txt"},
        {"hapflow_plain_stream", HAPFLOW_PLAIN_BIN, {}, examples + "/stream.txt", golden + "/hapflow_stream.txt"},
        // hapld_pairs_window.txt: hapld_plain's table of hapwin_window.txt's run, whose pairs,
        // R2 and |DPRIME| it repeats (hapld_pairs_test holds the two programs to each other).
        {"hapld_pairs", HAPLD_BIN, pairs, "", golden + "/hapld_pairs_window.txt", "hapld"},
        {"hapld_plain_pairs", HAPLD_PLAIN_BIN, pairs, "", golden + "/hapld_pairs_window.txt", "hapld"},
    };
}

std::string refusal_prefix(const ProgramCase& c) { return c.prefix.empty() ? c.program : c.prefix; }

ProgramResult run_with_kernels(const ProgramCase& c, const std::string& kernels) {
    ProgramRun run;
    run.argv = {"/usr/bin/env", "HAPLD_KERNELS=" + kernels, c.program};
    run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
    if (!c.input_file.empty()) run.input = read_file(c.input_file);
    return run_program(run);
}

class KernelSets : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(KernelSets, EverySetPrintsTheExpectedBytesOrIsRefused) {
    const ProgramCase& c = GetParam();
    const std::string expected = read_file(c.expected);
    ASSERT_FALSE(expected.empty());
    int ran = 0;
    for (KernelSet set : all_kernel_sets) {
        const std::string name = kernel_set_name(set);
        const ProgramResult r = run_with_kernels(c, name);
        if (kernel_set_available(set)) {
            ++ran;
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            EXPECT_EQ(r.out, expected) << name;
            EXPECT_EQ(r.err, "") << name;
        } else {
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.out, "") << name;
            EXPECT_EQ(r.err, refusal_prefix(c) + ": HAPLD_KERNELS=" + name + ": this CPU or build cannot run those kernels\n");
        }
    }
    EXPECT_GE(ran, 1);  // the portable set at least
}

TEST_P(KernelSets, NamesThatAreNoSetAreRefused) {
    const ProgramCase& c = GetParam();
    for (const char* name : {"AVX2", "sse4", "avx512 ", "none"}) {
        const ProgramResult r = run_with_kernels(c, name);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, refusal_prefix(c) + ": HAPLD_KERNELS takes portable, avx2 or avx512, not '" + name + "'\n");
    }
    // Empty, as unset: the best set.
    const ProgramResult r = run_with_kernels(c, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Programs, KernelSets, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace hapld
