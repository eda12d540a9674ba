#include "hapflow/options.hpp"

#include "common/version.hpp"
#include "hapflow/stream_run.hpp"

#include <cstring>

namespace hapld {

namespace {

constexpr char min_r2_name[] = "--min-r2";
constexpr char threads_name[] = "--threads";

// The value of option `name` at argv[i], given as "NAME VALUE" or "NAME=VALUE"; null when
// argv[i] is not that option. A missing value reads as "".
template <size_t size>
const char* option_value(const char (&name)[size], int argc, char** argv, int& i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, name) == 0) return i + 1 < argc ? argv[++i] : "";
    if (std::strncmp(arg, name, size - 1) == 0 && arg[size - 1] == '=') return arg + size;
    return nullptr;
}

}  // namespace

FlowOptions parse_flow_options(int argc, char** argv) {
    FlowOptions options;
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            options.common.help = true;
        } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            options.common.version = true;
        } else if (const char* value = option_value(min_r2_name, argc, argv, i)) {
            take_min_r2(options.common, value);
        } else if (const char* count = option_value(threads_name, argc, argv, i)) {
            take_threads(options.common, count);
        } else {
            break;
        }
    }
    options.first_file = i;
    return options;
}

void write_flow_help(std::FILE* out, const char* program) {
    const FlowOptions defaults;
    std::fprintf(out,
                 "hapflow: linkage disequilibrium (r2 and |D'|) between the loci of a stream of genotype\n"
                 "records, each locus paired with the later loci of its group and partition key that lie\n"
                 "at most %d positions further on.\n"
                 "\n"
                 "Usage: %s [options] [input_file output_file]\n"
                 "\n"
                 "Without file arguments the stream is read from standard input and the pairs are\n"
                 "written to standard output. The input may be plain text, gzip or bgzip data.\n"
                 "A record is six fields separated by white space: group key, position, auxiliary\n"
                 "value, partition key, person id (integers) and a genotype (AA, Aa or aa).\n"
                 "\n"
                 "Options (before the file arguments; \"--\" ends them):\n"
                 "      --min-r2 R      report pairs with r2 of at least R, from 0 to 1 [%g]\n"
                 "      --threads N     threads for reading and pairing, from 1 to 256; the output is\n"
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
