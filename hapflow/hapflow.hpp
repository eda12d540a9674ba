// hapflow's run, as programs and modules call it: LD between the loci of a stream of genotype
// records, each locus paired with the later loci of its group and partition key at most
// ld_window (100000) positions further on, every reported pair one line of seven columns.
// process_stream (stream_run.hpp) is the run over a record reader already made; run_stream
// is the run over files.
#pragma once

#include "hapflow/stream_run.hpp"
#include "pairstats/pairstats.hpp"

namespace hapld {

struct StreamRun {
    // The stream (plain text, gzip or bgzip data), and the file the lines go to; null:
    // standard input, standard output. An output file needs an input file.
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    double min_r2 = default_min_r_squared;  // the reporting limit, 0 to 1
    int threads = 1;                         // 1 to 256; the lines are the same for every count
};

// Sets the reporting limit, opens the input, then the output (so that a bad input leaves no
// file behind), turns the progress line on for the output (the caller ends it with
// progress_stop once any failure's message is written), reads every record, writes the
// reported pairs and closes the output. Throws Failure with status 1 for "Could not open
// input file: INPUT: REASON", "Output file is the input file: OUTPUT" (the same file under any path
// or link), "Could not open output file: REASON", "Could not write output: REASON", and any
// failure of process_stream (a record or genotype that does not read, damaged compressed
// input: 1; a locus of too many genotypes: 2); std::bad_alloc may pass. The lines of the
// pairs made before a failure are written first, as one thread writes them.
void run_stream(const StreamRun& run);

}  // namespace hapld
