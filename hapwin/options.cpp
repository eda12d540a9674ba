/*
 * Turns the command line into one Settings value and writes the usage and help texts. The parsing
 * loop starts from the defaults and overwrites fields as options come, so the result depends on
 * argv order only where an option is repeated. For the three region, window and position numbers
 * it keeps the value, the source text and a flag; run_hapwin judges the text later through
 * whole_number, which scans it as read_number did. Help and version requests are only recorded
 * here and answered by the caller with hapwin_text.
 */
#include "hapwin/options.hpp"

#include "common/version.hpp"

#include <getopt.h>

#include <cctype>
#include <cstdlib>

namespace hapld {

namespace {

// Numbering starts at 256, above the character codes, so an option with no short letter cannot
// collide in the switch with a letter or with getopt_long's '?'.
enum LongOnly { min_r2_option = 256, anchors_option };

// strtol in base 10, nothing reported, the low 32 bits kept.
int32_t read_number(const char* text) {
    // The scan stops at the first character that does not fit: "12kb" gives 12 and "abc" gives 0.
    // With a 64-bit long, 4294967297 is cut down to 1.
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

// Repeats read_number's scan for the sake of where it stops, not of its value: "12 " passes,
// "12kb" stops at the k and fails.
bool whole_number(const char* text) {
    char* end = nullptr;
    std::strtol(text, &end, 10);
    // Without this test an empty text would pass, as its end is already the terminator.
    if (end == text) return false;  // no digits
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == '\0';
}

// The options hapwin has, as its synopsis gives them: the line it once printed named a -g
// that never existed and gave -s a region.
void usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s -f FILE[,FILE...] -r REGION[,REGION...] [-s N] [-w WINDOW] [-l SAMPLES] "
                 "[-v ID | -p POS] [-n LIST] [--min-r2 R] [-t N] [--anchors] > output.txt\n",
                 program);
}

// The texts are kept as pointers into argv, not copied, so argv must outlive the Settings.
// getopt_long keeps its place in global state, so this is meant to be called once per process.
Settings parse_options(int argc, char** argv) {
    // The options after include_variants take over no prefix that names one of those before
    // them ("--v" and "--va" are ambiguous, "--vari" is variant).
    static const option long_options[] = {
        {"file", required_argument, nullptr, 'f'},
        {"region", required_argument, nullptr, 'r'},
        {"numregions", required_argument, nullptr, 's'},
        {"samples", required_argument, nullptr, 'l'},
        {"window", required_argument, nullptr, 'w'},
        {"variant", required_argument, nullptr, 'v'},
        {"var_position", required_argument, nullptr, 'p'},
        {"include_variants", required_argument, nullptr, 'n'},
        {"min-r2", required_argument, nullptr, min_r2_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"anchors", no_argument, nullptr, anchors_option},
        {"threads", required_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    Settings settings;
    int c;
    // A colon marks a letter that takes a value and must agree with the table above. Long options
    // return the table's last field, so --window and -w reach the same case.
    while ((c = getopt_long(argc, argv, "f:l:r:s:w:v:n:p:t:hV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'f': settings.files = optarg; break;
        case 'r': settings.regions = optarg; break;
        case 's':
            settings.numregions = read_number(optarg);
            // Tells a given -s 100 from the default 100. With 150 files, -s 100 reads the first
            // 100 pairs, while the default makes run_hapwin refuse the run.
            settings.numregions_given = true;
            settings.numregions_text = optarg;
            break;
        case 'l': settings.samples = optarg; break;
        case 'w':
            settings.window = read_number(optarg);
            // Serves only the warning that -s above 1 overrides the window; the window itself is
            // used either way.
            settings.window_given = true;
            settings.window_text = optarg;
            break;
        case 'v': settings.variant = optarg; break;
        case 'p':
            // A value of 0, from "-p 0" or from text without digits, leaves the run in window
            // mode, as target_mode tests for non-zero.
            settings.var_position = read_number(optarg);
            settings.var_position_given = true;
            settings.var_position_text = optarg;
            break;
        case 'n': settings.include_variants = optarg; break;
        case min_r2_option: take_min_r2(settings.common, optarg); break;
        case anchors_option: settings.anchors = true; break;
        case 't': take_threads(settings.common, optarg); break;
        // Parsing goes on after this, so later options are still read before the help is written.
        case 'h': settings.common.help = true; break;
        case 'V': settings.common.version = true; break;
        default: break;  // getopt_long has written its diagnostic; the run goes on
        }
    }
    return settings;
}

// The bracketed defaults come from a fresh Settings, so a changed default shows up here by itself.
// The limits of 100 pairs, 256 threads and 40 haplotypes are plain text and must be edited by
// hand. The arguments must follow the order of the format's conversions.
void write_help(std::FILE* out, const char* program) {
    const Settings defaults;
    std::fprintf(out,
                 "hapwin: linkage disequilibrium (r2 and |D'|) between the variants of regions of indexed\n"
                 "VCF.gz or BCF files, in a distance window or against one target variant.\n"
                 "\n"
                 "Usage: %s -f FILE[,FILE...] -r REGION[,REGION...] [options] > output.txt\n"
                 "\n"
                 "Options (long ones may be shortened while they stay unambiguous):\n"
                 "  -f, --file FILES            input files, separated by commas: bgzip-compressed VCF\n"
                 "                              with a .tbi or .csi index, or BCF with a .csi index\n"
                 "  -r, --region REGIONS        regions (chr20, chr20:60000-900000), one per file,\n"
                 "                              separated by commas\n"
                 "  -s, --numregions N          file/region pairs to read, from the first [%d, at most\n"
                 "                              100]; above 1 the loci of all regions are paired with\n"
                 "                              each other and -w is overridden: give -s 1 to use -w\n"
                 "  -w, --window N              largest distance between two paired variants [%d];\n"
                 "                              holds only with -s 1\n"
                 "  -l, --samples LIST|FILE     samples to use: names separated by commas, or a file of\n"
                 "                              names, one per line [all]\n"
                 "  -v, --variant ID            target-variant mode: pair the variant with this ID with\n"
                 "                              every other variant within the window\n"
                 "  -p, --var_position POS      target-position mode, when -v is not given and POS is\n"
                 "                              not 0: pair the variant at POS likewise [%d: window mode]\n"
                 "  -n, --include_variants FILE read only the variants whose IDs FILE lists, one per\n"
                 "                              line (ignored when FILE does not exist) [all]\n"
                 "      --min-r2 R              report pairs with r2 of at least R, from 0 to 1 [%g]\n"
                 "      --anchors               window mode, one file and one region, -s 1: print the\n"
                 "                              lines of the whole-sequence run whose anchor's POS lies\n"
                 "                              in the region, so that pieces join into that run\n"
                 "  -t, --threads N             threads for reading, decoding and pairing, from 1 to\n"
                 "                              256; the output is the same for every N [%d]\n"
                 "  -h, --help                  print this help and exit\n"
                 "  -V, --version               print the version and exit\n"
                 "\n"
                 "Output: one tab-separated line per pair with at least 40 haplotypes, r2 >= R and\n"
                 "neither r2 nor D' above 1: 1, 1, position and ID of the variant with the lower\n"
                 "position, position and ID of the other, r2, |D'|, haplotypes counted.\n"
                 "See man hapwin for the modes, messages and exit statuses.\n",
                 program, defaults.numregions, defaults.window, defaults.var_position, defaults.common.min_r2,
                 defaults.common.threads);
}

const ProgramText hapwin_text = {write_help, [](std::FILE* out) { write_version(out, "hapwin"); }};

}  // namespace hapld
