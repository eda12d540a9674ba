/*
 * Turns printf-style text or an errno value into a thrown Failure, whose message is later written
 * to standard error.
 */
#include "common/failure.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace hapld {

void fail(int status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    throw Failure{status, std::move(message)};
}

void fail_with_errno(int status, const char* text) {
    // Saved first, because building the string may change errno.
    const int error = errno;
    throw Failure{status, std::string(text) + ": " + std::strerror(error) + "\n"};
}

void report_failure(const Failure& failure) {
    std::fputs(failure.message.c_str(), stderr);
}

}  // namespace hapld
