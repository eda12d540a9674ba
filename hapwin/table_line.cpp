/*
 * Turns pairs of loci into the rows of a table with chosen columns, either as text lines or as
 * column vectors kept in memory. table_layout works the column list out once into parts, so that
 * each pair only walks them. For text, set_table_fields first builds each locus's label and
 * write_table_line cuts its fields out of it. For vectors, note_table_variant first gives each
 * locus its index and add_table_row stores a pair as two such indexes. In both, the variant with
 * the smaller POS is A, whichever locus was the anchor.
 */
#include "hapwin/table_line.hpp"

#include "common/failure.hpp"

#include <charconv>
#include <climits>
#include <utility>
#include <cmath>

namespace hapld {

namespace {

// In the order of TableColumn, whose values index this array; a change to one order must be made
// in the other.
constexpr const char* column_names[table_column_count] = {
    "CHROM", "POS_A", "ID_A", "REF_A", "ALT_A", "POS_B", "ID_B", "REF_B", "ALT_B",
    "N_HAP", "R2",    "R",    "DPRIME", "D",   "AF_A",  "AF_B"};

// Label fields 0..3 of variant A or B, or -1 for any other column.
int label_field(TableColumn column, bool& side_b) {
    const int k = static_cast<int>(column);
    // Also true for columns past the labels, such as AF_A, so side_b has a meaning only when the
    // result is not -1.
    side_b = k >= static_cast<int>(TableColumn::pos_b);
    if (k >= static_cast<int>(TableColumn::pos_a) && k <= static_cast<int>(TableColumn::alt_a))
        return k - static_cast<int>(TableColumn::pos_a);
    if (k >= static_cast<int>(TableColumn::pos_b) && k <= static_cast<int>(TableColumn::alt_b))
        return k - static_cast<int>(TableColumn::pos_b);
    return -1;
}

// Fields `first` to `last` with the tabs between them, as a view into the locus's label.
// field_ends[k] is the offset of the tab after field k, and the fourth field ends with the label.
// For "100", "rs1", "A", "G" the ends are 3, 7 and 9, so fields 1 to 2 are bytes 4 up to 9: "rs1",
// tab, "A".
std::string_view label_fields(const Locus& locus, int first, int last) {
    const std::string& label = locus.label;
    const size_t begin = first == 0 ? 0 : static_cast<size_t>(locus.field_ends[first - 1]) + 1;
    const size_t end = last == 3 ? label.size() : static_cast<size_t>(locus.field_ends[last]);
    return std::string_view(label).substr(begin, end - begin);
}

// The ALT allele's share of the alleles of the samples typed at the locus.
double alt_frequency(const Locus& locus) {
    const AlleleCounts counts = allele_counts(locus);
    // With no typed allele the frequency is 0, not the NaN of 0/0.
    return counts.total == 0 ? 0 : static_cast<double>(counts.alt) / static_cast<double>(counts.total);
}

}  // namespace

const char* table_column_name(TableColumn column) { return column_names[static_cast<int>(column)]; }

// The match is exact, case included; `column` is left as it was when the name is unknown.
bool table_column_named(std::string_view name, TableColumn& column) {
    for (int k = 0; k < table_column_count; ++k) {
        if (name == column_names[k]) {
            column = static_cast<TableColumn>(k);
            return true;
        }
    }
    return false;
}

std::vector<TableColumn> default_table_columns() {
    using C = TableColumn;
    return {C::chrom, C::pos_a, C::id_a, C::ref_a, C::alt_a, C::pos_b, C::id_b,
            C::ref_b, C::alt_b, C::n_hap, C::r2, C::r, C::dprime};
}

std::string table_header(const std::vector<TableColumn>& columns) {
    std::string header = "#";
    for (size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) header += '\t';
        header += table_column_name(columns[k]);
    }
    header += '\n';
    return header;
}

TableLayout table_layout(const std::vector<TableColumn>& columns, const std::string& chrom) {
    TableLayout layout;
    layout.chrom = chrom;
    // The order counts too: the same columns in another order are written part by part.
    layout.default_columns = columns == default_table_columns();
    for (const TableColumn column : columns) {
        bool side_b;
        const int field = label_field(column, side_b);
        TablePart* previous = layout.parts.empty() ? nullptr : &layout.parts.back();
        // Neighbouring fields of one label in their own order are one piece of text.
        if (field >= 0 && previous && previous->label && previous->side_b == side_b && previous->last + 1 == field) {
            // POS_A, ID_A, ALT_A become two parts, fields 0 to 1 and field 3, because REF_A is
            // missing between them.
            previous->last = static_cast<int8_t>(field);
            continue;
        }
        TablePart part;
        part.column = column;
        part.label = field >= 0;
        part.side_b = side_b;
        part.first = part.last = static_cast<int8_t>(field < 0 ? 0 : field);
        layout.parts.push_back(part);
    }
    // Each part's tab (the last one's newline), the labels' text aside: the sequence, at most
    // the haplotype count's digits, or a sign, one whole digit, the point and six decimals
    // (every number printed lies within -1 and 1, r², |r| and D' passing the filter's test).
    int64_t beside = 0;
    // For the default columns and "chr20" there are 7 parts: 7 separators, 5 bytes of name, 27 for
    // three numbers, and format_room_int.
    for (const TablePart& part : layout.parts) {
        beside += 1;
        if (part.label) continue;
        if (part.column == TableColumn::chrom) beside += static_cast<int64_t>(chrom.size());
        else if (part.column == TableColumn::n_hap) beside += format_room_int;
        else beside += 9;
    }
    layout.bytes_beside_labels = beside;
    return layout;
}

void set_table_fields(LocusQueue& queue, Locus& locus, bcf1_t* record) {
    // The record is unpacked up to its alleles already: its ID made the locus.
    bcf_unpack(record, BCF_UN_STR);
    // An int64_t takes at most 20 characters, so to_chars cannot run out of room.
    char number[24];
    const int64_t pos = static_cast<int64_t>(record->pos) + 1;
    std::string label(number, std::to_chars(number, number + sizeof number, pos).ptr);
    locus.field_ends[0] = static_cast<int32_t>(label.size());
    label += '\t';
    label += locus.id;
    locus.field_ends[1] = static_cast<int32_t>(label.size());
    label += '\t';
    label += record->d.allele[0];
    locus.field_ends[2] = static_cast<int32_t>(label.size());
    label += '\t';
    // Only the first ALT allele is shown; a record without one gets ".".
    label += record->n_allele > 1 ? record->d.allele[1] : ".";
    // The old label's bytes are already in the total, so only the difference is added: 500 with a
    // 3-byte label becomes 508 with an 11-byte one. label_end is then the total up to this label,
    // which holds only while this locus is the last one counted.
    queue.label_bytes += static_cast<int64_t>(label.size()) - static_cast<int64_t>(locus.label.size());
    locus.label_end = queue.label_bytes;
    locus.label = std::move(label);
    locus.alt_freq = alt_frequency(locus);
}

namespace {

double signed_r(const PairStats& stats) {
    // The square root loses the sign, which D gives back: r² 0.25 with a negative D is -0.5.
    const double r = std::sqrt(stats.r_squared);
    return stats.d_value < 0 ? -r : r;
}

}  // namespace

void check_table_cancel(const std::atomic<bool>& cancel) {
    if (cancel.load(std::memory_order_relaxed)) fail(table_cancelled_status, "interrupted\n");
}

void hand_table_rows(TableRowSink& sink, TableRows& rows) {
    // Rows already waiting in the sink go first, which keeps the chunks in row order. Every row
    // adds to r2, so an empty r2 means no rows, and no empty chunk is pushed.
    if (!sink.rows.r2.empty()) sink.chunks.push_back(std::exchange(sink.rows, TableRows{}));
    if (!rows.r2.empty()) sink.chunks.push_back(std::exchange(rows, TableRows{}));
}

void note_table_variant(const TableLayout& layout, Locus& locus, bcf1_t* record) {
    TableVariants& variants = layout.rows->variants;
    if (variants.pos.size() >= static_cast<size_t>(INT32_MAX)) fail(2, "Out of memory.\n");
    // The index is taken before the pushes below, which must all be made for each variant so that
    // one index fits every vector. The check above keeps it within int32_t.
    locus.table_variant = static_cast<int32_t>(variants.pos.size());
    variants.chrom.push_back(layout.chrom_index);
    variants.pos.push_back(locus.vcf_pos);
    variants.id.push_back(locus.id);
    variants.ref.emplace_back(record->d.allele[0]);
    variants.alt.emplace_back(record->n_allele > 1 ? record->d.allele[1] : ".");
    // set_table_fields fills alt_freq, so it has to come before this.
    variants.af.push_back(locus.alt_freq);
}

void add_table_row(TableRows& rows, const TableLayout& layout, const Locus& anchor, const Locus& other,
                   const PairStats& stats) {
    // At equal positions the anchor stays A, here and in write_table_line.
    const bool anchor_first = anchor.vcf_pos <= other.vcf_pos;
    rows.a.push_back((anchor_first ? anchor : other).table_variant);
    rows.b.push_back((anchor_first ? other : anchor).table_variant);
    rows.n_hap.push_back(stats.haplotype_total);
    rows.r2.push_back(stats.r_squared);
    rows.r.push_back(signed_r(stats));
    rows.dprime.push_back(stats.d_prime);
    // The d vector is either as long as the others or left empty.
    if (layout.rows->with_d) rows.d.push_back(stats.d_value);
}

void write_table_line(LineWriter& lines, const TableLayout& layout, const Locus& anchor, const Locus& other,
                      const PairStats& stats) {
    const bool anchor_first = anchor.vcf_pos <= other.vcf_pos;
    const Locus& a = anchor_first ? anchor : other;
    const Locus& b = anchor_first ? other : anchor;
    if (layout.default_columns) {
        // Most runs: each label is its four columns whole, as the header has them.
        write_table_default_line(lines, layout.chrom, a.label, b.label, stats.haplotype_total, stats.r_squared,
                                 signed_r(stats), stats.d_prime);
        return;
    }
    // One slot per part; a column list without repeats cannot need more.
    Column columns[table_column_count];
    int count = 0;
    for (const TablePart& part : layout.parts) {
        Column& column = columns[count++];
        if (part.label) {
            column = text_column(label_fields(part.side_b ? b : a, part.first, part.last));
            continue;
        }
        switch (part.column) {
        case TableColumn::chrom: column = text_column(layout.chrom); break;
        case TableColumn::n_hap: column = integer_column(stats.haplotype_total); break;
        case TableColumn::r2: column = fixed6_column(stats.r_squared); break;
        case TableColumn::r: column = fixed6_column(signed_r(stats)); break;
        case TableColumn::dprime: column = fixed6_column(stats.d_prime); break;
        case TableColumn::d: column = fixed6_column(stats.d_value); break;
        case TableColumn::af_a: column = fixed6_column(a.alt_freq); break;
        case TableColumn::af_b: column = fixed6_column(b.alt_freq); break;
        default: column = text_column({}); break;
        }
    }
    write_line(lines, columns, count);
}

}  // namespace hapld
