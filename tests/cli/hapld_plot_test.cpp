// hapld plot as a user runs it: hapld's tables (plain, gzip, BGZF) drawn with the values of
// their pairs at the cell centres, hapwin's output drawn as happlot draws it, the band of
// --max-distance, the page of --size, and the mistakes that draw nothing.
#include "compressed_text.hpp"
#include "happlot/draw.hpp"
#include "happlot/heatmap_grid.hpp"
#include "happlot/ld_table.hpp"
#include "png_image.hpp"
#include "run_program.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

namespace hapld {

namespace {

// Tests that start the built programs as child processes and compare exit status, standard error
// and the files written with what is expected. Every test works in its own temporary folder and
// reaches hapld through `plot`. Where colours are checked, `four_layout` builds the page layout
// inside the test process from the same table text, and the PNG that hapld wrote is compared with
// it. That in-process drawing work is why an environment releases the drawing caches once, after
// the last test has run.
struct ReleaseCaches : ::testing::Environment {
    void TearDown() override { release_drawing_caches(); }
};
// The initialiser is there for its side effect: it registers the environment before main starts
// the tests. GoogleTest takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const release_caches = ::testing::AddGlobalTestEnvironment(new ReleaseCaches);

// Four variants of chr7 and one pair of chr8; of chr7's six pairs two are absent. DPRIME is
// signed, its size 1 - R2.
const std::string four_variants =
    "#CHROM\tPOS_A\tID_A\tREF_A\tALT_A\tPOS_B\tID_B\tREF_B\tALT_B\tN_HAP\tR2\tR\tDPRIME\n"
    "chr7\t1000\trsA\tA\tG\t2000\trsB\tC\tT\t100\t1.000000\t1.000000\t0.000000\n"
    "chr7\t2000\trsB\tC\tT\t3000\trsC\tG\tA\t100\t0.500000\t-0.707107\t-0.500000\n"
    "chr7\t3000\trsC\tG\tA\t4000\trsD\tT\tC\t100\t0.250000\t0.500000\t0.750000\n"
    "chr7\t1000\trsA\tA\tG\t4000\trsD\tT\tC\t100\t0.750000\t-0.866025\t-0.250000\n"
    "chr8\t1000\trsX\tA\tG\t2000\trsY\tC\tT\t100\t0.900000\t0.948683\t0.100000\n";

// `args` is what follows the subcommand, and `input` becomes the child's standard input, which the
// runs that name the table "-" depend on.
ProgramResult plot(std::vector<std::string> args, const std::string& input = {}) {
    ProgramRun run;
    run.argv = {HAPLD_BIN, "plot"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.input = input;
    run.timeout_seconds = 120;
    return run_program(run);
}

// The layout of chr7's four variants, read as the program reads them.
PageLayout four_layout(Stat stat, const std::string& title, std::optional<int64_t> max_distance = {}) {
    // The choices made here have to match the options given to `plot` in the calling test
    // (statistic, sequence, title, distance), or the expected layout describes another picture.
    TableRequest request;
    request.stat = stat;
    TableChoice choice;
    choice.named_columns = true;
    choice.region = TableRegion{"chr7"};
    choice.max_distance = max_distance;
    GridShape shape;
    // The one optional drives both the filter on pairs and the shape of the grid, so a layout with
    // a distance limit is always a band.
    shape.band = max_distance.has_value();
    TableBuilder builder = make_table_builder(request, choice);
    size_t start = 0;
    // Lines are handed over without their newline, the header first. The text must end in a
    // newline: without one `find` returns npos, `start` wraps round to 0 and the loop never ends.
    while (start < four_variants.size()) {
        const size_t end = four_variants.find('\n', start);
        add_line(builder, std::string_view(four_variants).substr(start, end - start));
        start = end + 1;
    }
    const LdTable table = finish_table(std::move(builder));
    PlotSettings settings;
    settings.title = title;
    settings.labels = true;
    return page_layout(table, make_grid(table, BinValue::mean, shape), settings);
}

TEST(HapldPlot, TablesInAnyCompressionShowTheirPairs) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/t.tsv", four_variants);
    write_file(dir + "/t.tsv.gz", gzip_bytes(four_variants));
    write_file(dir + "/t.tsv.bgz", bgzf_bytes(four_variants));
    // |D'| is the size of the signed DPRIME.
    const std::vector<std::pair<Stat, std::vector<Expected>>> cases = {
        {Stat::r2, {{0, 1, 1.0}, {1, 2, 0.5}, {2, 3, 0.25}, {0, 3, 0.75}, {0, 2, -1}, {1, 3, -1}}},
        {Stat::dprime, {{0, 1, 0.0}, {1, 2, 0.5}, {2, 3, 0.75}, {0, 3, 0.25}, {0, 2, -1}, {1, 3, -1}}},
    };
    for (const auto& [stat, cells] : cases) {
        const std::string stat_name = stat == Stat::r2 ? "r2" : "dprime";
        // Reset for each statistic, because the two pictures differ; within one statistic the four
        // ways of input must give identical bytes.
        std::string first;
        for (const std::string input : {"t.tsv", "t.tsv.gz", "t.tsv.bgz", "-"}) {
            const std::string out = dir + "/" + stat_name + "-" + (input == "-" ? "stdin" : input) + ".png";
            const ProgramResult r = plot({"--stat", stat_name, "--region", "chr7", "--title", "T", "-o", out,
                                          input == "-" ? input : dir + "/" + input},
                                         input == "-" ? four_variants : "");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            expect_cell_colours(load_png(out), four_layout(stat, "T"), cells, out);
            if (first.empty()) first = read_file(out);
            EXPECT_EQ(read_file(out), first) << out;
        }
    }
}

TEST(HapldPlot, HapwinsOutputDrawnAsHapplotDrawsIt) {
    const std::string dir = make_temp_dir();
    ProgramRun hapwin;
    hapwin.argv = {HAPWIN_BIN, "-f", EXAMPLES_DIR "/demo.vcf.gz", "-r", "chr20", "-s", "1", "-w", "50000"};
    // The output goes to a file so that both plotting programs read exactly the same bytes.
    hapwin.stdout_path = dir + "/w.txt";
    ASSERT_EQ(run_program(hapwin).status, 0);
    for (const char* format : {"png", "svg"}) {
        const std::string ours = dir + "/hapld." + format, theirs = dir + "/happlot." + format;
        ASSERT_EQ(plot({"-o", ours, dir + "/w.txt"}).status, 0);
        ASSERT_EQ(run_program({{HAPPLOT_BIN, "-o", theirs, dir + "/w.txt"}, "", "", ""}).status, 0);
        // Bytes are compared, not pixels, so any difference in defaults between the two programs
        // fails here.
        EXPECT_EQ(read_file(ours), read_file(theirs)) << format;
    }
}

TEST(HapldPlot, MaxDistanceDrawsTheBandAndSizeThePage) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/t.tsv", four_variants);
    // Within 1000: the neighbours only, in the top row; the band is one row deep, and the
    // cells below it, (0, 3) among them, are not drawn.
    const std::string band = dir + "/band.png";
    // The range 1-5000 holds all four positions and removes nothing, so the distance alone thins
    // the pairs. Neighbours lie exactly 1000 apart, which makes the limit inclusive.
    ProgramResult r = plot({"--region", "chr7:1-5000", "--max-distance", "1000", "--title", "T", "-o", band, dir + "/t.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_cell_colours(load_png(band), four_layout(Stat::r2, "T", 1000),
                 {{0, 1, 1.0}, {1, 2, 0.5}, {2, 3, 0.25}, {0, 3, -1}, {0, 2, -1}, {1, 3, -1}}, band);

    // The page as asked, the picture scaled into it.
    for (const char* size : {"1500x400", "300x900"}) {
        const std::string out = dir + "/sized.png";
        r = plot({"--region", "chr7", "--size", size, "-o", out, dir + "/t.tsv"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Image image = load_png(out);
        // One page is wide and one tall, so swapped width and height would be noticed.
        EXPECT_EQ(std::to_string(image.width) + "x" + std::to_string(image.height), size);
    }
}

TEST(HapldPlot, MistakesDrawNothing) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/t.tsv", four_variants);
    // Forty bytes end inside the first block: its header takes 18, and the compressed data after
    // it is cut off.
    write_file(dir + "/cut.gz", bgzf_bytes(four_variants).substr(0, 40));
    const std::string table = dir + "/t.tsv";
    // `message` leaves out the program's name and, for errors about the table's contents, the
    // file's name; the loop below adds them.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--foo", table}, "unknown or ambiguous option '--foo'"},
        {{"-x", table}, "unknown option '-x'"},
        {{"--region"}, "option '--region' needs a value"},
        {{"--region", ":1-2", table}, "--region takes CHROM or CHROM:BEG-END, not ':1-2'"},
        {{"--region", "chr7:5-1", table}, "--region takes CHROM:BEG-END with 0 <= BEG <= END <= 2147483647, not 'chr7:5-1'"},
        {{"--region", "chr7:1-x", table}, "--region takes CHROM:BEG-END with 0 <= BEG <= END <= 2147483647, not 'chr7:1-x'"},
        {{"--max-distance", "-1", table}, "--max-distance takes a distance from 0, not '-1'"},
        {{"--max-distance", "1e3", table}, "--max-distance takes an integer, not '1e3'"},
        {{"--size", "800", table}, "--size takes WIDTHxHEIGHT, each from 100 to 20000, not '800'"},
        {{"--size", "50x800", table}, "--size takes WIDTHxHEIGHT, each from 100 to 20000, not '50x800'"},
        {{"--stat", "r", table}, "--stat is r2 or dprime, not 'r'"},
        {{table, table}, "one table at most, not also '" + table + "'"},
        {{table}, "no output given: -o FILE.svg, FILE.png, FILE.pdf or FILE.html"},
        {{"-o", dir + "/out.jpg", table}, "the output's name must end in .svg, .png, .pdf or .html: '" + dir + "/out.jpg'"},
        {{dir + "/none.tsv"}, "cannot open " + dir + "/none.tsv: No such file or directory"},
        {{table}, "line 6: a second sequence, 'chr8', after 'chr7': choose one with --region"},
        {{"--region", "chr9", table}, "no line of sequence 'chr9' in the input"},
        {{dir + "/cut.gz"}, "could not read the input: compressed data damaged or cut short"},
        {{"--region", "chr7", "-o", dir + "/none/out.html", table}, "cannot write " + dir + "/none/out.html: No such file or directory"},
    };
    // The page takes the same messages as the pictures, and leaves no file either.
    for (const Case& c : cases) for (const std::string& out : {dir + "/out.png", dir + "/out.html"}) {
        std::vector<std::string> args = c.args;
        // Cases that bring their own -o, or that expect the complaint about a missing one, must
        // run with their arguments untouched.
        const bool names_output = std::find(args.begin(), args.end(), "-o") != args.end() ||
                                  c.message.rfind("no output", 0) == 0;
        // The output goes in front because a case may end in an option that lacks its value: after
        // a final "--region", an appended "-o" would be taken as that value.
        if (!names_output) args.insert(args.begin(), {"-o", out});
        const ProgramResult r = plot(args);
        EXPECT_EQ(r.status, 1) << c.message << " " << out;
        // Messages about the table come after its name.
        std::string expected = "hapld plot: " + c.message + "\n";
        if (c.message.rfind("line ", 0) == 0 || c.message.rfind("no line", 0) == 0) {
            expected = "hapld plot: " + table + ": " + c.message + "\n";
        } else if (c.message.rfind("could not read", 0) == 0) {
            expected = "hapld plot: " + dir + "/cut.gz: " + c.message + "\n";
        }
        EXPECT_EQ(r.err, expected);
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
        // The two entries are t.tsv and cut.gz, so a further input written to this folder changes
        // the count. It also covers cases with their own -o, whose file is not the `out` checked
        // above.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2)
            << "a temporary file is left: " << c.message;
    }
}

// The page shows every number of a pair, so a column that the picture does not shade must
// read too; the picture draws the same table.
TEST(HapldPlot, PageReadsEveryColumnItShows) {
    const std::string dir = make_temp_dir();
    // Cutting at chr8 leaves a single sequence, so the runs below need no --region.
    std::string table = four_variants.substr(0, four_variants.find("chr8"));
    table.replace(table.find("\t0.000000\n"), 10, "\tnone\n");
    write_file(dir + "/t.tsv", table);
    // Without --stat the picture shades R2, so the word in DPRIME does not stop it.
    ProgramResult r = plot({"-o", dir + "/out.png", dir + "/t.tsv"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = plot({"-o", dir + "/out.html", dir + "/t.tsv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hapld plot: " + dir + "/t.tsv: line 2: column 13 (DPRIME) is not a number: 'none'\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.html"));
}

}  // namespace

}  // namespace hapld
