// A stream of the program's own put in place of standard error (glibc's `stderr` is a variable
// that may be set), so that what the program and htslib write there passes through one
// function first. Unbuffered: each write reaches the function as it is made.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace hapld {

struct StderrStream {
    std::FILE* below = nullptr;   // the stream that was standard error
    std::FILE* stream = nullptr;  // in its place; null when not in place
};

// Puts a stream whose writes go to `write` in place of standard error. False, with standard
// error left as it is, when the stream cannot be made.
bool replace_stderr(StderrStream& replaced, ssize_t (*write)(void* cookie, const char* bytes, size_t size));

// Puts back the stream that was standard error and closes the one in its place.
void restore_stderr(StderrStream& replaced);

}  // namespace hapld
