// happlot: draws the LD heatmap of hapwin's or hapflow's output as SVG, PNG or PDF. Parses the
// command line and hands the run to draw_plot.
#include "common/failure.hpp"
#include "happlot/happlot.hpp"
#include "happlot/options.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

namespace hapld {

namespace {

int run_happlot(int argc, char** argv) {
    // Past a file size limit a write then fails (EFBIG) and the temporary file is removed;
    // the signal would end the run with it left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    const PlotOptions options = parse_plot_options(argc, argv);
    if (answer_common_options(options.common, argv[0], happlot_text)) return 0;
    draw_plot(options.run);
    return 0;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

int main(int argc, char** argv) {
    try {
        return run_happlot(argc, argv);
    } catch (const Failure& failure) {
        report_failure(failure);
        return failure.status;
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
