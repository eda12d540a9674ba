/*
 * Turns the command line into a FlowOptions and holds the usage and help texts. Parsing fills the
 * common options one by one and leaves the file arguments to the caller, which gets only the index
 * of the first. It works through getopt's global state (optind, opterr), so it is meant to run
 * once, before the files are counted.
 */
#include "hapflow/options.hpp"

#include "common/failure.hpp"
#include "common/version.hpp"
#include "hapflow/stream_run.hpp"

#include <getopt.h>

namespace hapld {

namespace {

// Starts above the range of a char, so the code for --min-r2, which has no short form, cannot
// equal an option letter.
enum LongOnly { min_r2_option = 256 };

}  // namespace

std::string flow_usage_line(const char* program) {
    return std::string("Usage:  ") + program + " [options] [input_file [output_file]]\n";
}

FlowOptions parse_flow_options(int argc, char** argv) {
    static const option long_options[] = {
        {"min-r2", required_argument, nullptr, min_r2_option},
        {"threads", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    FlowOptions options;
    // With argc 0 argv[0] is null, and the usage line could not be built from it.
    const char* program = argc > 0 ? argv[0] : "hapflow";
    int c;
    // "+": the options end at the first file argument.
    while ((c = getopt_long(argc, argv, "+t:hV", long_options, nullptr)) != -1) {
        switch (c) {
        case min_r2_option: take_min_r2(options.common, optarg); break;
        case 't': take_threads(options.common, optarg); break;
        case 'h': options.common.help = true; break;
        case 'V': options.common.version = true; break;
        // getopt_long returns '?' both for an unknown option and for a missing value, so the two
        // end here alike.
        default:
            // After --help or --version the rest is not looked at, as before.
            if (!options.common.help && !options.common.version) throw Failure{1, flow_usage_line(program)};
            break;
        }
        // Keeps getopt_long quiet about later arguments: "--help --bogus" passes without a
        // message, while "--bogus --help" has already thrown at its first word.
        if (options.common.help || options.common.version) opterr = 0;
    }
    // For "hapflow -t 4 in out" this is 3, and argc - 3 gives two files; without files it equals
    // argc.
    options.first_file = optind;
    return options;
}

// The arguments follow the conversions in order: window, program, r2 default, thread default. The
// defaults come from a fresh FlowOptions, so they follow the struct; the 40 haplotypes and the
// limit of 256 threads are plain text.
void write_flow_help(std::FILE* out, const char* program) {
    const FlowOptions defaults;
    std::fprintf(out,
                 "hapflow: linkage disequilibrium (r2 and |D'|) between the loci of a stream of genotype\n"
                 "records, each locus paired with the later loci of its group and partition key that lie\n"
                 "at most %d positions further on.\n"
                 "\n"
                 "Usage: %s [options] [input_file [output_file]]\n"
                 "\n"
                 "Without file arguments the stream is read from standard input and the pairs are\n"
                 "written to standard output; with one, the pairs of that file go to standard output.\n"
                 "The input may be plain text, gzip or bgzip data.\n"
                 "A record is six fields separated by white space: group key, position, auxiliary\n"
                 "value, partition key, person id (integers) and a genotype (AA, Aa or aa).\n"
                 "\n"
                 "Options (before the file arguments; \"--\" ends them; long ones may be shortened\n"
                 "while they stay unambiguous):\n"
                 "      --min-r2 R      report pairs with r2 of at least R, from 0 to 1 [%g]\n"
                 "  -t, --threads N     threads for reading and pairing, from 1 to 256; the output is\n"
                 "                      the same for every N [%d]\n"
                 "  -h, --help          print this help and exit\n"
                 "  -V, --version       print the version and exit\n"
                 "\n"
                 "Output: one tab-separated line per pair with at least 40 haplotypes, r2 >= R and\n"
                 "neither r2 nor D' above 1: partition key, group key, position of the earlier locus,\n"
                 "position of the later locus, r2, |D'|, haplotypes counted.\n"
                 "See man hapflow for the record rules, messages and exit statuses.\n",
                 ld_window, program, defaults.common.min_r2, defaults.common.threads);
}

const ProgramText hapflow_text = {write_flow_help, [](std::FILE* out) { write_version(out, "hapflow"); }};

}  // namespace hapld
