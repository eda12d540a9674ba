// happlot: draws the LD heatmap of hapwin's or hapflow's output as SVG, PNG or PDF. Parses the
// command line, reads the table, bins it when large and has the picture drawn into a temporary
// file that takes the output's name only once it is complete.
#include "common/same_file.hpp"
#include "happlot/draw.hpp"
#include "happlot/drawable_text.hpp"
#include "happlot/heatmap_grid.hpp"
#include "happlot/ld_table.hpp"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace hapld {

namespace {

inline constexpr size_t max_labelled_variants = 80;

struct Settings {
    std::string output;
    OutputFormat format = OutputFormat::png;
    std::string input = "-";
    TableRequest request;
    BinValue bin_value = BinValue::mean;
    std::optional<bool> labels;
    std::optional<std::string> title;
};

// A failure that ends the run with status 1 after its message.
struct RunFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* usage_line = "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n";

void print_help() {
    std::printf(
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

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "happlot: %s\n%s", message.c_str(), usage_line);
    std::exit(1);
}

int64_t integer_option(const char* name, const char* text) {
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || stop != end || stop == text) {
        usage_error(std::string("--") + name + " needs an integer, not '" + text + "'");
    }
    return value;
}

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t k = 0; k < n; ++k) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + k])) != suffix[k]) return false;
    }
    return true;
}

Settings parse_options(int argc, char** argv) {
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
        {nullptr, 0, nullptr, 0},
    };
    Settings s;
    int c;
    while ((c = getopt_long(argc, argv, "o:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': s.output = optarg; break;
        case stat_option:
            if (std::strcmp(optarg, "r2") == 0) s.request.stat = Stat::r2;
            else if (std::strcmp(optarg, "dprime") == 0) s.request.stat = Stat::dprime;
            else usage_error(std::string("--stat is r2 or dprime, not '") + optarg + "'");
            break;
        case title_option: s.title = optarg; break;
        case labels_option: s.labels = true; break;
        case no_labels_option: s.labels = false; break;
        case max_option: s.bin_value = BinValue::max; break;
        case partition_option: s.request.partition = integer_option("partition", optarg); break;
        case group_option: s.request.group = integer_option("group", optarg); break;
        case 'h': print_help(); std::exit(0);
        default: std::fputs(usage_line, stderr); std::exit(1);  // getopt_long said what was wrong
        }
    }
    if (s.title && !is_drawable_text(*s.title)) {
        usage_error("--title is not valid UTF-8 text: " + quoted_bytes(*s.title));
    }
    if (optind < argc) s.input = argv[optind++];
    if (optind < argc) usage_error(std::string("one input at most, not also '") + argv[optind] + "'");
    if (s.output.empty()) usage_error("no output given: -o FILE.svg, FILE.png or FILE.pdf");
    if (ends_with(s.output, ".svg")) s.format = OutputFormat::svg;
    else if (ends_with(s.output, ".png")) s.format = OutputFormat::png;
    else if (ends_with(s.output, ".pdf")) s.format = OutputFormat::pdf;
    else usage_error("the output's name must end in .svg, .png or .pdf: '" + s.output + "'");
    return s;
}

LdTable read_input(const Settings& s) {
    const bool from_stdin = s.input == "-";
    const std::string name = from_stdin ? "standard input" : s.input;
    std::FILE* in = from_stdin ? stdin : std::fopen(s.input.c_str(), "r");
    if (!in) throw RunFailure("cannot open " + name + ": " + std::strerror(errno));
    struct Closer {
        std::FILE* f;
        bool owned;
        ~Closer() { if (owned) std::fclose(f); }
    } closer{in, !from_stdin};
    // The picture takes the output's name at the end, in place of the input it was drawn from.
    if (output_is_input(fileno(in), s.output.c_str())) throw RunFailure("the output is the input file: " + s.output);
    try {
        return read_table(in, s.request);
    } catch (const std::runtime_error& e) {
        throw RunFailure(name + ": " + e.what());
    }
}

PlotSettings plot_settings(const Settings& s, const LdTable& table, const CellGrid& grid) {
    PlotSettings plot;
    const size_t n = table.variants.size();
    if (s.title) {
        plot.title = *s.title;
    } else {
        plot.title = std::string(stat_name(table.stat)) + " over " + with_commas(table.variants.front().position) +
                     "\u2013" + with_commas(table.variants.back().position) + " bp, " + std::to_string(n) +
                     " variants";
        if (table.kind == TableKind::hapflow) {
            plot.title += ", partition " + std::to_string(table.partition) + ", group " + std::to_string(table.group);
        }
    }
    if (grid.binned) {
        plot.subtitle = "binned: " + std::to_string(grid.columns) + " columns of about " +
                        std::to_string((n + grid.columns / 2) / grid.columns) + " variants, each cell the " +
                        (s.bin_value == BinValue::max ? "maximum" : "mean") + " of its pairs";
    }
    plot.labels = s.labels.value_or(n <= max_labelled_variants);
    if (grid.binned && s.labels.value_or(false)) {
        std::fputs("happlot: variant IDs are not written when the columns are bins\n", stderr);
    }
    return plot;
}

// The picture's temporary file beside the output, removed on the way out of any failure,
// whatever was thrown, unless it has taken the output's name.
struct TemporaryPicture {
    std::string path;
    bool created = false;
    std::FILE* file = nullptr;
    bool renamed = false;
    ~TemporaryPicture() {
        if (file) std::fclose(file);
        if (created && !renamed) unlink(path.c_str());
    }
};

// What went wrong in writing the file out and closing it; empty when all went well. It is
// flushed to the disk before it is renamed, so the output's name never holds part of a picture.
std::string close_picture(TemporaryPicture& temp) {
    std::string problem;
    // A write that failed earlier leaves nothing for fflush to fail on, only the error flag.
    if (std::ferror(temp.file)) problem = "could not write the picture";
    if (problem.empty() && std::fflush(temp.file) != 0) problem = std::strerror(errno);
    // EINVAL: a file system that cannot sync; the file is as written.
    if (problem.empty() && fsync(fileno(temp.file)) != 0 && errno != EINVAL) problem = std::strerror(errno);
    if (std::fclose(temp.file) != 0 && problem.empty()) problem = std::strerror(errno);
    temp.file = nullptr;
    return problem;
}

// Draws into a temporary file beside the output and renames it, so that a failed run leaves no
// half-written picture under the output's name.
void write_picture(const Settings& s, const LdTable& table, const CellGrid& grid, const PlotSettings& plot) {
    TemporaryPicture temp;
    temp.path = s.output + ".tmp-XXXXXX";
    const int fd = mkstemp(temp.path.data());
    if (fd < 0) throw RunFailure("cannot write " + s.output + ": " + std::strerror(errno));
    temp.created = true;
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    temp.file = fdopen(fd, "wb");
    if (!temp.file) {
        const int error = errno;
        close(fd);
        throw RunFailure("cannot write " + s.output + ": " + std::strerror(error));
    }
    std::string problem;
    try {
        draw_heatmap(table, grid, plot, s.format, temp.file);
    } catch (const std::runtime_error& e) {
        problem = e.what();
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    release_drawing_caches();
    const std::string closing = close_picture(temp);
    if (problem.empty()) problem = closing;
    if (problem.empty() && std::rename(temp.path.c_str(), s.output.c_str()) != 0) problem = std::strerror(errno);
    if (!problem.empty()) throw RunFailure("cannot write " + s.output + ": " + problem);
    temp.renamed = true;
}

int run_happlot(int argc, char** argv) {
    // Past a file size limit a write then fails (EFBIG) and the temporary file is removed;
    // the signal would end the run with it left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    const Settings settings = parse_options(argc, argv);
    const LdTable table = read_input(settings);
    if (table.self_pairs > 0) {
        std::fprintf(stderr, "happlot: %llu lines pairing a variant with itself left out\n",
                     static_cast<unsigned long long>(table.self_pairs));
    }
    const CellGrid grid = make_grid(table, settings.bin_value);
    const PlotSettings plot = plot_settings(settings, table, grid);
    write_picture(settings, table, grid, plot);
    return 0;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

int main(int argc, char** argv) {
    try {
        return run_happlot(argc, argv);
    } catch (const RunFailure& failure) {
        std::fprintf(stderr, "happlot: %s\n", failure.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fputs("happlot: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        // Caught, not left to terminate, so that the temporary file is removed on the way here.
        std::fprintf(stderr, "happlot: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fputs("happlot: unknown failure\n", stderr);
        return 1;
    }
}
