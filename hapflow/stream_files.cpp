/*
 * Opens a run's input and output, or takes the standard streams where no path is given, and hands
 * them to process_stream, whose report settings reach the loop's state and the reader through
 * apply_stream_report.
 */
#include "common/failure.hpp"
#include "common/progress.hpp"
#include "common/same_file.hpp"
#include "hapflow/hapflow.hpp"
#include "hapflow/pair_output.hpp"
#include "hapflow/record_reader.hpp"
#include "hapflow/stream_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace hapld {

void apply_stream_report(const StreamReport& report, StreamState& state, RecordReader& reader) {
    state.queue.lines = report.lines;
    state.queue.rows = report.rows;
    state.queue.cancel = report.cancel;
    state.located_input = report.located_input;
    // A located input wins when both are set, so a bad record is told in one form.
    state.numbered_lines = report.numbered_lines && !report.located_input;
    reader.count_lines = report.located_input != nullptr || report.numbered_lines;
}

void run_stream(const StreamRun& run) {
    set_min_r_squared(run.min_r2);
    const bool files = run.input_path != nullptr;
    int input = STDIN_FILENO;
    FILE* output = stdout;
    if (files) {
        input = ::open(run.input_path, O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            // Building the text may allocate and change errno, so open's value is kept and put
            // back.
            const int error = errno;
            const std::string text = std::string("Could not open input file: ") + run.input_path;
            errno = error;
            fail_with_errno(1, text.c_str());
        }
    }
    if (run.output_path) {
        // Must come before fopen, whose "w" would empty the input if both were one file.
        if (output_is_input(input, run.output_path)) fail(1, "Output file is the input file: %s\n", run.output_path);
        output = std::fopen(run.output_path, "w");
        if (!output) fail_with_errno(1, "Could not open output file");
    }
    progress_start("hapflow", fileno(output));
    RecordReader reader = make_record_reader(input);
    StreamReport report;
    report.numbered_lines = true;
    // `files` goes in as close_input, so standard input is left open.
    process_stream(reader, files, output, run.threads, report);
    close_output(output);
}

}  // namespace hapld
