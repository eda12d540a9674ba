// hapflow: LD between the loci of a genotype record stream, paired within 100000 positions.
// Parses the command line and hands the run to run_stream.
#include "common/failure.hpp"
#include "common/kernel_choice.hpp"
#include "common/progress.hpp"
#include "hapflow/hapflow.hpp"
#include "hapflow/options.hpp"
#include "hapflow/pair_output.hpp"

#include <htslib/hts.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace hapld {

namespace {

int run_hapflow(int argc, char** argv) {
    const FlowOptions options = parse_flow_options(argc, argv);
    if (answer_common_options(options.common, argv[0], hapflow_text)) {
        close_output(stdout);
        return 0;
    }
    // None: standard input to standard output; one: that file to standard output.
    const int files = argc - options.first_file;
    if (files > 2) throw Failure{1, flow_usage_line(argv[0])};
    StreamRun run;
    if (files >= 1) run.input_path = argv[options.first_file];
    if (files == 2) run.output_path = argv[options.first_file + 1];
    run.min_r2 = options.common.min_r2;
    run.threads = options.common.threads;
    run_stream(run);
    return 0;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

int main(int argc, char** argv) {
    hts_set_log_level(HTS_LOG_OFF);  // damaged compressed input has a message of its own
    int status;
    try {
        choose_kernels(argv[0]);
        status = run_hapflow(argc, argv);
    } catch (const Failure& failure) {
        report_failure(failure);
        status = failure.status;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        std::perror("Could not allocate memory");
        status = 2;
    }
    progress_stop();
    return status;
}
