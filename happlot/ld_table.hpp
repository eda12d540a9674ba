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
enum class TableKind { unknown, hapwin, hapflow };

struct TableRequest {
    Stat stat = Stat::r2;
    // hapflow's keys to draw; an unset one is taken from the first line that matches the other.
    std::optional<int64_t> partition;
    std::optional<int64_t> group;
};

struct Variant {
    int32_t position;  // as hapwin and hapflow print them
    std::string id;  // empty for hapflow, whose output names loci by position alone
};

struct LdPair {
    uint32_t first;   // index into LdTable::variants; first < second once the table is finished
    uint32_t second;
    float value;      // the requested statistic, 0 to 1
};

struct LdTable {
    TableKind kind = TableKind::unknown;
    Stat stat = Stat::r2;
    int64_t partition = 0;  // hapflow: the keys drawn
    int64_t group = 0;
    std::vector<Variant> variants;  // by position, then ID
    std::vector<LdPair> pairs;      // a pair given on several lines is here once per line
    uint64_t self_pairs = 0;        // lines pairing a variant with itself, left out
};

// A line that is not what the program reads; `what()` starts with "line N: ".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The table as it is being read, line by line.
struct TableBuilder {
    TableRequest request;
    LdTable table;
    uint64_t line_number = 0;
    size_t columns = 0;  // of the first line: 9 for hapwin, 7 for hapflow
    bool keys_fixed = false;
    std::unordered_map<std::string, uint32_t> index_of;  // variant key -> index
    std::string key;                                      // scratch for the lookup
};

TableBuilder make_table_builder(const TableRequest& request);

// Takes one line (without its line end; a CR before it is dropped). Throws InputError for a
// line that has not the columns of the first line, a field that does not parse, a position
// outside the signed 32-bit range, or an ID that Cairo cannot draw (see is_drawable_text).
void add_line(TableBuilder& builder, std::string_view line);

// Sorts the variants by position and renumbers the pairs. Throws InputError when no line was
// read, or none of the requested hapflow keys.
LdTable finish_table(TableBuilder&& builder);

// Reads every line of `in`. Throws InputError as above, std::runtime_error when reading fails.
LdTable read_table(std::FILE* in, const TableRequest& request);

const char* stat_name(Stat stat);  // "r²" or "|D'|"

}  // namespace hapld
