/*
 * Swaps the global stderr for an unbuffered fopencookie stream and back again, keeping the former
 * one in StderrStream.
 */
#include "common/stderr_stream.hpp"

namespace hapld {

bool replace_stderr(StderrStream& replaced, ssize_t (*write)(void*, const char*, size_t)) {
    const cookie_io_functions_t io{nullptr, write, nullptr, nullptr};
    std::FILE* stream = fopencookie(nullptr, "w", io);
    if (!stream) return false;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    replaced.below = stderr;
    replaced.stream = stream;
    stderr = stream;
    return true;
}

void restore_stderr(StderrStream& replaced) {
    // A second call does nothing. Below, stderr is put back before the close, so that it does not
    // name a closed stream.
    if (!replaced.stream) return;
    stderr = replaced.below;
    std::fclose(replaced.stream);
    replaced.stream = nullptr;
    replaced.below = nullptr;
}

}  // namespace hapld
