#include "common/failure.hpp"
#include "common/hts_handles.hpp"
#include "common/same_file.hpp"
#include "happlot/happlot.hpp"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/kstring.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace hapld {

namespace {

[[noreturn]] void plot_failure(const PlotRun& run, const std::string& text) {
    throw Failure{1, run.name + ": " + text + "\n"};
}

// The table through htslib's reader, which takes plain text, gzip and BGZF alike.
LdTable read_any_input(const PlotRun& run) {
    const bool from_stdin = run.input == "-";
    const std::string name = from_stdin ? "standard input" : run.input;
    const int fd = from_stdin ? dup(STDIN_FILENO) : open(run.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) plot_failure(run, "cannot open " + name + ": " + std::strerror(errno));
    if (output_is_input(fd, run.output.c_str())) {
        close(fd);
        plot_failure(run, "the output is the input file: " + run.output);
    }
    BgzfPtr in(bgzf_dopen(fd, "r"));
    if (!in) {
        const int error = errno;
        close(fd);
        plot_failure(run, "cannot open " + name + ": " + std::strerror(error));
    }
    kstring_t line = KS_INITIALIZE;
    struct LineBuffer {
        kstring_t& s;
        ~LineBuffer() { ks_free(&s); }
    } owner{line};
    try {
        TableBuilder builder = make_table_builder(run.request, run.choice);
        int length;
        while ((length = bgzf_getline(in.get(), '\n', &line)) >= 0) {
            add_line(builder, std::string_view(line.s, static_cast<size_t>(length)));
        }
        if (length < -1) throw std::runtime_error("could not read the input: compressed data damaged or cut short");
        return finish_table(std::move(builder));
    } catch (const std::runtime_error& e) {
        plot_failure(run, name + ": " + e.what());
    }
}

LdTable read_input(const PlotRun& run) {
    if (run.any_compression) return read_any_input(run);
    const bool from_stdin = run.input == "-";
    const std::string name = from_stdin ? "standard input" : run.input;
    std::FILE* in = from_stdin ? stdin : std::fopen(run.input.c_str(), "r");
    if (!in) plot_failure(run, "cannot open " + name + ": " + std::strerror(errno));
    struct Closer {
        std::FILE* f;
        bool owned;
        ~Closer() { if (owned) std::fclose(f); }
    } closer{in, !from_stdin};
    // The picture takes the output's name at the end, in place of the input it was drawn from.
    if (output_is_input(fileno(in), run.output.c_str())) plot_failure(run, "the output is the input file: " + run.output);
    try {
        return read_table(in, run.request);
    } catch (const std::runtime_error& e) {
        plot_failure(run, name + ": " + e.what());
    }
}

PlotSettings plot_settings(const PlotRun& run, const LdTable& table, const CellGrid& grid) {
    PlotSettings plot;
    const size_t n = table.variants.size();
    if (run.title) {
        plot.title = *run.title;
    } else {
        plot.title = std::string(stat_name(table.stat)) + " over " + with_commas(table.variants.front().position) +
                     "\u2013" + with_commas(table.variants.back().position) + " bp, " + std::to_string(n) +
                     " variants";
        if (!table.chrom.empty()) plot.title += " on " + table.chrom;
        if (table.keyed) {
            plot.title += ", partition " + std::to_string(table.partition) + ", group " + std::to_string(table.group);
        }
    }
    if (grid.binned) {
        plot.subtitle = "binned: " + std::to_string(grid.columns) + " columns of about " +
                        std::to_string((n + grid.columns / 2) / grid.columns) + " variants, each cell the " +
                        (run.bin_value == BinValue::max ? "maximum" : "mean") + " of its pairs";
    }
    plot.labels = run.labels.value_or(n <= max_labelled_variants);
    if (grid.binned && run.labels.value_or(false)) {
        std::fprintf(stderr, "%s: variant IDs are not written when the columns are bins\n", run.name.c_str());
    }
    plot.page_width = run.page_width;
    plot.page_height = run.page_height;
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
template <typename Draw>
void write_picture(const PlotRun& run, Draw&& draw) {
    TemporaryPicture temp;
    temp.path = run.output + ".tmp-XXXXXX";
    const int fd = mkstemp(temp.path.data());
    if (fd < 0) plot_failure(run, "cannot write " + run.output + ": " + std::strerror(errno));
    temp.created = true;
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    temp.file = fdopen(fd, "wb");
    if (!temp.file) {
        const int error = errno;
        close(fd);
        plot_failure(run, "cannot write " + run.output + ": " + std::strerror(error));
    }
    std::string problem;
    try {
        draw(temp.file);
    } catch (const std::runtime_error& e) {
        problem = e.what();
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    if (!run.write_page) release_drawing_caches();
    const std::string closing = close_picture(temp);
    if (problem.empty()) problem = closing;
    if (problem.empty() && std::rename(temp.path.c_str(), run.output.c_str()) != 0) problem = std::strerror(errno);
    if (!problem.empty()) plot_failure(run, "cannot write " + run.output + ": " + problem);
    temp.renamed = true;
}

}  // namespace

void draw_plot(const PlotRun& run) {
    const LdTable table = read_input(run);
    if (table.self_pairs > 0) {
        std::fprintf(stderr, "%s: %llu lines pairing a variant with itself left out\n", run.name.c_str(),
                     static_cast<unsigned long long>(table.self_pairs));
    }
    if (run.choice.region && !table.has_chrom) {
        std::fprintf(stderr, "%s: the table has no CHROM column: --region's positions alone choose the pairs\n",
                     run.name.c_str());
    }
    if (run.write_page) {
        write_picture(run, [&](std::FILE* out) { run.write_page(table, out); });
        return;
    }
    const CellGrid grid = make_grid(table, run.bin_value, run.shape);
    const PlotSettings plot = plot_settings(run, table, grid);
    write_picture(run, [&](std::FILE* out) { draw_heatmap(table, grid, plot, run.format, out); });
}

}  // namespace hapld
