/*
 * Turns the command line into the run that draw_plot carries out, and holds the help and version
 * texts. Values are checked as the options are read; the title, the operands and the output's
 * extension are checked after the loop, once the last of any repeated option has won. An error
 * leaves as a Failure of status 1, which main reports, so no input has been opened by then.
 * getopt_long keeps its place in the globals optind and optarg, so the parse expects to run once
 * per process.
 */
#include "happlot/options.hpp"

#include "common/failure.hpp"
#include "common/version.hpp"
#include "happlot/drawable_text.hpp"

#include <cairo.h>
#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace hapld {

namespace {

const char* usage_line = "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n";

// The three %zu take their numbers in the order of the text, and each must be a size_t. usage_line
// brings its own newline, so the one after %s makes the blank line.
void write_help(std::FILE* out, const char*) {
    std::fprintf(out,
        "%s\n"
        "Draws the LD heatmap of hapwin's output (9 columns) or hapflow's (7 columns), read from\n"
        "INPUT or from standard input (also when INPUT is -): variants in position order along the\n"
        "top, one diamond cell per pair, shaded from white (0) to full red (1).\n"
        "\n"
        "Options:\n"
        "  -o, --output FILE     the picture; .svg, .png or .pdf, the format from the extension\n"
        "      --stat r2|dprime  the statistic shaded: r2 (the default) or |D'|\n"
        "      --title TEXT      the title (default: the statistic, the positions, the variant count)\n"
        "      --labels          write variant IDs above their columns (the default up to %zu variants)\n"
        "      --no-labels       do not\n"
        "      --max             a binned cell shows the largest value of its pairs, not their mean\n"
        "      --partition N     hapflow's output: the partition key to draw (default: the first line's)\n"
        "      --group N         hapflow's output: the group key to draw (default: the first line's)\n"
        "  -h, --help            this text\n"
        "  -V, --version         print the version and exit\n"
        "\n"
        "Pairs not in the input are left white. Up to %zu variants each has its own column; beyond,\n"
        "the variants are cut into %zu columns of consecutive variants (counts as equal as can be)\n"
        "and a cell shows the mean of the pairs given for it (with --max their maximum); pairs not\n"
        "in the input do not count, and a cell with none stays white. IDs are not written then.\n"
        "A pair given on several lines counts once per line. hapflow's loci are named by position.\n"
        "\n"
        "Exit status: 0 when the picture was written, 1 on any error; nothing is written then.\n",
        usage_line, max_labelled_variants, max_unbinned_variants, bin_columns);
}

// Takes the bare reason: the program's name and the line ends are added here. It never returns, so
// callers can end an else chain with it.
[[noreturn]] void usage_error(const std::string& message) {
    throw Failure{1, "happlot: " + message + "\n" + usage_line};
}

int64_t integer_option(const char* name, const char* text) {
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, value);
    // from_chars skips no blanks and takes no plus sign: "-3" reads, while "+3", " 3" and an empty
    // text fail. "12x" stops at the x, short of end, and a number beyond 64 bits sets ec.
    if (ec != std::errc() || stop != end || stop == text) {
        usage_error(std::string("--") + name + " needs an integer, not '" + text + "'");
    }
    return value;
}

// Only the text is folded to lower case, so the suffix must be given in lower case: "PLOT.SVG"
// ends with ".svg".
bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // Without this, text.size() - n would wrap around for a text shorter than the suffix.
    if (text.size() < n) return false;
    for (size_t k = 0; k < n; ++k) {
        // tolower is undefined for a negative char, which a byte of a UTF-8 name can be; hence the
        // cast.
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + k])) != suffix[k]) return false;
    }
    return true;
}

}  // namespace

PlotOptions parse_plot_options(int argc, char** argv) {
    // Numbered from 256, above every character, so that no long option is taken for 'o', 'h', 'V'
    // or getopt_long's '?'.
    enum { stat_option = 256, title_option, labels_option, no_labels_option, max_option, partition_option, group_option };
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"stat", required_argument, nullptr, stat_option},
        {"title", required_argument, nullptr, title_option},
        {"labels", no_argument, nullptr, labels_option},
        {"no-labels", no_argument, nullptr, no_labels_option},
        {"max", no_argument, nullptr, max_option},
        {"partition", required_argument, nullptr, partition_option},
        {"group", required_argument, nullptr, group_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    PlotOptions options;
    PlotRun& s = options.run;
    int c;
    while ((c = getopt_long(argc, argv, "o:hV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': s.output = optarg; break;
        case stat_option:
            if (std::strcmp(optarg, "r2") == 0) s.request.stat = Stat::r2;
            else if (std::strcmp(optarg, "dprime") == 0) s.request.stat = Stat::dprime;
            else usage_error(std::string("--stat is r2 or dprime, not '") + optarg + "'");
            break;
        case title_option: s.title = optarg; break;
        // Left unset, the labels are decided in plot_settings by the number of variants.
        case labels_option: s.labels = true; break;
        case no_labels_option: s.labels = false; break;
        case max_option: s.bin_value = BinValue::max; break;
        case partition_option: s.request.partition = integer_option("partition", optarg); break;
        case group_option: s.request.group = integer_option("group", optarg); break;
        // Returns before the checks below, so --help needs no -o; a bad value earlier on the line
        // has already thrown.
        case 'h': options.common.help = true; return options;
        case 'V': options.common.version = true; return options;
        default: throw Failure{1, usage_line};  // getopt_long said what was wrong
        }
    }
    if (s.title && !is_drawable_text(*s.title)) {
        usage_error("--title is not valid UTF-8 text: " + quoted_bytes(*s.title));
    }
    // optind now stands at the first operand; one is taken as the input, and a second is an error.
    if (optind < argc) s.input = argv[optind++];
    if (optind < argc) usage_error(std::string("one input at most, not also '") + argv[optind] + "'");
    if (s.output.empty()) usage_error("no output given: -o FILE.svg, FILE.png or FILE.pdf");
    if (ends_with(s.output, ".svg")) s.format = OutputFormat::svg;
    else if (ends_with(s.output, ".png")) s.format = OutputFormat::png;
    else if (ends_with(s.output, ".pdf")) s.format = OutputFormat::pdf;
    else usage_error("the output's name must end in .svg, .png or .pdf: '" + s.output + "'");
    return options;
}

// The header's extern declaration gives this const external linkage. The version shown is that of
// the cairo library loaded at run time.
const ProgramText happlot_text = {
    write_help, [](std::FILE* out) { write_version(out, "happlot", "cairo", cairo_version_string()); }};

}  // namespace hapld
