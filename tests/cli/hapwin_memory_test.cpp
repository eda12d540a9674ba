// hapwin's peak memory on threads with long variant ids: what is read ahead, the blocks being
// paired and the lines waiting to be written are bounded by their bytes, so a run stays within
// 100 MB + 16 MB a thread however long its lines are, and prints what one thread prints.
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace hapld {

namespace {

constexpr int samples = 100;

struct MemoryCase {
    const char* name;
    int variants;     // 10 bases apart, all in LD with each other
    size_t id_bytes;  // the length of every id
    FixtureFormat format;
    std::vector<std::string> options;
    int64_t lines;  // the pairs within the window, every one reported
};

const MemoryCase cases[] = {
    // 79,800 lines of 4 kB: 320 MB, more than a run may hold at any thread count.
    {"ids_2kB_every_pair", 400, 2000, FixtureFormat::bcf, {}, 400 * 399 / 2},
    // 7,140 lines of 40 kB: 290 MB.
    {"ids_20kB_every_pair", 120, 20000, FixtureFormat::vcf_tbi, {}, 120 * 119 / 2},
    // Each locus with the next only, but 4,000 loci of 40 kB (id and label) pass through the
    // queue: 160 MB if its slots kept what their loci held.
    {"ids_20kB_narrow_window", 4000, 20000, FixtureFormat::bcf, {"-w", "10"}, 3999},
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

Dataset long_id_data(const MemoryCase& c) {
    Dataset d;
    d.samples = sample_names(samples);
    for (int k = 0; k < c.variants; ++k) {
        std::string id = numbered("v", k) + "_";
        id.resize(c.id_bytes, static_cast<char>('a' + k % 26));
        d.variants.push_back(linked_snp(samples, 1000 + 10 * k, id, static_cast<uint32_t>(k + 1)));
    }
    return d;
}

// The fixture is written by a child process: the text of thousands of long ids would otherwise
// stay in this one's memory, which every figure measured here includes (see run_program.hpp).
void write_fixture_in_child(const MemoryCase& c, const std::string& base) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int status = 0;
        try {
            write_fixture(vcf_text(long_id_data(c)), base, c.format);
        } catch (...) {
            status = 1;
        }
        _exit(status);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "writing the fixture failed";
}

// Outputs of hundreds of MB are read a piece at a time.
int64_t count_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    int64_t lines = 0;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        for (std::streamsize i = 0; i < in.gcount(); ++i) lines += piece[static_cast<size_t>(i)] == '\n';
    return lines;
}

bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    std::vector<char> piece_a(1 << 20);
    std::vector<char> piece_b(1 << 20);
    for (;;) {
        in_a.read(piece_a.data(), static_cast<std::streamsize>(piece_a.size()));
        in_b.read(piece_b.data(), static_cast<std::streamsize>(piece_b.size()));
        if (in_a.gcount() != in_b.gcount()) return false;
        if (in_a.gcount() == 0) return true;
        if (!std::equal(piece_a.begin(), piece_a.begin() + in_a.gcount(), piece_b.begin())) return false;
    }
}

class HapwinMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(HapwinMemory, PeakStaysWithinTheBoundAtEveryThreadCount) {
#if HAPWIN_SANITIZED
    GTEST_SKIP() << "under the sanitizers the memory is theirs as much as the program's";
#endif
    const MemoryCase& c = GetParam();
    const std::string dir = make_temp_dir();
    ASSERT_NO_FATAL_FAILURE(write_fixture_in_child(c, dir + "/data"));
    const std::string one_thread = dir + "/out1";
    for (const char* program : {HAPWIN_BIN, HAPWIN_PLAIN_BIN}) {
        SCOPED_TRACE(program);
        for (const int threads : {1, 2, 8}) {
            ProgramRun run;
            run.argv = {program, "-f", fixture_path(dir + "/data", c.format), "-r", "chr1", "-s", "1",
                        "--threads", std::to_string(threads)};
            run.argv.insert(run.argv.end(), c.options.begin(), c.options.end());
            const bool reference = program == std::string(HAPWIN_BIN) && threads == 1;
            run.stdout_path = reference ? one_thread : dir + "/out";
            const ProgramResult result = run_program(run);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            const long bound_kb = (100 + 16L * threads) * 1024;
            EXPECT_LE(result.peak_rss_kb, bound_kb) << threads << " threads: " << result.peak_rss_kb / 1024 << " MB";
            if (reference) {
                EXPECT_EQ(count_lines(one_thread), c.lines);
            } else {
                EXPECT_TRUE(same_bytes(one_thread, run.stdout_path)) << threads << " threads print other lines";
                std::filesystem::remove(run.stdout_path);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LongIds, HapwinMemory, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace hapld
