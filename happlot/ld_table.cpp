/*
 * Turns tab-separated lines of pairwise statistics into a table of distinct variants and the pairs
 * between them. A TableBuilder carries the state: make_table_builder starts it, add_line takes the
 * lines in order, and finish_table, called once at the end, moves the table out; read_table runs
 * that sequence over a stream. The first line settles the layout, by a # header or by its column
 * count, and later lines must match it. Each line is checked, filtered by keys, sequence and
 * positions, and its variants are numbered in order of first appearance until finish_table sorts
 * them and renumbers the pairs.
 */
#include "happlot/ld_table.hpp"

#include "happlot/drawable_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace hapld {

namespace {

inline constexpr size_t hapwin_columns = 9;
inline constexpr size_t hapflow_columns = 7;
inline constexpr size_t max_columns = 32;  // of a named table; hapwin's and hapflow's have fewer

// The message carries the number of the line being read, so add_line counts a line before it
// checks anything in it. Callers rely on this not returning.
[[noreturn]] void fail(const TableBuilder& builder, const std::string& message) {
    throw InputError("line " + std::to_string(builder.line_number) + ": " + message);
}

std::string quoted(std::string_view field) {
    constexpr size_t shown = 40;
    std::string text(field.substr(0, shown));
    if (field.size() > shown) text += "...";
    return "'" + text + "'";
}

// Splits on tabs; returns the number of fields, which may exceed the array (then only counted).
size_t split_fields(std::string_view line, std::array<std::string_view, max_columns>& fields) {
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        // The fields are views into the caller's line and live no longer than its buffer, which is
        // why variants copy their IDs and alleles. Two tabs in a row give an empty field, which
        // still counts.
        if (count < max_columns) fields[count] = line.substr(start, end - start);
        ++count;
        if (tab == std::string_view::npos) return count;
        start = tab + 1;
    }
}

int64_t integer_field(const TableBuilder& builder, std::string_view field, size_t column, const char* what) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character that does not fit, so the end is compared as well:
    // 12x parses as 12 but leaves the x and is refused. A number beyond 64 bits comes back as an
    // error in ec.
    if (ec != std::errc() || end != field.data() + field.size() || field.empty()) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not an integer: " + quoted(field));
    }
    return value;
}

// hapwin and hapflow print positions as signed 32-bit integers; nothing beyond them is a
// position, and the axis arithmetic relies on that range.
int32_t position_field(const TableBuilder& builder, std::string_view field, size_t column, const char* what) {
    // Parsed with 64 bits first, so that 3000000000 is reported as out of range and not turned
    // into another position by the cast.
    const int64_t value = integer_field(builder, field, column, what);
    if (value < INT32_MIN || value > INT32_MAX) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not between " +
                          std::to_string(INT32_MIN) + " and " + std::to_string(INT32_MAX) + ": " + quoted(field));
    }
    return static_cast<int32_t>(value);
}

float fraction_field(const TableBuilder& builder, std::string_view field, size_t column, const char* what) {
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars reads nan and inf as numbers, so finiteness is tested separately.
    if (ec != std::errc() || end != field.data() + field.size() || field.empty() || !std::isfinite(value)) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not a number: " + quoted(field));
    }
    if (!(value >= 0.0 && value <= 1.0)) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not between 0 and 1: " + quoted(field));
    }
    return static_cast<float>(value);
}

uint32_t variant_index(TableBuilder& builder, int32_t position, std::string_view id) {
    // The key is the position, a tab and the ID. No ID can hold a tab, as lines are split on them,
    // so two different variants cannot share a key. The string belongs to the builder so that its
    // storage is reused from one lookup to the next.
    std::string& key = builder.key;
    key.clear();
    std::array<char, 12> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), position).ptr;
    key.append(digits.data(), end);
    key += '\t';
    key += id;
    // try_emplace leaves an existing entry alone, so a known variant gives back its first number.
    // A new one gets the current count, which is the slot that push_back fills next; the two must
    // stay in step.
    const auto [it, added] = builder.index_of.try_emplace(key, static_cast<uint32_t>(builder.table.variants.size()));
    if (added) {
        if (builder.table.variants.size() == UINT32_MAX) fail(builder, "too many variants");
        builder.table.variants.push_back(Variant{position, std::string(id)});
    }
    return it->second;
}

// hapwin's variant of this line; the ID of one not seen before is checked, as it will be drawn.
uint32_t hapwin_variant(TableBuilder& builder, int32_t position, std::string_view id, size_t column, const char* what) {
    const size_t known = builder.table.variants.size();
    const uint32_t index = variant_index(builder, position, id);
    if (builder.table.variants.size() > known && !is_drawable_text(id)) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not valid UTF-8 text: " + quoted_bytes(id));
    }
    return index;
}

bool wanted_keys(TableBuilder& builder, int64_t partition, int64_t group);

// A statistic kept for the page, in integers of 1e-6 (see PairFacts).
uint32_t micro_field(const TableBuilder& builder, std::string_view field, size_t column, const char* what,
                     bool is_signed) {
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || field.empty() || !std::isfinite(value)) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not a number: " + quoted(field));
    }
    if (!(value >= (is_signed ? -1.0 : 0.0) && value <= 1.0)) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not between " +
                          (is_signed ? "-1" : "0") + " and 1: " + quoted(field));
    }
    // The sign goes into the lowest bit: a signed -0.25 becomes 2 * 250000 + 1 = 500001 and 0.25
    // becomes 500000, while an unsigned 0.25 is plain 250000. Whoever decodes the number must know
    // which form was used; for D' the table's signed_dprime tells it.
    const auto size = static_cast<uint32_t>(std::llround(std::fabs(value) * 1e6));
    return is_signed ? 2 * size + (std::signbit(value) ? 1 : 0) : size;
}

// A signed D' as hapld prints it, whose size is drawn.
float signed_fraction_field(const TableBuilder& builder, std::string_view field, size_t column, const char* what) {
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || field.empty() || !std::isfinite(value)) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not a number: " + quoted(field));
    }
    if (!(value >= -1.0 && value <= 1.0)) {
        fail(builder, "column " + std::to_string(column) + " (" + what + ") is not between -1 and 1: " + quoted(field));
    }
    return static_cast<float>(std::fabs(value));
}

void read_column_names(TableBuilder& builder, std::string_view line, size_t count,
                       const std::array<std::string_view, max_columns>& names) {
    // split_fields stores no more than max_columns views, so a longer header would be indexed past
    // the array below. Data lines must match this count, which keeps their fields inside the array
    // too.
    if (count > max_columns) fail(builder, "a header of more than " + std::to_string(max_columns) + " columns");
    static constexpr std::pair<const char*, int NamedColumns::*> known[] = {
        {"CHROM", &NamedColumns::chrom}, {"POS_A", &NamedColumns::pos_a},   {"ID_A", &NamedColumns::id_a},
        {"POS_B", &NamedColumns::pos_b}, {"ID_B", &NamedColumns::id_b},     {"R2", &NamedColumns::r2},
        {"DPRIME", &NamedColumns::dprime}, {"PARTITION", &NamedColumns::partition}, {"GROUP", &NamedColumns::group}};
    // Read only for the page, which shows them.
    static constexpr std::pair<const char*, int NamedColumns::*> facts[] = {
        {"REF_A", &NamedColumns::ref_a}, {"ALT_A", &NamedColumns::alt_a}, {"REF_B", &NamedColumns::ref_b},
        {"ALT_B", &NamedColumns::alt_b}, {"R", &NamedColumns::r},         {"N_HAP", &NamedColumns::n_hap}};
    NamedColumns& named = builder.named;
    for (size_t k = 0; k < count; ++k) {
        const std::string_view name = k == 0 ? names[0].substr(1) : names[k];
        for (const auto& [text, member] : known) {
            if (name != text) continue;
            if (named.*member >= 0) fail(builder, "the header names " + std::string(text) + " twice");
            named.*member = static_cast<int>(k);
        }
        if (!builder.choice.keep_facts) continue;
        for (const auto& [text, member] : facts) {
            if (name != text) continue;
            if (named.*member >= 0) fail(builder, "the header names " + std::string(text) + " twice");
            named.*member = static_cast<int>(k);
        }
    }
    const bool r2 = builder.request.stat == Stat::r2;
    for (const auto& [text, at] : {std::pair{"POS_A", named.pos_a}, std::pair{"POS_B", named.pos_b},
                                   std::pair{r2 ? "R2" : "DPRIME", r2 ? named.r2 : named.dprime}}) {
        if (at < 0) fail(builder, "the header has no " + std::string(text) + " column: " + quoted(line));
    }
    builder.table.kind = TableKind::named;
    builder.table.keyed = named.partition >= 0 && named.group >= 0;
    builder.table.has_chrom = named.chrom >= 0;
    // A count above 0 also marks the first line as done, so a later line starting with # is read
    // as data.
    builder.columns = count;
    if (builder.choice.keep_facts) {
        LdTable& t = builder.table;
        t.has_r2 = named.r2 >= 0;
        t.has_dprime = named.dprime >= 0;
        t.signed_dprime = true;
        t.has_r = named.r >= 0;
        t.has_n_hap = named.n_hap >= 0;
        t.has_alleles = named.ref_a >= 0 && named.alt_a >= 0 && named.ref_b >= 0 && named.alt_b >= 0;
    }
}

// The region's and the distance's choice of a pair.
bool wanted_positions(const TableChoice& choice, int32_t pos1, int32_t pos2) {
    if (choice.region) {
        const TableRegion& region = *choice.region;
        // Both ends belong to the region, and both variants must lie inside: with 100 to 200, the
        // pair at 200 and 201 is left out.
        if (pos1 < region.begin || pos1 > region.end || pos2 < region.begin || pos2 > region.end) return false;
    }
    // Widened before subtracting, as two 32-bit positions can lie up to 4294967295 apart.
    if (choice.max_distance && std::llabs(static_cast<int64_t>(pos2) - pos1) > *choice.max_distance) return false;
    return true;
}

// The sequence of a named table's line: that of the region, else the first line's alone.
bool wanted_chrom(TableBuilder& builder, std::string_view chrom) {
    if (chrom.empty()) fail(builder, "column " + std::to_string(builder.named.chrom + 1) + " (CHROM) is empty");
    // With a region, lines of other sequences are skipped, and chrom_fixed records that at least
    // one line matched, which finish_table asks for. Without one, the first line to get here sets
    // the sequence and a different one later is an error, since positions of two sequences would
    // be mixed on one axis.
    if (builder.choice.region) {
        if (chrom != builder.choice.region->chrom) return false;
        builder.chrom_fixed = true;  // the region's sequence is in the table
        return true;
    }
    if (!builder.chrom_fixed) {
        if (!is_drawable_text(chrom)) {
            fail(builder, "column " + std::to_string(builder.named.chrom + 1) + " (CHROM) is not valid UTF-8 text: " +
                              quoted_bytes(chrom));
        }
        builder.table.chrom = std::string(chrom);
        builder.chrom_fixed = true;
    } else if (chrom != builder.table.chrom) {
        fail(builder, "a second sequence, " + quoted(chrom) + ", after " + quoted(builder.table.chrom) +
                          ": choose one with --region");
    }
    return true;
}

// A line of a named table: the pair, or false when it is left out.
bool named_pair(TableBuilder& builder, const std::array<std::string_view, max_columns>& f, LdPair& pair,
                PairFacts& facts) {
    const NamedColumns& c = builder.named;
    const auto column = [](int at) { return static_cast<size_t>(at) + 1; };
    // Positions, the drawn statistic and the IDs' presence are checked before the line can be left
    // out, so a fault in them stops the reading even when the pair is not wanted.
    const int32_t pos1 = position_field(builder, f[c.pos_a], column(c.pos_a), "POS_A");
    const int32_t pos2 = position_field(builder, f[c.pos_b], column(c.pos_b), "POS_B");
    const bool r2 = builder.request.stat == Stat::r2;
    const float value = r2 ? fraction_field(builder, f[c.r2], column(c.r2), "R2")
                           : signed_fraction_field(builder, f[c.dprime], column(c.dprime), "DPRIME");
    const std::string_view id1 = c.id_a >= 0 ? f[c.id_a] : std::string_view();
    const std::string_view id2 = c.id_b >= 0 ? f[c.id_b] : std::string_view();
    if (c.id_a >= 0 && id1.empty()) fail(builder, "column " + std::to_string(column(c.id_a)) + " (ID_A) is empty");
    if (c.id_b >= 0 && id2.empty()) fail(builder, "column " + std::to_string(column(c.id_b)) + " (ID_B) is empty");
    if (builder.table.keyed) {
        const int64_t partition = integer_field(builder, f[c.partition], column(c.partition), "PARTITION");
        const int64_t group = integer_field(builder, f[c.group], column(c.group), "GROUP");
        if (!wanted_keys(builder, partition, group)) return false;
    }
    if (c.chrom >= 0 && !wanted_chrom(builder, f[c.chrom])) return false;
    if (!wanted_positions(builder.choice, pos1, pos2)) {
        ++builder.table.left_out;
        return false;
    }
    // A variant's alleles come from the line that first names it. The count is taken again before
    // the second variant, because each hapwin_variant call may add one, and back() is the new
    // variant only if the count has just grown.
    const size_t known = builder.table.variants.size();
    // Without an ID column the ID is empty, which is well-formed text, so the column number passed
    // here then reaches no message.
    pair.first = hapwin_variant(builder, pos1, id1, column(c.id_a), "ID_A");
    if (builder.table.variants.size() > known && builder.table.has_alleles) {
        builder.table.variants.back().ref = std::string(f[c.ref_a]);
        builder.table.variants.back().alt = std::string(f[c.alt_a]);
    }
    const size_t known_b = builder.table.variants.size();
    pair.second = hapwin_variant(builder, pos2, id2, column(c.id_b), "ID_B");
    if (builder.table.variants.size() > known_b && builder.table.has_alleles) {
        builder.table.variants.back().ref = std::string(f[c.ref_b]);
        builder.table.variants.back().alt = std::string(f[c.alt_b]);
    }
    pair.value = value;
    // The statistics are parsed a second time here: pair.value is a float and holds only the drawn
    // one without its sign, while the facts keep both at six decimals and D' with its sign.
    if (builder.choice.keep_facts) {
        if (c.r2 >= 0) facts.r2 = micro_field(builder, f[c.r2], column(c.r2), "R2", false);
        if (c.dprime >= 0) facts.dprime = micro_field(builder, f[c.dprime], column(c.dprime), "DPRIME", true);
        if (c.r >= 0) facts.r = micro_field(builder, f[c.r], column(c.r), "R", true);
        if (c.n_hap >= 0) facts.n_hap = integer_field(builder, f[c.n_hap], column(c.n_hap), "N_HAP");
    }
    return true;
}

// hapflow lines of other keys are checked and then left out.
bool wanted_keys(TableBuilder& builder, int64_t partition, int64_t group) {
    const TableRequest& request = builder.request;
    if (request.partition && *request.partition != partition) return false;
    if (request.group && *request.group != group) return false;
    // The first line that passes the request fixes both keys. With only partition 3 asked for, a
    // first match of partition 3, group 7 keeps that group alone, and a later line of group 8 is
    // left out, so pairs of two groups never share a table.
    if (!builder.keys_fixed) {
        builder.table.partition = partition;
        builder.table.group = group;
        builder.keys_fixed = true;
        return true;
    }
    return builder.table.partition == partition && builder.table.group == group;
}

}  // namespace

const char* stat_name(Stat stat) {
    return stat == Stat::r2 ? "r\u00b2" : "|D'|";
}

TableBuilder make_table_builder(const TableRequest& request, const TableChoice& choice) {
    TableBuilder builder;
    builder.request = request;
    builder.choice = choice;
    builder.table.stat = request.stat;
    return builder;
}

void add_line(TableBuilder& builder, std::string_view line) {
    ++builder.line_number;
    // A line that ended in CR LF still has its CR here; left on, it would become part of the last
    // field and make a number there fail.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) fail(builder, "empty line");
    std::array<std::string_view, max_columns> f;
    const size_t count = split_fields(line, f);
    if (builder.columns == 0 && builder.choice.named_columns && line[0] == '#') {
        read_column_names(builder, line, count, f);
        return;
    }
    if (builder.table.kind == TableKind::named) {
        if (count != builder.columns) {
            fail(builder, "expected " + std::to_string(builder.columns) + " tab-separated columns as named on line 1, found " +
                              std::to_string(count));
        }
        LdPair pair;
        PairFacts facts;
        if (!named_pair(builder, f, pair, facts)) return;
        // A variant paired with itself has no cell in an unbinned triangle, as its row b - a - 1
        // would wrap below 0. The line is counted and not stored as a pair, but its variant stays
        // in the table and so takes a column.
        if (pair.first == pair.second) {
            ++builder.table.self_pairs;
            return;
        }
        builder.table.pairs.push_back(pair);
        // Pushed together with the pair, so facts[k] describes pairs[k]; finish_table changes the
        // numbers inside the pairs but not their order.
        if (builder.choice.keep_facts) builder.table.facts.push_back(facts);
        return;
    }
    if (builder.columns == 0) {
        // Without a header the number of fields is all that tells the two layouts apart, and the
        // first line decides for the whole input.
        if (count != hapwin_columns && count != hapflow_columns) {
            fail(builder, "expected 9 tab-separated columns (hapwin's output) or 7 (hapflow's), found " +
                              std::to_string(count));
        }
        builder.columns = count;
        builder.table.kind = count == hapwin_columns ? TableKind::hapwin : TableKind::hapflow;
        builder.table.keyed = builder.table.kind == TableKind::hapflow;
        if (builder.choice.keep_facts) builder.table.has_r2 = builder.table.has_dprime = builder.table.has_n_hap = true;
    } else if (count != builder.columns) {
        fail(builder, "expected " + std::to_string(builder.columns) + " tab-separated columns as on line 1 (" +
                          (builder.columns == hapwin_columns ? "hapwin" : "hapflow") + "'s output), found " +
                          std::to_string(count));
    }

    const bool r2 = builder.request.stat == Stat::r2;
    LdPair pair;
    PairFacts facts;
    // hapwin's and hapflow's columns of r², |D'| and haplotypes.
    const auto keep = [&](size_t at, int64_t n_hap) {
        if (!builder.choice.keep_facts) return;
        facts.r2 = micro_field(builder, f[at], at + 1, "r\u00b2", false);
        facts.dprime = micro_field(builder, f[at + 1], at + 2, "|D'|", false);
        facts.n_hap = n_hap;
    };
    if (builder.columns == hapwin_columns) {
        integer_field(builder, f[0], 1, "always 1");
        integer_field(builder, f[1], 2, "always 1");
        const int32_t pos1 = position_field(builder, f[2], 3, "position 1");
        const int32_t pos2 = position_field(builder, f[4], 5, "position 2");
        if (f[3].empty()) fail(builder, "column 4 (ID 1) is empty");
        if (f[5].empty()) fail(builder, "column 6 (ID 2) is empty");
        const float r2_value = fraction_field(builder, f[6], 7, "r\u00b2");
        const float dprime_value = fraction_field(builder, f[7], 8, "|D'|");
        keep(6, integer_field(builder, f[8], 9, "haplotypes"));
        if (!wanted_positions(builder.choice, pos1, pos2)) {
            ++builder.table.left_out;
            return;
        }
        pair.first = hapwin_variant(builder, pos1, f[3], 4, "ID 1");
        pair.second = hapwin_variant(builder, pos2, f[5], 6, "ID 2");
        pair.value = r2 ? r2_value : dprime_value;
    } else {
        const int64_t partition = integer_field(builder, f[0], 1, "partition key");
        const int64_t group = integer_field(builder, f[1], 2, "group key");
        const int32_t pos1 = position_field(builder, f[2], 3, "position 1");
        const int32_t pos2 = position_field(builder, f[3], 4, "position 2");
        const float r2_value = fraction_field(builder, f[4], 5, "r\u00b2");
        const float dprime_value = fraction_field(builder, f[5], 6, "|D'|");
        keep(4, integer_field(builder, f[6], 7, "haplotypes"));
        // The keys are tried before the positions, so left_out counts only pairs of the chosen
        // keys.
        if (!wanted_keys(builder, partition, group)) return;
        if (!wanted_positions(builder.choice, pos1, pos2)) {
            ++builder.table.left_out;
            return;
        }
        // These lines carry no IDs, so all variants at one position become one, and a pair whose
        // two positions are equal ends up as a self pair below.
        pair.first = variant_index(builder, pos1, {});
        pair.second = variant_index(builder, pos2, {});
        pair.value = r2 ? r2_value : dprime_value;
    }
    if (pair.first == pair.second) {
        ++builder.table.self_pairs;
        return;
    }
    builder.table.pairs.push_back(pair);
    if (builder.choice.keep_facts) builder.table.facts.push_back(facts);
}

LdTable finish_table(TableBuilder&& builder) {
    LdTable table = std::move(builder.table);
    if (builder.line_number == 0) throw InputError("empty input");
    if (table.keyed && !builder.keys_fixed) {
        std::string wanted;
        if (builder.request.partition) wanted += "partition " + std::to_string(*builder.request.partition);
        if (builder.request.group) {
            if (!wanted.empty()) wanted += ", ";
            wanted += "group " + std::to_string(*builder.request.group);
        }
        throw InputError("no line of " + wanted + " in the input");
    }
    // This layout has no keys and no line was filtered by them, so the request is refused rather
    // than silently ignored.
    if (table.kind == TableKind::hapwin && (builder.request.partition || builder.request.group)) {
        throw InputError("--partition and --group choose among hapflow's keys; this is hapwin's output");
    }
    if (table.kind == TableKind::named && !table.keyed && (builder.request.partition || builder.request.group)) {
        throw InputError("--partition and --group choose among the keys of a table with PARTITION and GROUP; this one has none");
    }
    if (table.kind == TableKind::named && table.has_chrom && builder.choice.region) {
        table.chrom = builder.choice.region->chrom;
        if (!builder.chrom_fixed) throw InputError("no line of sequence " + quoted(table.chrom) + " in the input");
    }
    // A left_out above 0 means that the region or distance removed pairs, which calls for a
    // message of its own. Past these two tests there are at least two variants, which make_grid
    // needs for its columns - 1.
    if (table.pairs.empty() && table.left_out > 0) throw InputError("no pair lies within the region and distance asked for");
    if (table.pairs.empty()) throw InputError("no pair of two different variants in the input");

    std::vector<uint32_t> order(table.variants.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const Variant& x = table.variants[a];
        const Variant& y = table.variants[b];
        // Position and ID together are unique, so the order has no ties and does not depend on the
        // order of the lines.
        return x.position != y.position ? x.position < y.position : x.id < y.id;
    });
    // rank is the inverse of order. Variants read at 300, 100 and 200 give order 1, 2, 0 and rank
    // 2, 0, 1, so the pair (0, 1) becomes (2, 0) and is then stored as (0, 2).
    std::vector<uint32_t> rank(order.size());
    std::vector<Variant> sorted;
    sorted.reserve(order.size());
    for (uint32_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = k;
        sorted.push_back(std::move(table.variants[order[k]]));
    }
    table.variants = std::move(sorted);
    for (LdPair& pair : table.pairs) {
        const uint32_t a = rank[pair.first];
        const uint32_t b = rank[pair.second];
        // Puts the leftmost variant first, whichever the line named first. The two ranks differ,
        // as self pairs were not stored, so first < second holds for the grid.
        pair.first = std::min(a, b);
        pair.second = std::max(a, b);
    }
    return table;
}

LdTable read_table(std::FILE* in, const TableRequest& request) {
    TableBuilder builder = make_table_builder(request);
    char* line = nullptr;
    size_t capacity = 0;
    // Holds a reference to the pointer, not a copy, because getline may move the buffer when it
    // grows. The destructor frees it on normal return and when add_line throws.
    struct LineBuffer {
        char*& p;
        ~LineBuffer() { std::free(p); }
    } owner{line};
    ssize_t length;
    // getline returns -1 at the end and on a read error alike, so ferror tells them apart after
    // the loop.
    while ((length = getline(&line, &capacity, in)) >= 0) {
        std::string_view text(line, static_cast<size_t>(length));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        add_line(builder, text);
    }
    if (std::ferror(in)) throw std::runtime_error(std::string("could not read the input: ") + std::strerror(errno));
    return finish_table(std::move(builder));
}

}  // namespace hapld
