// hapld plot: reads the options and draws the heatmap of a table of hapwin, hapflow or hapld.
#include "common/failure.hpp"
#include "happlot/drawable_text.hpp"
#include "happlot/happlot.hpp"
#include "hapld/commands.hpp"
#include "hapld/heatmap_page.hpp"

#include <htslib/hts.h>

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace hapld {

namespace {

constexpr const char* prefix = "hapld plot: ";
// A double, so that the width arithmetic in read_size stays in floating point and the help can
// print it with %g.
constexpr double page_margins = 80;  // the drawing's margins, left and right, at its own size
constexpr int64_t max_page_side = 20000;

// The margins and the label limit are printed from their constants, so the text follows a change
// of either. The two values after the format must stay in the order of its %g and %zu.
void write_plot_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: hapld plot -o FILE.svg|FILE.png|FILE.pdf|FILE.html [options] [TABLE]\n"
                 "\n"
                 "Draws the LD heatmap of a table: hapld's (a first line starting with # names the columns;\n"
                 "POS_A, POS_B and R2, or DPRIME for --stat dprime, are needed; CHROM, ID_A, ID_B, PARTITION\n"
                 "and GROUP are used when present), hapwin's (9 columns) or hapflow's (7). TABLE is plain\n"
                 "text, gzip or BGZF; none or '-' reads standard input.\n"
                 "\n"
                 "Options:\n"
                 "  -o, --output FILE        the picture; .svg, .png or .pdf, the format from the extension;\n"
                 "                           .html: a page to explore in a browser (hover, zoom, search),\n"
                 "                           its script and data inline\n"
                 "      --region CHROM[:BEG-END]  only pairs of two variants of CHROM from BEG to END\n"
                 "                           (a table without CHROM: the positions alone)\n"
                 "      --max-distance BP    only pairs at most BP apart, drawn as the band they fill\n"
                 "      --size WxH           the page's width and height (pixels, or points for SVG and PDF);\n"
                 "                           a grid of bins takes (W - %g) / 2 of them\n"
                 "      --stat r2|dprime     the statistic shaded (in a page, the first shown): r2 (the default)\n"
                 "                           or |D'|\n"
                 "      --title TEXT         the title\n"
                 "      --labels, --no-labels  variant IDs above their columns, or not (default: up to %zu)\n"
                 "      --max                a binned cell shows the largest value of its pairs, not their mean\n"
                 "      --partition N, --group N  the keys drawn of a table with them (default: the first line's)\n"
                 "      --decay              draw a hapld decay table's curves (hapld plot --decay --help)\n"
                 "  -h, --help               this text\n",
                 page_margins, max_labelled_variants);
}

// Only `text` is lowered, so `suffix` must be given in lower case: "Plot.SVG" matches ".svg", but
// a suffix written ".SVG" would match nothing.
bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // Needed before the loop: the sizes are unsigned, and a text shorter than the suffix would
    // give an index far past its end.
    if (text.size() < n) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + k])) != suffix[k]) return false;
    return true;
}

// True when the entire text is one decimal integer that fits int64_t. A minus sign is taken; a
// plus sign, a space, an empty text, trailing characters and an overflow are refused. `value` may
// have changed even on false: "12x" leaves 12 there.
bool whole_number(std::string_view text, int64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Checks the form only, so a negative number passes; a caller that needs a range checks it
// afterwards, as --max-distance does.
int64_t integer_value(const char* option, const char* text) {
    int64_t value = 0;
    if (!whole_number(text, value)) fail(1, "%s%s takes an integer, not '%s'\n", prefix, option, text);
    return value;
}

// CHROM, or CHROM:BEG-END with BEG <= END, positions from 0 (commas between digits allowed).
TableRegion read_region(const char* text) {
    TableRegion region;
    const std::string whole = text;
    // The last colon splits name from range, so "a:b:5-9" gives the name "a:b". A name with a
    // colon therefore needs its range: "a:b" alone is read as name "a" with range "b" and refused.
    const size_t colon = whole.rfind(':');
    // Without a colon the count is npos and the whole text is the name.
    region.chrom = whole.substr(0, colon);
    if (region.chrom.empty()) fail(1, "%s--region takes CHROM or CHROM:BEG-END, not '%s'\n", prefix, text);
    if (colon == std::string::npos) return region;
    std::string range;
    for (char c : whole.substr(colon + 1))
        if (c != ',') range += c;
    // The first dash splits the range. In "-5-10" the part before it is empty, which whole_number
    // refuses; in "5--3" the end reads as -3, below the beginning.
    const size_t dash = range.find('-');
    int64_t begin = 0, end = 0;
    if (dash == std::string::npos || !whole_number(std::string_view(range).substr(0, dash), begin) ||
        !whole_number(std::string_view(range).substr(dash + 1), end) || begin < 0 || end < begin || end > INT32_MAX)
        fail(1, "%s--region takes CHROM:BEG-END with 0 <= BEG <= END <= %d, not '%s'\n", prefix, INT32_MAX, text);
    // Set only when a range was given; CHROM alone has returned above with the bounds TableRegion
    // starts with.
    region.begin = begin;
    region.end = end;
    return region;
}

// Sets the page's two sides and the number of binned columns together. For "800x600" the columns
// are (800 - 80) / 2 = 360.
void read_size(const char* text, PlotRun& run) {
    const std::string_view whole = text;
    const size_t x = whole.find('x');
    int64_t width = 0, height = 0;
    // The search for 'x' is tested first, since the parts on both sides depend on it. The lower
    // bound of 100 also keeps the column count positive: (100 - 80) / 2 = 10, where a width under
    // the margins would make the conversion to size_t undefined.
    if (x == std::string_view::npos || !whole_number(whole.substr(0, x), width) ||
        !whole_number(whole.substr(x + 1), height) || width < 100 || height < 100 || width > max_page_side ||
        height > max_page_side)
        fail(1, "%s--size takes WIDTHxHEIGHT, each from 100 to %lld, not '%s'\n", prefix,
             static_cast<long long>(max_page_side), text);
    run.page_width = static_cast<double>(width);
    run.page_height = static_cast<double>(height);
    // Bins of 2 units, as at the picture's own size, across the width the page gives.
    run.shape.binned_columns = static_cast<size_t>((static_cast<double>(width) - page_margins) / 2);
}

// The page keeps every number of each pair, for its tooltip and its choice of statistic.
void set_page_writer(PlotRun& run) {
    // The settings below are copied out of `run` as they stand now, so this must be called when
    // all options have been read: a title or statistic set later would not reach the page.
    run.choice.keep_facts = true;
    PageSettings page;
    page.title = run.title;
    page.first_stat = run.request.stat;
    page.bin_value = run.bin_value;
    page.binned_columns = run.shape.binned_columns;
    page.band = run.shape.band;
    page.labels = run.labels;
    // `page` is captured by value because it is a local and the function is called only after this
    // one has returned.
    run.write_page = [page](const LdTable& table, std::FILE* out) { write_heatmap_page(table, page, out); };
}

// When `help` is set, `run` is incomplete: parsing stopped at -h, before the checks on the output
// and the title.
struct PlotCommand {
    PlotRun run;
    bool help = false;
};

// Options are taken in the order given, and the last one wins when one is repeated or --labels
// meets --no-labels. What depends on several arguments is checked after the loop. An error before
// -h is reported; arguments after -h are not looked at.
PlotCommand parse_plot_command(int argc, char** argv) {
    // Codes from 256 lie above every character, so an option with only a long name cannot be taken
    // for a short letter. The default case below relies on the same bound.
    enum {
        stat_option = 256,
        title_option,
        labels_option,
        no_labels_option,
        max_option,
        partition_option,
        group_option,
        region_option,
        max_distance_option,
        size_option
    };
    static const option long_options[] = {{"output", required_argument, nullptr, 'o'},
                                          {"stat", required_argument, nullptr, stat_option},
                                          {"title", required_argument, nullptr, title_option},
                                          {"labels", no_argument, nullptr, labels_option},
                                          {"no-labels", no_argument, nullptr, no_labels_option},
                                          {"max", no_argument, nullptr, max_option},
                                          {"partition", required_argument, nullptr, partition_option},
                                          {"group", required_argument, nullptr, group_option},
                                          {"region", required_argument, nullptr, region_option},
                                          {"max-distance", required_argument, nullptr, max_distance_option},
                                          {"size", required_argument, nullptr, size_option},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    PlotCommand command;
    PlotRun& run = command.run;
    run.name = "hapld plot";
    run.any_compression = true;
    run.choice.named_columns = true;
    // getopt's own messages are turned off; the ':' and default cases word them with the command's
    // prefix.
    opterr = 0;
    optind = 0;  // a full start: an earlier parse in this process is forgotten
    for (;;) {
        // The leading ':' makes a missing value come back as ':' instead of '?', which gives it a
        // message of its own.
        const int c = getopt_long(argc, argv, ":o:h", long_options, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'o': run.output = optarg; break;
        case stat_option:
            if (std::strcmp(optarg, "r2") == 0) run.request.stat = Stat::r2;
            else if (std::strcmp(optarg, "dprime") == 0) run.request.stat = Stat::dprime;
            else fail(1, "%s--stat is r2 or dprime, not '%s'\n", prefix, optarg);
            break;
        case title_option: run.title = optarg; break;
        case labels_option: run.labels = true; break;
        case no_labels_option: run.labels = false; break;
        case max_option: run.bin_value = BinValue::max; break;
        case partition_option: run.request.partition = integer_value("--partition", optarg); break;
        case group_option: run.request.group = integer_value("--group", optarg); break;
        case region_option: run.choice.region = read_region(optarg); break;
        case max_distance_option:
            run.choice.max_distance = integer_value("--max-distance", optarg);
            if (*run.choice.max_distance < 0) fail(1, "%s--max-distance takes a distance from 0, not '%s'\n", prefix, optarg);
            // The band shape goes with the limit whatever its size, a distance of 0 included.
            run.shape.band = true;
            break;
        case size_option: read_size(optarg, run); break;
        case 'h': command.help = true; return command;
        case ':': fail(1, "%soption '%s' needs a value\n", prefix, argv[optind - 1]);
        default:
            // optopt holds the letter of an unknown short option and 0 for an unknown long one.
            // The letter is printed itself because inside a cluster such as -xo optind may not
            // have moved past the argument yet.
            if (optopt != 0 && optopt < 256) fail(1, "%sunknown option '-%c'\n", prefix, optopt);
            fail(1, "%sunknown or ambiguous option '%s'\n", prefix, argv[optind - 1]);
        }
    }
    // Checked here so that a bad title is refused before any input is opened. The message shows it
    // through quoted_bytes, as its raw bytes are not valid text.
    if (run.title && !is_drawable_text(*run.title))
        fail(1, "%s--title is not valid UTF-8 text: %s\n", prefix, quoted_bytes(*run.title).c_str());
    // The first operand is the table; another one after it is refused rather than ignored.
    if (optind < argc) run.input = argv[optind++];
    if (optind < argc) fail(1, "%sone table at most, not also '%s'\n", prefix, argv[optind]);
    // Also catches an empty name given as -o "".
    if (run.output.empty()) fail(1, "%sno output given: -o FILE.svg, FILE.png, FILE.pdf or FILE.html\n", prefix);
    // The extension alone decides the format. The .html branch sets a page writer instead of a
    // format, and comes after the loop because set_page_writer copies the finished options.
    if (ends_with(run.output, ".svg")) run.format = OutputFormat::svg;
    else if (ends_with(run.output, ".png")) run.format = OutputFormat::png;
    else if (ends_with(run.output, ".pdf")) run.format = OutputFormat::pdf;
    else if (ends_with(run.output, ".html")) set_page_writer(run);
    else fail(1, "%sthe output's name must end in .svg, .png, .pdf or .html: '%s'\n", prefix, run.output.c_str());
    return command;
}

}  // namespace

// Returns 0 for a drawn plot or the help; failures leave as exceptions, those of parsing included,
// so the caller must turn them into a status.
int plot_command(int argc, char** argv) {
    // Asked before parsing, since --decay is not in the option table of parse_plot_command and
    // would be refused there.
    if (asks_decay_plot(argc, argv)) return decay_plot_command(argc, argv);
    const PlotCommand command = parse_plot_command(argc, argv);
    if (command.help) {
        write_plot_help(stdout);
        return 0;
    }
    hts_set_log_level(HTS_LOG_OFF);  // a damaged input has a message of its own
    // Past a file size limit a write then fails (EFBIG) and the temporary file is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // The order of the handlers matters: std::bad_alloc is a std::exception and would otherwise
    // end with status 1 instead of 2. A Failure passes through untouched, so its own status and
    // message are kept.
    try {
        draw_plot(command.run);
    } catch (const std::bad_alloc&) {
        fail(2, "%sout of memory\n", prefix);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        fail(1, "%s%s\n", prefix, e.what());
    }
    return 0;
}

}  // namespace hapld
