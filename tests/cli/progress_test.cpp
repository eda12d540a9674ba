// The progress line: written only when standard error is a terminal (here a pseudo-terminal
// in raw mode, so the bytes arrive as written), erased at the end and before any message,
// and nothing at all on a file or a pipe. The results are the same bytes either way.
#include "hapwin_dataset.hpp"
#include "hapwin_fixture_writer.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

namespace hapld {

namespace {

struct TerminalRun {
    int status;
    std::string terminal;  // what the program wrote to standard error
    std::string out;
};

// Runs `argv` with standard error on a pseudo-terminal, standard input from `input` and
// standard output into a file.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::string& input) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/in", input);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open((dir + "/in").c_str(), O_RDONLY);
        const int out = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        ::close(master);
        ::close(slave);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(slave);
    TerminalRun run{};
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) run.terminal.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the program has closed its end
    }
    ::close(master);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    run.out = read_file(dir + "/out");
    return run;
}

const std::string erase = "\r\033[K";

// 60 persons at each of 150 loci 700 apart: 9000 records, so the line is shown at least once.
std::string stream_of_records(int loci) {
    std::string text;
    for (int l = 0; l < loci; ++l)
        for (int p = 0; p < 60; ++p)
            text += "1 " + std::to_string(1000 + 700 * l) + " 0 1 " + std::to_string(p) + " " +
                    ((p * 7 + l / 3) % 5 < 2 ? "Aa" : (p + l / 3) % 3 ? "AA" : "aa") + "\n";
    return text;
}

// Every report is erase + text; the run ends with the last one erased, then `after`. Each
// report begins with `place` and ends with the counts and the seconds.
void expect_reports(const std::string& terminal, const std::string& place, const std::string& after) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t at = terminal.find(erase, start);
        parts.push_back(terminal.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + erase.size();
    }
    const std::string shown = testing::PrintToString(terminal);
    ASSERT_GE(parts.size(), 3u) << shown;
    EXPECT_EQ(parts.front(), "") << shown;
    EXPECT_EQ(parts.back(), after) << shown;
    for (size_t k = 1; k + 1 < parts.size(); ++k) {
        const std::string& report = parts[k];
        EXPECT_EQ(report.rfind(place, 0), 0u) << report;
        EXPECT_EQ(report.find_first_of("\r\n"), std::string::npos) << report;
        const size_t records = report.find(" records read, ");
        const size_t pairs = report.find(" pairs written, ");
        ASSERT_NE(records, std::string::npos) << report;
        ASSERT_NE(pairs, std::string::npos) << report;
        EXPECT_LT(records, pairs) << report;
        EXPECT_EQ(report.substr(report.size() - 2), " s") << report;
    }
}

TEST(Progress, HapflowOnATerminal) {
    const std::string input = stream_of_records(150);
    const ProgramResult quiet = run_program({{HAPFLOW_BIN}, input, {}, {}});
    ASSERT_EQ(quiet.status, 0);
    ASSERT_FALSE(quiet.out.empty());
    EXPECT_EQ(quiet.err, "");  // a pipe: nothing

    const TerminalRun shown = run_on_terminal({HAPFLOW_BIN}, input);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, quiet.out);
    expect_reports(shown.terminal, "hapflow: group 1, position ", "");
    EXPECT_NE(shown.terminal.find("4096 records read"), std::string::npos) << testing::PrintToString(shown.terminal);
    EXPECT_EQ(shown.terminal.find("pairing"), std::string::npos) << "the pairing's place is hapwin's alone";

    // A message comes after the line is erased, and stands alone.
    const TerminalRun failed = run_on_terminal({HAPFLOW_BIN}, input + "1 999999 0 1 5 XY\n");
    EXPECT_EQ(failed.status, 1);
    expect_reports(failed.terminal, "hapflow: group 1, position ", "Genotype must be AA, Aa or aa, not 999999\t5\n");
}

TEST(Progress, HapflowResultsOnATerminalGetNoLine) {
    // The output is the terminal too: the line would break into it.
    const std::string dir = make_temp_dir();
    write_file(dir + "/in", stream_of_records(150));
    const TerminalRun run = run_on_terminal({"/bin/sh", "-c", "exec \"$0\" < \"$1\" >&2", HAPFLOW_BIN, dir + "/in"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.terminal.find(erase), std::string::npos);
    EXPECT_FALSE(run.terminal.empty());
}

TEST(Progress, HapwinOnATerminal) {
    Dataset data;
    data.samples = sample_names(40);
    for (int i = 0; i < 5000; ++i) data.variants.push_back(linked_snp(40, 100 + 10 * i, numbered("v", i), 7 + i / 50));
    const std::string base = make_temp_dir() + "/many";
    write_fixture(vcf_text(data), base, FixtureFormat::bcf);
    const std::vector<std::string> argv = {HAPWIN_BIN, "-f", fixture_path(base, FixtureFormat::bcf), "-r", "chr1", "-s", "1", "-w", "50"};
    ProgramRun quiet_run;
    quiet_run.argv = argv;
    const ProgramResult quiet = run_program(quiet_run);
    ASSERT_EQ(quiet.status, 0);
    ASSERT_FALSE(quiet.out.empty());
    EXPECT_EQ(quiet.err, "");

    const TerminalRun shown = run_on_terminal(argv, "");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, quiet.out);
    expect_reports(shown.terminal, "hapwin: chr1, position ", "");
}

// In an all-pairs run every pair is made after the last record is read: the line shows the
// anchor the pairing has reached beside the reader's place. 400 records (too few for the
// records to bring the first report) and 79800 pairs: the first report comes with the
// 65536th pair, whose anchor is the lower position of the 65536th line.
TEST(Progress, HapwinShowsWhereThePairingIs) {
    Dataset data;
    data.samples = sample_names(40);
    for (int i = 0; i < 400; ++i) data.variants.push_back(linked_snp(40, 100 + 10 * i, numbered("v", i), 7 + i / 50));
    const std::string base = make_temp_dir() + "/all_pairs";
    write_fixture(vcf_text(data), base, FixtureFormat::bcf);
    const std::vector<std::string> argv = {HAPWIN_BIN, "-f", fixture_path(base, FixtureFormat::bcf), "-r", "chr1", "--min-r2", "0"};
    ProgramRun quiet_run;
    quiet_run.argv = argv;
    const ProgramResult quiet = run_program(quiet_run);
    ASSERT_EQ(quiet.status, 0);
    ASSERT_EQ(quiet.err, "");
    std::istringstream lines(quiet.out);
    std::string line;
    int count = 0;
    while (count < 65536 && std::getline(lines, line)) ++count;
    ASSERT_EQ(count, 65536) << "every pair of the 400 loci is printed";
    const std::string anchor = line.substr(4, line.find('\t', 4) - 4);  // "1\t1\tPOS\t..."

    const TerminalRun shown = run_on_terminal(argv, "");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, quiet.out);
    const std::string last_position = std::to_string(100 + 10 * 399);
    expect_reports(shown.terminal, "hapwin: chr1, position " + last_position + "; pairing at ", "");
    EXPECT_NE(shown.terminal.find("hapwin: chr1, position " + last_position + "; pairing at " + anchor +
                                  "; 400 records read, 65536 pairs written, "),
              std::string::npos)
        << testing::PrintToString(shown.terminal);
}

TEST(Progress, HapldPairsOnATerminalWhenTheTableGoesToAFile) {
    Dataset data;
    data.samples = sample_names(40);
    for (int i = 0; i < 5000; ++i) data.variants.push_back(linked_snp(40, 100 + 10 * i, numbered("v", i), 7 + i / 50));
    const std::string dir = make_temp_dir();
    write_fixture(vcf_text(data), dir + "/many", FixtureFormat::bcf);
    const std::string file = fixture_path(dir + "/many", FixtureFormat::bcf);
    ProgramRun quiet_run;
    quiet_run.argv = {HAPLD_BIN, "pairs", file, "-w", "50", "-t", "1"};
    const ProgramResult quiet = run_program(quiet_run);
    ASSERT_EQ(quiet.status, 0);
    ASSERT_GT(quiet.out.size(), 1000u);

    const TerminalRun shown = run_on_terminal({HAPLD_BIN, "pairs", file, "-w", "50", "-t", "1", "-o", dir + "/ld.txt"}, "");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(read_file(dir + "/ld.txt"), quiet.out);
    expect_reports(shown.terminal, "hapld pairs: chr1, position ", "");
}

}  // namespace

}  // namespace hapld
