// The table's lines: one tab-separated row per reported pair, a column per fact (the two
// variants' CHROM, POS, ID, REF and first ALT, the haplotypes counted, r², signed r, signed D',
// D and the ALT allele frequencies), in the columns the run chose, after a header that starts
// with '#'. Variant A is the one of lower VCF POS (the anchor on a tie), so that the lines of a
// window run are sorted by CHROM and POS_A as tabix needs them.
//
// Signs: the counted allele of each variant is its first ALT, and
// D = p(ALT_A ALT_B) - p(ALT_A) p(ALT_B) over the samples typed at both (the same value as for
// the two REF alleles), so R > 0 and DPRIME > 0 mean that the two ALT alleles tend to lie on
// the same haplotype. R is sqrt(R2) with the sign of D.
#pragma once

#include "common/line_writer.hpp"
#include "hapwin/locus_queue.hpp"
#include "pairstats/pairstats.hpp"

#include <htslib/vcf.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hapld {

struct DecayBinning;
struct DecaySums;

enum class TableColumn : uint8_t {
    chrom, pos_a, id_a, ref_a, alt_a, pos_b, id_b, ref_b, alt_b, n_hap, r2, r, dprime, d, af_a, af_b
};

inline constexpr int table_column_count = 16;

// The column's name in the header ("CHROM", "POS_A", ...).
const char* table_column_name(TableColumn column);

// The column of that name, exactly as the header writes it; false when there is none.
bool table_column_named(std::string_view name, TableColumn& column);

// CHROM POS_A ID_A REF_A ALT_A POS_B ID_B REF_B ALT_B N_HAP R2 R DPRIME.
std::vector<TableColumn> default_table_columns();

// "#NAME\tNAME...\n" for the columns.
std::string table_header(const std::vector<TableColumn>& columns);

// One piece of a table line: fields first..last of variant A's or B's label (0 POS, 1 ID,
// 2 REF, 3 ALT), which stand next to each other there, or one other column.
struct TablePart {
    TableColumn column;
    bool label = false;
    bool side_b = false;
    int8_t first = 0;
    int8_t last = 0;
};

// The table as values in place of its lines, for a caller that takes them typed (the Python
// module): each locus the run keeps is a variant once, each reported pair a row naming its
// variants A and B, in the order of the table's lines whatever the threads.
struct TableVariants {
    std::vector<int32_t> chrom;  // into TableRowSink::chroms
    std::vector<int64_t> pos;    // VCF POS
    std::vector<std::string> id, ref, alt;
    std::vector<double> af;      // the ALT allele's frequency, as AF_A and AF_B
};

struct TableRows {
    std::vector<int32_t> a, b;  // variant numbers
    std::vector<int32_t> n_hap;
    std::vector<double> r2, r, dprime;
    std::vector<double> d;  // with TableRowSink::with_d only
};

// The rows are `chunks` in order, then `rows`: the rows of a block made on another thread are
// handed on whole, not copied by the run's thread.
struct TableRowSink {
    std::vector<std::string> chroms;
    TableVariants variants;
    std::vector<TableRows> chunks;
    TableRows rows;  // those added by the run's own thread since the last chunk
    bool with_d = false;  // D is kept too
};

// The status of a run stopped by its caller (TableLayout::cancel).
inline constexpr int table_cancelled_status = 130;

// Fails (Failure{table_cancelled_status, "interrupted"}) once `cancel` is set.
void check_table_cancel(const std::atomic<bool>& cancel);

// Moves `rows` to the end of the sink's rows as a chunk, leaving `rows` empty.
void hand_table_rows(TableRowSink& sink, TableRows& rows);

// What a run's table lines hold: its parts, in order, and the sequence its loci lie on.
struct TableLayout {
    std::vector<TablePart> parts;
    bool default_columns = false;  // the default columns, written by a path of their own
    std::string chrom;
    // The most bytes of a line beside the two labels: the chromosome, the numbers, tabs and
    // newline (a line's labels are at most the two loci's whole labels).
    int64_t bytes_beside_labels = 0;
    // Above 0: a target's lines are only its `top` strongest pairs, by r² descending, then
    // by the partner's POS, then in file order.
    int32_t top = 0;
    // Given: the rows go here as values, and no line is written; `chrom_index` names `chrom`
    // among the sink's sequences.
    TableRowSink* rows = nullptr;
    int32_t chrom_index = 0;
    // Given: set from another thread to stop the run; the reading (each record) and the pairing
    // (each anchor) look at it.
    const std::atomic<bool>* cancel = nullptr;
    // Given (hapld decay): each reported pair is added to its bin of `decay_sums` by the
    // distance of the two loci (the window's), and no line or row is made.
    const DecayBinning* decay_bins = nullptr;
    DecaySums* decay_sums = nullptr;
};

// The layout of `columns` (none twice) on sequence `chrom`.
TableLayout table_layout(const std::vector<TableColumn>& columns, const std::string& chrom);

// Gives the locus just appended (the queue's tail) the label and frequency the table reads,
// from its record (its ID, REF and first ALT; POS as the record has it).
void set_table_fields(LocusQueue& queue, Locus& locus, bcf1_t* record);

// With layout.rows: makes the locus just given its table fields a variant of the sink.
void note_table_variant(const TableLayout& layout, Locus& locus, bcf1_t* record);

// The row of a reported pair of `anchor` and `other` (both noted), as write_table_line's line.
void add_table_row(TableRows& rows, const TableLayout& layout, const Locus& anchor, const Locus& other,
                   const PairStats& stats);

// Writes the line of a reported pair of `anchor` and `other`.
void write_table_line(LineWriter& lines, const TableLayout& layout, const Locus& anchor, const Locus& other,
                      const PairStats& stats);

}  // namespace hapld
