// hapflow: LD between the loci of a genotype record stream, paired within 100000 positions.
#include "common/failure.hpp"
#include "common/kernel_choice.hpp"
#include "common/min_r2.hpp"
#include "common/progress.hpp"
#include "common/same_file.hpp"
#include "common/threads.hpp"
#include "common/version.hpp"
#include "hapflow/options.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/record_reader.hpp"
#include "hapflow/stream_run.hpp"

#include <fcntl.h>
#include <htslib/hts.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace hapld {

namespace {

int run_hapflow(int argc, char** argv) {
    const FlowOptions options = parse_flow_options(argc, argv);
    if (options.help || options.version) {
        if (options.help) write_flow_help(stdout, argv[0]);
        else write_version(stdout, "hapflow");
        close_output(stdout);
        return 0;
    }
    if (options.bad_min_r2) {
        report_bad_min_r2(argv[0], options.bad_min_r2);
        return 1;
    }
    if (options.bad_threads) {
        report_bad_threads(argv[0], options.bad_threads);
        return 1;
    }
    set_min_r_squared(options.min_r2);
    // From here the file arguments are seen as if no option had come before them.
    argv[options.first_file - 1] = argv[0];
    argc -= options.first_file - 1;
    argv += options.first_file - 1;
    if (argc != 1 && argc != 3) {
        std::fprintf(stderr, "Usage:  %s [input_file output_file]\n", argc > 0 ? argv[0] : "hapflow");
        return 1;
    }
    int input = STDIN_FILENO;
    FILE* output = stdout;
    if (argc == 3) {
        // The output is opened only once the input is, so a bad input leaves no file behind.
        input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        if (input < 0) fail_with_errno(1, "Could not open input file");
        if (output_is_input(input, argv[2])) fail(1, "Output file is the input file: %s\n", argv[2]);
        output = std::fopen(argv[2], "w");
        if (!output) fail_with_errno(1, "Could not open output file");
    }
    progress_start("hapflow", fileno(output));
    RecordReader reader = make_record_reader(input);
    process_stream(reader, argc == 3, output, options.threads);
    close_output(output);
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
