// hapld plot --decay: the curves of a hapld decay table, mean r² (or |D'|) against distance, one
// line per group, with a legend, as SVG, PNG or PDF through Cairo.
#include "common/failure.hpp"
#include "hapld/commands.hpp"
#include "happlot/draw.hpp"
#include "happlot/drawable_text.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Runs in one pass from options to picture: the parser fills a settings struct, the table reader
// folds lines into one curve per group, and the drawing code turns the curves into axes, lines and
// a legend. Input is checked in full before an output is created, so a bad option or table leaves
// nothing on disk. Drawing knows nothing of the file format; it gets a Cairo context, and the
// writer picks the surface behind it. Pooling keeps sums and pair counts apart, and the division
// happens only while drawing, which skips bins without pairs.
constexpr const char* prefix = "hapld plot: ";

// The settings of one run. The parser derives `format` from the ending of `output`, so the two
// agree once it returns normally; with `help` set, the other fields may be unchecked.
struct DecayPlot {
    std::string input;  // empty or "-": standard input
    std::string output;
    enum class Format { svg, png, pdf } format = Format::svg;
    double width = 800, height = 500;
    std::optional<std::string> title;
    bool dprime = false;
    std::optional<std::string> chrom;
    bool help = false;
};

void write_decay_plot_help(std::FILE* out) {
    std::fputs("Usage: hapld plot --decay -o FILE.svg|FILE.png|FILE.pdf [options] [TABLE]\n"
               "\n"
               "Draws the curves of a hapld decay table (plain text, gzip or BGZF; none or '-' reads\n"
               "standard input): the mean r2 of each bin at the middle of its distances, one line per\n"
               "group in the table's order, with a legend. A group's sequences are pooled (each bin's\n"
               "mean weighed by its pairs); bins without pairs are left out of the line.\n"
               "\n"
               "Options:\n"
               "  -o, --output FILE     the picture: .svg, .png or .pdf\n"
               "      --stat r2|dprime  the mean drawn: r2 (the default) or |D'|\n"
               "      --chrom CHROM     only the bins of this sequence\n"
               "      --size WxH        the picture's size (pixels, or points for SVG and PDF) [800x500]\n"
               "      --title TEXT      the title\n"
               "  -h, --help            this text\n",
               out);
}

// Accepts the text only if the number takes up all of it: "12x", "+5", "" and values beyond
// int64_t are refused. A leading minus passes, so callers that need a range must test it
// themselves.
bool whole_number(std::string_view text, int64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

DecayPlot parse_decay_plot(int argc, char** argv) {
    // Values from 256 up cannot collide with the character codes that stand for the short options.
    enum { decay_option = 256, stat_option, chrom_option, size_option, title_option };
    static const option long_options[] = {{"decay", no_argument, nullptr, decay_option},
                                          {"output", required_argument, nullptr, 'o'},
                                          {"stat", required_argument, nullptr, stat_option},
                                          {"chrom", required_argument, nullptr, chrom_option},
                                          {"size", required_argument, nullptr, size_option},
                                          {"title", required_argument, nullptr, title_option},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    DecayPlot plot;
    opterr = 0;
    // Zero, rather than one, makes glibc's getopt start over completely, which matters if an
    // earlier scan in the same process has left state behind. With opterr off, the messages come
    // from the cases below alone.
    optind = 0;
    // The leading colon makes a missing value come back as ':' instead of '?', so it gets its own
    // message.
    for (int c; (c = getopt_long(argc, argv, ":o:h", long_options, nullptr)) != -1;) {
        switch (c) {
        case decay_option: break;
        case 'o': plot.output = optarg; break;
        case stat_option:
            if (std::strcmp(optarg, "r2") == 0) plot.dprime = false;
            else if (std::strcmp(optarg, "dprime") == 0) plot.dprime = true;
            else fail(1, "%s--stat is r2 or dprime, not '%s'\n", prefix, optarg);
            break;
        case chrom_option: plot.chrom = optarg; break;
        case size_option: {
            const std::string_view text = optarg;
            const size_t x = text.find('x');
            int64_t w = 0, h = 0;
            // "800x500" splits at the first x into 800 and 500; "800x500x2" fails because "500x2"
            // is not a whole number. The lower bounds also keep the plot area positive: the
            // margins in draw take 90 across and at most 105 down, leaving at least 110 by 45.
            if (x == std::string_view::npos || !whole_number(text.substr(0, x), w) ||
                !whole_number(text.substr(x + 1), h) || w < 200 || h < 150 || w > 20000 || h > 20000)
                fail(1, "%s--size takes WIDTHxHEIGHT, from 200x150 to 20000x20000, not '%s'\n", prefix, optarg);
            plot.width = static_cast<double>(w);
            plot.height = static_cast<double>(h);
            break;
        }
        case title_option:
            if (!is_drawable_text(optarg))
                fail(1, "%s--title is not valid UTF-8 text: %s\n", prefix, quoted_bytes(optarg).c_str());
            plot.title = optarg;
            break;
        // Returns before the checks below, so help works without an output name.
        case 'h': plot.help = true; return plot;
        case ':': fail(1, "%soption '%s' needs a value\n", prefix, argv[optind - 1]);
        default:
            fail(1, "%s--decay: unknown or ambiguous option '%s' (see hapld plot --decay --help)\n", prefix,
                 argv[optind - 1]);
        }
    }
    if (optind < argc) plot.input = argv[optind++];
    if (optind < argc) fail(1, "%sone table at most, not also '%s'\n", prefix, argv[optind]);
    if (plot.output.empty()) fail(1, "%sno output given: -o FILE.svg, FILE.png or FILE.pdf\n", prefix);
    // Compares the name's tail without regard to case, so "LD.SVG" counts as .svg. The suffix
    // passed in must be lower case, since only the name is folded.
    const auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        if (plot.output.size() < n) return false;
        // The cast matters: tolower is undefined for negative values, which a plain char holds for
        // bytes above 127 where char is signed.
        for (size_t k = 0; k < n; ++k)
            if (std::tolower(static_cast<unsigned char>(plot.output[plot.output.size() - n + k])) != suffix[k])
                return false;
        return true;
    };
    if (ends(".svg")) plot.format = DecayPlot::Format::svg;
    else if (ends(".png")) plot.format = DecayPlot::Format::png;
    else if (ends(".pdf")) plot.format = DecayPlot::Format::pdf;
    else fail(1, "%s--decay: the output's name must end in .svg, .png or .pdf: '%s'\n", prefix, plot.output.c_str());
    return plot;
}

// One group's curve: per bin (by DIST_FROM), its pairs and the sum of its means times pairs.
struct Curve {
    std::string group;
    std::map<int64_t, std::pair<int64_t, double>> bins;  // DIST_FROM -> (pairs, weighted sum)
    std::map<int64_t, int64_t> ends;                     // DIST_FROM -> DIST_TO
};

// Keeps empty fields, so columns hold their index: "a\t\tb" gives three fields, and an empty line
// gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find('\t', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

std::vector<Curve> read_decay_table(const DecayPlot& plot) {
    const bool stdin_input = plot.input.empty() || plot.input == "-";
    // BGZF reading also passes plain text and ordinary gzip through, so the three kinds of input
    // need no separate paths.
    BGZF* in = stdin_input ? bgzf_dopen(STDIN_FILENO, "r") : bgzf_open(plot.input.c_str(), "r");
    if (!in) fail(1, "%scannot read '%s'\n", prefix, stdin_input ? "-" : plot.input.c_str());
    // These two guards release the file and the line buffer on each way out of the function,
    // including an exception.
    struct Closer {
        BGZF* file;
        ~Closer() { bgzf_close(file); }
    } closer{in};
    const char* name = stdin_input ? "standard input" : plot.input.c_str();
    kstring_t text = KS_INITIALIZE;
    struct TextFree {
        kstring_t* text;
        ~TextFree() { ks_free(text); }
    } text_free{&text};
    std::vector<Curve> curves;
    int64_t line_number = 0;
    bool header = false;
    int got;
    while ((got = bgzf_getline(in, '\n', &text)) >= 0) {
        ++line_number;
        // Copied because the next bgzf_getline reuses the buffer.
        std::string line(text.s, text.l);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!header) {
            // A prefix test: rfind with position 0 looks only at the start of the line, so further
            // columns after MEAN_DPRIME are allowed.
            if (line.rfind("#GROUP\tCHROM\tDIST_FROM\tDIST_TO\tPAIRS\tMEAN_R2\tMEAN_DPRIME", 0) != 0)
                fail(1, "%s--decay: %s is not a hapld decay table: its first line is not #GROUP CHROM DIST_FROM ...\n",
                     prefix, name);
            header = true;
            continue;
        }
        if (line.empty()) continue;
        const std::vector<std::string> f = split_tabs(line);
        int64_t from = 0, to = 0, pairs = 0;
        // The shape of the line is checked before the --chrom filter, so a malformed line stops
        // the run even when it belongs to another sequence.
        if (f.size() < 7 || !whole_number(f[2], from) || !whole_number(f[3], to) || !whole_number(f[4], pairs) ||
            pairs < 0)
            fail(1, "%s--decay: %s:%lld: not a line of a decay table\n", prefix, name,
                 static_cast<long long>(line_number));
        if (plot.chrom && f[1] != *plot.chrom) continue;
        // A linear search in a vector keeps the groups in order of first appearance, which fixes
        // their colours and their places in the legend.
        auto curve = std::find_if(curves.begin(), curves.end(), [&](const Curve& c) { return c.group == f[0]; });
        if (curve == curves.end()) {
            curves.push_back({f[0], {}, {}});
            // push_back may have moved the elements, so the old iterator cannot be used.
            curve = curves.end() - 1;
        }
        // Recorded even for a bin without pairs: such bins still widen the distance axis, though
        // no point is drawn for them. If several lines share a DIST_FROM, the last DIST_TO stands.
        curve->ends[from] = to;
        auto& bin = curve->bins[from];
        // Leaves before the mean is parsed, so the mean column of a bin without pairs may hold
        // text that is not a number.
        if (pairs == 0) continue;
        const std::string& mean_text = plot.dprime ? f[6] : f[5];
        char* end = nullptr;
        const double mean = std::strtod(mean_text.c_str(), &end);
        if (*end || !std::isfinite(mean) || mean < 0 || mean > 1)
            fail(1, "%s--decay: %s:%lld: the mean '%s' is not a number from 0 to 1\n", prefix, name,
                 static_cast<long long>(line_number), mean_text.c_str());
        // Weighing by pairs pools the sequences: 10 pairs at 0.4 and 30 pairs at 0.2 give 40 pairs
        // and a sum of 10, which draw turns into 0.25, not the plain average 0.3.
        bin.first += pairs;
        bin.second += mean * static_cast<double>(pairs);
    }
    // bgzf_getline returns -1 at the end of the data and less than that on an error, so a damaged
    // or truncated stream is not taken for a short table.
    if (got < -1) fail(1, "%scannot read '%s'\n", prefix, name);
    if (!header) fail(1, "%s--decay: %s is empty\n", prefix, name);
    if (curves.empty())
        fail(1, "%s--decay: %s has no bins%s%s\n", prefix, name, plot.chrom ? " of " : "",
             plot.chrom ? plot.chrom->c_str() : "");
    return curves;
}

// Distinct colours, in the order the groups come (the palette of Okabe and Ito, then darker).
constexpr double palette[][3] = {{0.000, 0.447, 0.698}, {0.835, 0.369, 0.000}, {0.000, 0.620, 0.451},
                                 {0.800, 0.475, 0.655}, {0.337, 0.706, 0.914}, {0.902, 0.624, 0.000},
                                 {0.941, 0.894, 0.259}, {0.300, 0.300, 0.300}, {0.500, 0.000, 0.000},
                                 {0.000, 0.300, 0.000}, {0.300, 0.000, 0.500}, {0.600, 0.400, 0.200}};
// Twelve colours; the thirteenth group starts again with the first.
constexpr size_t palette_size = sizeof palette / sizeof palette[0];

// A round step of about a fifth of `span`.
double nice_step(double span) {
    const double raw = span / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void draw(cairo_t* cr, const DecayPlot& plot, const std::vector<Curve>& curves) {
    const double w = plot.width, h = plot.height;
    const double left = 70, right = 20, top = plot.title ? 50 : 25, bottom = 55;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Starting xmax at 1 keeps the divisor in px above zero.
    double xmax = 1, ymax = 0;
    for (const Curve& c : curves) {
        for (const auto& [from, to] : c.ends) xmax = std::max(xmax, static_cast<double>(to));
        for (const auto& [from, bin] : c.bins)
            if (bin.first > 0) ymax = std::max(ymax, bin.second / static_cast<double>(bin.first));
    }
    // A tenth of headroom above the highest mean, but never past 1, the largest value a mean can
    // have. With no pairs at all the axis runs from 0 to 1.
    ymax = ymax > 0 ? std::min(1.0, ymax * 1.1) : 1.0;
    const bool kb = xmax >= 10000;
    const double xscale = kb ? 1000 : 1;
    // These map data to picture coordinates. At 800x500 without a title, distance 0 lands at x 70
    // and xmax at 780; value 0 lands at y 445 and ymax at 25, as Cairo's y grows downwards.
    const auto px = [&](double d) { return left + (w - left - right) * d / xmax; };
    const auto py = [&](double v) { return h - bottom - (h - top - bottom) * v / ymax; };
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    // Axes and ticks, in black.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, left, top);
    cairo_line_to(cr, left, h - bottom);
    cairo_line_to(cr, w - right, h - bottom);
    cairo_stroke(cr);
    // The step is chosen in the unit of the labels and scaled back: xmax 50000 is 50 kb, so ticks
    // fall every 10 kb, at 10000 bp.
    const double xstep = nice_step(xmax / xscale) * xscale;
    for (double d = 0; d <= xmax + 1e-9; d += xstep) {
        cairo_move_to(cr, px(d), h - bottom);
        cairo_line_to(cr, px(d), h - bottom + 5);
        cairo_stroke(cr);
        const std::string label = number_text(d / xscale);
        cairo_text_extents_t e;
        cairo_text_extents(cr, label.c_str(), &e);
        cairo_move_to(cr, px(d) - e.width / 2, h - bottom + 19);
        cairo_show_text(cr, label.c_str());
    }
    const double ystep = nice_step(ymax);
    // The small allowance keeps a last tick that rounding pushes just over the end: 0.1 added
    // three times is slightly more than 0.3.
    for (double v = 0; v <= ymax + 1e-12; v += ystep) {
        cairo_move_to(cr, left - 5, py(v));
        cairo_line_to(cr, left, py(v));
        cairo_stroke(cr);
        const std::string label = number_text(v);
        cairo_text_extents_t e;
        cairo_text_extents(cr, label.c_str(), &e);
        cairo_move_to(cr, left - 8 - e.width, py(v) + e.height / 2);
        cairo_show_text(cr, label.c_str());
    }
    const std::string xlabel = kb ? "distance (kb)" : "distance (bp)";
    const std::string ylabel = plot.dprime ? "mean |D'|" : "mean r\u00b2";
    cairo_text_extents_t e;
    cairo_text_extents(cr, xlabel.c_str(), &e);
    cairo_move_to(cr, left + (w - left - right - e.width) / 2, h - 15);
    cairo_show_text(cr, xlabel.c_str());
    cairo_save(cr);
    cairo_text_extents(cr, ylabel.c_str(), &e);
    // Rotated by a quarter turn, the text runs upwards from this point, so it starts half its
    // width below the middle of the axis. The point is set before the rotation, while coordinates
    // are still upright.
    cairo_move_to(cr, 20, top + (h - top - bottom + e.width) / 2);
    cairo_rotate(cr, -M_PI / 2);
    cairo_show_text(cr, ylabel.c_str());
    cairo_restore(cr);
    if (plot.title) {
        cairo_set_font_size(cr, 15);
        cairo_text_extents(cr, plot.title->c_str(), &e);
        cairo_move_to(cr, (w - e.width) / 2, 30);
        cairo_show_text(cr, plot.title->c_str());
        cairo_set_font_size(cr, 12);
    }
    // The curves: each bin at the middle of its distances.
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (size_t g = 0; g < curves.size(); ++g) {
        const double* rgb = palette[g % palette_size];
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        bool started = false;
        for (const auto& [from, bin] : curves[g].bins) {
            // An empty bin is passed over, so the line joins its neighbours directly instead of
            // dropping to zero.
            if (bin.first == 0) continue;
            const double middle = (static_cast<double>(from) + static_cast<double>(curves[g].ends.at(from))) / 2;
            const double x = px(middle), y = py(bin.second / static_cast<double>(bin.first));
            if (started) cairo_line_to(cr, x, y);
            else cairo_move_to(cr, x, y);
            started = true;
        }
        cairo_stroke(cr);
    }
    // The legend, top right: a stroke of each colour and the group's name.
    double widest = 0;
    for (const Curve& c : curves) {
        cairo_text_extents(cr, c.group.c_str(), &e);
        widest = std::max(widest, e.x_advance);
    }
    // The name starts 32 right of lx, so the widest one ends 13 short of the plot's right edge.
    // With a width of 800 and a name 60 wide, lx is 675 and the name runs from 707 to 767.
    const double lx = w - right - widest - 45, ly = top + 10;
    for (size_t g = 0; g < curves.size(); ++g) {
        const double* rgb = palette[g % palette_size];
        const double y = ly + 18 * static_cast<double>(g);
        cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
        cairo_move_to(cr, lx, y);
        cairo_line_to(cr, lx + 25, y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, lx + 32, y + 4);
        cairo_show_text(cr, curves[g].group.c_str());
    }
}

// Cairo's output callback for all three formats. A short write becomes a status that Cairo keeps,
// and write_picture finds it later.
cairo_status_t write_stream(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                   : CAIRO_STATUS_WRITE_ERROR;
}

// Draws into a temporary file beside the output and renames it: a failed run leaves no file.
void write_picture(const DecayPlot& plot, const std::vector<Curve>& curves) {
    // In the same directory as the output, so the rename stays within one file system and replaces
    // an existing picture in one step. mkstemp needs the six X at the very end and overwrites them
    // in place.
    std::string temp = plot.output + ".tmp.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) fail(1, "%scannot create '%s': %s\n", prefix, plot.output.c_str(), std::strerror(errno));
    std::FILE* out = fdopen(fd, "wb");
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        fail(1, "%scannot create '%s': %s\n", prefix, plot.output.c_str(), std::strerror(errno));
    }
    cairo_surface_t* surface = nullptr;
    switch (plot.format) {
    case DecayPlot::Format::svg: surface = cairo_svg_surface_create_for_stream(write_stream, out, plot.width, plot.height); break;
    case DecayPlot::Format::pdf: surface = cairo_pdf_surface_create_for_stream(write_stream, out, plot.width, plot.height); break;
    case DecayPlot::Format::png:
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(plot.width), static_cast<int>(plot.height));
        break;
    }
    // Cairo objects remember their first error and ignore later calls, so a failed surface can be
    // drawn on without harm and one status check afterwards is enough.
    cairo_t* cr = cairo_create(surface);
    draw(cr, plot, curves);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // An image surface holds only pixels, so PNG needs this explicit write, made while the surface
    // is still usable. The SVG and PDF surfaces send their output themselves.
    if (status == CAIRO_STATUS_SUCCESS && plot.format == DecayPlot::Format::png)
        status = cairo_surface_write_to_png_stream(surface, write_stream, out);
    // Finishing makes SVG and PDF write what remains, so it has to come before fclose, and the
    // status is read again after it to catch a failed write.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // Closing flushes the stdio buffer, so a full disk may show up only here.
    const bool closed = std::fclose(out) == 0;
    // The rename is reached only when drawing and closing both succeeded, so an existing output
    // stays untouched on failure.
    if (status != CAIRO_STATUS_SUCCESS || !closed || std::rename(temp.c_str(), plot.output.c_str()) != 0) {
        // The message is taken before unlink, which could change errno.
        const std::string problem = status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status) : std::strerror(errno);
        unlink(temp.c_str());
        fail(1, "%scannot write '%s': %s\n", prefix, plot.output.c_str(), problem.c_str());
    }
}

}  // namespace

// Tells whether the arguments ask for this kind of plot, before any real parsing. Only the full
// word counts, and after "--" the rest are operands.
bool asks_decay_plot(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--") == 0) return false;
        if (std::strcmp(argv[k], "--decay") == 0) return true;
    }
    return false;
}

// Entry point of the decay plot; errors leave through fail, and 0 means the picture is in place or
// the help was printed.
int decay_plot_command(int argc, char** argv) {
    const DecayPlot plot = parse_decay_plot(argc, argv);
    if (plot.help) {
        write_decay_plot_help(stdout);
        return 0;
    }
    const std::vector<Curve> curves = read_decay_table(plot);
    // Cairo's and fontconfig's caches are let go, as happlot does, so that a leak check sees
    // only what the run itself kept.
    try {
        write_picture(plot, curves);
    } catch (...) {
        release_drawing_caches();
        throw;
    }
    release_drawing_caches();
    return 0;
}

}  // namespace hapld
