// Preloaded into a program under test: read() on standard input fails with EIO once
// HAPLD_FAIL_READ_AT bytes have come from it, so that a read error can be met part-way
// through an input, after records and lines.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

long long fail_at() {
    static const long long at = [] {
        const char* text = std::getenv("HAPLD_FAIL_READ_AT");
        return text ? std::atoll(text) : -1;
    }();
    return at;
}

std::atomic<long long> delivered{0};

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    static const ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    const long long at = fail_at();
    if (fd != STDIN_FILENO || at < 0) return next(fd, buffer, size);
    const long long done = delivered.load();
    if (done >= at) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = next(fd, buffer, std::min<size_t>(size, static_cast<size_t>(at - done)));
    if (got > 0) delivered += got;
    return got;
}
