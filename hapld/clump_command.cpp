// hapld clump: GWAS hits grouped around their strongest signal by LD, by plink 1.9's --clump
// rules. The summary statistics are read and checked whole before anything runs; each region
// is clumped on its own (regions on the threads, written in order), each index variant compared
// only with the variants not yet clumped within its window.
#include "common/failure.hpp"
#include "common/table_file.hpp"
#include "common/version.hpp"
#include "hapld/commands.hpp"
#include "hapld/command_run.hpp"
#include "hapld/ld_loci.hpp"
#include "hapwin/table_line.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hapld {

namespace {

// Turns a table of p-values and a variant file into LD clumps. The options become one
// ClumpSettings, read_sumstats loads the table into a map keyed by ID, and clump_region runs once
// per region, joining that region's loci to the map and building finished output lines. The map,
// plan and settings are shared by the regions and only read, while each region fills its own
// RegionClumps. run_clump gathers those results, sorts the clumps by p across regions and only
// then writes their lines. The LD threshold has to be set before the first region starts, and the
// output is opened only after both inputs have been accepted.
constexpr const char* command_name = "hapld clump";

// The defaults here are repeated by hand in the brackets of write_help's text, so a change to one
// needs the same change in the other.
struct ClumpSettings {
    IntakeSettings intake;
    std::string sumstats;
    std::string id_col;  // empty: ID, else SNP
    std::string p_col = "P";
    double p1 = 1e-4;
    double p2 = 0.01;
    double r2 = 0.5;
    int32_t window = 250000;
    std::string output;  // empty: standard output
    // 0 means not given: read_threads_option accepts only 1 and up, so parse_clump_options can
    // tell the two apart and put in the usable cores.
    int threads = 0;
    const std::atomic<bool>* cancel = nullptr;  // set by an in-process caller to stop the run
    bool help = false;
    bool version = false;
};

// The text is a printf format whose single %s takes the intake options' help, so a literal percent
// sign added to it must be doubled.
void write_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: hapld clump [options] FILE --sumstats TABLE [-o OUT]\n"
                 "\n"
                 "GWAS hits grouped by LD around their strongest signal, by plink 1.9's --clump rules:\n"
                 "the variants of TABLE with p at most --p1 are index variants, taken by ascending p\n"
                 "(ties in position order); each not yet clumped takes as members the variants not yet\n"
                 "clumped within its window whose p is at most --p2 and whose r2 with it is at least\n"
                 "--r2 (a pair of at least 40 haplotypes). Variants are matched by ID with the loci of\n"
                 "the indexed VCF.gz or BCF FILE (taken as by hapld pairs); those of TABLE that are not\n"
                 "among them are counted on standard error. Each region is clumped on its own.\n"
                 "\n"
                 "TABLE: columns separated by spaces or tabs, a header first; an ID and a p column.\n"
                 "\n"
                 "Output (tab-separated, a header first): #CHROM POS ID P TOTAL MEMBERS, a clump a line:\n"
                 "the index variant's VCF POS, ID and P (as TABLE gives it), the count of its members\n"
                 "and their IDs in position order, separated by commas ('.' for none); the clumps by\n"
                 "ascending p, as plink's report (ties in region order, then position order).\n"
                 "\n"
                 "Options:\n"
                 "      --sumstats TABLE      the summary statistics (required)\n"
                 "      --id-col NAME         TABLE's ID column [ID, else SNP]\n"
                 "      --p-col NAME          TABLE's p column [P]\n"
                 "      --p1 P                largest p of an index variant [1e-4]\n"
                 "      --p2 P                largest p of a member, at least --p1 [0.01]\n"
                 "      --r2 T                least r2 of a member with its index, 0 to 1 [0.5]\n"
                 "  -w, --window BP           largest distance from the index, from 1 [250000]\n"
                 "%s"
                 "  -o, --output FILE         the table's file [standard output]\n"
                 "  -t, --threads N           threads, over the regions [the cores this process may use]\n"
                 "  -h, --help                this text\n"
                 "  -V, --version             the version\n",
                 intake_help().c_str());
}

// A number from 0 to 1, the whole text.
bool read_unit(const char* text, double& value) {
    // strtod skips leading blanks and turns empty text into 0 with nothing left over, so both
    // would pass the whole-text test below unless turned away here.
    if (!*text || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    // ERANGE also refuses a value too small for a double, such as 1e-400, instead of letting it
    // become 0 or lose digits.
    return !*end && errno != ERANGE && std::isfinite(value) && value >= 0 && value <= 1;
}

// The codes start at 256, above any single-character option code, so an option with only a long
// name cannot be mistaken for a short one in the switch.
enum LongOnly { sumstats_option = 256, id_col_option, p_col_option, p1_option, p2_option, r2_option };

// A refusal thrown inside the callback is caught by read_options, which keeps the first and reads
// on. That is why the refusal is rethrown below, after the test for help and version: `--p1 x
// --help` still gives the help.
ClumpSettings parse_clump_options(int argc, char** argv) {
    static const option own_options[] = {
        {"sumstats", required_argument, nullptr, sumstats_option},
        {"id-col", required_argument, nullptr, id_col_option},
        {"p-col", required_argument, nullptr, p_col_option},
        {"p1", required_argument, nullptr, p1_option},
        {"p2", required_argument, nullptr, p2_option},
        {"r2", required_argument, nullptr, r2_option},
        {"window", required_argument, nullptr, 'w'},
        {"output", required_argument, nullptr, 'o'},
        {"threads", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    ClumpSettings settings;
    const ReadOptions read = read_options(
        command_name, argc, argv, "r:R:s:S:w:o:t:hV", with_intake_options(own_options), [&](int c, const char* value) {
            switch (c) {
            case sumstats_option: settings.sumstats = value; return true;
            case id_col_option: settings.id_col = value; return true;
            case p_col_option: settings.p_col = value; return true;
            case p1_option:
                if (!read_unit(value, settings.p1))
                    fail(1, "%s: --p1 takes a number from 0 to 1, not '%s'\n", command_name, value);
                return true;
            case p2_option:
                if (!read_unit(value, settings.p2))
                    fail(1, "%s: --p2 takes a number from 0 to 1, not '%s'\n", command_name, value);
                return true;
            case r2_option:
                if (!read_unit(value, settings.r2))
                    fail(1, "%s: --r2 takes a number from 0 to 1, not '%s'\n", command_name, value);
                return true;
            case 'w': settings.window = read_window_option(value, command_name); return true;
            case 'o': settings.output = value; return true;
            case 't': settings.threads = read_threads_option(value, command_name); return true;
            case 'h': settings.help = true; return true;
            case 'V': settings.version = true; return true;
            // The short options r, R, s and S have no case above and arrive here, as does the code
            // getopt_long returns for an unknown option.
            default: return read_intake_option(c, value, command_name, settings.intake);
            }
        });
    // Returning here skips the operand and --sumstats checks, so help and version work without any
    // file; the settings are then incomplete and must not be run.
    if (settings.help || settings.version) return settings;
    if (read.refused) throw *read.refused;
    settings.intake.file = one_input_file(read.operands, command_name);
    if (settings.sumstats.empty()) fail(1, "%s: give --sumstats TABLE\n", command_name);
    // With p1 <= p2, every index variant also qualifies by p as a member of a stronger one. The
    // test sees defaults too: `--p1 0.05` alone is refused, because p2 is still 0.01.
    if (settings.p2 < settings.p1) fail(1, "%s: --p2 is below --p1\n", command_name);
    if (settings.threads == 0) settings.threads = usable_cores();
    return settings;
}

// ---- The summary statistics ----

struct Association {
    // p is used for the limits and the sorting; p_text is what gets printed, so the output shows
    // the table's own spelling rather than a reformatted number.
    double p;
    std::string p_text;
    // Kept so that a repeated ID can be reported together with the line that had it first.
    int64_t line;
};

using Sumstats = std::unordered_map<std::string, Association>;

// A run of spaces and tabs counts as one separator, so no field is ever empty and "rs1\t\t0.01"
// gives two fields. The views point into the caller's line and are valid only while that string is
// unchanged.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size()) break;
        const size_t end = line.find_first_of(" \t", at);
        fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return fields;
}

// The first line with any field is the header; blank lines are skipped but still counted, so the
// line numbers in messages match the file. Any bad row ends the run, so the map returned holds a
// finite p from 0 to 1 for every ID.
Sumstats read_sumstats(const ClumpSettings& settings) {
    const char* path = settings.sumstats.c_str();
    std::ifstream in(path);
    if (!in) fail(1, "%s: cannot read --sumstats '%s'\n", command_name, path);
    std::string line;
    int64_t line_number = 0;
    size_t id_at = 0, p_at = 0, needed = 0;
    bool header = false;
    Sumstats table;
    while (std::getline(in, line)) {
        ++line_number;
        // getline leaves the carriage return of a CRLF file in place; without this the last header
        // name would read "P\r" and not be found.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty()) continue;
        if (!header) {
            header = true;
            // Gives the position of the first header field with this name, or fields.size() when
            // there is none, which is the value tested after each call.
            auto column = [&](const std::string& name) {
                return static_cast<size_t>(std::find(fields.begin(), fields.end(), name) - fields.begin());
            };
            if (!settings.id_col.empty()) {
                id_at = column(settings.id_col);
                if (id_at == fields.size())
                    fail(1, "%s: %s:%lld: the header has no column '%s'\n", command_name, path,
                         static_cast<long long>(line_number), settings.id_col.c_str());
            } else {
                id_at = column("ID");
                if (id_at == fields.size()) id_at = column("SNP");
                if (id_at == fields.size())
                    fail(1, "%s: %s:%lld: the header has no column 'ID' or 'SNP' (give --id-col)\n", command_name,
                         path, static_cast<long long>(line_number));
            }
            p_at = column(settings.p_col);
            if (p_at == fields.size())
                fail(1, "%s: %s:%lld: the header has no column '%s'%s\n", command_name, path,
                     static_cast<long long>(line_number), settings.p_col.c_str(),
                     settings.p_col == "P" ? " (give --p-col)" : "");
            // A row may be shorter than the header as long as it reaches both columns: with the ID
            // at 2 and p at 8, nine fields are enough.
            needed = std::max(id_at, p_at) + 1;
            continue;
        }
        if (fields.size() < needed)
            fail(1, "%s: %s:%lld: %zu fields, fewer than the header's columns need (%zu)\n", command_name, path,
                 static_cast<long long>(line_number), fields.size(), needed);
        // A copy, because strtod needs a terminated string and the view runs on into the rest of
        // the line.
        const std::string p_text(fields[p_at]);
        double p;
        char* end = nullptr;
        errno = 0;
        p = std::strtod(p_text.c_str(), &end);
        // "NA" fails because its letters are left over, and "nan" or an overflow because the
        // result is not finite. ERANGE alone is accepted, unlike in read_unit: a p such as 1e-400
        // is a plausible GWAS value and goes on as a number at or near 0.
        if (*end || errno == EINVAL || !std::isfinite(p))
            fail(1, "%s: %s:%lld: p '%s' is not a number\n", command_name, path, static_cast<long long>(line_number),
                 p_text.c_str());
        if (!(p >= 0 && p <= 1))
            fail(1, "%s: %s:%lld: p '%s' is outside [0, 1]\n", command_name, path,
                 static_cast<long long>(line_number), p_text.c_str());
        const std::string id(fields[id_at]);
        // emplace leaves an existing entry untouched, so on a repeat `at` is the earlier row and
        // its line can be named.
        const auto [at, added] = table.emplace(id, Association{p, p_text, line_number});
        if (!added)
            fail(1, "%s: %s:%lld: ID '%s' again (first on line %lld)\n", command_name, path,
                 static_cast<long long>(line_number), id.c_str(), static_cast<long long>(at->second.line));
    }
    // getline stops the same way at the end of the file and on a read error; testing bad() first
    // keeps a failed read from passing as a short or empty table.
    if (in.bad()) fail(1, "%s: cannot read --sumstats '%s'\n", command_name, path);
    if (!header) fail(1, "%s: --sumstats '%s' is empty: no header\n", command_name, path);
    return table;
}

// ---- Clumping ----

struct Clump {
    double p;
    std::string line;
};

struct RegionClumps {
    std::vector<Clump> clumps;
    std::vector<std::string> matched;  // the IDs of TABLE met in the region
    TaskState state;
};

// Greedy clumping of one region. Say A has p 1e-8, B 1e-5, C 0.005 and D 0.5, with B and C in LD
// with A: by the default limits A and B are index variants, A goes first and takes B and C, B is
// then skipped, and D is never a candidate. The result is one line with TOTAL 2.
void clump_region(const ClumpSettings& settings, const IntakePlan& plan, const Sumstats& table, size_t r,
                  RegionClumps& out) {
    const std::vector<LdLocus> loci = read_region_loci(settings.intake, plan, r);
    // The loci of the table, in position order; a later record of an ID met already is left out.
    std::unordered_set<std::string> seen;
    std::vector<int32_t> listed;
    // Parallel to loci, null where the locus is not in the table. The pointers lead into the
    // shared map, which must not change while regions run.
    std::vector<const Association*> association(loci.size(), nullptr);
    for (size_t k = 0; k < loci.size(); ++k) {
        if (loci[k].id == ".") continue;  // a record without an ID matches no line of the table
        const auto found = table.find(loci[k].id);
        // The order of the tests matters: an ID enters `seen` only if the table has it, and a
        // repeat within the region is dropped.
        if (found == table.end() || !seen.insert(loci[k].id).second) continue;
        association[k] = &found->second;
        // From here on loci are named by their index in `loci`, which is never reordered; only the
        // lists of indexes are sorted.
        listed.push_back(static_cast<int32_t>(k));
        out.matched.push_back(loci[k].id);
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [&](int32_t a, int32_t b) { return loci[size_t(a)].position < loci[size_t(b)].position; });
    std::vector<int32_t> indexes;
    for (const int32_t k : listed)
        if (association[size_t(k)]->p <= settings.p1) indexes.push_back(k);
    // `indexes` was filled in position order, so a stable sort leaves equal p-values in that
    // order; a plain sort would make the choice between ties arbitrary.
    std::stable_sort(indexes.begin(), indexes.end(),
                     [&](int32_t a, int32_t b) { return association[size_t(a)]->p < association[size_t(b)]->p; });
    std::vector<bool> clumped(loci.size(), false);
    std::vector<const LdLocus*> near;
    std::vector<int32_t> near_index, found;
    char number[24];
    for (const int32_t index : indexes) {
        // Checked once per index variant, so a cancelled run stops between clumps and not only
        // between regions.
        if (settings.cancel) check_table_cancel(*settings.cancel);
        // A variant already taken as a member of a stronger clump no longer starts its own.
        if (clumped[size_t(index)]) continue;
        const double p = association[size_t(index)]->p;
        // Set before the candidates are gathered, which keeps the index variant out of its own
        // list.
        clumped[size_t(index)] = true;
        const LdLocus& lead = loci[size_t(index)];
        near.clear();
        near_index.clear();
        for (const int32_t k : listed) {
            if (clumped[size_t(k)] || association[size_t(k)]->p > settings.p2) continue;
            if (!within_window(lead, loci[size_t(k)], settings.window)) continue;
            // near and near_index grow together: entry m of one is the locus that entry m of the
            // other names.
            near.push_back(&loci[size_t(k)]);
            near_index.push_back(k);
        }
        found.clear();
        // `found` holds positions in near, not in loci. With near_index {4, 9, 12} and found {0,
        // 2}, the members are loci 4 and 12.
        loci_in_ld(lead, near, false, found);
        std::string text = lead.chrom;
        text += '\t';
        // to_chars writes no terminator, so the length comes from the pointer it returns; 24
        // characters hold any 64-bit integer, which needs at most 20.
        text.append(number, static_cast<size_t>(std::to_chars(number, number + sizeof number, lead.vcf_pos).ptr - number));
        text += '\t';
        text += lead.id;
        text += '\t';
        text += association[size_t(index)]->p_text;
        text += '\t';
        text += std::to_string(found.size());
        text += '\t';
        if (found.empty()) text += '.';
        for (size_t m = 0; m < found.size(); ++m) {
            const int32_t k = near_index[size_t(found[m])];
            // Only variants that passed the LD test are marked; the other candidates stay free for
            // a later, weaker index variant.
            clumped[size_t(k)] = true;
            if (m) text += ',';
            text += loci[size_t(k)].id;
        }
        text += '\n';
        out.clumps.push_back({p, std::move(text)});
    }
}

// The table and the plan come first, so a bad input is refused before the output is opened.
void run_clump(const ClumpSettings& settings) {
    const Sumstats table = read_sumstats(settings);
    const IntakePlan plan = make_intake_plan(settings.intake, command_name);
    // clump_region passes no threshold to loci_in_ld; --r2 goes in here, and so before the walk
    // starts any region.
    apply_ld_settings(settings.intake.stats, settings.r2);
    TableFileOptions options;
    options.program = command_name;
    options.path = settings.output;
    TableFile file;
    open_table_file(file, options);
    const std::string shown = settings.output.empty() ? "standard output" : settings.output;
    auto write = [&](const std::string& text) {
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), table_stream(file)) != text.size())
            fail(1, "%s: cannot write '%s': %s\n", command_name, shown.c_str(), std::strerror(errno));
    };
    // Written ahead of the regions, so a run that finds no clumps still gives a table with its
    // header.
    write("#CHROM\tPOS\tID\tP\tTOTAL\tMEMBERS\n");

    std::unordered_set<std::string> matched;
    std::vector<Clump> clumps;
    // The first callback works on one region's own result. The second changes `matched` and
    // `clumps` without a lock, so it relies on being called for one region at a time, and on
    // region order for the ties below.
    walk_regions_in_order<RegionClumps>(
        settings.threads, plan.regions.size(),
        [&](size_t r, RegionClumps& result) { clump_region(settings, plan, table, r, result); },
        [&](RegionClumps& result) {
            // A set, because overlapping regions can meet the same ID more than once and it should
            // count once.
            matched.insert(result.matched.begin(), result.matched.end());
            for (Clump& clump : result.clumps) clumps.push_back(std::move(clump));
        });
    // As plink's report: by ascending p over all regions, ties in region and position order.
    std::stable_sort(clumps.begin(), clumps.end(), [](const Clump& a, const Clump& b) { return a.p < b.p; });
    for (const Clump& clump : clumps) write(clump.line);
    // Comes after the last write; a failure before this point throws and leaves the table
    // uncommitted.
    commit_table_file(file);
    // Every matched ID is a key of the table and is held once, so the difference cannot go below
    // zero: 1000 rows with 990 matched give 10. A variant counts as matched whatever its p and
    // whether or not it was clumped.
    const size_t missing = table.size() - matched.size();
    std::fprintf(stderr, "%s: %lld clump%s; %zu of the %zu variants of '%s' not among the loci of '%s'\n",
                 command_name, static_cast<long long>(clumps.size()), clumps.size() == 1 ? "" : "s", missing, table.size(),
                 settings.sumstats.c_str(), settings.intake.file.c_str());
}

}  // namespace

// The settings are dropped; the call is made for the refusal it may throw. Neither the table nor
// the variant file is opened, so a wrong path is not noticed here.
void check_clump_arguments(int argc, char** argv) { parse_clump_options(argc, argv); }

// Parsing happens inside run_settings_command, so refused options are named as this command's
// failures too. `cancel` is put into the settings after parsing and is null for a run from main.
void run_clump_command(int argc, char** argv, const std::atomic<bool>* cancel) {
    run_settings_command(command_name, cancel, [&] { return parse_clump_options(argc, argv); }, write_help, run_clump);
}

// The failure naming is applied twice on this path, by run_command and within run_clump_command;
// name_failure adds the prefix only where it is absent, so the message carries it once.
int clump_command(int argc, char** argv) {
    return run_command(command_name, [&] { run_clump_command(argc, argv, nullptr); });
}

}  // namespace hapld
