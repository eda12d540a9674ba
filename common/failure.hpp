// How a run ends on a failure: a Failure is thrown where the failure is found, carrying its
// message and exit status, and main writes the message and returns the status. Every handle
// on the way out is released by its owner, and work still running on other threads can be
// finished (its lines written) before the message, as a one-thread run would have it.
#pragma once

#include <string>

namespace hapld {

struct Failure {
    int status;
    std::string message;  // written to standard error as it is, newline included
};

// Throws Failure{status, the printf-style message}.
[[noreturn]] __attribute__((format(printf, 2, 3))) void fail(int status, const char* format, ...);

// Throws Failure{status, "TEXT: description of errno\n"}, the line perror would write.
[[noreturn]] void fail_with_errno(int status, const char* text);

// Writes a failure's message to standard error.
void report_failure(const Failure& failure);

}  // namespace hapld
