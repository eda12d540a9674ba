// With several threads, htslib's BGZF reader decodes blocks ahead on its pool: the line it
// writes for a damaged block comes when the block is decoded, maybe one the run never reads
// (past the region's end), and a line of its own follows once the block is read. The filter
// holds the first back until the block is read, and drops the second, so that standard error
// says what a one-thread run says.
#pragma once

namespace hapld {

// Puts the filter between the program and standard error (the `stderr` stream, which htslib
// writes to as well), until remove_log_filter. Lines are passed on whole, as they complete.
void install_log_filter();

// Passes on what is left and restores standard error.
void remove_log_filter();

}  // namespace hapld
