// hapld matrix: the square LD matrix of every locus kept in the regions (or of the listed
// variants), written beside a list of its variants. Reads the options, checks the file, regions
// and samples before anything runs, reads every locus, then makes the matrix in blocks of rows
// on the threads, the blocks written in order so that every thread count gives the same bytes.
#include "common/failure.hpp"
#include "common/table_file.hpp"
#include "common/threads.hpp"
#include "common/version.hpp"
#include "common/work_pool.hpp"
#include "hapld/commands.hpp"
#include "hapld/command_run.hpp"
#include "hapld/intake_text.hpp"
#include "hapld/ld_loci.hpp"
#include "hapld/matrix_command.hpp"
#include "hapwin/table_line.hpp"
#include "hapld/matrix_compute.hpp"
#include "hapld/stat_options.hpp"
#include "hapwin/include_list.hpp"
#include "pairstats/format.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hapld {

namespace {

constexpr const char* command_name = "hapld matrix";
// At this limit a float64 matrix takes 50000 × 50000 × 8 bytes, 20 GB.
constexpr int64_t default_max_loci = 50000;
// Values a block of rows holds at most (unless one row is more): the rows in flight stay small.
constexpr int64_t block_values = 65536;

enum class MatrixFormat : uint8_t { txt, npy };

// What the command line asks for. The pointers among the fields, here and in `intake`, reach into
// the argument strings, which must outlive it.
struct MatrixSettings {
    IntakeSettings intake;  // no -R/--regions-file
    const char* include_ids = nullptr;
    MatrixStat stat = MatrixStat::r;
    std::string prefix;
    MatrixFormat format = MatrixFormat::txt;
    bool float32 = false;
    // float64 is also the default, so `float32` alone cannot tell whether --dtype was given; this
    // flag lets it be refused with text output.
    bool dtype_given = false;
    int64_t max_loci = default_max_loci;
    // 0 means no count was given; parse_matrix_options then puts in the usable cores.
    int threads = 0;
    bool help = false;
    bool version = false;
};

// The three inserted texts are the estimator, fit and phased options, in that order, so that the
// paragraph about genotype stands right under the estimator's lines.
void write_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: hapld matrix [options] FILE -r REGION -o PREFIX\n"
                 "       hapld matrix [options] FILE --include-ids LIST -o PREFIX\n"
                 "\n"
                 "The square LD matrix of every locus kept in the regions of an indexed VCF.gz or BCF\n"
                 "file (or of the variants whose ID is a line of LIST), in the file's order: no\n"
                 "reporting filter, 1 on the diagonal, nan for a pair typed at both loci in fewer than\n"
                 "20 samples (40 haplotypes). Loci are taken as by hapld pairs.\n"
                 "\n"
                 "Output:\n"
                 "  PREFIX.vars   #CHROM POS ID REF ALT AF N_TYPED, a line per row (and column):\n"
                 "                the record's VCF POS, ID, REF and first ALT (the counted allele),\n"
                 "                the ALT frequency over the samples typed and how many are typed\n"
                 "  PREFIX.ld     the matrix as text: tab-separated, six decimals, nan (--format txt)\n"
                 "  PREFIX.npy    the matrix in NumPy's format, row-major (--format npy)\n"
                 "The files appear whole when the run ends well, and not at all when it fails.\n"
                 "\n"
                 "Options:\n"
                 "  -r, --regions LIST        CHROM[:BEG-END][,...], read in this order\n"
                 "      --include-ids FILE    only the variants whose ID is a line of FILE\n"
                 "  -s, --samples LIST        samples to use, separated by commas; ^LIST excludes them\n"
                 "  -S, --samples-file FILE   the same, one name a line (^FILE excludes)\n"
                 "      --force-samples       leave out named samples the file lacks, with a warning\n"
                 "      --maf F               only variants whose minor allele frequency is at least F\n"
                 "      --max-missing F       only variants with at most this share of the samples untyped\n"
                 "      --stat S              r (signed, default), r2, dprime (signed) or d: the table's\n"
                 "                            R, R2, DPRIME and D; the diagonal of d is the locus's D\n"
                 "                            with itself\n"
                 "%s"
                 "                            With genotype, missing dosages take the locus's mean over\n"
                 "                            its typed samples, so the r matrix is the correlation\n"
                 "                            matrix of one table and positive semi-definite; nan where\n"
                 "                            a locus's dosage does not vary; no dprime or d\n"
                 "%s"
                 "%s"
                 "  -o, --output PREFIX       where the files go (required)\n"
                 "      --format F            txt (default) or npy\n"
                 "      --dtype T             npy's values: float64 (default) or float32\n"
                 "      --max-loci N          the most loci a matrix may have [%lld]\n"
                 "  -t, --threads N           threads to use [the cores this process may use]\n"
                 "  -h, --help                this text\n"
                 "  -V, --version             the version\n"
                 "\n"
                 "Signs: the counted allele of each variant is its first ALT; r > 0 means the two ALT\n"
                 "alleles tend to lie on the same haplotype (or, for genotype, to be carried together).\n",
                 stat_options_help(28, stat_estimator).c_str(), stat_options_help(28, stat_fit).c_str(),
                 stat_options_help(28, stat_phased).c_str(), static_cast<long long>(default_max_loci));
}

// Starting at 256 keeps these clear of the character codes of the short options, and they end well
// below the intake's codes, which go on from 1100.
enum LongOnly { include_ids_option = 256, stat_option, format_option, dtype_option, max_loci_option };

// `values`: for run_matrix_values, which writes no file and needs no -o.
MatrixSettings parse_matrix_options(int argc, char** argv, bool values = false) {
    // The shared options are listed here again because with_intake_options would also admit
    // --regions-file; the short option string leaves out R for the same reason.
    static const option own_options[] = {
        {"regions", required_argument, nullptr, 'r'},
        {"include-ids", required_argument, nullptr, include_ids_option},
        {"samples", required_argument, nullptr, 's'},
        {"samples-file", required_argument, nullptr, samples_file_code},
        {"force-samples", no_argument, nullptr, force_samples_code},
        {"maf", required_argument, nullptr, maf_code},
        {"max-missing", required_argument, nullptr, max_missing_code},
        {"stat", required_argument, nullptr, stat_option},
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, format_option},
        {"dtype", required_argument, nullptr, dtype_option},
        {"max-loci", required_argument, nullptr, max_loci_option},
        {"threads", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    MatrixSettings settings;
    const std::vector<option> long_options = with_stat_options(own_options, stat_estimator | stat_fit | stat_phased);
    // The handler returns true for a code it has used. What it does not know goes on to the intake
    // options, and from there to the statistics options.
    const ReadOptions read = read_options(command_name, argc, argv, "r:s:S:o:t:hV", long_options,
        [&](int c, const char* value) {
            switch (c) {
            case include_ids_option: settings.include_ids = value; return true;
            case stat_option: {
                const std::string_view text = value;
                if (text == "r") settings.stat = MatrixStat::r;
                else if (text == "r2") settings.stat = MatrixStat::r2;
                else if (text == "dprime") settings.stat = MatrixStat::dprime;
                else if (text == "d") settings.stat = MatrixStat::d;
                else fail(1, "%s: --stat takes r, r2, dprime or d, not '%s'\n", command_name, value);
                return true;
            }
            case 'o': settings.prefix = value; return true;
            case format_option:
                if (std::strcmp(value, "txt") == 0) settings.format = MatrixFormat::txt;
                else if (std::strcmp(value, "npy") == 0) settings.format = MatrixFormat::npy;
                else fail(1, "%s: --format takes txt or npy, not '%s'\n", command_name, value);
                return true;
            case dtype_option:
                if (std::strcmp(value, "float32") == 0) settings.float32 = true;
                else if (std::strcmp(value, "float64") == 0) settings.float32 = false;
                else fail(1, "%s: --dtype takes float32 or float64, not '%s'\n", command_name, value);
                settings.dtype_given = true;
                return true;
            case max_loci_option: {
                int64_t number;
                // The upper limit lets the locus count fit the 32-bit row numbers used when the
                // matrix is written.
                if (!read_whole(value, 1, INT32_MAX, number))
                    fail(1, "%s: --max-loci takes a whole number from 1 to %d, not '%s'\n", command_name, INT32_MAX,
                         value);
                settings.max_loci = number;
                return true;
            }
            case 't': settings.threads = read_threads_option(value, command_name); return true;
            case 'h': settings.help = true; return true;
            case 'V': settings.version = true; return true;
            default: return read_intake_option(c, value, command_name, settings.intake);  // no -R: not in the table
            }
        });
    // Returned before the refusal and the checks below, so help and version need neither a file
    // nor an output prefix.
    if (settings.help || settings.version) return settings;
    if (read.refused) throw *read.refused;
    settings.intake.file = one_input_file(read.operands, command_name);
    // With --include-ids alone no region is set, and the plan then covers every indexed sequence
    // of the file.
    if (!settings.intake.regions && !settings.include_ids)
        fail(1, "%s: give the loci: -r/--regions, --include-ids or both\n", command_name);
    if (settings.prefix.empty() && !values) fail(1, "%s: give -o/--output PREFIX for the files\n", command_name);
    // make_intake_plan tests this too, but check_matrix_arguments stops after parsing and would
    // otherwise let it through.
    if (settings.intake.samples && settings.intake.samples_file)
        fail(1, "%s: give -s/--samples or -S/--samples-file, not both\n", command_name);
    // Options may come in any order, so rules joining two of them are tested once all have been
    // read: --dtype may stand before --format npy.
    if (settings.dtype_given && settings.format != MatrixFormat::npy)
        fail(1, "%s: --dtype is for --format npy\n", command_name);
    // The genotype estimator correlates dosages and yields no haplotype D, so the two statistics
    // built on D are refused here rather than filled with nan.
    if (settings.intake.stats.estimator == PairEstimator::genotype &&
        (settings.stat == MatrixStat::dprime || settings.stat == MatrixStat::d))
        fail(1, "%s: --stat %s: the genotype estimator has no D\n", command_name,
             settings.stat == MatrixStat::d ? "d" : "dprime");
    check_stat_options(settings.intake.stats, command_name);
    if (settings.threads == 0) settings.threads = usable_cores();
    return settings;
}

// ---- Reading the loci ----

struct MatrixVariant {
    size_t region;      // its region in the plan, for CHROM
    std::string label;  // POS, ID, REF and ALT, tab-separated
    double alt_freq;
    // The count of samples typed at the locus, written as N_TYPED.
    int32_t typed;
};

// The sink keeps variants as parallel vectors, so each call adds one entry to every per-variant
// vector. Chromosomes are stored once and referred to by index: regions on chr1, chr2 and chr1
// again give the names chr1 and chr2 and the codes 0, 1 and 0.
void add_sink_variant(MatrixSink& sink, const std::string& chrom, const Locus& locus) {
    auto known = std::find(sink.chroms.begin(), sink.chroms.end(), chrom);  // a sequence a region: few
    // The iterator is taken anew from insert, because growing the vector can invalidate the one
    // from the search.
    if (known == sink.chroms.end()) known = sink.chroms.insert(sink.chroms.end(), chrom);
    sink.chrom.push_back(static_cast<int32_t>(known - sink.chroms.begin()));
    // The label is "POS\tID\tREF\tALT", field_ends the ends of the first three.
    const std::string& label = locus.label;
    // For "100\trs7\tA\tG" the field ends are 3, 7 and 9, so REF starts at 8 and ALT at 10; the 1
    // taken off below leaves out the tab between them.
    const size_t ref_begin = static_cast<size_t>(locus.field_ends[1]) + 1;
    const size_t alt_begin = static_cast<size_t>(locus.field_ends[2]) + 1;
    sink.pos.push_back(locus.vcf_pos);
    sink.id.push_back(locus.id);
    sink.ref.push_back(label.substr(ref_begin, alt_begin - 1 - ref_begin));
    sink.alt.push_back(label.substr(alt_begin));
    sink.af.push_back(locus.alt_freq);
    sink.typed.push_back(locus.call_count);
}

// The refusal of a locus past --max-loci, with the least the matrix would take.
[[noreturn]] void refuse_loci(const MatrixSettings& settings) {
    // One more than the limit is the smallest count that can get here. It is a double because the
    // byte count for the largest limit would overflow 64-bit integers.
    const double n = static_cast<double>(settings.max_loci) + 1;
    // A text value such as 0.123456 takes 8 characters and a separator, hence 9. With the default
    // limit, 50001 loci come to about 22.5 GB as text and 20.0 GB as float64.
    const double bytes = settings.format == MatrixFormat::txt ? n * n * 9 : n * n * (settings.float32 ? 4 : 8);
    const bool gigabytes = bytes >= 1e9;
    fail(1,
         "%s: more than %lld loci (--max-loci): the matrix would take at least %.1f %s; give --max-loci to allow "
         "more\n",
         command_name, static_cast<long long>(settings.max_loci), bytes / (gigabytes ? 1e9 : 1e6),
         gigabytes ? "GB" : "MB");
}

// With `sink`, the variants go there too; with `cancel`, each record looks at it. A locus past
// --max-loci is refused as it is read, before the rest of a large region is.
void read_loci(const MatrixSettings& settings, const IntakePlan& plan, const IncludeList* include,
               std::vector<MatrixLocus>& loci, std::vector<MatrixVariant>& variants, MatrixSink* sink = nullptr,
               const std::atomic<bool>* cancel = nullptr) {
    // Regions are read in the plan's order and their loci appended, so the same index in `loci`
    // and `variants` means the same row. Regions that overlap give the shared loci once for each.
    for (size_t r = 0; r < plan.regions.size(); ++r) {
        const auto kept = [&](int32_t region_loci) {
            // `loci` holds the earlier regions only, since this region's are moved over after it
            // has been read; its running count is therefore added. With a limit of 50000 and 30000
            // loci held, the 20001st of the next region is refused.
            if (static_cast<int64_t>(loci.size()) + region_loci > settings.max_loci) refuse_loci(settings);
        };
        read_region_queue(settings.intake, plan, r, include, [&](LocusQueue& queue) {
            for (int32_t k = queue.head; k <= queue.tail; ++k) {
                Locus& locus = queue_locus(queue, k);
                variants.push_back({r, locus.label, locus.alt_freq, locus.call_count});
                if (sink) add_sink_variant(*sink, plan.regions[r].chrom, locus);
                loci.emplace_back();
                // Filled in place at the end of the vector, from the queue's locus and the number
                // of samples in use.
                take_matrix_locus(locus, plan.kept_samples, loci.back());
            }
        }, cancel, kept);
    }
}

// ---- Writing ----

void write_bytes(std::FILE* out, const void* data, size_t size, const std::string& path) {
    // An empty write is skipped, so that a result of 0 from fwrite is not taken for a failure.
    if (size && std::fwrite(data, 1, size, out) != size)
        fail(1, "%s: cannot write '%s': %s\n", command_name, path.c_str(), std::strerror(errno));
}

// Lines follow the order of `variants`, which is the matrix's row order, so line k after the
// header describes row and column k.
void write_vars(const IntakePlan& plan, const std::vector<MatrixVariant>& variants, std::FILE* out,
                const std::string& path) {
    std::string text = "#CHROM\tPOS\tID\tREF\tALT\tAF\tN_TYPED\n";
    // One buffer serves both the frequency and the typed count.
    char number[format_room_fixed6 + 1];
    for (const MatrixVariant& variant : variants) {
        text += plan.regions[variant.region].chrom;
        text += '\t';
        text += variant.label;
        text += '\t';
        // The formatter returns the end of what it wrote, so the two pointers mark exactly the
        // characters to append.
        text.append(number, format_fixed6(number, variant.alt_freq));
        text += '\t';
        text.append(number, format_int(number, variant.typed));
        text += '\n';
        // Written out whenever more than 64 KiB has gathered, so memory stays small for long
        // lists; the rest goes out after the loop.
        if (text.size() > (1 << 16)) {
            write_bytes(out, text.data(), text.size(), path);
            text.clear();
        }
    }
    write_bytes(out, text.data(), text.size(), path);
}

// NumPy's format 1.0: magic, version, the header's length (little-endian) and a dict padded
// with spaces to a multiple of 64 bytes, ending in a newline.
std::string npy_header(size_t n, bool float32) {
    // For 1000 float64 loci the dict has 65 characters. With the 10 bytes before it and the
    // newline that makes 76, so 52 spaces are added and the header ends at 128.
    std::string dict = "{'descr': '";
    dict += float32 ? "<f4" : "<f8";
    dict += "', 'fortran_order': False, 'shape': (" + std::to_string(n) + ", " + std::to_string(n) + "), }";
    // The 10 bytes are 6 of magic, 2 of version and 2 of length; the 1 is the closing newline.
    const size_t unpadded = 10 + dict.size() + 1;
    // The outer remainder makes the padding 0, not 64, when the length is already a multiple of
    // 64.
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict += '\n';
    // The size is given because the last byte is a zero, at which a plain C string would end.
    std::string header("\x93NUMPY\x01\x00", 8);
    // Low byte first. The length covers the padding and newline but not the 10 bytes before the
    // dict: 118 in the example of 1000 loci.
    header += static_cast<char>(dict.size() & 0xff);
    header += static_cast<char>(dict.size() >> 8);
    return header + dict;
}

// A block of rows: made on a thread, its bytes written in order.
struct RowBlock {
    int32_t first = 0;
    int32_t rows = 0;
    std::vector<double> values;
    std::string bytes;
    // The pool tracks the task through this, so a submitted block must stay at its address and
    // alive until the state has been waited for.
    TaskState state;
};

// Where the rows go: the file's bytes (the command), or the caller's values (run_matrix_values:
// made in `room` when it gives one, else handed to the sink's `block`).
struct RowTarget {
    std::FILE* out = nullptr;
    // Used in the messages of failed writes.
    const std::string* path = nullptr;
    MatrixSink* sink = nullptr;
    // Space for the whole matrix, n × n doubles, row after row.
    double* room = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

// Computes one block of rows in the form its target needs: straight into the caller's room, as
// doubles for a sink, or as file bytes. With a pool it runs on several threads at once, so it
// writes only to its own block or its own rows and leaves output to hand_block.
void make_block(const MatrixSpec& job, const MatrixSettings& settings, const RowTarget& target, RowBlock& block) {
    // Looked at once a block, so a cancelled run stops at the next block rather than in the middle
    // of one.
    if (target.cancel) check_table_cancel(*target.cancel);
    const size_t n = job.loci->size();
    if (target.room) {
        // Blocks cover separate rows, so threads can fill the room together without a lock. With
        // 1000 loci, the block starting at row 65 begins at value 65000.
        matrix_rows(job, block.first, block.rows, target.room + static_cast<size_t>(block.first) * n);
        return;
    }
    // Sized on each call, since the run without a pool reuses one block and the last may have
    // fewer rows.
    block.values.resize(static_cast<size_t>(block.rows) * n);
    matrix_rows(job, block.first, block.rows, block.values.data());
    block.bytes.clear();
    // A sink takes the doubles as they are, so no bytes are made for it.
    if (target.sink) return;
    if (settings.format == MatrixFormat::npy) {
        const size_t width = settings.float32 ? 4 : 8;
        block.bytes.resize(block.values.size() * width);
        char* at = block.bytes.data();
        for (const double value : block.values) {
            if (settings.float32) {
                // Narrowed to single precision; nan stays nan.
                const float single = static_cast<float>(value);
                std::memcpy(at, &single, 4);  // x86-64 is little-endian, as the header says
            } else {
                std::memcpy(at, &value, 8);
            }
            at += width;
        }
        return;
    }
    // A statistic below 2^32 in size takes at most 18 characters ("-4294967295.999999"), and its
    // tab or newline one more.
    constexpr size_t most_characters = 19;
    // Room for the longest case is made at once, so the loop writes through a bare pointer without
    // checking for space; the excess is cut off at the end.
    block.bytes.resize(block.values.size() * most_characters);
    char* at = block.bytes.data();
    const char* const start = at;
    for (int32_t k = 0; k < block.rows; ++k) {
        const double* row = block.values.data() + static_cast<size_t>(k) * n;
        for (size_t j = 0; j < n; ++j) {
            // The tab goes before every value but the first, so a row ends in its newline with no
            // tab before it.
            if (j) *at++ = '\t';
            // Tested before the range check, which nan would also fail, as its comparisons are
            // false.
            if (std::isnan(row[j])) {
                std::memcpy(at, "nan", 3);
                at += 3;
            } else {
                // Keeps the 18-character bound above true, and with it the buffer's size. Written
                // as a negated "less than" so that infinities are caught too.
                if (!(std::fabs(row[j]) < 4294967296.0))
                    fail(2, "%s: a value out of range: %g\n", command_name, row[j]);  // never a statistic
                at = format_fixed6(at, row[j]);
            }
        }
        *at++ = '\n';
    }
    // Cut to what was written, since hand_block writes the whole string.
    block.bytes.resize(static_cast<size_t>(at - start));
}

// A made block to its place, in order.
void hand_block(const RowTarget& target, const RowBlock& block) {
    // The rows were computed in their final place, so there is nothing to move.
    if (target.room) return;
    if (target.sink) target.sink->block(block.first, block.rows, block.values.data());
    else write_bytes(target.out, block.bytes.data(), block.bytes.size(), *target.path);
}

// Splits the rows into blocks, has them made and hands them on in row order. Without a pool one
// block is reused for every step; with one, a queue of blocks is kept filled at the back and
// emptied from the front.
void write_matrix(const MatrixSpec& job, const MatrixSettings& settings, const RowTarget& target) {
    const int32_t n = static_cast<int32_t>(job.loci->size());
    // Written before the return for an empty matrix, so a .npy with no loci is still a valid 0 × 0
    // array.
    if (target.out && settings.format == MatrixFormat::npy) {
        const std::string header = npy_header(static_cast<size_t>(n), settings.float32);
        write_bytes(target.out, header.data(), header.size(), *target.path);
    }
    // Also keeps the division below from dividing by zero.
    if (n == 0) return;
    // 1000 loci give 65 rows a block, 100 loci all 100 rows in one block, and 100000 loci the
    // minimum of one row.
    const int32_t rows_per_block = static_cast<int32_t>(std::clamp<int64_t>(block_values / n, 1, n));
    const std::unique_ptr<WorkPool> pool = start_work_pool(settings.threads);
    if (!pool) {
        // Reused for every block, so its buffers are allocated about once.
        RowBlock block;
        for (int32_t first = 0; first < n; first += rows_per_block) {
            block.first = first;
            block.rows = std::min(rows_per_block, n - first);
            make_block(job, settings, target, block);
            hand_block(target, block);
        }
        return;
    }
    // Blocks in flight: two a thread, each written once it and those before it are done. This
    // thread writes them and takes no other block meanwhile, so that the writes keep pace.
    const size_t most = 2 * static_cast<size_t>(pool->workers() + 1);
    // The blocks are held by pointer, so they keep their addresses while the queue grows and
    // shrinks under running tasks.
    std::deque<std::unique_ptr<RowBlock>> flight;
    // When a write or a block fails, tasks may still be using the blocks and the job. This waits
    // for them during unwinding; being declared after `flight`, it is destroyed before the blocks
    // are. After a normal run the queue is empty and it does nothing.
    struct SeeOut {
        WorkPool& pool;
        std::deque<std::unique_ptr<RowBlock>>& flight;
        ~SeeOut() {
            for (auto& block : flight) try {
                    pool.wait(block->state);
                } catch (...) {
                    // the first failure is the one reported
                }
        }
    } see_out{*pool, flight};
    int32_t next = 0;
    // Goes on after the last block is submitted, until those still in flight are handed over.
    while (next < n || !flight.empty()) {
        while (next < n && flight.size() < most) {
            auto block = std::make_unique<RowBlock>();
            block->first = next;
            block->rows = std::min(rows_per_block, n - next);
            next += block->rows;
            RowBlock* made = block.get();
            // `made` is captured by value because the local pointer is gone by the time the task
            // runs; the references stay good because every exit waits for the tasks.
            pool->submit([&job, &settings, &target, made] { make_block(job, settings, target, *made); },
                         made->state);
            flight.push_back(std::move(block));
        }
        // The front block holds the earliest rows not yet handed over, so waiting for it, even
        // when later ones are done, keeps the output in order.
        pool->wait_own(flight.front()->state);
        hand_block(target, *flight.front());
        flight.pop_front();
    }
}

// With `sink`, the rows and variants go there and no file is written.
void run_matrix(const MatrixSettings& settings, MatrixSink* sink = nullptr, const std::atomic<bool>* cancel = nullptr) {
    // Makes the plan first, so bad regions or samples stop the run before loci are read or output
    // files opened.
    const IntakePlan plan =
        make_intake_plan(settings.intake, command_name, {"--regions names no region", "every pair is nan"});
    // Must come before read_loci, or the loci would be read without the phased calls these options
    // ask for.
    apply_stat_options(settings.intake.stats);  // the fit, and the phased calls taken with the loci
    IncludeList include_list;
    if (settings.include_ids) {
        // Blank lines in the list are skipped; a list with nothing else is refused below rather
        // than giving an empty matrix.
        for (std::string& id : read_lines(settings.include_ids, "--include-ids file", command_name))
            if (!id.empty()) include_list.ids.push_back(std::move(id));
        if (include_list.ids.empty())
            fail(1, "%s: --include-ids file '%s' names no variant\n", command_name, settings.include_ids);
        // Done once every ID is in, since the index is made from the finished list.
        index_include_list(include_list);
    }
    std::vector<MatrixLocus> loci;
    std::vector<MatrixVariant> variants;
    // A null list lets every variant through; passing an empty list instead would not say that.
    read_loci(settings, plan, settings.include_ids ? &include_list : nullptr, loci, variants, sink, cancel);
    // Not a failure: the files are still written, with a header line alone in the .vars file.
    if (loci.empty()) std::fprintf(stderr, "%s: warning: no locus was kept: the matrix is empty\n", command_name);
    MatrixSpec job;
    job.loci = &loci;
    job.estimator = settings.intake.stats.estimator;
    job.stat = settings.stat;
    if (sink) {
        RowTarget target;
        target.sink = sink;
        target.cancel = cancel;
        // Called once the number of loci is known and their variants are in the sink, before the
        // first row is made. If it returns no room, the rows go to the sink's `block` instead.
        if (sink->start) target.room = sink->start(static_cast<int32_t>(loci.size()));
        write_matrix(job, settings, target);
        return;
    }

    const std::string matrix_path = settings.prefix + (settings.format == MatrixFormat::npy ? ".npy" : ".ld");
    const std::string vars_path = settings.prefix + ".vars";
    TableFileOptions options;
    options.program = command_name;
    options.path = matrix_path;
    TableFile matrix_file;
    // Both files are opened before any row is computed, so an output path that cannot be opened
    // fails before the long part of the run.
    open_table_file(matrix_file, options);
    options.path = vars_path;
    TableFile vars_file;
    open_table_file(vars_file, options);

    write_vars(plan, variants, table_stream(vars_file), vars_path);
    RowTarget target;
    target.out = table_stream(matrix_file);
    target.path = &matrix_path;
    write_matrix(job, settings, target);
    // Committed last, when both files are complete. A failure earlier leaves neither in place, and
    // one in the second commit removes the matrix again.
    commit_together(matrix_file, matrix_path, vars_file);
}

// For callers that want values: parses without asking for -o, and refuses help and version, which
// have no matrix to give.
MatrixSettings values_settings(int argc, char** argv) {
    MatrixSettings settings = parse_matrix_options(argc, argv, true);
    if (settings.help || settings.version) fail(1, "%s: --help and --version print text, not a matrix\n", command_name);
    return settings;
}

}  // namespace

// Parses and drops the result, so a bad option or combination is reported without opening the
// genotype file or reading a locus.
void check_matrix_arguments(int argc, char** argv) {
    run_named(command_name, [&] { values_settings(argc, argv); });
}

void run_matrix_values(int argc, char** argv, MatrixSink& sink, const std::atomic<bool>* cancel) {
    // The settings are a temporary that lives until run_matrix returns, so the references held
    // during the run stay good.
    run_named(command_name, [&] { run_matrix(values_settings(argc, argv), &sink, cancel); });
}

int matrix_command(int argc, char** argv) {
    return run_command(command_name, [&] {
        const MatrixSettings settings = parse_matrix_options(argc, argv);
        // Help wins when both help and version are asked for.
        if (settings.help) write_help(stdout);
        else if (settings.version) write_version(stdout, command_name);
        else run_matrix(settings);
    });
}

}  // namespace hapld
