// hapwin run as a program: each case is a command line, the dataset it reads, and the exact
// standard output, standard error and exit status expected. Every case runs against the fast
// and the plain build, and every case that reads data on VCF.gz with a .tbi index, VCF.gz
// with a .csi index and BCF, with the same expectations. The lines a case prints are kept in
// its file under expected/hapwin (scripts/regenerate_expected.sh); the table names the pairs
// they must be, which holds a regenerated file to the case's purpose.
#include "expected_output.hpp"
#include "hapwin_cli_fixtures.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>
#include <htslib/hts.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hapld {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct CliCase {
    std::string name;
    std::string data;               // dataset read as {F}; empty when the case reads none
    std::vector<std::string> args;  // {F} the dataset's file, {F:name} another dataset's, {A} extra files
    Pairs out;        // the pairs printed, by ID, in order (their lines in the case's file); none: no output
    std::string err;  // after htslib's own log lines are dropped; {F}, {A} and {prog} filled in
    int status = 0;
    std::string stdout_path = {};  // e.g. /dev/full
    int time_limit = 0;            // seconds, when above 0: a run still going then ends with status 124
    std::string file = {};         // the expected output's name when not the case's own
};

Pairs printed(Pairs pairs) { return pairs; }
const Pairs nothing = {};

const std::string expected_dir = EXPECTED_DIR "/hapwin";

// The comma is written before an item once the text is no longer empty, so {"a", "b"} gives "a,b"
// with no comma at either end, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& item : items) s += (s.empty() ? "" : ",") + item;
    return s;
}
// Takes the row by value and returns the changed copy, so a row can be written in the usual braces
// and wrapped. On Linux each write to /dev/full fails with "No space left on device", which is the
// reason these rows expect in their error text.
CliCase to_full_device(CliCase c) {
    c.stdout_path = "/dev/full";
    return c;
}

// Builds the long lists for -f and -r: repeat_list("chr1", 3) is "chr1,chr1,chr1". The table uses
// it on both sides of a limit, as with 100 items, which pass the region check, and 101, which do
// not.
std::string repeat_list(const std::string& item, int n) { return joined(std::vector<std::string>(n, item)); }

const std::string usage_line =
    "Usage: {prog} -f FILE[,FILE...] -r REGION[,REGION...] [-s N] [-w WINDOW] [-l SAMPLES] [-v ID | -p POS] "
    "[-n LIST] [--min-r2 R] [-t N] [--anchors] > output.txt\n";

// The warnings of runs that would otherwise say nothing of a surprise. Standard output and the
// status are those of the run before the warnings came: each case's lines are held to the
// file of an older case with the same result (`file`) or print nothing.
const std::string few_samples = " samples: no pair can reach the 40 haplotypes needed to be reported\n";
const std::string default_window_overridden =
    "Warning: -w 100000 is overridden by -s 100 (above 1 the window is 1000000000); give -s 1 to use -w\n";

std::vector<CliCase> warning_cases() {
    const Pairs edges_all = {{"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "c"}, {"b", "d"}, {"c", "d"}};
    const Pairs c_against_all = {{"c", "a"}, {"c", "b"}, {"c", "d"}};
    std::vector<std::string> nineteen = sample_names(19);
    std::vector<CliCase> all = {
        // An include list that is not there filters nothing, and says so; not when nothing is read.
        {"include_list_missing_no_regions", "", {"-s", "0", "-f", "x", "-r", "y", "-n", "{A}/absent"}, nothing, "", 0},
        // A target never found is named at the end, after the warnings of the start.
        {"target_not_found_across_regions", "multi", {"-f", "{F},{F}", "-r", "chr1,chr2", "-s", "2", "-w", "10", "-v", "nosuch"},
         nothing,
         "Warning: -w 10 is overridden by -s 2 (above 1 the window is 1000000000); give -s 1 to use -w\n"
         "Warning: target variant nosuch was not found\n", 0},
        {"target_position_not_found_over_variant", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-v", "nosuch", "-p", "1201"},
         nothing, "Warning: -p 1201 is ignored, as -v nosuch is given\nWarning: target variant nosuch was not found\n", 0},
        // Fewer than 20 samples kept: the file's, or those -l keeps (20 give no warning: tiny_r2).
        {"five_samples", "five_samples", {"-f", "{F}", "-r", "chr1", "-s", "1"}, nothing, "Warning: 5" + few_samples, 0},
        {"five_samples_target", "five_samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-v", "f1"}, nothing,
         "Warning: 5" + few_samples, 0},
        {"three_samples_kept", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-l", "S3,S1,S2"}, nothing,
         "Warning: 3" + few_samples, 0},
        {"nineteen_samples_kept", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-l", joined(nineteen) + ",NOPE"},
         nothing, "Warning: 19" + few_samples, 0},
        // Several files: the most that one keeps counts, and their samples differ.
        {"few_samples_beside_enough", "five_samples", {"-f", "{F},{F:edges}", "-r", "chr1,chr1", "-s", "2"},
         printed(edges_all),
         "Warning: files {F} and {F:edges} list different samples; samples are paired by their column\n", 0,
         {}, 0, "window_holds_all"},
        // Samples of other names are paired by their column; the same file twice, -s 1 or the
        // same samples once -l has chosen say nothing.
        {"files_list_different_samples", "multi", {"-f", "{F},{F:multi_b_renamed}", "-r", "chr1,chr1", "-s", "2"},
         printed({{"m1", "m2"}, {"m1", "k1"}, {"m2", "k1"}}),
         "Warning: files {F} and {F:multi_b_renamed} list different samples; samples are paired by their column\n", 0,
         {}, 0, "two_files"},
        {"files_differ_by_default_regions", "multi", {"-f", "{F},{F:multi_b_renamed},{F}", "-r", "chr1,chr1,chr1", "-s", "3", "-v", "nosuch"},
         nothing,
         "Warning: -w 100000 is overridden by -s 3 (above 1 the window is 1000000000); give -s 1 to use -w\n"
         "Warning: files {F} and {F:multi_b_renamed} list different samples; samples are paired by their column\n"
         "Warning: target variant nosuch was not found\n", 0},
        {"files_differ_one_pair_read", "multi", {"-f", "{F},{F:multi_b_renamed}", "-r", "chr1,chr1", "-s", "1", "-w", "1000"},
         printed({{"m1", "m2"}}), "", 0, {}, 0, "long_lists_first_pair_only"},
        {"files_differ_before_samples_chosen", "samples", {"-f", "{F},{F:samples_renamed}", "-r", "chr1:1-1,chr1:1-1", "-s", "2"},
         nothing, "Warning: files {F} and {F:samples_renamed} list different samples; samples are paired by their column\n", 0},
        {"files_same_once_samples_chosen", "samples",
         {"-f", "{F},{F:samples_renamed}", "-r", "chr1:1-1,chr1:1-1", "-s", "2", "-l", joined(kept_samples())}, nothing, "", 0},
        // A number read in part: the value it gave is named (the last of repeated ones counts;
        // blanks around a number are no part of it).
        {"position_read_in_part", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-p", "1201x"},
         printed(c_against_all), "Warning: -p '1201x' is not a number; taken as 1201\n", 0, {}, 0, "target_position"},
        {"window_without_digits", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "abc", "-v", "c"},
         printed(c_against_all), "Warning: -w 'abc' is not a number; taken as 0\n", 0, {}, 0, "target_variant_window_zero"},
        {"window_empty", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "--window=", "-v", "c"},
         printed(c_against_all), "Warning: -w '' is not a number; taken as 0\n", 0, {}, 0, "target_variant_window_zero"},
        {"regions_read_in_part", "edges", {"-f", "{F},{F}", "-r", "chr1:1-1150,chr1:1151-2000", "-s", "2x"},
         printed(edges_all), "Warning: -s '2x' is not a number; taken as 2\n", 0, {}, 0, "two_regions_widen_window"},
        {"number_read_in_part_overridden", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "abc", "-w", "100"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0, {}, 0, "window_edges"},
        {"number_with_blanks_is_whole", "edges", {"-f", "{F}", "-r", "chr1", "-s", "\t1", "-w", " +100 "},
         printed({{"a", "b"}, {"c", "d"}}), "", 0, {}, 0, "window_edges"},
        {"numbers_read_in_part_no_regions", "", {"-s", "0x", "-w", "-", "-f", "x", "-r", "y"}, nothing,
         "Warning: -s '0x' is not a number; taken as 0\nWarning: -w '-' is not a number; taken as 0\n", 0},
        {"numbers_not_checked_on_bad_command_line", "", {"-s", "2x", "-f", "x"}, nothing,
         "No region(s) specified with -r\n" + usage_line, 1},
        // A target mode without -s 1: the default -s widens the window that -w did not give.
        {"target_variant_default_regions", "edges", {"-f", "{F}", "-r", "chr1", "-v", "c"}, printed(c_against_all),
         default_window_overridden, 0, {}, 0, "target_variant_window_zero"},
        {"target_position_default_regions", "edges", {"-f", "{F}", "-r", "chr1", "-p", "1201"}, printed(c_against_all),
         default_window_overridden, 0, {}, 0, "target_position"},
        {"target_variant_one_region", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "-v", "c"},
         printed({{"c", "d"}}), "", 0, {}, 0, "target_variant_in_window"},
    };
    return all;
}

// A start or end that cannot be a position (its reading overflows 64 bits, or it lies past
// where htslib's index query overflows its bins) is refused before the index sees it, as the
// region's message with status 1 in every mode, also for a later region. At the bound, regions
// read as any other. Without the check, htslib segfaults after some seconds on the first region
// and never returns on the second.
std::vector<CliCase> region_bound_cases() {
    const std::vector<std::string> every_mode = {"chr1:99999999999999999999", "chr1:999999999999999999999"};
    const std::vector<std::string> refused = {"chr1:34870225895425", "chr1:1-99999999999999999999",
                                              "chr1:-34870225895425", "chr1:1e18", "{chr1}:99999999999999999999"};
    const auto message = [](const std::string& region) { return "Region " + region + " not found in file {F}\n"; };
    std::vector<CliCase> all;
    int k = 0;
    for (const std::string& region : every_mode) {
        const std::string name = "region_bound_" + std::to_string(++k);
        all.push_back({name, "edges", {"-f", "{F}", "-r", region, "-s", "1"}, nothing, message(region), 1});
        all.push_back({name + "_anchors", "edges", {"-f", "{F}", "-r", region, "-s", "1", "--anchors"}, nothing,
                       message(region), 1});
        all.push_back({name + "_second", "edges", {"-f", "{F},{F}", "-r", "chr1," + region, "-s", "2"}, nothing,
                       message(region), 1});
    }
    for (const std::string& region : refused)
        all.push_back({"region_bound_" + std::to_string(++k), "edges", {"-f", "{F}", "-r", region, "-s", "1"}, nothing,
                       message(region), 1});
    all.push_back({"region_bound_start_at_bound", "edges", {"-f", "{F}", "-r", "chr1:34870225895424", "-s", "1"}, nothing, "", 0});
    all.push_back({"region_bound_start_at_bound_anchors", "edges",
                   {"-f", "{F}", "-r", "chr1:34870225895424", "-s", "1", "--anchors"}, nothing, "", 0});
    all.push_back({"region_bound_end_at_bound", "edges", {"-f", "{F}", "-r", "chr1:1-34870225895424", "-s", "1", "-w", "100"},
                   printed({{"a", "b"}, {"c", "d"}}), "", 0});
    return all;
}

// A sequence that the header declares but no record stands on (chr2 of "edges") is a real
// sequence: its regions are empty, without a message, with --anchors too (an empty piece of a
// shard run). A tabix index does not name it, a BCF index does: the two formats agree. A name
// the file does not have stays an error for --anchors.
std::vector<CliCase> unindexed_sequence_cases() {
    return {
        {"sequence_without_records", "edges", {"-f", "{F}", "-r", "chr2", "-s", "1"}, nothing, "", 0},
        {"sequence_without_records_range", "edges", {"-f", "{F}", "-r", "chr2:1-5000", "-s", "1"}, nothing, "", 0},
        {"sequence_without_records_anchors", "edges", {"-f", "{F}", "-r", "chr2:1-5000", "-s", "1", "--anchors"}, nothing, "", 0},
        {"sequence_without_records_then_another", "edges", {"-f", "{F},{F}", "-r", "chr2,chr1", "-s", "2"},
         printed({{"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "c"}, {"b", "d"}, {"c", "d"}}), "", 0},
        {"sequence_not_in_file_anchors", "edges", {"-f", "{F}", "-r", "chr9:1-5000", "-s", "1", "--anchors"}, nothing,
         "Region chr9:1-5000 not found in file {F}\n", 1},
    };
}

// Limits within 0 and 1 are taken however small, the smallest double and numbers below it
// too: above 0 they leave out only r² of 0 (x-fixed, y-fixed), not the r² of some 3e-32 that
// rounding gives x-y, which the EM-skip test must not take for 0. Blanks after the number are
// taken as those before it.
std::vector<CliCase> min_r2_cases() {
    const std::vector<std::string> base = {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "--min-r2"};
    const auto with = [&](const std::string& limit) {
        std::vector<std::string> args = base;
        args.push_back(limit);
        return args;
    };
    return {
        {"min_r2_zero", "tiny_r2", with("0"), printed({{"x", "y"}, {"x", "fixed"}, {"y", "fixed"}}), "", 0},
        {"min_r2_below_normal", "tiny_r2", with("1e-310"), printed({{"x", "y"}}), "", 0},
        {"min_r2_smallest_double", "tiny_r2", with("4.9e-324"), printed({{"x", "y"}}), "", 0},
        {"min_r2_below_every_double", "tiny_r2", with("1e-400"), printed({{"x", "y"}}), "", 0},
        {"min_r2_tiny_normal", "tiny_r2", with("1e-300"), printed({{"x", "y"}}), "", 0},
        {"min_r2_above_rounding", "tiny_r2", with("1e-20"), nothing, "", 0},
        {"min_r2_blanks_around", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "--min-r2", " 0.05\t"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
        {"min_r2_trailing_blank", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "--min-r2=0.05 "},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
    };
}

// The groups of cases that run on one thread and on eight: -t N is added and _t1 or _t8 ends
// their names. A run that does not end within a minute ends with status 124.
std::vector<CliCase> with_thread_cases(std::vector<CliCase> all) {
    for (const std::vector<CliCase>& group :
         {region_bound_cases(), unindexed_sequence_cases(), min_r2_cases(), warning_cases()}) {
        for (const std::string threads : {"1", "8"}) {
            for (CliCase c : group) {
                if (c.file.empty()) c.file = c.name;
                c.name += "_t" + threads;
                c.args.insert(c.args.end(), {"-t", threads});
                c.time_limit = 60;
                all.push_back(std::move(c));
            }
        }
    }
    return all;
}

const std::vector<CliCase>& cases() {
    static const std::vector<CliCase> all = with_thread_cases({
        // Command line.
        {"no_options", "", {}, nothing, "No file(s) specified with -f\n" + usage_line, 1},
        {"region_without_file", "", {"-r", "chr1"}, nothing, "No file(s) specified with -f\n" + usage_line, 1},
        {"file_without_region", "", {"-f", "x.vcf.gz", "-r"}, nothing,
         "{prog}: option requires an argument -- 'r'\nNo region(s) specified with -r\n" + usage_line, 1},
        {"lists_differ", "", {"-f", "a,b", "-r", "chr1"}, nothing,
         "Number of files does not match number of regions\n" + usage_line, 1},
        {"empty_items_dropped", "", {"-f", ",{A}/one,,{A}/two,", "-r", "chr1,chr2"}, nothing,
         "Unable to open file {A}/one\n", 1},
        {"empty_items_not_counted", "", {"-f", ",a,,b,", "-r", "x,y,z"}, nothing,
         "Number of files does not match number of regions\n" + usage_line, 1},
        {"too_many_regions", "", {"-s", "101"}, nothing, "Number of maximum allowed regions exceeded: 101.\n", 1},
        {"hundred_regions_allowed", "", {"-s", "100"}, nothing, "No file(s) specified with -f\n" + usage_line, 1},
        {"no_regions_still_validates", "", {"-s", "0"}, nothing, "No file(s) specified with -f\n" + usage_line, 1},
        {"no_regions_opens_nothing", "", {"-s", "0", "-f", "{A}/missing.vcf.gz", "-r", "chr1"}, nothing, "", 0},
        {"negative_regions", "", {"-s", "-3", "-f", "{A}/missing.vcf.gz", "-r", "chr1"}, nothing, "", 0},
        {"regions_without_digits", "", {"-s", "abc", "-f", "{A}/missing.vcf.gz", "-r", "chr1"}, nothing,
         "Warning: -s 'abc' is not a number; taken as 0\n", 0},
        {"no_regions_loads_include_list", "", {"-s", "0", "-f", "x", "-r", "y", "-n", "{A}/socket"}, nothing,
         "Could not open input file: No such device or address\n", 2},
        {"missing_file", "", {"-f", "{A}/missing.vcf.gz", "-r", "chr1", "-s", "1"}, nothing,
         "Unable to open file {A}/missing.vcf.gz\n", 1},
        {"not_a_variant_file", "", {"-f", "{A}/reads.bam", "-r", "chr1", "-s", "1"}, nothing,
         "Unable to read header from file {A}/reads.bam\n", 1},
        // Headers that are bad, not too large: status 1 (a header memory cannot hold gives 2, below).
        {"header_without_sample_line", "", {"-f", "{A}/no_sample_line.vcf", "-r", "chr1", "-s", "1"}, nothing,
         "Unable to read header from file {A}/no_sample_line.vcf\n", 1},
        {"bcf_header_cut_short", "", {"-f", "{A}/short_header.bcf", "-r", "chr1", "-s", "1"}, nothing,
         "Unable to read header from file {A}/short_header.bcf\n", 1},
        {"include_list_unreadable", "", {"-f", "x", "-r", "y", "-n", "{A}/socket"}, nothing,
         "Could not open input file: No such device or address\n", 2},
        {"include_list_folder", "", {"-f", "x", "-r", "y", "-n", "{A}"}, nothing,
         "Could not open input file: Is a directory\n", 2},
        {"default_regions_over_limit", "", {"-f", repeat_list("{A}/missing", 101), "-r", repeat_list("chr1", 101)},
         nothing, "Number of maximum allowed regions exceeded: 101.\n", 1},
        {"default_regions_at_limit", "", {"-f", repeat_list("{A}/missing", 100), "-r", repeat_list("chr1", 100)},
         nothing, "Unable to open file {A}/missing\n", 1},

        // Window mode: the edges of the window and the flush order.
        {"window_edges", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100"}, printed({{"a", "b"}, {"c", "d"}}), "", 0},
        {"window_holds_all", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000"},
         printed({{"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "c"}, {"b", "d"}, {"c", "d"}}), "", 0},
        // A window that -s overrides is named in a warning; the output stays.
        {"default_regions_widen_window", "edges", {"-f", "{F}", "-r", "chr1", "-w", "100"},
         printed({{"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "c"}, {"b", "d"}, {"c", "d"}}),
         "Warning: -w 100 is overridden by -s 100 (above 1 the window is 1000000000); give -s 1 to use -w\n", 0},
        {"two_regions_widen_window", "edges", {"-f", "{F},{F}", "-r", "chr1:1-1150,chr1:1151-2000", "-s", "2", "-w", "100"},
         printed({{"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "c"}, {"b", "d"}, {"c", "d"}}),
         "Warning: -w 100 is overridden by -s 2 (above 1 the window is 1000000000); give -s 1 to use -w\n", 0},
        {"default_window_no_warning", "edges", {"-f", "{F}", "-r", "chr1"},
         printed({{"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "c"}, {"b", "d"}, {"c", "d"}}), "", 0},
        {"no_regions_no_warning", "", {"-s", "0", "-w", "100", "-v", "x", "-p", "5", "-f", "x", "-r", "y"}, nothing, "", 0},
        {"numbers_keep_low_32_bits", "edges", {"-f", "{F}", "-r", "chr1", "-s", "4294967297", "-w", "4294967396"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
        {"number_prefix_read", "edges", {"-f", "{F}", "-r", "chr1", "-s", " +1x", "-w", "100abc"},
         printed({{"a", "b"}, {"c", "d"}}),
         "Warning: -s ' +1x' is not a number; taken as 1\nWarning: -w '100abc' is not a number; taken as 100\n", 0},
        {"last_option_counts", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-w", "100"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
        {"long_option_prefixes", "edges", {"--fi={F}", "--reg", "chr1", "--numr=1", "--wind", "100", "--var_p=0"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
        // Long options named by prefixes keep their meanings whatever options sit beside them.
        {"prefix_vari_is_variant", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "--vari", "c"},
         printed({{"c", "a"}, {"c", "b"}, {"c", "d"}}), "", 0},
        {"prefix_var_underscore_is_position", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "--var_=1201"},
         printed({{"c", "a"}, {"c", "b"}, {"c", "d"}}), "", 0},
        {"prefix_n_is_numregions", "edges", {"-f", "{F}", "-r", "chr1", "--n", "1", "-w", "100"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
        {"prefix_v_stays_ambiguous", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "--v", "c"},
         printed({{"a", "b"}, {"c", "d"}}),
         "{prog}: option '--v' is ambiguous; possibilities: '--variant' '--var_position' '--version'\n", 0},
        {"prefix_var_stays_ambiguous", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "--var=c"},
         printed({{"a", "b"}, {"c", "d"}}), "{prog}: option '--var=c' is ambiguous; possibilities: '--variant' '--var_position'\n", 0},
        {"prefix_m_is_min_r2", "", {"--m=2", "-f", "x", "-r", "y"}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not '2'\n", 1},
        {"unknown_option_and_operand_ignored", "edges", {"--bogus", "-f", "{F}", "stray", "-r", "chr1", "-s", "1", "-w", "100"},
         printed({{"a", "b"}, {"c", "d"}}), "{prog}: unrecognized option '--bogus'\n", 0},
        {"position_zero_is_window_mode", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "-p", "0"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
        {"negative_window_pairs_nothing", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "-5"}, nothing, "", 0},
        {"window_zero_flush_order", "ties", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0"},
         printed({{"p", "q"}, {"q", "r"}, {"q", "s"}, {"r", "s"}}), "", 0},
        {"final_flush_stops_at_final_position", "ties", {"-f", "{F}", "-r", "chr2", "-s", "1", "-w", "1000"},
         printed({{"x", "y"}, {"x", "z"}}), "", 0},
        {"rejected_record_sets_final_position", "final_position", {"-f", "{F}", "-r", "chr2", "-s", "1", "-w", "1000"},
         printed({{"A2", "B2"}}), "", 0},
        {"final_position_from_last_record", "final_position", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000"},
         printed({{"A", "B"}, {"A", "X"}, {"B", "X"}}), "", 0},
        {"excluded_record_leaves_final_position", "final_position",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-n", "{A}/include_ab.txt"}, nothing, "", 0},

        // Target modes.
        {"target_variant_in_window", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "-v", "c"},
         printed({{"c", "d"}}), "", 0},
        {"target_variant_window_zero", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-v", "c"},
         printed({{"c", "a"}, {"c", "b"}, {"c", "d"}}), "", 0},
        {"target_variant_over_position", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-v", "b", "-p", "1201"},
         printed({{"b", "a"}, {"b", "c"}, {"b", "d"}}), "Warning: -p 1201 is ignored, as -v b is given\n", 0},
        {"both_overrides_warned", "edges", {"-f", "{F}", "-r", "chr1", "-p", "0", "-w", "5", "--vari=b"},
         printed({{"b", "a"}, {"b", "c"}, {"b", "d"}}),
         "Warning: -w 5 is overridden by -s 100 (above 1 the window is 1000000000); give -s 1 to use -w\n"
         "Warning: -p 0 is ignored, as -v b is given\n", 0},
        {"target_position", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-p", "1201"},
         printed({{"c", "a"}, {"c", "b"}, {"c", "d"}}), "", 0},
        {"target_variant_absent", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-v", "nosuch"}, nothing,
         "Warning: target variant nosuch was not found\n", 0},
        {"target_position_absent", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-p", "1202"}, nothing,
         "Warning: target position 1202 was not found\n", 0},
        {"target_negative_window_skips_later", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "-5", "-v", "b"},
         printed({{"b", "a"}}), "", 0},
        {"target_keeps_first_match_out_of_reach", "twins", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "-v", "T"},
         printed({{"T", "u"}})  /* the first T */, "", 0},
        {"target_later_match_replaces", "twins", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-v", "T"},
         printed({{"T", "T"}, {"T", "u"}, {"T", "v"}})  /* the second T */, "", 0},
        {"target_anchor_first_on_tie", "ties", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-v", "r"},
         printed({{"r", "p"}, {"r", "q"}, {"r", "s"}}), "", 0},
        {"indel_position_is_one_more", "position_rule", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-p", "501"},
         printed({{"ins", "m"}, {"ins", "n"}}), "", 0},
        {"indel_not_at_vcf_position", "position_rule", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-p", "500"},
         nothing, "Warning: target position 500 was not found\n", 0},
        {"snp_at_vcf_position", "position_rule", {"-f", "{F}", "-r", "chr2", "-s", "1", "-w", "1000", "-p", "500"},
         printed({{"snp", "m2"}}), "", 0},
        {"target_index_survives_growth", "growth", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-v", "g280"},
         [] {
             Pairs pairs;
             for (int k = 1; k <= 300; ++k)
                 if (k != 280) pairs.emplace_back("g280", numbered("g", k));
             return pairs;
         }(),
         "", 0},

        // Genotype decoding: a rejected record between two loci lets them pair with window 0.
        {"genotype_forms", "gt_table", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0"},
         printed({{"ref", "mix"}, {"mix", "b1"}, {"b1", "b2"}, {"b2", "b3"}, {"b3", "b4"}}), "", 0},

        // Several file/region pairs in one queue.
        {"regions_meet_in_one_queue", "multi", {"-f", "{F},{F}", "-r", "chr1,chr2"},
         printed({{"m1", "m2"}, {"m1", "n1"}, {"m1", "n2"}}), "", 0},
        {"more_regions_asked_than_given", "multi", {"-f", "{F},{F}", "-r", "chr1,chr2", "-s", "3"},
         printed({{"m1", "m2"}, {"m1", "n1"}, {"m1", "n2"}}), "", 0},
        {"missing_region_is_empty", "multi", {"-f", "{F},{F},{F}", "-r", "chr1,chrX,chr2", "-s", "3"},
         printed({{"m1", "m2"}, {"m1", "n1"}, {"m1", "n2"}}), "Region chrX not found in file {F}\n", 0},
        {"empty_region", "multi", {"-f", "{F},{F}", "-r", "chr1:1-50,chr2", "-s", "2"}, printed({{"n1", "n2"}}), "", 0},
        {"target_across_regions", "multi", {"-f", "{F},{F}", "-r", "chr1,chr2", "-s", "2", "-v", "n1"},
         printed({{"n1", "m1"}, {"n1", "m2"}, {"n1", "n2"}}),
         "Warning: -w 100000 is overridden by -s 2 (above 1 the window is 1000000000); give -s 1 to use -w\n", 0},
        {"two_files", "multi", {"-f", "{F},{F:multi_b}", "-r", "chr1,chr1", "-s", "2"},
         printed({{"m1", "m2"}, {"m1", "k1"}, {"m2", "k1"}}),
         "", 0},
        {"long_lists_first_pair_only", "multi",
         {"-f", repeat_list("{F}", 120), "-r", repeat_list("chr1", 120), "-s", "1", "-w", "1000"},
         printed({{"m1", "m2"}}), "", 0},
        {"long_lists_compared_whole", "multi", {"-f", repeat_list("{F}", 120), "-r", repeat_list("chr1", 119), "-s", "1"},
         nothing, "Number of files does not match number of regions\n" + usage_line, 1},

        // Sample selection.
        {"samples_by_list", "samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-l", joined(kept_samples())},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"prefix_s_is_samples", "samples", {"-f", "{F}", "-r", "chr1", "--n=1", "-w", "0", "--s", joined(kept_samples())},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"samples_by_file", "samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-l", "{A}/samples.txt"},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"samples_unknown_name_ignored", "samples",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-l", joined(kept_samples()) + ",NOPE"},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"samples_target_mode", "samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-v", "l2", "-l", "{A}/samples.txt"},
         printed({{"l2", "l1"}, {"l2", "l3"}}), "", 0},
        {"samples_file_missing", "samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-l", "{A}/nosuch"}, nothing,
         "Failed to read samples list {A}/nosuch\n", 1},
        {"samples_none_in_file", "samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-l", "NOPE,NADA"}, nothing,
         "No sample of the -l list is in file {F}\n", 1},
        {"samples_file_none_in_file", "samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-l", "{A}/samples_absent.txt"},
         nothing, "No sample of the -l list is in file {F}\n", 1},
        {"samples_ploidy_of_kept_samples", "triploid_dropped",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-l", joined(kept_samples())},
         printed({{"l1", "l2"}, {"l2", "tri"}, {"tri", "l3"}}), "", 0},
        {"bcf_record_of_fewer_samples_skipped", "short_bcf_record",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-l", joined(kept_samples())},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"samples_file_unreadable", "samples", {"-f", "{F}", "-r", "chr1", "-s", "1", "-l", "{A}"}, nothing,
         "Failed to read or set samples\n", 1},

        // Include list.
        {"include_list", "include", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-n", "{A}/include.txt"},
         printed({{"i1", "i4"}, {"i1", "i5"}, {"i1", std::string(150, 'L')}, {"i4", "i5"},
                           {"i4", std::string(150, 'L')}, {"i5", std::string(150, 'L')}}),
         "", 0},
        {"include_list_admits_target", "include",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000", "-n", "{A}/include.txt", "-v", "i2"},
         printed({{"i2", "i1"}, {"i2", "i4"}, {"i2", "i5"}, {"i2", std::string(150, 'L')}}), "", 0},
        {"include_list_absent_file", "include", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "150", "-n", "{A}/absent"},
         printed({{"i1", "i2"}, {"i2", "i3"}, {"i3", "i4"}, {"i4", "i5"}, {"i5", std::string(150, 'L')}}),
         "Warning: include list {A}/absent does not exist; no include filter applies\n", 0},

        // Input files.
        {"large_positions", "large", {"-f", "{F}", "-r", "chrL", "-s", "1", "-w", "0"}, printed({{"a", "b"}}), "", 0},
        {"large_position_target", "large", {"-f", "{F}", "-r", "chrL", "-s", "1", "-w", "0", "-p", "2147483647"},
         printed({{"b", "a"}}), "", 0},
        {"unparsable_line_skipped", "bad_line", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0"},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"read_error", "corrupt", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "10"}, printed({{"c2", "c3"}}),
         "Error reading file {F}\n", 1},
        {"cut_at_block_boundary", "cut_at_block", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "10"}, nothing,
         "Error reading file {F}\n", 1},
        {"cut_at_block_boundary_target", "cut_at_block", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "110", "-v", "c1"},
         nothing, "Error reading file {F}\n", 1},
        {"cut_inside_block", "cut_inside_block", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "10"}, nothing,
         "Error reading file {F}\n", 1},
        {"damage_past_target_window", "corrupt", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "110", "-v", "c1"},
         printed({{"c1", "c2"}, {"c1", "c3"}}), "", 0},
        {"damage_past_target_position_window", "corrupt", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "110", "-p", "100"},
         printed({{"c1", "c2"}, {"c1", "c3"}}), "", 0},
        {"damage_inside_target_window", "corrupt", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "250", "-v", "c1"},
         nothing, "Error reading file {F}\n", 1},
        {"nul_byte_lines_skipped", "nul_bytes", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0"},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"nul_byte_lines_skipped_include_list", "nul_bytes",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-n", "{A}/include_nul.txt"},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"nul_byte_lines_skipped_samples", "nul_bytes",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-l", joined(kept_samples())},
         printed({{"l1", "l2"}, {"l2", "l3"}}), "", 0},
        {"nul_byte_target_include_list", "nul_bytes",
         {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-n", "{A}/include_nul.txt", "-v", "l2"},
         printed({{"l2", "l1"}, {"l2", "l3"}}), "", 0},
        {"nul_byte_target_not_found", "nul_bytes", {"-f", "{F}", "-r", "chr1", "-s", "1", "-v", "in_filter"}, nothing,
         "Warning: target variant in_filter was not found\n", 0},
        {"gt_in_16_and_32_bits", "wide_gt", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000"},
         printed({{"w1", "w16"}, {"w1", "w32"}, {"w1", "w2"}, {"w16", "w32"}, {"w16", "w2"}, {"w32", "w2"}}), "", 0},
        {"gt_declared_integer", "gt_integer", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000"}, nothing, "", 0},
        {"missing_index", "no_index", {"-f", "{F}", "-r", "chr1", "-s", "1"}, nothing, "{INDEX_MESSAGE}", 1},

        // The reporting limit: a number from 0 to 1, or the run does not start.
        {"min_r2_word", "", {"-f", "{A}/missing.vcf.gz", "-r", "chr1", "--min-r2", "high"}, nothing,
         "{prog}: --min-r2 takes a number from 0 to 1, not 'high'\n", 1},
        {"min_r2_above_one", "", {"--min-r2=1.5"}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not '1.5'\n", 1},
        {"min_r2_negative", "", {"--min-r2", "-0.1"}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not '-0.1'\n", 1},
        {"min_r2_nan", "", {"--min-r2", "nan"}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not 'nan'\n", 1},
        {"min_r2_trailing_text", "", {"--min-r2", "0.5x"}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not '0.5x'\n", 1},
        {"min_r2_empty", "", {"--min-r2="}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not ''\n", 1},
        {"min_r2_blank", "", {"--min-r2", " "}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not ' '\n", 1},
        {"min_r2_text_after_blank", "", {"--min-r2", "0.5 x"}, nothing, "{prog}: --min-r2 takes a number from 0 to 1, not '0.5 x'\n", 1},
        {"min_r2_negative_below_every_double", "", {"--min-r2", "-1e-400"}, nothing,
         "{prog}: --min-r2 takes a number from 0 to 1, not '-1e-400'\n", 1},
        {"min_r2_negative_below_normal", "", {"--min-r2", "-1e-310"}, nothing,
         "{prog}: --min-r2 takes a number from 0 to 1, not '-1e-310'\n", 1},
        {"min_r2_last_counts", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "--min-r2", "2", "--min-r2", "0.05"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},
        {"min_r2_without_value", "", {"--min-r2"}, nothing,
         "{prog}: option '--min-r2' requires an argument\nNo file(s) specified with -f\n" + usage_line, 1},
        {"threads_zero", "", {"-f", "x", "-r", "y", "-t", "0"}, nothing,
         "{prog}: --threads takes a whole number from 1 to 256, not '0'\n", 1},
        {"threads_above_limit", "", {"--threads=257"}, nothing,
         "{prog}: --threads takes a whole number from 1 to 256, not '257'\n", 1},
        {"threads_signed", "", {"--threads", "+8"}, nothing,
         "{prog}: --threads takes a whole number from 1 to 256, not '+8'\n", 1},
        {"threads_trailing_text", "", {"-t", "8x"}, nothing,
         "{prog}: --threads takes a whole number from 1 to 256, not '8x'\n", 1},
        {"prefix_t_is_threads", "", {"--t", "0"}, nothing,
         "{prog}: --threads takes a whole number from 1 to 256, not '0'\n", 1},
        {"threads_last_counts", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "100", "-t", "0", "-t", "256"},
         printed({{"a", "b"}, {"c", "d"}}), "", 0},

        // Output that cannot be written.
        to_full_device({"write_error_at_end", "edges", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "1000"}, nothing,
                        "Could not write output: No space left on device\n", 1}),
        to_full_device({"write_error_while_running", "growth", {"-f", "{F}", "-r", "chr1", "-s", "1", "-w", "0", "-v", "g280"},
                        nothing, "Could not write output: No space left on device\n", 1}),
    });
    return all;
}

// One build of the program. The name goes into test names and so follows gtest's rules for them;
// the path is both what is started and what {prog} stands for in expected texts.
struct Binary {
    const char* name;
    const char* path;
};
// The paths are macros that the build has to define. CliRun refers to these entries by index, and
// all_runs takes their number from the array, so a further build added here is run on all cases
// without other changes.
const Binary binaries[] = {{"fast", HAPWIN_BIN}, {"plain", HAPWIN_PLAIN_BIN}};

// gtest finds this function through the namespace of its argument, so it must stay in the same
// namespace as Binary. Without it a failing test would show the parameter as raw bytes.
void PrintTo(const Binary& binary, std::ostream* os) { *os << binary.name; }

// One test: a case, a build and a file format. It holds indexes instead of copies, which keeps the
// parameter small, and cases() and binaries supply the rest.
struct CliRun {
    size_t case_index;
    size_t binary_index;
    // Selects the file that {F} and {F:name} turn into, and the wording of the index message.
    FixtureFormat format;
    // False for cases with no dataset; the format is then left out of the test's name and of its
    // printed form.
    bool reads_data;
};

// Crosses cases, builds and formats. A case whose dataset comes in three formats gives 2 x 3 = 6
// runs, and one without data gives 2, one for each build.
std::vector<CliRun> all_runs() {
    std::vector<CliRun> runs;
    for (size_t c = 0; c < cases().size(); ++c) {
        for (size_t b = 0; b < std::size(binaries); ++b) {
            const std::string& data = cases()[c].data;
            if (data.empty()) {
                // The format is a filler here. It has no effect, because rows without data use
                // neither {F:name} nor {INDEX_MESSAGE}, the placeholders that would look at it.
                runs.push_back({c, b, FixtureFormat::vcf_tbi, false});
                continue;
            }
            // The formats are asked for by dataset, so a dataset need not exist in all of them,
            // and a case is run only on those listed for its own.
            for (FixtureFormat f : dataset_formats(data)) runs.push_back({c, b, f, true});
        }
    }
    return runs;
}

// Replaces in place, from left to right. from must not be empty: an empty text is found at every
// position, and the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains from is
    // not expanded again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Turns the placeholders of an argument or an expected error text into real paths. The same
// function serves both, so a path in a message is spelled exactly as it was on the command line.
std::string fill(std::string text, const CliRun& run, const CliCase& c) {
    // Each pass removes one {F:name}, and the loop ends when none is left. The search starts from
    // the front again each time, which is fine as long as the inserted path holds no "{F:" of its
    // own.
    for (size_t at; (at = text.find("{F:")) != std::string::npos;) {
        // Every {F: needs its closing brace, since the name is cut out between the two.
        const size_t end = text.find('}', at);
        // In "{F},{F:multi_b}" the marker starts at 4 and its brace is at 14. The name is then the
        // 7 characters from 7 on, "multi_b", and 11 characters are replaced. The other dataset is
        // taken in the format of this run, so both files of a command line are of one kind.
        text.replace(at, end + 1 - at, fixture_file(text.substr(at + 3, end - at - 3), run.format));
    }
    if (run.reads_data) replace_all(text, "{F}", fixture_file(c.data, run.format));
    replace_all(text, "{A}", aux_dir());
    // The program is started under this same path, and getopt puts the name it was started with in
    // front of its own messages.
    replace_all(text, "{prog}", binaries[run.binary_index].path);
    // A BCF file is indexed by .csi only, while a VCF.gz may have either kind, so the expected
    // message depends on the format of the run.
    replace_all(text, "{INDEX_MESSAGE}", run.format == FixtureFormat::bcf
                                             ? "Could not load .csi index for file {F}\n"
                                             : "Could not load .tbi/.csi index for file {F}\n");
    // The index message brings in a {F} of its own, so this replacement has to come after it.
    // Moved before it, the expected text would keep a literal {F}.
    if (run.reads_data) replace_all(text, "{F}", fixture_file(c.data, run.format));
    return text;
}

// htslib reports some failures itself ("[E::function] ..."); those lines are its business.
std::string without_htslib_log(const std::string& err) {
    // Works line by line on what the program really wrote; the expected text is not passed through
    // here, so a row must not list htslib's lines.
    std::istringstream in(err);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        // Matches a line by its shape: in "[E::name] text" the bracket is at 0 and the colons are
        // at 2 and 3. The letter at 1 is not looked at, so warnings, which start with "[W::", are
        // dropped as well as errors. The length test comes first and keeps the indexing within the
        // line.
        const bool htslib = line.size() > 4 && line[0] == '[' && line[2] == ':' && line[3] == ':';
        // getline removes the line break and this puts one back. A last line without a break
        // therefore gains one, and the comparison cannot tell the two apart.
        if (!htslib) kept += line + "\n";
    }
    return kept;
}

// Each printed pair as its two IDs (columns 4 and 6), in sorted order: the line's order of
// the two is by position, which the numbers in the file hold.
std::string unordered(const std::string& first, const std::string& second) {
    return std::min(first, second) + "\t" + std::max(first, second);
}
std::vector<std::string> pair_ids(const std::string& lines) {
    std::vector<std::string> ids;
    for (const std::string& both : line_columns(lines, {3, 5})) {
        const size_t tab = both.find('\t');
        ids.push_back(unordered(both.substr(0, tab), both.substr(tab + 1)));
    }
    return ids;
}
std::vector<std::string> pair_ids(const Pairs& pairs) {
    std::vector<std::string> ids;
    for (const auto& [anchor, other] : pairs) ids.push_back(unordered(anchor, other));
    return ids;
}

// Shown by gtest beside a failing test, as in "fast window_edges on" and the format. Like the one
// for Binary, it has to stay in the namespace of its type.
void PrintTo(const CliRun& run, std::ostream* os) {
    *os << binaries[run.binary_index].name << " " << cases()[run.case_index].name;
    if (run.reads_data) *os << " on " << format_name(run.format);
}

// The genotypes a case reads (other datasets named by {F:name} too, of the same samples), and
// the samples it keeps, for the cross-check of its expected output.
void keep_inputs(const CliCase& c, const std::string& file) {
    Dataset read = dataset(c.data);
    for (const std::string& arg : c.args) {
        for (size_t at = arg.find("{F:"); at != std::string::npos; at = arg.find("{F:", at + 1)) {
            const Dataset& other = dataset(arg.substr(at + 3, arg.find('}', at) - at - 3));
            read.variants.insert(read.variants.end(), other.variants.begin(), other.variants.end());
        }
        if (arg == "-l" || arg == "--s") keep_crosscheck_input("hapwin", file, "samples", joined(kept_samples()));
    }
    keep_crosscheck_input("hapwin", file, "vcf", vcf_text(read));
}

// The fixture has no members: all a test needs comes from its parameter, so the tests can run in
// any order or one at a time.
class HapwinCli : public testing::TestWithParam<CliRun> {};

TEST_P(HapwinCli, Run) {
    const CliRun& run = GetParam();
    const CliCase& c = cases()[run.case_index];
    ProgramRun program;
    if (c.time_limit > 0) program.argv = {"/usr/bin/timeout", std::to_string(c.time_limit)};
    program.argv.push_back(binaries[run.binary_index].path);
    for (const std::string& arg : c.args) program.argv.push_back(fill(arg, run, c));
    program.stdout_path = c.stdout_path;
    program.cwd = aux_dir();
    const ProgramResult result = run_program(program);
    if (c.out.empty()) {
        EXPECT_EQ(result.out, "");
    } else {
        // The plain build writes a regenerated file on the dataset's first format.
        const bool reference = binaries[run.binary_index].path == std::string(HAPWIN_PLAIN_BIN) &&
                               run.format == dataset_formats(c.data).front();
        const std::string file = c.file.empty() ? c.name : c.file;
        const std::string want = expected_output(expected_dir, file, result.out, reference);
        if (reference) keep_inputs(c, file);
        EXPECT_EQ(result.out, want);
        EXPECT_EQ(pair_ids(want), pair_ids(c.out));
    }
    EXPECT_EQ(without_htslib_log(result.err), fill(c.err, run, c));
    EXPECT_EQ(result.status, c.status);
}

// Builds the last part of the test's name, such as window_edges_fast followed by the format. Case,
// build and format together are unique for each run, which gtest demands. Leaving out the format
// for cases without data does no harm, as they have one run per build.
std::string run_name(const testing::TestParamInfo<CliRun>& info) {
    const CliRun& run = info.param;
    std::string name = cases()[run.case_index].name + "_" + binaries[run.binary_index].name;
    if (run.reads_data) name += std::string("_") + format_name(run.format);
    return name;
}

// gtest calls all_runs while it registers the tests, before any test body runs. The case table and
// the lists of formats must therefore be available without any set-up done by a test.
INSTANTIATE_TEST_SUITE_P(Cases, HapwinCli, testing::ValuesIn(all_runs()), run_name);

// Runs over the builds alone, since these options read no dataset and need no file format.
class HapwinHelp : public testing::TestWithParam<Binary> {};

// --help and --version end the run at once with their text on standard output, whatever else
// is given; the help text is kept in a file beside the tests.
TEST_P(HapwinHelp, HelpAndVersionTexts) {
    // The expected text holds {prog} in place of the program's path, which differs between the two
    // builds, so one file serves both.
    std::string help = read_file(EXPECTED_DIR "/hapwin_help.txt");
    replace_all(help, "{prog}", GetParam().path);
    // hts_version() answers for the htslib that this test program is linked with, so the check
    // holds only if hapwin uses the same htslib version.
    const std::string version = std::string("hapwin ") + HAPLD_VERSION + "\nUsing htslib " + hts_version() + "\n";
    // "--ve" is the shortest usable prefix of --version, as "--v" would also fit --variant and
    // --var_position. The longer rows carry values that would otherwise end the run with an error,
    // 7 for --min-r2 and 101 for -s, placed both before and after -h to show that help wins either
    // way.
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{"-h"}, help},
        {{"--help"}, help},
        {{"--h"}, help},
        {{"-f", "x", "--min-r2", "7", "-h", "-s", "101"}, help},
        {{"-V"}, version},
        {{"--version"}, version},
        {{"--ve"}, version},
        {{"-r", "y", "-V"}, version},
    };
    for (const auto& [args, text] : runs) {
        ProgramRun run;
        run.argv = {GetParam().path};
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        const ProgramResult result = run_program(run);
        // The first argument is added to the message to tell the rows apart, because all of them
        // run inside one test.
        EXPECT_EQ(result.out, text) << args[0];
        // Compared without dropping htslib's lines, so here standard error has to be completely
        // empty.
        EXPECT_EQ(result.err, "") << args[0];
        EXPECT_EQ(result.status, 0) << args[0];
    }
}

// The usage line names the options hapwin has, each of them but --help and --version, and
// no other: its option names are those of the help text's option column, by their short
// names where they have one.
TEST_P(HapwinHelp, UsageNamesTheOptionsThatExist) {
    const ProgramResult result = run_program({{GetParam().path}, "", "", ""});
    ASSERT_EQ(result.status, 1);
    const size_t usage = result.err.find("Usage: ");
    ASSERT_NE(usage, std::string::npos) << result.err;
    // Words that begin with "-" or "--" and a letter.
    const auto options = [](const std::string& text) {
        std::set<std::string> names;
        std::string word;
        for (std::istringstream in(text); in >> word;) {
            word.erase(0, word.find_first_not_of("[("));
            word.erase(std::min(word.size(), word.find_first_of(",])")));
            const size_t dashes = word.rfind("--", 0) == 0 ? 2 : 1;
            if (word[0] == '-' && word.size() > dashes && std::isalpha(static_cast<unsigned char>(word[dashes])))
                names.insert(word);
        }
        return names;
    };
    std::set<std::string> in_help;
    std::istringstream help(read_file(EXPECTED_DIR "/hapwin_help.txt"));
    for (std::string line; std::getline(help, line);) {
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
        std::set<std::string> names = options(line.substr(0, 28));
        // "-f, --file FILES": the short name stands for both.
        const auto short_name =
            std::find_if(names.begin(), names.end(), [](const std::string& name) { return name.size() == 2; });
        if (short_name != names.end()) names = {*short_name};
        in_help.insert(names.begin(), names.end());
    }
    for (const char* text_only : {"-h", "-V"}) EXPECT_EQ(in_help.erase(text_only), 1u) << text_only;
    const std::set<std::string> in_usage = options(result.err.substr(usage, result.err.find('\n', usage) - usage));
    EXPECT_EQ(in_usage, in_help);
}

// The name function has to return a std::string, hence the conversion from the plain C string in
// Binary.
INSTANTIATE_TEST_SUITE_P(Builds, HapwinHelp, testing::ValuesIn(binaries),
                         [](const testing::TestParamInfo<Binary>& info) { return std::string(info.param.name); });

// Kept apart from the case table because the program has to be started through a shell that first
// lowers its memory limit, and a CliCase row has no way to say that.
class HapwinCliMemory : public testing::TestWithParam<Binary> {};

// An include list that is one endless line: with the address space capped, the line cannot
// be held, and the run ends as out of memory rather than with a truncated identifier.
TEST_P(HapwinCliMemory, EndlessIncludeLineEndsWithStatus2) {
#if HAPWIN_SANITIZED
    // GTEST_SKIP returns from the test, so nothing below it runs in such a build.
    GTEST_SKIP() << "the sanitizers need more address space than the cap leaves";
#endif
    ProgramRun run;
    // The first word after the script becomes $0, here the program, and the rest become "$@", its
    // arguments. ulimit -v counts in units of 1024 bytes, so the cap is about 98 MiB. exec puts
    // the program in the shell's place: it inherits the cap, and its exit status arrives
    // unchanged. /dev/zero yields zero bytes without end and never a line break.
    run.argv = {"/bin/sh", "-c", "ulimit -v 100000 && exec \"$0\" \"$@\"", GetParam().path, "-f", "x", "-r", "y",
                "-n", "/dev/zero"};
    const ProgramResult result = run_program(run);
    // The same status as for an include list that cannot be read.
    EXPECT_EQ(result.status, 2);
    // The error text is compared in full, so a message from the shell, for instance about a failed
    // ulimit, would also fail the test.
    EXPECT_EQ(result.err, "Out of memory.\n");
    EXPECT_EQ(result.out, "");
}

// A header of a million samples cannot be held under the cap: the run ends as out of memory
// (status 2), not as a file with a bad header (1), in VCF.gz and BCF, on one thread and on
// eight (with thread stacks of 1 MB the threads start well within the cap, and the header is
// what runs out). Uncapped, the same files read.
TEST_P(HapwinCliMemory, MillionSampleHeaderEndsWithStatus2) {
#if HAPWIN_SANITIZED
    GTEST_SKIP() << "the sanitizers need more address space than the cap leaves";
#endif
    for (const FixtureFormat format : {FixtureFormat::vcf_tbi, FixtureFormat::bcf}) {
        const std::string path = fixture_file("million_samples", format);
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string(format_name(format)).append(", ").append(threads).append(" threads"));
            ProgramRun capped;
            capped.argv = {"/bin/sh", "-c", "ulimit -s 1024 && ulimit -v 120000 && exec \"$0\" \"$@\"", GetParam().path,
                           "-f", path, "-r", "chr1", "-s", "1", "-t", threads};
            const ProgramResult result = run_program(capped);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(without_htslib_log(result.err), "Out of memory.\n");
            EXPECT_EQ(result.out, "");
            const ProgramResult whole = run_program({{GetParam().path, "-f", path, "-r", "chr1", "-s", "1", "-t", threads}, "", "", ""});
            EXPECT_EQ(whole.status, 0) << whole.err;
            const bool reference = GetParam().path == std::string(HAPWIN_PLAIN_BIN) && format == FixtureFormat::vcf_tbi;
            const std::string want = expected_output(expected_dir, "million_samples", whole.out, reference && threads[0] == '1');
            EXPECT_EQ(whole.out, want);
            EXPECT_EQ(pair_ids(want), pair_ids(Pairs{{"m1", "m2"}}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, HapwinCliMemory, testing::ValuesIn(binaries),
                         [](const testing::TestParamInfo<Binary>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace hapld
