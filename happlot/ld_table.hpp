// The pairs of one LD table read from hapwin's or hapflow's output, with their variants in
// position order: what the heatmap is drawn from. No drawing here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hapld {

enum class Stat { r2, dprime };
// hapwin's and hapflow's lines are told by their column count; `named` is a table whose
// first line, starting with '#', names its columns (hapld's tables).
enum class TableKind { unknown, hapwin, hapflow, named };

// The part of a sequence drawn: its name and the positions from `begin` to `end`, both in.
struct TableRegion {
    std::string chrom;
    int64_t begin = INT32_MIN;
    int64_t end = INT32_MAX;
};

struct TableRequest {
    Stat stat = Stat::r2;
    // hapflow's keys to draw; an unset one is taken from the first line that matches the other.
    std::optional<int64_t> partition;
    std::optional<int64_t> group;
};

// What hapld asks of a table besides: a first line that starts with '#' taken as the names of
// the columns, only the pairs of two variants in the region (for a table with CHROM, of that
// sequence), and only those at most max_distance apart.
struct TableChoice {
    bool named_columns = false;
    std::optional<TableRegion> region;
    std::optional<int64_t> max_distance;
    bool keep_facts = false;  // every number of each pair, and the alleles: LdTable::facts
};

struct Variant {
    int32_t position;  // as hapwin and hapflow print them
    std::string id;  // empty for hapflow, whose output names loci by position alone
    std::string ref{};  // REF and ALT of a named table with them (keep_facts); empty otherwise
    std::string alt{};
};

// What the table says of a pair beyond the statistic drawn, as the page that shows it keeps it:
// in integers of 1e-6, the tables' six decimals, exactly; a signed one as 2 |v| + (v < 0), so
// that "-0.000000" stays itself. Where the table lacks a column, 0.
struct PairFacts {
    uint32_t r2 = 0;
    uint32_t dprime = 0;  // hapwin's and hapflow's |D'|; a named table's signed DPRIME
    uint32_t r = 0;
    int64_t n_hap = 0;
};

struct LdPair {
    uint32_t first;   // index into LdTable::variants; first < second once the table is finished
    uint32_t second;
    float value;      // the requested statistic, 0 to 1
};

struct LdTable {
    TableKind kind = TableKind::unknown;
    Stat stat = Stat::r2;
    bool keyed = false;     // hapflow's lines, or a table with PARTITION and GROUP
    int64_t partition = 0;  // then the keys drawn
    int64_t group = 0;
    bool has_chrom = false;  // a table with CHROM: the sequence drawn
    std::string chrom;
    uint64_t left_out = 0;   // lines of pairs outside the region or the distance
    std::vector<Variant> variants;  // by position, then ID
    std::vector<LdPair> pairs;      // a pair given on several lines is here once per line
    uint64_t self_pairs = 0;        // lines pairing a variant with itself, left out
    // With keep_facts: one per pair, in the order of `pairs`, and which columns the table has.
    std::vector<PairFacts> facts;
    bool has_r2 = false, has_dprime = false, has_r = false, has_n_hap = false, has_alleles = false;
    bool signed_dprime = false;  // a named table's DPRIME; hapwin and hapflow print |D'|
};

// A line that is not what the program reads; `what()` starts with "line N: ".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The table as it is being read, line by line.
// Where a named table keeps each fact; -1 for a column it lacks.
struct NamedColumns {
    int chrom = -1, pos_a = -1, id_a = -1, pos_b = -1, id_b = -1, r2 = -1, dprime = -1, partition = -1, group = -1;
    int ref_a = -1, alt_a = -1, ref_b = -1, alt_b = -1, r = -1, n_hap = -1;
};

struct TableBuilder {
    TableRequest request;
    TableChoice choice;
    LdTable table;
    uint64_t line_number = 0;
    size_t columns = 0;  // of the first line: 9 for hapwin, 7 for hapflow, the names' count
    NamedColumns named;
    bool keys_fixed = false;
    bool chrom_fixed = false;  // the sequence of the table is known (with a region: seen)
    std::unordered_map<std::string, uint32_t> index_of;  // variant key -> index
    std::string key;                                      // scratch for the lookup
};

TableBuilder make_table_builder(const TableRequest& request, const TableChoice& choice = {});

// Takes one line (without its line end; a CR before it is dropped). Throws InputError for a
// line that has not the columns of the first line, a field that does not parse, a position
// outside the signed 32-bit range, or an ID that Cairo cannot draw (see is_drawable_text).
// With named_columns, a first line "#NAME\tNAME..." must name POS_A, POS_B and the statistic's
// column (R2, or DPRIME, signed, for |D'|), once each; CHROM, ID_A, ID_B, PARTITION and GROUP
// are read when named (PARTITION and GROUP as hapflow's keys), other columns are not looked at.
// Without a region, a table with CHROM must hold one sequence.
void add_line(TableBuilder& builder, std::string_view line);

// Sorts the variants by position and renumbers the pairs. Throws InputError when no line was
// read, none of the requested hapflow keys, or no pair is left.
LdTable finish_table(TableBuilder&& builder);

// Reads every line of `in`. Throws InputError as above, std::runtime_error when reading fails.
LdTable read_table(std::FILE* in, const TableRequest& request);

const char* stat_name(Stat stat);  // "r²" or "|D'|"

}  // namespace hapld
