// The fast build pairs packed loci by bit planes, the plain build by the merge: on random
// streams shaped like real ones, and on the shapes that trip up the packing (persons in new
// orders, missing or joining mid-group, more persons than a group has slots for, repeated
// persons, code 2, interrupted loci, ids met again in another group), both must print the
// same bytes, the same messages and end with the same status.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct StreamShape {
    const char* name;
    uint32_t seed;
    int groups;
    int loci_per_group;
    int persons;           // per group, drawn from one pool so that groups share ids
    int joiners;           // of those, persons whose first locus lies inside the group
    int stay;              // loci a person stays typed for; 0: to the end of the group
    int mean_gap;          // positions between neighbouring loci
    int shuffled_percent;  // loci whose records come in a fresh order
    int missing_permille;  // per person and locus
    int sparse_percent;    // loci typed for about a third of their persons
    int repeat_percent;    // loci where one person is listed twice
    int code2_percent;     // loci where one person's genotype is "a@"
    int split_percent;     // loci whose records are interrupted by another locus
    int partitions;        // partition keys 1 to `partitions`
    long min_lines;        // the stream must report at least this many pairs
};

std::ostream& operator<<(std::ostream& os, const StreamShape& s) { return os << s.name; }

uint32_t draw(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }
bool chance(std::mt19937& rng, int percent) { return static_cast<int>(draw(rng, 100)) < percent; }

struct Person {
    int32_t id;
    int join;   // first locus
    int leave;  // first locus past the stay
    std::array<bool, 2> alt;
};

std::string letters(const Person& p, std::mt19937& rng) {
    if (p.alt[0] && p.alt[1]) return "aa";
    if (!p.alt[0] && !p.alt[1]) return "AA";
    return chance(rng, 25) ? "aA" : "Aa";
}

void append_record(std::string& out, int group, int32_t position, int32_t partition, int32_t id,
                   const std::string& genotype) {
    out += std::to_string(group) + '\t' + std::to_string(position) + '\t' + std::to_string(position % 89) + '\t' +
           std::to_string(partition) + '\t' + std::to_string(id) + '\t' + genotype + '\n';
}

// Alleles are carried from locus to locus and redrawn with a chance that grows with the
// distance, so nearby loci are in strong LD and it fades across the window.
std::string shaped_stream(const StreamShape& shape) {
    std::mt19937 rng(shape.seed);
    std::vector<int32_t> pool(static_cast<size_t>(shape.persons) * 2);
    for (auto& id : pool) id = static_cast<int32_t>(rng());  // spread over the whole int32 range
    std::string out;
    for (int g = 0; g < shape.groups; ++g) {
        const int group = 1 + g % 3 * 2 + g;  // keys that are neither sorted nor contiguous
        std::shuffle(pool.begin(), pool.end(), rng);
        const int loci = shape.loci_per_group;
        std::vector<Person> persons;
        for (int k = 0; k < shape.persons; ++k) {
            Person p{pool[static_cast<size_t>(k)], 0, loci, {chance(rng, 40), chance(rng, 40)}};
            if (k >= shape.persons - shape.joiners) p.join = 1 + static_cast<int>(draw(rng, loci - 1));
            if (shape.stay > 0) {
                if (p.join == 0) p.join = -static_cast<int>(draw(rng, shape.stay));
                p.leave = p.join + shape.stay;
            }
            persons.push_back(p);
        }
        std::vector<size_t> order(persons.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);

        int32_t position = 1000 + static_cast<int32_t>(draw(rng, 5000));
        for (int l = 0; l < loci; ++l) {
            const int32_t gap = 1 + static_cast<int32_t>(draw(rng, 2 * shape.mean_gap));
            position += gap;
            const uint32_t redraw = std::min<uint32_t>(1000, static_cast<uint32_t>(gap) / 25);
            const uint32_t alt_permille = 100 + draw(rng, 500);
            for (auto& p : persons)
                for (bool& allele : p.alt)
                    if (draw(rng, 1000) < redraw) allele = draw(rng, 1000) < alt_permille;

            std::vector<size_t> listed = order;
            if (chance(rng, shape.shuffled_percent)) std::shuffle(listed.begin(), listed.end(), rng);
            const bool sparse = chance(rng, shape.sparse_percent);
            const int32_t partition = 1 + static_cast<int32_t>(draw(rng, shape.partitions));
            std::vector<std::pair<int32_t, std::string>> records;
            for (size_t k : listed) {
                const Person& p = persons[k];
                if (l < p.join || l >= p.leave) continue;
                if (static_cast<int>(draw(rng, 1000)) < shape.missing_permille) continue;
                if (sparse && !chance(rng, 33)) continue;
                records.emplace_back(p.id, letters(p, rng));
            }
            if (records.empty()) continue;
            if (chance(rng, shape.repeat_percent)) {
                auto twin = records[draw(rng, static_cast<uint32_t>(records.size()))];
                // Both builds sort the same entries alike, so even unequal twins pair the same.
                if (chance(rng, 50)) twin.second = twin.second == "AA" ? "aa" : "AA";
                records.insert(records.begin() + draw(rng, static_cast<uint32_t>(records.size())), twin);
            }
            if (chance(rng, shape.code2_percent)) records[draw(rng, static_cast<uint32_t>(records.size()))].second = "a@";
            const size_t split = chance(rng, shape.split_percent) ? records.size() / 2 : records.size();
            for (size_t k = 0; k < records.size(); ++k) {
                if (k == split && k > 0)  // one record of another partition key interrupts the locus
                    append_record(out, group, position, 99, records[0].first, "Aa");
                append_record(out, group, position, partition, records[k].first, records[k].second);
            }
        }
    }
    return out;
}

const StreamShape shapes[] = {
    // name                          seed grp loci pers join stay gap shuf miss sparse rep c2 split part min_lines
    {"same_order_every_locus",         1,  1, 300, 120,   0,   0, 1500,  0,   0,  0, 0, 0, 0, 1, 3000},
    {"shuffled_missing_and_joining",   2,  2, 200, 150,  60,   0, 2000, 50,  30,  3, 0, 0, 0, 2, 1500},
    {"repeats_code2_and_splits",       3,  2, 200,  80,  20,   0, 2000, 20,  10,  2, 6, 6, 4, 1, 3000},
    {"near_the_genotype_limit",        4,  1, 150, 490,   0,   0, 3000, 10,   5,  0, 0, 0, 0, 1, 700},
    {"more_persons_than_slots",        5,  2, 300, 1500, 1400, 80, 1500, 30,  10,  0, 0, 0, 0, 1, 6000},
    {"many_groups_sharing_ids",        6,  8,  40,  60,  30,   0, 4000, 40,  20,  5, 3, 3, 3, 3, 300},
    {"many_partition_keys",            7,  2, 600, 100,  20,   0,  300, 20,  10,  5, 2, 2, 2, 40, 3000},
};

long count_lines(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

class HapflowTwins : public testing::TestWithParam<StreamShape> {};

TEST_P(HapflowTwins, FastPrintsWhatPlainPrints) {
    const StreamShape& shape = GetParam();
    const std::string input = shaped_stream(shape);
    ProgramRun fast_run{{HAPFLOW_BIN}, input, {}, {}};
    ProgramRun plain_run{{HAPFLOW_PLAIN_BIN}, input, {}, {}};
    const ProgramResult fast = run_program(fast_run);
    const ProgramResult plain = run_program(plain_run);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_GE(count_lines(plain.out), shape.min_lines) << "the stream reports too few pairs to compare";
    EXPECT_EQ(fast.status, plain.status);
    EXPECT_EQ(fast.err, plain.err);
    EXPECT_TRUE(fast.out == plain.out) << "outputs differ: " << count_lines(fast.out) << " lines from the fast build, "
                                       << count_lines(plain.out) << " from the plain one";
}

INSTANTIATE_TEST_SUITE_P(Shapes, HapflowTwins, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<StreamShape>& info) { return std::string(info.param.name); });

}  // namespace
