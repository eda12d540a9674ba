// hapflow as a pipeline runs it: one table of cases, each run against the fast and the plain
// build with the same expectations. Genotype data is made here; the lines a case prints are
// kept in its file under expected/hapflow (scripts/regenerate_expected.sh), and the case
// names the pairs, by the test's own pairing rule, that those lines may be and how many.
#include "compressed_text.hpp"
#include "expected_output.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>
#include <htslib/hts.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace hapld {

namespace {

struct Genotype {
    int32_t person;
    std::string letters;
};

struct TestLocus {
    int32_t group;
    int32_t position;
    int32_t partition;
    std::vector<Genotype> genotypes;
};

using Loci = std::vector<TestLocus>;
using Pairs = std::vector<std::pair<size_t, size_t>>;

// What each accepted pair of letters stands for, written out rather than derived.
uint8_t letters_code(const std::string& letters) {
    if (letters == "AA") return 0;
    if (letters == "Aa" || letters == "aA" || letters == "A ") return 1;
    if (letters == "aa") return 3;
    if (letters == "a@") return 2;
    throw std::invalid_argument("no code for genotype \"" + letters + "\"");
}

// For input in the expected order: within each run of one group key, every two loci of one
// partition key at most 100000 apart, the earlier one first, in input order.
Pairs window_pairs(const Loci& loci) {
    Pairs pairs;
    for (size_t i = 0; i < loci.size(); ++i) {
        for (size_t j = i + 1; j < loci.size() && loci[j].group == loci[i].group; ++j) {
            if (loci[j].partition == loci[i].partition &&
                std::llabs(static_cast<long long>(loci[j].position) - loci[i].position) <= 100000)
                pairs.emplace_back(i, j);
        }
    }
    return pairs;
}

// What a case prints: a literal text, or lines kept in a file (the case's own unless `file`
// names another) that must be pairs of `keys` (partition, group and the two positions), in
// that order, `count` of them when it is not -1, at least `at_least`.
struct Out {
    std::string text;
    bool in_file = false;
    std::string file;
    std::vector<std::string> keys;
    long count = -1;
    long at_least = 1;
    Out() = default;
    Out(std::string literal) : text(std::move(literal)) {}
    Out(const char* literal) : text(literal) {}
};

// The lines of exactly these pairs; guards the cases against data that would leave them
// testing nothing.
Out printed(const Loci& loci, const Pairs& pairs, long count) {
    Out out;
    out.in_file = true;
    for (auto [i, j] : pairs)
        out.keys.push_back(std::to_string(loci[i].partition) + "\t" + std::to_string(loci[i].group) + "\t" +
                           std::to_string(loci[i].position) + "\t" + std::to_string(loci[j].position));
    out.count = count;
    if (count != static_cast<long>(pairs.size()))
        throw std::logic_error("planned " + std::to_string(count) + " lines of " + std::to_string(pairs.size()) + " pairs");
    return out;
}

// The lines of those of the window's pairs that pass the reporting filter.
Out window_printed(const Loci& loci, long at_least = 1) {
    Out out = printed(loci, window_pairs(loci), static_cast<long>(window_pairs(loci).size()));
    out.count = -1;
    out.at_least = at_least;
    return out;
}

Out in_file(Out out, const std::string& file) {
    out.file = file;
    return out;
}

std::string record_text(int32_t group, int32_t position, int32_t partition, const Genotype& g) {
    return std::to_string(group) + "\t" + std::to_string(position) + "\t" + std::to_string(position % 97) + "\t" +
           std::to_string(partition) + "\t" + std::to_string(g.person) + "\t" + g.letters + "\n";
}

std::string stream_text(const Loci& loci) {
    std::string s;
    for (const auto& locus : loci)
        for (const auto& g : locus.genotypes) s += record_text(locus.group, locus.position, locus.partition, g);
    return s;
}

// The same records laid out the way the format allows: fields over several lines, odd white
// space, the genotype glued to the person id, and nothing between records at times.
std::string messy_stream_text(const Loci& loci, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* gaps[] = {" ", "\t", "\n", "  \t", "\r\n", "\v", "\f\n "};
    auto gap = [&] { return std::string(gaps[rng() % std::size(gaps)]); };
    std::string s;
    for (const auto& locus : loci) {
        for (const auto& g : locus.genotypes) {
            s += std::to_string(locus.group) + gap() + std::to_string(locus.position) + gap() + "+0" + gap() +
                 std::to_string(locus.partition) + gap() + std::to_string(g.person);
            if (rng() % 2) s += gap();
            s += g.letters;
            if (rng() % 4) s += gap();
        }
    }
    return s;
}

uint32_t draw(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

std::string letters_of(bool alt1, bool alt2, std::mt19937& rng) {
    if (alt1 && alt2) return "aa";
    if (!alt1 && !alt2) return "AA";
    return draw(rng, 4) == 0 ? "aA" : "Aa";
}

// Loci along a run of positions whose alleles are copied from the previous locus, each
// allele redrawn with a chance that grows with the distance: LD that decays with distance.
// Persons are 1000 + 7k; each is missing at a locus with chance `missing`/100. Records of a
// locus come in shuffled order.
Loci ld_loci(uint32_t seed, int32_t group, const std::vector<int32_t>& positions,
             const std::vector<int32_t>& partitions, int persons, uint32_t missing = 10) {
    std::mt19937 rng(seed);
    std::vector<std::array<bool, 2>> haplotypes(persons);
    for (auto& h : haplotypes) h = {draw(rng, 2) == 1, draw(rng, 2) == 1};
    Loci loci;
    for (size_t i = 0; i < positions.size(); ++i) {
        const uint32_t redraw =
            i == 0 ? 1000 : std::min<uint32_t>(1000, std::abs(positions[i] - positions[i - 1]) / 150);
        TestLocus locus{group, positions[i], partitions[i % partitions.size()], {}};
        for (int p = 0; p < persons; ++p) {
            for (bool& allele : haplotypes[p])
                if (draw(rng, 1000) < redraw) allele = draw(rng, 10) < 4;
            if (draw(rng, 100) < missing) continue;
            locus.genotypes.push_back({1000 + 7 * p, letters_of(haplotypes[p][0], haplotypes[p][1], rng)});
        }
        for (size_t k = locus.genotypes.size(); k > 1; --k) std::swap(locus.genotypes[k - 1], locus.genotypes[draw(rng, k)]);
        loci.push_back(locus);
    }
    return loci;
}

// A locus whose genotypes copy `like`, at another place.
TestLocus copy_at(const TestLocus& like, int32_t group, int32_t position, int32_t partition) {
    TestLocus locus = like;
    locus.group = group;
    locus.position = position;
    locus.partition = partition;
    return locus;
}

// A copy of `like` at another place with the genotypes of `changes` persons replaced.
TestLocus perturbed(const TestLocus& like, int32_t position, uint32_t seed, int changes) {
    std::mt19937 rng(seed);
    TestLocus locus = copy_at(like, like.group, position, like.partition);
    const char* forms[] = {"AA", "Aa", "aa"};
    for (int k = 0; k < changes; ++k) locus.genotypes[draw(rng, locus.genotypes.size())].letters = forms[draw(rng, 3)];
    return locus;
}

Loci concat(std::initializer_list<Loci> parts) {
    Loci all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<int32_t> spaced(int32_t first, int32_t step, int count) {
    std::vector<int32_t> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i * step);
    return v;
}

enum class OutLink { none, symbolic, hard };

struct CliCase {
    std::string name;
    std::vector<std::string> args;  // "@IN": a file holding `input`; "@OUT": an output path; "@DIR": a folder
    std::string input;              // standard input, or the content of @IN, which must stay as it was
    Out out;                        // expected standard output, or the content of @OUT
    std::string err;                // expected standard error; "@BIN" and "@DIR" stand for their paths
    int status;
    std::string stdout_path = {};   // standard output goes there when set
    bool out_file_absent = false;   // @OUT must not have been created
    OutLink out_link = OutLink::none;  // @OUT is made a link to @IN before the run
};

// Lines of a realistic two-group stream, and the input that makes them.
struct Scenario {
    Loci loci;
    std::string input;
    Out lines;
};

const Scenario& two_groups() {
    static const Scenario s = [] {
        Scenario sc;
        std::vector<int32_t> positions;
        for (int32_t p = 5000, i = 0; i < 30; ++i, p += 9000 + 4111 * (i % 5)) positions.push_back(p);
        sc.loci = concat({ld_loci(11, 1, positions, {1, 2, 1, 3}, 60), ld_loci(12, 2, positions, {2, 2, 1}, 70)});
        sc.input = stream_text(sc.loci);
        sc.lines = in_file(window_printed(sc.loci), "two groups");
        return sc;
    }();
    return s;
}

std::string full_of_lines_input() {
    // Loci in strong LD, many within reach of each other: far more output than one buffer.
    const Loci loci = ld_loci(5, 1, spaced(1000, 500, 120), {1}, 40, 0);
    return stream_text(loci);
}

std::vector<CliCase> build_cases() {
    std::vector<CliCase> cases;
    const Scenario& main = two_groups();
    cases.push_back({"stdin to stdout", {}, main.input, main.lines, "", 0});
    cases.push_back({"file to file", {"@IN", "@OUT"}, main.input, main.lines, "", 0});
    cases.push_back({"records over lines and genotype after the id", {}, messy_stream_text(main.loci, 3), main.lines, "", 0});
    cases.push_back({"empty input", {}, "", "", "", 0});
    cases.push_back({"empty input creates an empty output file", {"@IN", "@OUT"}, "", "", "", 0});
    cases.push_back({"white space only", {}, " \n\t\r\n\n", "", "", 0});

    const Loci base = ld_loci(21, 1, {100}, {1}, 50, 0);
    const TestLocus& one = base[0];
    {
        const Loci loci = {one};
        cases.push_back({"one locus", {}, stream_text(loci), "", "", 0});
    }
    {
        const Loci loci = {copy_at(one, 1, 100, 1), copy_at(one, 1, 200, 2), copy_at(one, 1, 300, 3)};
        cases.push_back({"different partition keys", {}, stream_text(loci), "", "", 0});
    }
    {
        // A perfect copy: r² and |D'| print as 1, T is twice the persons.
        const Loci loci = {copy_at(one, 7, 5, 1), copy_at(one, 7, 100005, 1)};
        cases.push_back({"exactly 100000 apart", {}, stream_text(loci), "1\t7\t5\t100005\t1.000000\t1.000000\t100\n", "", 0});
    }
    {
        const Loci loci = {copy_at(one, 7, 5, 1), copy_at(one, 7, 100006, 1)};
        cases.push_back({"100001 apart", {}, stream_text(loci), "", "", 0});
    }
    {
        const Loci loci = {copy_at(one, 1, 10, 1), copy_at(one, 1, 10, 2), copy_at(one, 1, 20, 1)};
        cases.push_back({"same position other partition key", {}, stream_text(loci),
                         printed(loci, {{0, 2}}, 1), "", 0});
    }
    {
        // The fourth flushes the first two heads and stops at the third.
        const TestLocus first = copy_at(one, 1, 1000, 4);
        const Loci loci = {first, perturbed(first, 60000, 1, 3), perturbed(first, 100000, 2, 6),
                           perturbed(first, 180000, 3, 9)};
        const Out lines = printed(loci, {{0, 1}, {0, 2}, {1, 2}, {2, 3}}, 4);
        cases.push_back({"four loci flush order", {}, stream_text(loci), lines, "", 0});
    }
    {
        const Loci loci = {copy_at(one, 1, -1, -1), copy_at(one, 2, -1, -1), perturbed(copy_at(one, 2, -1, -1), 50, 4, 5)};
        cases.push_back({"first record after a group change starts a locus", {}, stream_text(loci),
                         printed(loci, {{1, 2}}, 1), "", 0});
    }
    {
        const Loci loci = ld_loci(41, 3, {10, 20, 10}, {1}, 60);
        cases.push_back({"interrupted locus run", {}, stream_text(loci),
                         printed(loci, {{0, 1}, {0, 2}, {1, 2}}, 3), "", 0});
    }
    {
        const Loci loci = {copy_at(one, 1, 10, 1), perturbed(one, 20, 5, 4), copy_at(one, 2, 15, 1),
                           copy_at(one, 1, 30, 1)};
        cases.push_back({"group key coming back", {}, stream_text(loci), printed(loci, {{0, 1}}, 1),
                         "", 0});
    }
    {
        // Out of order: only the head is tested, and pairing tests no distance.
        const Loci loci = {copy_at(one, 1, 50000, 1), perturbed(one, 0, 6, 3), perturbed(one, 120000, 7, 3)};
        cases.push_back({"positions out of order", {}, stream_text(loci),
                         printed(loci, {{0, 1}, {0, 2}, {1, 2}}, 3), "", 0});
    }
    {
        // Heterozygotes written three ways; "aA" must count as "Aa" and "A " as well.
        TestLocus lower_first = copy_at(one, 1, 10, 1);
        TestLocus blank_second = copy_at(one, 1, 20, 1);
        for (auto& g : lower_first.genotypes)
            if (letters_code(g.letters) == 1) g.letters = "aA";
        for (auto& g : blank_second.genotypes)
            if (letters_code(g.letters) == 1) g.letters = "A ";
        const Loci loci = {lower_first, blank_second, copy_at(one, 1, 30, 1)};
        const Out lines = printed(loci, {{0, 1}, {0, 2}, {1, 2}}, 3);
        cases.push_back({"lower-case a then upper-case A, and A then blank", {}, stream_text(loci), lines, "", 0});
    }
    {
        // Code 2 drops a sample from the tallies but not from the allele counts; against a
        // locus in perfect LD that lifts r² above 1, so the partner is a perturbed copy.
        TestLocus odd = copy_at(one, 1, 10, 1);
        size_t hets = 0;
        for (auto& g : odd.genotypes)
            if (letters_code(g.letters) == 1 && hets++ % 3 == 0) g.letters = "a@";
        const Loci loci = {odd, perturbed(one, 30, 8, 8)};
        cases.push_back({"a then commercial at is coded 2", {}, stream_text(loci),
                         printed(loci, {{0, 1}}, 1), "", 0});
    }
    {
        // 20 persons give 40 haplotypes, the minimum, also next to a locus of many more.
        const TestLocus twenty = ld_loci(81, 1, {10}, {1}, 20, 0)[0];
        TestLocus many = copy_at(twenty, 1, 30, 1);
        for (const auto& g : base[0].genotypes) many.genotypes.push_back({g.person + 100000, g.letters});
        const Loci loci = {twenty, copy_at(twenty, 1, 20, 1), many};
        cases.push_back({"20 persons reach the minimum", {}, stream_text(loci),
                         printed(loci, {{0, 1}, {0, 2}, {1, 2}}, 3), "", 0});
        TestLocus nineteen = twenty;
        nineteen.genotypes.pop_back();
        const Loci fewer = {nineteen, copy_at(nineteen, 1, 20, 1), copy_at(many, 1, 30, 1)};
        cases.push_back({"19 persons stay below it", {}, stream_text(fewer),
                         "", "", 0});
    }
    {
        // Both entries of a repeated person are held; with equal genotypes the pairing does
        // not depend on which comes first after the sort.
        TestLocus twice = copy_at(one, 1, 10, 1);
        const Genotype again = twice.genotypes[20];
        twice.genotypes.insert(twice.genotypes.begin() + 5, again);
        const Loci loci = {twice, perturbed(one, 30, 9, 6), perturbed(twice, 50, 10, 6)};
        cases.push_back({"person listed twice at a locus", {}, stream_text(loci),
                         printed(loci, {{0, 1}, {0, 2}, {1, 2}}, 3), "", 0});
    }
    {
        const std::string input = stream_text({copy_at(one, 1, 10, 1)}) + "1\t20\t0\t1\t1007\tA\n1\t20\t0\t1\t1014\tAA\n";
        cases.push_back({"A then line end fails", {}, input, "", "Genotype must be AA, Aa or aa, not 20\t1007\n", 1});
    }
    {
        // The bad record opens group 2: group 1 is never flushed.
        const Loci loci = {copy_at(one, 1, 10, 1), copy_at(one, 1, 20, 1)};
        const std::string input = stream_text(loci) + "2\t12345\t0\t1\t77\tAB\n";
        cases.push_back({"bad genotype at a group change ends before the flush", {}, input, "",
                         "Genotype must be AA, Aa or aa, not 12345\t77\n", 1});
    }
    {
        const Loci loci = ld_loci(51, 1, {10, 500}, {1}, 499, 0);
        cases.push_back({"499 genotypes at a locus", {}, stream_text(loci), printed(loci, {{0, 1}}, 1),
                         "", 0});
        const Loci too_many = ld_loci(51, 1, {10, 500}, {1}, 500, 0);
        // The first locus's records are lines 1 to 500.
        cases.push_back({"500th genotype", {}, stream_text(too_many), "",
                         "Number of genotypes supported by the program (500) exceeded\n"
                         "hapflow: line 500: record 500 of the locus at position 10, partition key 1: a locus takes "
                         "499 records at most\n",
                         2});
    }
    cases.push_back({"header line", {}, "group\tposition\taux\tpartition\tperson\tgenotype\n" + main.input, "",
                     "hapflow: line 1: the group key (field 1) is not an integer; the input has no header line\n", 1});
    cases.push_back({"header line after blank lines", {}, "\n\n  #group position\n" + main.input, "",
                     "hapflow: line 3: the group key (field 1) is not an integer; the input has no header line\n", 1});
    {
        // Group 1 is written at the group change; the held group 2 is lost with the bad end.
        const Loci group1(main.loci.begin(), main.loci.begin() + 30);
        const Out lines = in_file(window_printed(group1), "group 1 of two groups");
        const std::string held = stream_text({main.loci[30], main.loci[31]});
        const std::string before = stream_text(group1) + held;
        // The line of the bad record, counted here: every record above is a line of its own.
        const std::string line = "hapflow: line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ": ";
        const std::string cut = line + "record cut short at the end of the input\n";
        cases.push_back({"truncated last record", {}, before + "2\t500\t0\t1", lines, cut, 1});
        cases.push_back({"genotype cut to one character at the end", {"@IN", "@OUT"}, before + "2 500 0 1 9 A", lines, cut, 1});
        cases.push_back({"sign without digits at the end", {}, before + "2 500 0 1 -", lines, cut, 1});
        // A word in a number field, after many good records and with more after it.
        const std::pair<const char*, const char*> words[] = {
            {"2 x 0 1 7 AA\n", "the position (field 2)"},        {"2 500 x 1 7 AA\n", "the auxiliary value (field 3)"},
            {"2 500 0 one 7 AA\n", "the partition key (field 4)"}, {"2 500 0 1 - 7 AA\n", "the person id (field 5)"},
            {"group 500 0 1 7 AA\n", "the group key (field 1)"}};
        for (const auto& [record, field] : words)
            cases.push_back({std::string("not an integer: ") + field, {}, before + record + main.input, lines,
                             line + field + " is not an integer\n", 1});
    }
    {
        // Held loci far beyond the first 256 slots: the array grows, output unchanged.
        const Loci loci = ld_loci(61, 1, spaced(0, 300, 300), {1, 2}, 30, 5);
        cases.push_back({"300 loci held at once", {}, stream_text(loci), window_printed(loci), "", 0});
        // A window of about 40 loci sliding over 1500: slots are reclaimed many times over.
        const Loci sliding = ld_loci(62, 4, spaced(0, 2500, 1500), {1, 1, 2}, 30, 5);
        cases.push_back({"long sliding window", {}, stream_text(sliding), window_printed(sliding), "", 0});
    }

    {
        // Partition keys in no order, a few common and many rare: a rare key's loci are often
        // all flushed before it comes back. Each head must meet exactly its key's later loci.
        std::mt19937 rng(63);
        std::vector<int32_t> keys;
        for (int i = 0; i < 700; ++i) {
            const bool common = draw(rng, 100) < 75;
            keys.push_back(common ? static_cast<int32_t>(draw(rng, 6)) - 1 : 1000 + 37 * static_cast<int32_t>(draw(rng, 40)));
        }
        const Loci loci = ld_loci(64, 5, spaced(0, 700, 700), keys, 30, 5);
        cases.push_back({"many partition keys interleaved", {}, stream_text(loci), window_printed(loci, 1000), "", 0});
    }
    {
        // Loci of 1 to 499 records side by side, held and flushed together.
        Loci loci = ld_loci(65, 1, spaced(0, 4000, 90), {1, 2, 1}, 499, 0);
        const size_t counts[] = {499, 1, 25, 3, 250, 40, 498, 20, 2, 120};
        for (size_t i = 0; i < loci.size(); ++i) loci[i].genotypes.resize(counts[i % std::size(counts)]);
        cases.push_back({"loci of very different record counts", {}, stream_text(loci), window_printed(loci, 100), "", 0});
    }
    // The reporting limit: a perfect copy, a near copy, an unrelated locus and one of 19
    // persons (whose pairs never reach 40 haplotypes), at limits from 0 to 1. The options'
    // spellings below are told apart by the limit 0, which reports every pair of the first four
    // loci.
    const Loci loci_of_limits = {copy_at(one, 1, 10, 1), copy_at(one, 1, 20, 1), perturbed(one, 30, 8, 8),
                                 copy_at(ld_loci(77, 1, {40}, {1}, 50, 0)[0], 1, 40, 1),
                                 copy_at(ld_loci(78, 1, {50}, {1}, 19, 0)[0], 1, 50, 1)};
    const Out every_limit = printed(loci_of_limits, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, 6);
    {
        const Loci& loci = loci_of_limits;
        // 1 reports only the perfect copy; the default more than that one.
        const Out& every = every_limit;
        const std::pair<const char*, Out> limits[] = {{"0", every},
                                                      {"0.001", window_printed(loci)},
                                                      {"0.05", window_printed(loci, 2)},
                                                      {"0.2", window_printed(loci)},
                                                      {"0.8", window_printed(loci)},
                                                      {"1", printed(loci, {{0, 1}}, 1)}};
        for (const auto& [limit, out] : limits)
            cases.push_back({std::string("min r2 ") + limit, {"--min-r2", limit}, stream_text(loci), out, "", 0});
        cases.push_back({"min r2 before the file arguments", {"--min-r2=0", "@IN", "@OUT"}, stream_text(loci),
                         in_file(every, "min r2 0"), "", 0});
    }
    {
        // Limits near 0, on one thread and on eight. The first two loci share no heterozygous
        // person and their haplotype counts are exactly independent (6 of 40 reference at
        // both, 8 and 30 at each), yet D comes out as some -3e-17, an r² of some 3e-32; every
        // genotype of the third is aa, an r² of exactly 0 with either. A limit above 0, however
        // small (below the smallest double too), leaves out only r² of 0; blanks may follow
        // the number as they may come before it.
        const auto homozygous = [](int32_t position, const char* rr, const char* ra, const char* ar, const char* aa) {
            TestLocus locus{1, position, 1, {}};
            const std::pair<int, const char*> groups[] = {{3, rr}, {1, ra}, {12, ar}, {4, aa}};
            for (const auto& [count, letters] : groups)
                for (int k = 0; k < count; ++k) locus.genotypes.push_back({static_cast<int32_t>(locus.genotypes.size()) + 1, letters});
            return locus;
        };
        const Loci loci = {homozygous(100, "AA", "AA", "aa", "aa"), homozygous(200, "AA", "aa", "AA", "aa"),
                           homozygous(300, "aa", "aa", "aa", "aa")};
        const Out all_three = printed(loci, {{0, 1}, {0, 2}, {1, 2}}, 3);
        const Out first_two = printed(loci, {{0, 1}}, 1);
        const std::pair<const char*, Out> limits[] = {{"0", all_three},       {"1e-310", first_two}, {"4.9e-324", first_two},
                                                      {"1e-400", first_two},  {"1e-300", first_two}, {"1e-20", ""},
                                                      {" 1e-300\t", first_two}, {"1e-300 ", first_two}};
        for (const auto& [limit, out] : limits)
            for (const char* threads : {"1", "8"})
                cases.push_back({std::string("min r2 tiny ").append(limit).append(" threads ").append(threads),
                                 {"--threads", threads, "--min-r2", limit}, stream_text(loci),
                                 in_file(out, std::string("min r2 tiny ") + limit), "", 0});
    }
    const std::string bad_limit = "@BIN: --min-r2 takes a number from 0 to 1, not ";
    for (const char* refused : {" ", "0.5 x", "-1e-400", "-1e-310"})
        cases.push_back({std::string("min r2 refused ").append(refused), {"--min-r2", refused}, main.input, "",
                         bad_limit + "'" + refused + "'\n", 1});
    cases.push_back({"min r2 not a number", {"--min-r2", "abc"}, main.input, "", bad_limit + "'abc'\n", 1});
    cases.push_back({"min r2 above 1", {"--min-r2=1.01", "@IN", "@OUT"}, main.input, "", bad_limit + "'1.01'\n", 1, {}, true});
    const std::string usage = "Usage:  @BIN [options] [input_file [output_file]]\n";
    cases.push_back({"min r2 without a value", {"--min-r2"}, main.input, "",
                     "@BIN: option '--min-r2' requires an argument\n" + usage, 1});
    const std::string bad_threads = "@BIN: --threads takes a whole number from 1 to 256, not ";
    for (const char* count : {"0", "257", "-2", "+4", "4x", "1.5", "99999999999"})
        cases.push_back({std::string("threads refused ") + count, {"--threads", count}, main.input, "",
                         bad_threads + "'" + count + "'\n", 1});
    cases.push_back({"threads without a value", {"--threads"}, main.input, "",
                     "@BIN: option '--threads' requires an argument\n" + usage, 1});
    cases.push_back({"threads short without a value", {"-t"}, main.input, "", "@BIN: option requires an argument -- 't'\n" + usage, 1});
    // Shortened long options and -t, spaced or joined.
    cases.push_back({"threads short", {"-t", "8", "--min-r2", "0"}, stream_text(loci_of_limits), in_file(every_limit, "min r2 0"), "", 0});
    cases.push_back({"threads short joined", {"-t3", "@IN", "@OUT"}, main.input, main.lines, "", 0});
    cases.push_back({"long options shortened", {"--thr", "4", "--min=0", "@IN"}, stream_text(loci_of_limits),
                     in_file(every_limit, "min r2 0"), "", 0});
    cases.push_back({"long options shortened to a letter", {"--t=2", "--m", "0"}, stream_text(loci_of_limits),
                     in_file(every_limit, "min r2 0"), "", 0});
    cases.push_back({"threads refused before the file arguments", {"--threads=0", "@IN", "@OUT"}, main.input, "",
                     bad_threads + "'0'\n", 1, {}, true});
    std::string help = read_file(EXPECTED_DIR "/hapflow_help.txt");
    for (size_t at; (at = help.find("{prog}")) != std::string::npos;) help.replace(at, 6, "@BIN");
    const std::string version = std::string("hapflow ") + HAPLD_VERSION + "\nUsing htslib " + hts_version() + "\n";
    cases.push_back({"help", {"--help"}, "", help, "", 0});
    cases.push_back({"help short", {"-h", "a", "b", "c"}, "", help, "", 0});
    cases.push_back({"version", {"--version"}, "", version, "", 0});
    cases.push_back({"version short", {"--min-r2", "0.5", "-V"}, "", version, "", 0});
    // After the options, or after "--", every argument is a file argument.
    cases.push_back({"double dash ends the options", {"--", "@IN", "@OUT"}, main.input, main.lines, "", 0});
    cases.push_back({"option after the first file argument names the output", {"@IN", "--foo"}, main.input, "", "", 0});
    // An unknown option is a usage error, not a file name; after --help it is not looked at.
    cases.push_back({"unknown long option", {"--foo", "@OUT"}, main.input, "",
                     "@BIN: unrecognized option '--foo'\n" + usage, 1, {}, true});
    cases.push_back({"unknown option after a good one", {"--threads=2", "-x", "@IN", "@OUT"}, main.input, "",
                     "@BIN: invalid option -- 'x'\n" + usage, 1, {}, true});
    cases.push_back({"unknown option after help", {"--help", "--foo"}, "", help, "", 0});

    cases.push_back({"one file argument to standard output", {"@IN"}, main.input, main.lines, "", 0});
    cases.push_back({"options then one file argument", {"--min-r2", "0", "@IN"}, stream_text(loci_of_limits),
                     in_file(every_limit, "min r2 0"), "", 0});
    cases.push_back({"three arguments", {"a", "b", "c"}, "", "", usage, 1});
    cases.push_back({"missing input file", {"@DIR/missing.txt", "@OUT"}, "", "",
                     "Could not open input file: @DIR/missing.txt: No such file or directory\n", 1, {}, true});
    cases.push_back({"missing input file alone", {"@DIR/missing.txt"}, "", "",
                     "Could not open input file: @DIR/missing.txt: No such file or directory\n", 1});
    {
        // The output named as the input, also through links, must not empty the input.
        const std::string same = "Output file is the input file: @DIR/in.txt\n";
        const std::string through_link = "Output file is the input file: @DIR/out.txt\n";
        cases.push_back({"output is the input file", {"@IN", "@IN"}, main.input, "", same, 1});
        cases.push_back({"output is a symbolic link to the input", {"@IN", "@OUT"}, main.input, main.input, through_link,
                         1, {}, false, OutLink::symbolic});
        cases.push_back({"input is a symbolic link to the output", {"@OUT", "@IN"}, main.input, main.input, same, 1, {},
                         false, OutLink::symbolic});
        cases.push_back({"output is a hard link to the input", {"@IN", "@OUT"}, main.input, main.input, through_link, 1,
                         {}, false, OutLink::hard});
        // Writing to a device does not touch what is read from it.
        cases.push_back({"input and output the same device", {"/dev/null", "/dev/null"}, "", "", "", 0});
    }
    cases.push_back({"output in a missing folder", {"@IN", "@DIR/none/out.txt"}, main.input, "",
                     "Could not open output file: No such file or directory\n", 1});
    cases.push_back({"input is a folder", {"@DIR", "@OUT"}, "", "", "Could not read input file: Is a directory\n", 1});
    const std::string full = "Could not write output: No space left on device\n";
    cases.push_back({"named output on a full device", {"@IN", "/dev/full"}, main.input, "", full, 1});
    cases.push_back({"standard output on a full device", {}, main.input, "", full, 1, "/dev/full"});
    cases.push_back({"many lines to a full device", {}, full_of_lines_input(), "", full, 1, "/dev/full"});
    return cases;
}

const std::vector<CliCase>& cli_cases() {
    static const std::vector<CliCase> cases = [] {
        std::vector<CliCase> all = build_cases();
        for (CliCase& c : all)
            if (c.out.in_file && c.out.file.empty()) c.out.file = c.name;
        return all;
    }();
    return cases;
}

// A case of the table, by reference: gtest keeps a copy of each test's parameter, and copies
// of the cases' inputs for every test of both suites made each test process slow to start
// under the sanitizers.
struct CaseRef {
    const CliCase* c;
    const CliCase& operator*() const { return *c; }
    const CliCase* operator->() const { return c; }
};

std::ostream& operator<<(std::ostream& os, const CaseRef& r) { return os << r.c->name; }

std::vector<CaseRef> case_refs() {
    std::vector<CaseRef> refs;
    for (const CliCase& c : cli_cases()) refs.push_back({&c});
    return refs;
}

struct Binary {
    const char* label;
    const char* path;
};

std::ostream& operator<<(std::ostream& os, const Binary& b) { return os << b.label; }

const Binary binaries[] = {{"fast", HAPFLOW_BIN}, {"plain", HAPFLOW_PLAIN_BIN}};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The output a case is held to, `actual` being what the run printed: its literal text, or its
// file, whose lines must be the pairs the case names.
std::string expected_out(const CliCase& c, const Binary& binary, const std::string& actual, bool reference) {
    if (!c.out.in_file) return replace_all(c.out.text, "@BIN", binary.path);
    const std::string want = expected_output(EXPECTED_DIR "/hapflow", c.out.file, actual, reference);
    if (reference) keep_crosscheck_input("hapflow", c.out.file, "txt", c.input);
    const std::vector<std::string> keys = line_columns(want, {0, 1, 2, 3});
    if (c.out.count >= 0) {
        EXPECT_EQ(static_cast<long>(keys.size()), c.out.count) << c.out.file;
    }
    EXPECT_GE(static_cast<long>(keys.size()), c.out.at_least) << c.out.file;
    size_t at = 0;
    for (const std::string& key : keys) {
        while (at < c.out.keys.size() && c.out.keys[at] != key) ++at;
        EXPECT_LT(at, c.out.keys.size()) << c.out.file << ": " << key << " is not one of the case's pairs, in their order";
        ++at;
    }
    return want;
}

class HapflowCli : public testing::TestWithParam<std::tuple<Binary, CaseRef>> {};

TEST_P(HapflowCli, Runs) {
    const auto& [binary, ref] = GetParam();
    const CliCase& c = *ref;
    const std::string dir = make_temp_dir();
    const std::string in_path = dir + "/in.txt";
    const std::string out_path = dir + "/out.txt";
    ProgramRun run;
    run.argv.push_back(binary.path);
    bool named_input = false;
    bool named_output = false;
    for (const auto& arg : c.args) {
        named_input = named_input || arg == "@IN";
        named_output = named_output || arg == "@OUT";
        run.argv.push_back(arg == "@IN" ? in_path : arg == "@OUT" ? out_path : replace_all(arg, "@DIR", dir));
    }
    if (named_input) write_file(in_path, c.input);
    if (c.out_link == OutLink::symbolic) std::filesystem::create_symlink(in_path, out_path);
    if (c.out_link == OutLink::hard) std::filesystem::create_hard_link(in_path, out_path);
    if (!named_input) run.input = c.input;
    run.stdout_path = c.stdout_path;

    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, replace_all(replace_all(c.err, "@BIN", binary.path), "@DIR", dir));
    const bool reference = binary.path == std::string(HAPFLOW_PLAIN_BIN);
    if (named_input) {
        EXPECT_TRUE(read_file(in_path) == c.input) << "the input file was changed";
    }
    if (named_output) {
        EXPECT_EQ(result.out, "");
        if (c.out_file_absent) {
            EXPECT_FALSE(std::filesystem::exists(out_path));
        } else {
            ASSERT_TRUE(std::filesystem::exists(out_path));
            const std::string written = read_file(out_path);
            EXPECT_EQ(written, expected_out(c, binary, written, reference));
        }
    } else {
        EXPECT_EQ(result.out, expected_out(c, binary, result.out, reference));
    }
}

std::string test_name(const testing::TestParamInfo<HapflowCli::ParamType>& info) {
    std::string name = std::get<1>(info.param)->name + "_" + std::get<0>(info.param).label;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HapflowCli, testing::Combine(testing::ValuesIn(binaries), testing::ValuesIn(case_refs())),
                         test_name);

enum class Packing { gzip, bgzf };

std::ostream& operator<<(std::ostream& os, Packing p) { return os << (p == Packing::gzip ? "gzip" : "bgzf"); }

class HapflowCompressed : public testing::TestWithParam<std::tuple<Binary, CaseRef, Packing>> {};

// Every case again with its input compressed: the same lines, messages and status, since
// the record rules see the same text.
TEST_P(HapflowCompressed, RunsAsOnPlainText) {
    const auto& [binary, ref, packing] = GetParam();
    const CliCase& c = *ref;
    CliCase packed = c;
    packed.input = packing == Packing::gzip ? gzip_bytes(c.input) : bgzf_bytes(c.input);
    const std::string dir = make_temp_dir();
    // Compression is told from the data, so the names stay those of the plain cases.
    const std::string in_path = dir + "/in.txt";
    const std::string out_path = dir + "/out.txt";
    ProgramRun run;
    run.argv.push_back(binary.path);
    for (const auto& arg : packed.args)
        run.argv.push_back(arg == "@IN" ? in_path : arg == "@OUT" ? out_path : replace_all(arg, "@DIR", dir));
    if (std::find(packed.args.begin(), packed.args.end(), "@IN") != packed.args.end()) write_file(in_path, packed.input);
    else run.input = packed.input;
    if (c.out_link == OutLink::symbolic) std::filesystem::create_symlink(in_path, out_path);
    if (c.out_link == OutLink::hard) std::filesystem::create_hard_link(in_path, out_path);
    run.stdout_path = packed.stdout_path;
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, replace_all(replace_all(c.err, "@BIN", binary.path), "@DIR", dir));
    const bool named_output = std::find(c.args.begin(), c.args.end(), "@OUT") != c.args.end();
    if (!named_output) {
        EXPECT_EQ(result.out, expected_out(c, binary, result.out, false));
    } else if (!c.out_file_absent) {
        // A link to the input shows the input, compressed as it is.
        const std::string written = read_file(out_path);
        EXPECT_EQ(written, c.out_link == OutLink::none ? expected_out(c, binary, written, false) : packed.input);
    }
    if (c.out_link != OutLink::none || c.args == std::vector<std::string>{"@IN", "@IN"}) {
        EXPECT_TRUE(read_file(in_path) == packed.input) << "the input file was changed";
    }
}

std::string compressed_name(const testing::TestParamInfo<HapflowCompressed::ParamType>& info) {
    std::string name = std::get<1>(info.param)->name + "_" + std::get<0>(info.param).label +
                       (std::get<2>(info.param) == Packing::gzip ? "_gzip" : "_bgzf");
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HapflowCompressed,
                         testing::Combine(testing::ValuesIn(binaries), testing::ValuesIn(case_refs()),
                                          testing::Values(Packing::gzip, Packing::bgzf)),
                         compressed_name);

class HapflowDamaged : public testing::TestWithParam<std::tuple<Binary, int>> {};

// Compressed data that is cut short or corrupt fails as a read error does: a message, status
// 1, and only lines that the plain text gives too (those written before the failure); on one
// thread and on eight. Data of fewer bytes than a BGZF header, which htslib would take for
// text, is cut short too: no gzip member is that short.
TEST_P(HapflowDamaged, FailsLikeAReadError) {
    const auto& [binary, threads] = GetParam();
    const std::vector<std::string> argv = {binary.path, "--threads", std::to_string(threads)};
    const std::string text = full_of_lines_input();
    const ProgramResult whole = run_program({argv, text, {}, {}});
    ASSERT_EQ(whole.status, 0);
    const std::string gz = gzip_bytes(text);
    const std::string bgzf = bgzf_bytes(text);
    constexpr size_t eof_block = 28;
    std::string corrupt = bgzf;
    corrupt[bgzf.size() / 2] ^= 0x55;
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"gzip cut in half", gz.substr(0, gz.size() / 2)},
        {"gzip without its trailer", gz.substr(0, gz.size() - 4)},
        {"gzip shorter than its header", gz.substr(0, 15)},
        {"gzip magic bytes alone", gz.substr(0, 2)},
        {"bgzf cut one byte short of its header", bgzf.substr(0, 17)},
        {"bgzf cut in half", bgzf.substr(0, bgzf.size() / 2)},
        {"bgzf without its end-of-file block", bgzf.substr(0, bgzf.size() - eof_block)},
        {"bgzf with a changed byte", corrupt},
    };
    ASSERT_GT(bgzf.size(), 3 * eof_block);
    for (const auto& [what, input] : inputs) {
        const ProgramResult result = run_program({argv, input, {}, {}});
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_EQ(result.err, "Could not read input file: compressed data damaged or cut short\n") << what;
        EXPECT_LT(result.out.size(), whole.out.size()) << what;
        EXPECT_EQ(whole.out.compare(0, result.out.size(), result.out), 0) << what << ": not a prefix of the whole output";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, HapflowDamaged, testing::Combine(testing::ValuesIn(binaries), testing::Values(1, 8)),
                         [](const testing::TestParamInfo<HapflowDamaged::ParamType>& info) {
                             return std::string(std::get<0>(info.param).label) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

class HapflowCliMemory : public testing::TestWithParam<Binary> {};

// Runs the binary on `input` with its address space capped at `kilobytes`.
ProgramResult run_capped(const Binary& binary, int kilobytes, std::string input) {
    ProgramRun run;
    run.argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\"", binary.path};
    run.input = std::move(input);
    return run_program(run);
}

// Loci all at one position, the partition key changing at every record, are all held; with
// the address space capped the queue cannot keep growing. The first locus types enough
// persons that the fast build packs none of the one-person loci after it, so that only the
// queue grows.
TEST_P(HapflowCliMemory, QueueGrowthFailureEndsWithStatus2) {
#if HAPFLOW_SANITIZED
    GTEST_SKIP() << "the sanitizers need more address space than the cap leaves";
#endif
    std::string input;
    for (int p = 0; p < 100; ++p) input += "1 10 0 0 " + std::to_string(p) + " AA\n";
    for (int k = 0; k < 1000000; ++k) input += "1 10 0 " + std::to_string(k % 1000) + " 1 AA\n";
    const ProgramResult result = run_capped(GetParam(), 30000, std::move(input));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Out of memory reallocating locus list: Cannot allocate memory\n");
    EXPECT_EQ(result.out, "");
}

// 64,000 loci of two persons each, all within one window, held at once: each takes room for
// its two records, so the run fits well within a cap that 500 records' room per locus would
// pass several times. Their 160 partition keys come in turn, and pairing visits each key's
// own loci only.
TEST_P(HapflowCliMemory, SmallLociHeldTogetherTakeRoomForTheirRecords) {
#if HAPFLOW_SANITIZED
    GTEST_SKIP() << "the sanitizers need more address space than the cap leaves";
#endif
    std::string input;
    for (int l = 0; l < 64000; ++l) {
        const std::string locus = "1 " + std::to_string(1 + l) + " 0 " + std::to_string(l % 160) + " ";
        input += locus + "1 Aa\n" + locus + "2 aa\n";
    }
    const ProgramResult result = run_capped(GetParam(), 100000, std::move(input));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, HapflowCliMemory, testing::ValuesIn(binaries),
                         [](const testing::TestParamInfo<Binary>& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace hapld
