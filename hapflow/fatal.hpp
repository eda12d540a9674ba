// How hapflow ends on a failure: the failure is thrown where it happens and main turns it
// into the exit status, so the run's code can also be driven in-process (tests, fuzzing).
#pragma once

// A run that has to end: its message is already written; `status` is the exit status.
struct StreamFailure {
    int status;
};

// Writes `text` with perror (text, colon, the current error's description) and throws
// StreamFailure{status}.
[[noreturn]] void fail_with_perror(const char* text, int status);
