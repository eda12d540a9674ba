// On several threads, what htslib writes to standard error while a record is read or decoded
// ahead belongs to that record: a thread that works ahead keeps its lines (LogCapture) and
// the run's thread passes them on when it takes the record (release_log), so that standard
// error has each line whole and where a one-thread run has it, or not at all for a record
// that the run never takes.
#pragma once

#include <string>

namespace hapld {

// Puts the filter between the program and standard error (the `stderr` stream, which htslib
// writes to as well), until remove_log_filter. Lines written by a thread without a capture
// are passed on whole, as they complete.
void install_log_filter();

// Passes on what is left and restores standard error.
void remove_log_filter();

// While it lives, what this thread writes to standard error is appended to `text`.
struct LogCapture {
    explicit LogCapture(std::string& text);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string* previous;
};

// Writes `text` (kept by a capture) to standard error, and empties it.
void release_log(std::string& text);

}  // namespace hapld
