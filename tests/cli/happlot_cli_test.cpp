// happlot as a user runs it: the colours of a known picture at its cell centres, in the PNG it
// writes and in its PDF and SVG as other programs render them, and the failures that must
// leave no file behind.
#include "happlot/draw.hpp"
#include "happlot/heatmap_grid.hpp"
#include "happlot/ld_table.hpp"
#include "png_image.hpp"
#include "run_program.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hapld {

namespace {

const std::string happlot = HAPPLOT_BIN;
const std::string prlimit = "/usr/bin/prlimit";  // util-linux

// The layouts measured here load fonts; free them at the end, as the program does.
struct ReleaseCaches : ::testing::Environment {
    void TearDown() override { release_drawing_caches(); }
};
[[maybe_unused]] ::testing::Environment* const release_caches =
    ::testing::AddGlobalTestEnvironment(new ReleaseCaches);

// Four variants; of their six pairs two are absent. Column 8 (|D'|) holds 1 - r².
const std::string four_variants =
    "1\t1\t1000\trsA\t2000\trsB\t1.000000\t0.000000\t100\n"
    "1\t1\t2000\trsB\t3000\trsC\t0.500000\t0.500000\t100\n"
    "1\t1\t3000\trsC\t4000\trsD\t0.250000\t0.750000\t100\n"
    "1\t1\t1000\trsA\t4000\trsD\t0.750000\t0.250000\t100\n";

LdTable read_text(const std::string& text, Stat stat) {
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    LdTable table = read_table(in, {stat, {}, {}});
    std::fclose(in);
    return table;
}

// Each pair of the fixture, by variant index, and the value the picture must show for it.
int channel_distance(uint32_t p, uint32_t q) {
    int largest = 0;
    for (const int shift : {0, 8, 16}) {
        largest = std::max(largest, std::abs(static_cast<int>(p >> shift & 0xff) - static_cast<int>(q >> shift & 0xff)));
    }
    return largest;
}

// Pixels of `a` with no pixel of like colour at or next to their place in `b`: renderers
// antialias text and edges a little differently and may place a glyph a pixel off, but a
// missing, extra or moved element leaves pixels with no match.
size_t unmatched_pixels(const Image& a, const Image& b) {
    size_t unmatched = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const uint32_t p = a.pixels[static_cast<size_t>(y * a.width + x)];
            int nearest = 255;
            for (int ny = std::max(0, y - 1); ny <= std::min(b.height - 1, y + 1); ++ny) {
                for (int nx = std::max(0, x - 1); nx <= std::min(b.width - 1, x + 1); ++nx) {
                    nearest = std::min(nearest, channel_distance(p, b.pixels[static_cast<size_t>(ny * b.width + nx)]));
                }
            }
            unmatched += nearest > 128;
        }
    }
    return unmatched;
}

size_t non_white(const Image& image) {
    size_t count = 0;
    for (const uint32_t p : image.pixels) count += (p & 0xffffff) != 0xffffff;
    return count;
}

int run_shell(const std::string& command) {
    return std::system(command.c_str());
}

TEST(HapplotCli, PngShowsTheValueOfEachPairAtItsCellCentre) {
    const std::string dir = make_temp_dir();
    const std::vector<std::pair<Stat, std::vector<Expected>>> cases = {
        {Stat::r2, {{0, 1, 1.0}, {1, 2, 0.5}, {2, 3, 0.25}, {0, 3, 0.75}, {0, 2, -1}, {1, 3, -1}}},
        {Stat::dprime, {{0, 1, 0.0}, {1, 2, 0.5}, {2, 3, 0.75}, {0, 3, 0.25}, {0, 2, -1}, {1, 3, -1}}},
    };
    for (const auto& [stat, cells] : cases) {
        const std::string out = dir + (stat == Stat::r2 ? "/r2.png" : "/dprime.png");
        // Standard input for one, a file for the other.
        ProgramRun run{{happlot, "-o", out}, four_variants, "", ""};
        if (stat == Stat::dprime) {
            write_file(dir + "/in.txt", four_variants);
            run.argv = {happlot, "--stat", "dprime", dir + "/in.txt", "-o", out};
            run.input.clear();
        }
        const ProgramResult result = run_program(run);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const LdTable table = read_text(four_variants, stat);
        const PlotSettings settings{"", "", true};
        const PageLayout layout = page_layout(table, make_grid(table, BinValue::mean), settings);
        expect_cell_colours(load_png(out), layout, cells, out);
    }
}

TEST(HapplotCli, PdfAndSvgRenderToTheSamePicture) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/in.txt", four_variants);
    for (const char* format : {"png", "pdf", "svg"}) {
        const ProgramResult result =
            run_program({{happlot, dir + "/in.txt", "-o", dir + "/plot." + format}, "", "", ""});
        ASSERT_EQ(result.status, 0) << format << ": " << result.err;
    }
    ASSERT_EQ(run_shell("pdftoppm -png -r 72 -singlefile '" + dir + "/plot.pdf' '" + dir + "/from_pdf'"), 0)
        << "pdftoppm (poppler-utils) could not render the PDF";
    ASSERT_EQ(run_shell("rsvg-convert --dpi-x 72 --dpi-y 72 -b white -o '" + dir + "/from_svg.png' '" + dir +
                        "/plot.svg'"),
              0)
        << "rsvg-convert (librsvg2-bin) could not render the SVG";

    const LdTable table = read_text(four_variants, Stat::r2);
    const PageLayout layout = page_layout(table, make_grid(table, BinValue::mean), {"", "", true});
    const std::vector<Expected> cells = {{0, 1, 1.0}, {1, 2, 0.5}, {2, 3, 0.25}, {0, 3, 0.75}, {0, 2, -1}, {1, 3, -1}};
    const Image png = load_png(dir + "/plot.png");
    // The title, axis, labels and legend put ink on a good share of the page.
    EXPECT_GT(non_white(png), png.pixels.size() / 20);
    for (const char* rendered : {"from_pdf", "from_svg"}) {
        const Image image = load_png(dir + "/" + rendered + ".png");
        expect_cell_colours(image, layout, cells, rendered);
        if (image.pixels.size() != png.pixels.size()) continue;
        // About 40 of the 156800 pixels find no match; one letter fewer in the title makes 400.
        EXPECT_LT(unmatched_pixels(png, image), 150) << rendered;
        EXPECT_LT(unmatched_pixels(image, png), 150) << rendered;
    }
}

TEST(HapplotCli, BadRunsSayWhyAndLeaveNoFile) {
    struct Case {
        std::vector<std::string> args;  // after the program; OUT stands for the output path
        std::string input;
        std::string message;
    };
    const std::string good = "1\t1\t1000\trsA\t2000\trsB\t1.000000\t0.000000\t100\n";
    const std::vector<Case> cases = {
        {{"-o", "OUT"}, "", "happlot: standard input: empty input\n"},
        {{"-o", "OUT"}, good + good + "1\t1\t1000\trsA\t2000\n",
         "happlot: standard input: line 3: expected 9 tab-separated columns as on line 1 (hapwin's output), found 5\n"},
        {{"-o", "OUT"}, good + "1\t1\t1000\trsA\t2000\trsB\thigh\t0.000000\t100\n",
         "happlot: standard input: line 2: column 7 (r\u00b2) is not a number: 'high'\n"},
        {{"-o", "OUT", "--group", "3"}, "1\t2\t10\t20\t0.5\t0.5\t40\n",
         "happlot: standard input: no line of group 3 in the input\n"},
        {{"-o", "OUT", "missing.txt"}, "", "happlot: cannot open missing.txt: No such file or directory\n"},
        {{}, good, "happlot: no output given: -o FILE.svg, FILE.png or FILE.pdf\n"
                   "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n"},
        {{"-o", "plot.jpg"}, good, "happlot: the output's name must end in .svg, .png or .pdf: 'plot.jpg'\n"
                                   "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n"},
        {{"-o", "OUT", "--stat", "d"}, good, "happlot: --stat is r2 or dprime, not 'd'\n"
                                             "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n"},
        {{"-o", "OUT", "a.txt", "b.txt"}, good, "happlot: one input at most, not also 'b.txt'\n"
                                                "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n"},
        {{"-o", "no/such/dir/plot.svg"}, good, "happlot: cannot write no/such/dir/plot.svg: No such file or directory\n"},
        // Positions near 2^63 once overflowed the axis, whose tick loop then ran for ever.
        {{"-o", "OUT"}, "1\t1\t9223372036854775000\trsA\t9223372036854775807\trsB\t0.5\t0.5\t40\n",
         "happlot: standard input: line 1: column 3 (position 1) is not between -2147483648 and 2147483647: "
         "'9223372036854775000'\n"},
        {{"-o", "OUT"}, good + "1\t7\t2147483648\t100\t0.5\t0.5\t40\n",
         "happlot: standard input: line 2: expected 9 tab-separated columns as on line 1 (hapwin's output), found 7\n"},
        {{"-o", "OUT"}, "1\t7\t100\t2147483648\t0.5\t0.5\t40\n",
         "happlot: standard input: line 1: column 4 (position 2) is not between -2147483648 and 2147483647: '2147483648'\n"},
        // Bytes Cairo cannot draw are the input's fault, not the output's.
        {{"-o", "OUT"}, good + "1\t1\t1000\trsA\t3000\trs\xC3\x28\t0.5\t0.5\t40\n",
         "happlot: standard input: line 2: column 6 (ID 2) is not valid UTF-8 text: 'rs\\xC3('\n"},
        {{"-o", "OUT", "--title", "LD \xFF"}, good, "happlot: --title is not valid UTF-8 text: 'LD \\xFF'\n"
                                                     "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n"},
    };
    for (const char* format : {"png", "svg", "pdf"}) {
        for (const Case& c : cases) {
            const std::string dir = make_temp_dir();
            // An earlier picture under the output's name stays as it was.
            const std::string out = std::string("plot.") + format;
            write_file(dir + "/" + out, "earlier picture");
            ProgramRun run{{happlot}, c.input, "", dir};
            for (const std::string& a : c.args) run.argv.push_back(a == "OUT" ? out : a);
            const ProgramResult result = run_program(run);
            EXPECT_EQ(result.status, 1) << c.message;
            EXPECT_EQ(result.err, c.message);
            EXPECT_EQ(read_file(dir + "/" + out), "earlier picture") << c.message;
            size_t files = 0;
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
            EXPECT_EQ(files, 1u) << c.message << ": a temporary file was left behind";
        }
    }
}

// The files of a folder, by name.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HapplotCli, OutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string links;    // made first, by sh in the folder
        std::string command;  // then run by sh in the folder; $0 is happlot
        std::string output;
    };
    const std::vector<Case> cases = {
        {"the same name", "", "exec \"$0\" -o in.svg in.svg", "in.svg"},
        {"another path to it", "", "exec \"$0\" -o ./in.svg \"$PWD/in.svg\"", "./in.svg"},
        {"standard input redirected from it", "", "exec \"$0\" -o in.svg < in.svg", "in.svg"},
        {"a symbolic link to it", "ln -s in.svg link.svg", "exec \"$0\" -o link.svg in.svg", "link.svg"},
        {"a hard link to it", "ln in.svg hard.png", "exec \"$0\" -o hard.png in.svg", "hard.png"},
        {"the input through a link to the output", "ln -s in.svg link.txt", "exec \"$0\" -o in.svg link.txt", "in.svg"},
    };
    for (const Case& c : cases) {
        const std::string dir = make_temp_dir();
        write_file(dir + "/in.svg", four_variants);
        if (!c.links.empty()) {
            ASSERT_EQ(run_program({{"/bin/sh", "-c", c.links}, "", "", dir}).status, 0) << c.what;
        }
        const std::vector<std::string> before = files_in(dir);
        const ProgramResult result = run_program({{"/bin/sh", "-c", c.command, happlot}, "", "", dir});
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.err, "happlot: the output is the input file: " + c.output + "\n") << c.what;
        EXPECT_EQ(read_file(dir + "/in.svg"), four_variants) << c.what;
        EXPECT_EQ(files_in(dir), before) << c.what;
    }
    // A copy of the input is another file, and is replaced.
    const std::string dir = make_temp_dir();
    write_file(dir + "/in.svg", four_variants);
    write_file(dir + "/copy.svg", four_variants);
    const ProgramResult result = run_program({{happlot, "-o", "copy.svg", "in.svg"}, "", "", dir});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir + "/copy.svg").rfind("<?xml", 0), 0u);
}

// Every pair of 300 variants: 44850 cells, whose drawing takes a few MB more than the table.
std::string every_pair_of_300() {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        for (int j = i + 1; j < 300; ++j) {
            text += "1\t1\t" + std::to_string(1000 * (i + 1)) + "\trs" + std::to_string(i) + "\t" +
                    std::to_string(1000 * (j + 1)) + "\trs" + std::to_string(j) + "\t0." +
                    std::to_string(100000 + (i * 7 + j * 13) % 900000) + "\t0.5\t40\n";
        }
    }
    return text;
}

// A run that fails once the temporary file exists: it goes, and the earlier picture stays.
struct LimitedRuns {
    std::string dir = make_temp_dir();
    std::string out;
    size_t size = 0;  // of the picture drawn without a limit

    explicit LimitedRuns(const char* format) : out(std::string("plot.") + format) {
        write_file(dir + "/in.txt", every_pair_of_300());
        const ProgramResult unlimited = run_program({{happlot, "-o", out, "in.txt"}, "", "", dir});
        EXPECT_EQ(unlimited.status, 0) << unlimited.err;
        size = std::filesystem::file_size(dir + "/" + out);
    }
    ProgramResult run(const std::string& limit, const std::string& what) {
        write_file(dir + "/" + out, "earlier picture");
        const ProgramResult result = run_program({{prlimit, limit, happlot, "-o", out, "in.txt"}, "", "", dir});
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"in.txt", out})) << what << ": " << result.err;
        if (result.status != 0) {
            EXPECT_EQ(read_file(dir + "/" + out), "earlier picture") << what;
        }
        return result;
    }
};

// Below the picture's size the signal once ended the run with the file left, and a PDF cut
// short took the output's name.
TEST(HapplotCli, FileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
    for (const char* format : {"png", "svg", "pdf"}) {
        LimitedRuns runs(format);
        const ProgramResult result = runs.run("--fsize=" + std::to_string(runs.size / 2), format);
        EXPECT_EQ(result.status, 1) << format;
        EXPECT_EQ(result.err, "happlot: cannot write " + runs.out + ": File too large\n") << format;
    }
}

// Address-space limits rising by 1 MB, from one too small to load the program to the first
// that lets it finish: some runs must fail while drawing, where a bad_alloc once left the
// temporary file behind.
TEST(HapplotCli, MemoryExhaustionLeavesNoTemporaryFile) {
#if HAPPLOT_SANITIZED
    GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
#endif
    for (const char* format : {"png", "svg", "pdf"}) {
        LimitedRuns runs(format);
        size_t drawing_failures = 0;
        bool finished = false;
        for (int megabytes = 4; megabytes <= 512 && !finished; ++megabytes) {
            const ProgramResult result = runs.run("--as=" + std::to_string(megabytes << 20),
                                                  std::string(format) + " in " + std::to_string(megabytes) + " MB");
            drawing_failures += result.err == "happlot: cannot write " + runs.out + ": out of memory\n";
            finished = result.status == 0;
        }
        EXPECT_TRUE(finished) << format;
        EXPECT_GT(drawing_failures, 0u) << format;
        EXPECT_EQ(std::filesystem::file_size(runs.dir + "/" + runs.out), runs.size) << format;
    }
}

TEST(HapplotCli, PositionsAtTheEndsOfTheRangeAreDrawn) {
    const std::string input = "1\t7\t-2147483648\t2147483647\t0.5\t0.5\t40\n"
                              "1\t7\t0\t2147483647\t1.0\t0.5\t40\n";
    const std::string dir = make_temp_dir();
    for (const char* format : {"png", "svg", "pdf"}) {
        const std::string out = dir + "/plot." + format;
        const ProgramResult result = run_program({{happlot, "-o", out}, input, "", ""});
        EXPECT_EQ(result.status, 0) << format << ": " << result.err;
        EXPECT_EQ(result.err, "") << format;
        EXPECT_GT(std::filesystem::file_size(out), 1000u) << format;
    }
    // The two cells of 2147483647's pairs, full red and half.
    const LdTable table = read_text(input, Stat::r2);
    const PageLayout layout = page_layout(table, make_grid(table, BinValue::mean), {"", "", true});
    const Image image = load_png(dir + "/plot.png");
    CellGrid grid;
    grid.columns = 3;
    grid.top_cells = 2;
    for (const auto& [i, j, green] : {std::tuple{1, 2, 0}, {0, 2, 128}}) {
        const Point c = cell_centre(cell_of_columns(grid, static_cast<size_t>(i), static_cast<size_t>(j)));
        const Rgb got = image.at(layout.triangle_left + c.x * layout.cell_width, layout.triangle_top + c.y * layout.cell_width);
        EXPECT_EQ(got.r, 255);
        EXPECT_NEAR(got.g, green, 1) << i << "," << j;
    }
}

TEST(HapplotCli, HelpGoesToStandardOutput) {
    const ProgramResult result = run_program({{happlot, "--help"}, "", "", ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n", 0), 0u);
    EXPECT_NE(result.out.find("--stat r2|dprime"), std::string::npos);
    EXPECT_NE(result.out.find("--version"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

// --help and --version end the parsing where they stand: a mistake before them is reported,
// anything after them is not looked at.
TEST(HapplotCli, VersionAndHelpAnswerWhereTheyStand) {
    const std::string version = std::string("happlot ") + HAPLD_VERSION + "\nUsing cairo " + cairo_version_string() + "\n";
    const std::string usage = "Usage: happlot -o FILE.svg|FILE.png|FILE.pdf [options] [INPUT]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // "HELP": the help text, which starts with the usage line
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, version, ""},
        {{"-V"}, 0, version, ""},
        {{"--vers"}, 0, version, ""},
        {{"-o", "plot.jpg", "--version", "a.txt", "b.txt"}, 0, version, ""},
        {{"--version", "--help"}, 0, version, ""},
        {{"--help", "--version", "--stat", "d"}, 0, "HELP", ""},
        {{"--stat", "d", "--version"}, 1, "", "happlot: --stat is r2 or dprime, not 'd'\n" + usage},
        {{"--group", "3x", "-V"}, 1, "", "happlot: --group needs an integer, not '3x'\n" + usage},
        {{"--partition=", "-V"}, 1, "", "happlot: --partition needs an integer, not ''\n" + usage},
        {{"--colour", "red", "-V"}, 1, "", std::string(HAPPLOT_BIN) + ": unrecognized option '--colour'\n" + usage},
        {{"-o"}, 1, "", std::string(HAPPLOT_BIN) + ": option requires an argument -- 'o'\n" + usage},
    };
    for (const Case& c : cases) {
        ProgramRun run{{happlot}, "", "", ""};
        run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
        const ProgramResult result = run_program(run);
        const std::string shown = c.args.empty() ? "" : c.args.front() + " ...";
        EXPECT_EQ(result.status, c.status) << shown;
        if (c.out == "HELP") EXPECT_EQ(result.out.rfind(usage, 0), 0u) << shown;
        else EXPECT_EQ(result.out, c.out) << shown;
        EXPECT_EQ(result.err, c.err) << shown;
    }
}

TEST(HapplotCli, LargeHapflowInputIsBinnedAndReplacesTheEarlierPicture) {
    // 1500 loci of one group among lines of another: binned, and only group 2 is drawn.
    std::string input;
    for (int k = 0; k + 1 < 1500; ++k) {
        input += "1\t2\t" + std::to_string(1000 * (k + 1)) + "\t" + std::to_string(1000 * (k + 2)) + "\t1.000000\t1.000000\t40\n";
        input += "1\t9\t" + std::to_string(1000 * (k + 1)) + "\t" + std::to_string(1000 * (k + 3)) + "\t1.000000\t1.000000\t40\n";
    }
    const std::string dir = make_temp_dir();
    write_file(dir + "/plot.png", "earlier picture");
    const ProgramResult result = run_program({{happlot, "-o", "plot.png", "--group", "2", "--labels"}, input, "", dir});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "happlot: variant IDs are not written when the columns are bins\n");
    const Image image = load_png(dir + "/plot.png");
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    const LdTable table = read_table(in, {Stat::r2, {}, 2});
    std::fclose(in);
    const CellGrid grid = make_grid(table, BinValue::mean);
    ASSERT_TRUE(grid.binned);
    const PageLayout layout = page_layout(table, grid, {"", "binned", false});
    // Neighbours at r² 1 fill the top row and the next; group 9's pairs two apart would fill
    // the second row's neighbours too, but the third row stays white.
    for (const auto& [a, b, red] : {std::tuple{0, 0, true}, {10, 11, true}, {499, 499, true}, {10, 12, false}}) {
        const Point c = cell_centre(cell_of_columns(grid, static_cast<size_t>(a), static_cast<size_t>(b)));
        const Rgb got = image.at(layout.triangle_left + c.x * layout.cell_width, layout.triangle_top + c.y * layout.cell_width);
        EXPECT_EQ(got.g, red ? 0 : 255) << a << "," << b;
    }
}

}  // namespace

}  // namespace hapld
