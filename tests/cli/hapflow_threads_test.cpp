// hapflow --threads N prints what the plain build prints, byte for byte, with the same messages
// and status: on streams of several megabytes (so of many parse blocks) whose records are laid
// out irregularly, several of them over two lines, so that blocks are cut inside records; and
// on runs that fail part-way, after lines were written: a bad genotype, a malformed record, a
// record cut at the end, too many genotypes at a locus (with the line each message names),
// damaged or cut gzip and BGZF input, a read error, and a failed write.
#include "compressed_text.hpp"
#include "damaged_files.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace hapld {

namespace {

const int thread_counts[] = {1, 2, 3, 8};

// A stream and where each record begins in it.
struct Stream {
    std::string text;
    std::vector<size_t> starts;
};

uint32_t draw(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

// White space between fields: mostly a tab, sometimes spaces, a carriage return or a newline
// (the record then spans two lines).
std::string separator(std::mt19937& rng, int newline_percent) {
    const uint32_t r = draw(rng, 100);
    if (static_cast<int>(r) < newline_percent) return draw(rng, 2) ? "\n" : " \n\t";
    if (r < 70) return "\t";
    if (r < 90) return " ";
    return "  \t";
}

// Groups of loci over persons whose alleles drift from locus to locus, so that near loci are
// in LD; three partition keys, gaps now and then beyond the window (the queue drains), loci
// typed for a varying part of the persons, in a fixed or a fresh order, some with a code 2.
Stream irregular_stream(uint32_t seed, size_t min_bytes) {
    std::mt19937 rng(seed);
    Stream s;
    const int persons = 240;
    std::vector<int32_t> ids(persons);
    for (int k = 0; k < persons; ++k) ids[static_cast<size_t>(k)] = 1000 + 7 * k;
    int group = 3;
    while (s.text.size() < min_bytes) {
        std::vector<std::array<bool, 2>> alt(persons);
        for (auto& a : alt) a = {draw(rng, 100) < 40, draw(rng, 100) < 40};
        std::shuffle(ids.begin(), ids.end(), rng);
        int32_t position = 1 + static_cast<int32_t>(draw(rng, 1000));
        const int loci = 200 + static_cast<int>(draw(rng, 400));
        const int newline_percent = draw(rng, 3) == 0 ? 30 : 2;
        for (int l = 0; l < loci && s.text.size() < min_bytes; ++l) {
            const int32_t gap = draw(rng, 60) == 0 ? 150000 : 1 + static_cast<int32_t>(draw(rng, 3000));
            position += gap;
            const uint32_t redraw = std::min<uint32_t>(1000, static_cast<uint32_t>(gap) / 150);
            for (auto& a : alt)
                for (bool& allele : a)
                    if (draw(rng, 1000) < redraw) allele = draw(rng, 100) < 35;
            const int32_t partition = 1 + static_cast<int32_t>(draw(rng, 3));
            std::vector<int> order(persons);
            for (int k = 0; k < persons; ++k) order[static_cast<size_t>(k)] = k;
            if (draw(rng, 5) == 0) std::shuffle(order.begin(), order.end(), rng);
            const uint32_t typed = 50 + draw(rng, 51);  // percent of the persons
            const bool code2 = draw(rng, 20) == 0;
            for (int k : order) {
                if (draw(rng, 100) >= typed) continue;
                const auto& a = alt[static_cast<size_t>(k)];
                std::string genotype = a[0] && a[1] ? "aa" : !a[0] && !a[1] ? "AA" : draw(rng, 4) ? "Aa" : "aA";
                if (code2 && draw(rng, 50) == 0) genotype = "a@";
                s.starts.push_back(s.text.size());
                const int32_t fields[] = {group, position, position % 97, partition, ids[static_cast<size_t>(k)]};
                for (int f = 0; f < 5; ++f) {
                    if (f > 0) s.text += separator(rng, newline_percent);
                    s.text += std::to_string(fields[f]);
                }
                s.text += separator(rng, newline_percent);
                s.text += genotype;
                s.text += draw(rng, 10) ? "\n" : "\r\n";
            }
        }
        group += 1 + static_cast<int>(draw(rng, 5));
    }
    return s;
}

const Stream& base_stream() {
    static const Stream stream = irregular_stream(2027, size_t{5} << 20);
    return stream;
}

// The first record at or after `fraction` of the stream.
size_t record_start(const Stream& s, double fraction) {
    const size_t at = static_cast<size_t>(static_cast<double>(s.text.size()) * fraction);
    return *std::lower_bound(s.starts.begin(), s.starts.end(), at);
}

std::string insert_at(const Stream& s, double fraction, const std::string& what) {
    std::string text = s.text;
    text.insert(record_start(s, fraction), what);
    return text;
}

long count_lines(const std::string& text) { return static_cast<long>(std::count(text.begin(), text.end(), '\n')); }

struct RunCase {
    const char* name;
    std::string input;
    bool fails;
};

std::string too_many_genotypes() {
    std::string records;
    for (int k = 0; k < 500; ++k) records += "99 5000 0 1 " + std::to_string(k) + " Aa\n";
    return records;
}

std::vector<RunCase> run_cases() {
    const Stream& s = base_stream();
    const std::string gz = gzip_bytes(s.text);
    const std::string bgzf = bgzf_bytes(s.text);
    std::string gz_damaged = gz;
    for (size_t k = gz.size() * 3 / 5; k < gz.size() * 3 / 5 + 64; ++k) gz_damaged[k] = static_cast<char>(~gz_damaged[k]);
    std::string bgzf_damaged = bgzf;
    for (size_t k = bgzf.size() / 2; k < bgzf.size() / 2 + 64; ++k) bgzf_damaged[k] = static_cast<char>(~bgzf_damaged[k]);
    return {
        {"whole_stream", s.text, false},
        {"bad_genotype", insert_at(s, 0.7, "3 17 0 1 5 AB\n"), true},
        {"malformed_record", insert_at(s, 0.6, "3 17 x 1 5 AA\n"), true},
        {"record_cut_at_the_end", s.text.substr(0, record_start(s, 0.8) + 9), true},
        {"too_many_genotypes", insert_at(s, 0.5, too_many_genotypes()), true},
        {"gzip_whole", gz, false},
        {"gzip_cut", gz.substr(0, gz.size() * 3 / 5), true},
        {"gzip_damaged", gz_damaged, true},
        {"bgzf_cut_inside_a_block", bgzf.substr(0, bgzf.size() * 3 / 5), true},
        {"bgzf_without_its_end_block", bgzf.substr(0, bgzf.size() - 28), true},
        {"bgzf_damaged", bgzf_damaged, true},
    };
}

void expect_same(const ProgramResult& got, const ProgramResult& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.out == want.out) << "outputs differ: " << count_lines(got.out) << " lines, "
                                     << count_lines(want.out) << " from the plain build";
}

TEST(HapflowThreads, EveryThreadCountPrintsWhatPlainPrints) {
    for (const RunCase& c : run_cases()) {
        SCOPED_TRACE(c.name);
        const ProgramResult plain = run_program({{HAPFLOW_PLAIN_BIN}, c.input, {}, {}});
        // Lines before the failure, so that a run printing nothing cannot pass.
        EXPECT_GT(count_lines(plain.out), 1000);
        if (c.fails) {
            EXPECT_NE(plain.status, 0);
        } else {
            EXPECT_EQ(plain.status, 0) << plain.err;
            EXPECT_EQ(plain.err, "");
        }
        for (int threads : thread_counts) {
            SCOPED_TRACE("--threads " + std::to_string(threads));
            expect_same(run_program({{HAPFLOW_BIN, "--threads", std::to_string(threads)}, c.input, {}, {}}), plain);
        }
    }
}

// The line a message names is the one counted in the text, wherever the record falls among the
// blocks: a word in a number field and a locus's 500th record at several places of the stream.
TEST(HapflowThreads, MessagesNameTheLineOfTheRecord) {
    const Stream& s = base_stream();
    const auto line_at = [&](size_t at) { return std::to_string(count_lines(s.text.substr(0, at)) + 1); };
    struct Named {
        std::string input, err;
    };
    std::vector<Named> named;
    for (double fraction : {0.1, 0.35, 0.6, 0.93}) {
        const size_t at = record_start(s, fraction);
        named.push_back({insert_at(s, fraction, "3 17 x 1 5 AA\n"),
                         "hapflow: line " + line_at(at) + ": the auxiliary value (field 3) is not an integer\n"});
        // The inserted records are a line each, from that line on.
        named.push_back({insert_at(s, fraction, too_many_genotypes()),
                         "Number of genotypes supported by the program (500) exceeded\nhapflow: line " +
                             std::to_string(std::stol(line_at(at)) + 499) +
                             ": record 500 of the locus at position 5000, partition key 1: a locus takes 499 records "
                             "at most\n"});
    }
    for (const Named& n : named) {
        SCOPED_TRACE(n.err);
        const ProgramResult plain = run_program({{HAPFLOW_PLAIN_BIN}, n.input, {}, {}});
        EXPECT_EQ(plain.err, n.err);
        for (int threads : thread_counts) {
            SCOPED_TRACE("--threads " + std::to_string(threads));
            expect_same(run_program({{HAPFLOW_BIN, "--threads", std::to_string(threads)}, n.input, {}, {}}), plain);
        }
    }
}

// The same stream read from a file, and at two other reporting limits: the lines that reach
// the writer differ, and the blocks of heads with them.
TEST(HapflowThreads, FileInputAndOtherLimits) {
    const std::string dir = make_temp_dir();
    const std::string input = dir + "/in.txt";
    write_file(input, base_stream().text);
    for (const char* limit : {"0.5", "0"}) {
        SCOPED_TRACE(std::string("--min-r2 ") + limit);
        const std::string out = dir + "/out.txt";
        const ProgramResult plain = run_program({{HAPFLOW_PLAIN_BIN, "--min-r2", limit, input, out}, {}, {}, {}});
        ASSERT_EQ(plain.status, 0) << plain.err;
        const std::string want = read_file(out);
        EXPECT_GT(count_lines(want), 1000);
        for (int threads : thread_counts) {
            SCOPED_TRACE("--threads " + std::to_string(threads));
            const ProgramResult fast =
                run_program({{HAPFLOW_BIN, "--threads", std::to_string(threads), "--min-r2", limit, input, out}, {}, {}, {}});
            EXPECT_EQ(fast.status, 0);
            EXPECT_EQ(fast.err, plain.err);
            EXPECT_TRUE(read_file(out) == want);
        }
    }
}

// A read error part-way (the bytes before it end inside a record, or clean), and an input that
// cannot be read at all.
TEST(HapflowThreads, ReadErrorsAsOneThreadMeetsThem) {
    const Stream& s = base_stream();
    const size_t clean_cut = record_start(s, 0.45);
    for (const size_t at : {clean_cut, clean_cut + 5}) {
        SCOPED_TRACE("read fails at byte " + std::to_string(at));
        const auto run = [&](const std::string& program, int threads) {
            return run_program({{"/usr/bin/env", "LD_PRELOAD=" FAILING_READ_LIB, "HAPLD_FAIL_READ_AT=" + std::to_string(at),
                                 "ASAN_OPTIONS=verify_asan_link_order=0", program, "--threads", std::to_string(threads)},
                                s.text,
                                {},
                                {}});
        };
        const ProgramResult plain = run(HAPFLOW_PLAIN_BIN, 1);
        EXPECT_EQ(plain.status, 1);
        EXPECT_NE(plain.err.find("Could not read input file: Input/output error"), std::string::npos) << plain.err;
        EXPECT_GT(count_lines(plain.out), 1000);
        for (int threads : thread_counts) {
            SCOPED_TRACE("--threads " + std::to_string(threads));
            expect_same(run(HAPFLOW_BIN, threads), plain);
        }
    }
    const std::string dir = make_temp_dir();
    const ProgramResult plain = run_program({{HAPFLOW_PLAIN_BIN, dir, dir + "/out"}, {}, {}, {}});
    EXPECT_EQ(plain.status, 1);
    for (int threads : thread_counts)
        expect_same(run_program({{HAPFLOW_BIN, "--threads", std::to_string(threads), dir, dir + "/out"}, {}, {}, {}}),
                    plain);
}

// Writing fails: at once (/dev/full), or once the file reaches a size limit, part-way.
TEST(HapflowThreads, WriteFailuresAsOneThreadMeetsThem) {
    const std::string dir = make_temp_dir();
    const std::string input = dir + "/in.txt";
    write_file(input, base_stream().text);
    const ProgramResult plain_full = run_program({{HAPFLOW_PLAIN_BIN, input, "/dev/full"}, {}, {}, {}});
    EXPECT_EQ(plain_full.status, 1);
    EXPECT_NE(plain_full.err.find("Could not write output"), std::string::npos);
    const auto limited_to = [&](const std::string& program, int threads, const std::string& in, const std::string& out,
                                size_t kib, const char* min_r2) {
        // The size limit's signal ignored, so that the write fails instead.
        return run_program({{"/bin/bash", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec \"$0\" \"$@\"",
                             program, "--threads", std::to_string(threads), "--min-r2", min_r2, in, out},
                            {},
                            {},
                            {}});
    };
    const auto limited = [&](const std::string& program, int threads, const std::string& out) {
        return limited_to(program, threads, input, out, 150, "0.05");
    };
    const std::string plain_out = dir + "/plain.txt";
    const ProgramResult plain = limited(HAPFLOW_PLAIN_BIN, 1, plain_out);
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("Could not write output: File too large"), std::string::npos) << plain.err;
    const std::string plain_lines = read_file(plain_out);
    EXPECT_GT(count_lines(plain_lines), 1000);
    for (int threads : thread_counts) {
        SCOPED_TRACE("--threads " + std::to_string(threads));
        expect_same(run_program({{HAPFLOW_BIN, "--threads", std::to_string(threads), input, "/dev/full"}, {}, {}, {}}),
                    plain_full);
        const std::string out = dir + "/fast.txt";
        expect_same(limited(HAPFLOW_BIN, threads, out), plain);
        EXPECT_TRUE(read_file(out) == plain_lines);
    }

    // A write that fails shortly before a bad genotype: one thread has written the lines before
    // the genotype as it went, so the write failure is what it reports. The genotype is placed
    // where the lines before it end just past a write, so that the write is one of the last.
    const std::string late_bad = dir + "/late_bad.txt";
    size_t last_full_write = 0, least_after = 65536;
    for (int percent = 80; percent < 100; ++percent) {
        const std::string text = insert_at(base_stream(), percent / 100.0, "3 17 0 1 5 AB\n");
        const ProgramResult unlimited = run_program({{HAPFLOW_PLAIN_BIN, "--min-r2", "0"}, text, plain_out, {}});
        ASSERT_EQ(unlimited.status, 1);
        const size_t written = read_file(plain_out).size();
        if (written >= 65536 && written % 65536 < least_after) {
            least_after = written % 65536;
            last_full_write = written - least_after;
            write_file(late_bad, text);
        }
    }
    ASSERT_GE(last_full_write, size_t{65536});
    const ProgramResult plain_late = limited_to(HAPFLOW_PLAIN_BIN, 1, late_bad, plain_out, last_full_write / 1024 - 1, "0");
    EXPECT_EQ(plain_late.status, 1);
    EXPECT_NE(plain_late.err.find("Could not write output: File too large"), std::string::npos) << plain_late.err;
    const std::string plain_late_lines = read_file(plain_out);
    for (int threads : thread_counts) {
        SCOPED_TRACE("--threads " + std::to_string(threads) + ", bad genotype after the write failure");
        const std::string out = dir + "/fast.txt";
        expect_same(limited_to(HAPFLOW_BIN, threads, late_bad, out, last_full_write / 1024 - 1, "0"), plain_late);
        EXPECT_TRUE(read_file(out) == plain_late_lines);
    }
}

// Standard output a pipe whose reader has gone (as after `| head`), and a bad genotype further
// on. One thread writes its lines as it pairs them: a write that meets the closed pipe ends it
// by SIGPIPE (status 141), or, with the signal ignored, fails it with EPIPE, before it reads the
// bad record; lines it still holds at the bad record are written before its message is, and
// end it the same way. Only a run that has made no line reaches the message. A threaded run,
// however far it has read ahead, must end as that one thread does.
TEST(HapflowThreads, ClosedOutputBeforeABadGenotype) {
    const Stream& s = base_stream();
    const auto with_bad = [&](size_t record) {
        std::string text = s.text;
        text.insert(s.starts[record], "3 17 0 1 5 AB\n");
        return text;
    };
    // Bytes the plain build writes before the bad record, on an open output.
    const auto written_before = [&](size_t record) {
        return run_program({{HAPFLOW_PLAIN_BIN}, with_bad(record), {}, {}}).out.size();
    };
    // The first record before which the plain build writes more than `bytes`.
    const auto first_after = [&](size_t bytes) {
        size_t low = 0, high = 1024;
        for (; written_before(high) <= bytes; high *= 2) {
            low = high;
            if (2 * high >= s.starts.size()) throw std::logic_error("the stream writes too little");
        }
        while (low + 1 < high) {
            const size_t mid = (low + high) / 2;
            (written_before(mid) > bytes ? high : low) = mid;
        }
        return high;
    };
    const size_t first_lines = first_after(0);
    const size_t past_first_write = first_after(65536);
    struct Place {
        const char* name;
        size_t record;
    };
    const Place places[] = {
        {"no line before it", first_lines - 1},
        {"its first lines, less than one write, before it", first_lines},
        {"one write of 64 KiB before it", past_first_write},
        {"far on", static_cast<size_t>(std::lower_bound(s.starts.begin(), s.starts.end(), record_start(s, 0.7)) -
                                       s.starts.begin())},
    };
    const std::string genotype_message = "Genotype must be AA, Aa or aa, not 17\t5\n";
    for (const Place& place : places) {
        const std::string input = with_bad(place.record);
        const size_t before = written_before(place.record);
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(place.name) + (ignored ? ", SIGPIPE ignored" : ", SIGPIPE as it comes") + " (" +
                         std::to_string(before) + " bytes before it)");
            const auto run = [&](const std::string& program, int threads) {
                std::vector<std::string> argv = {program, "--threads", std::to_string(threads)};
                if (ignored) argv.insert(argv.begin(), {"/bin/bash", "-c", "trap '' PIPE; exec \"$0\" \"$@\""});
                ProgramRun r{argv, input, {}, {}};
                r.closed_pipe_output = true;
                r.timeout_seconds = 10;
                return run_program(r);
            };
            const ProgramResult plain = run(HAPFLOW_PLAIN_BIN, 1);
            // What one thread must do here, from the order of its writes.
            if (before == 0) {
                EXPECT_EQ(plain.status, 1);
                EXPECT_EQ(plain.err, genotype_message);
            } else if (!ignored) {
                EXPECT_EQ(plain.status, 141);
                EXPECT_EQ(plain.err, "");
            } else {
                EXPECT_EQ(plain.status, 1);
                EXPECT_EQ(plain.err, before < 65536 ? genotype_message : "Could not write output: Broken pipe\n");
            }
            for (const auto& [build, program] : {std::pair{"fast", HAPFLOW_BIN}, std::pair{"plain", HAPFLOW_PLAIN_BIN}}) {
                for (int threads : thread_counts) {
                    SCOPED_TRACE(std::string(build) + ", --threads " + std::to_string(threads));
                    const ProgramResult got = run(program, threads);
                    EXPECT_FALSE(got.timed_out);
                    EXPECT_EQ(got.status, plain.status);
                    EXPECT_EQ(got.err, plain.err);
                }
            }
        }
    }
}

// Damaged or cut gzip and BGZF streams, decompressed on the reading thread: every thread count,
// far more than the blocks read ahead too, ends as one thread does, and ends at all: each run has
// 10 s. The BGZF damages are those hapwin's files are held to (damaged_files.hpp), on the
// stream's own blocks.
TEST(HapflowThreads, DamagedCompressedStreamsAsOneThread) {
    const std::string text = irregular_stream(4051, size_t{3} << 19).text;
    const std::string bgzf = bgzf_bytes(text);
    const std::string gz = gzip_bytes(text);
    struct Case {
        std::string name;
        std::string input;
        bool damaged;       // one thread reports the data damaged or cut short
        bool lines_before;  // and prints lines before it ends
    };
    // A cut between blocks, or a block left out, leaves a valid stream of other text; htslib
    // reads a block that lost its BC tag as a gzip member, which it is; changed gzip data may
    // first give text, and whatever that text gives.
    std::vector<Case> cases = {
        {"bgzf cut inside a block, nothing after", bgzf.substr(0, bgzf.size() / 2), true, true},
        {"gzip cut in half", gz.substr(0, gz.size() / 2), true, true},
        {"gzip deflate data changed", [&] { std::string b = gz; b[b.size() / 2] ^= 0x5a; return b; }(), false, true},
        {"gzip followed by garbage", gz + "garbage after the end\n", true, true},
    };
    for (const auto& [damage, damaged, lines_before] :
         {std::tuple{Damage::cut_in_third_block, true, false}, {Damage::retagged_block, false, true},
          {Damage::overwritten_header, true, true}, {Damage::deflate_in_three_blocks, true, true},
          {Damage::deflate_in_two_blocks, true, true}, {Damage::header_block, true, false},
          {Damage::cut_in_last_block, true, true}, {Damage::trailing_garbage, true, true},
          {Damage::cut_at_boundary, false, true}, {Damage::dropped_block, false, true}})
        cases.push_back({std::string("bgzf ") + damage_name(damage), damaged_bytes(bgzf, damage), damaged, lines_before});
    const int counts[] = {1, 2, 3, 8, 64};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&](const char* program, int threads) {
            ProgramRun r{{program, "--threads", std::to_string(threads)}, c.input, {}, {}};
            r.timeout_seconds = 10;
            return run_program(r);
        };
        const ProgramResult plain = run(HAPFLOW_PLAIN_BIN, 1);
        ASSERT_FALSE(plain.timed_out);
        if (c.damaged) {
            EXPECT_EQ(plain.status, 1);
            EXPECT_EQ(plain.err, "Could not read input file: compressed data damaged or cut short\n");
        }
        if (c.lines_before) {
            EXPECT_GT(count_lines(plain.out), 300) << "too few lines before the damage to catch lost ones";
        }
        for (const auto& [build, program] : {std::pair{"fast", HAPFLOW_BIN}, std::pair{"plain", HAPFLOW_PLAIN_BIN}}) {
            for (int threads : counts) {
                SCOPED_TRACE(std::string(build) + ", --threads " + std::to_string(threads));
                const ProgramResult got = run(program, threads);
                EXPECT_FALSE(got.timed_out) << "no end within 10 s";
                expect_same(got, plain);
            }
        }
    }
}

}  // namespace

}  // namespace hapld
