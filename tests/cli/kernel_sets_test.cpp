// HAPLD_KERNELS as the programs take it: every kernel set the machine can run prints the
// checked-in output of the shipped examples, byte for byte, in hapwin, hapflow and their plain
// twins; a set it cannot run, and a name that is no set, are refused with status 1 and a message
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
};

std::vector<ProgramCase> cases() {
    const std::string examples = EXAMPLES_DIR, golden = GOLDEN_DIR;
    const std::vector<std::string> window = {"-f", examples + "/demo.vcf.gz", "-r", "chr20", "-s", "1", "-w", "20000"};
    const std::vector<std::string> target = {"-f", examples + "/demo.vcf.gz", "-r", "chr20", "-v", "snp1100", "-s", "1"};
    return {
        {"hapwin_window", HAPWIN_BIN, window, "", golden + "/hapwin_window.txt"},
        {"hapwin_plain_window", HAPWIN_PLAIN_BIN, window, "", golden + "/hapwin_window.txt"},
        {"hapwin_target", HAPWIN_BIN, target, "", golden + "/hapwin_target.txt"},
        {"hapflow_stream", HAPFLOW_BIN, {}, examples + "/stream.txt", golden + "/hapflow_stream.txt"},
        {"hapflow_plain_stream", HAPFLOW_PLAIN_BIN, {}, examples + "/stream.txt", golden + "/hapflow_stream.txt"},
    };
}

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
            EXPECT_EQ(r.err, c.program + ": HAPLD_KERNELS=" + name + ": this CPU or build cannot run those kernels\n");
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
        EXPECT_EQ(r.err, c.program + ": HAPLD_KERNELS takes portable, avx2 or avx512, not '" + name + "'\n");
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
