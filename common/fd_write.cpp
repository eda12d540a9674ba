/*
 * Writes gathered pieces until the caller's byte count reaches zero, using up the iovec array as
 * it goes; the plain buffer form wraps its bytes in one piece and takes the same path.
 */
#include "common/fd_write.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hapld {

// `size` must be the sum of the pieces' lengths: it alone ends the loop, and a larger one would
// walk past the array.
int write_fd(int fd, iovec* pieces, int count, size_t size) {
    while (size > 0) {
        const ssize_t n = count == 1 ? ::write(fd, pieces->iov_base, pieces->iov_len) : ::writev(fd, pieces, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        size -= static_cast<size_t>(n);
        // Past what was written, for a short write.
        for (size_t left = static_cast<size_t>(n); left > 0;) {
            // With pieces of 5 and 7 bytes, a write of 8 uses up the first and leaves 4 bytes of
            // the second, which then go through write.
            const size_t take = std::min(left, pieces->iov_len);
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + take;
            pieces->iov_len -= take;
            left -= take;
            if (pieces->iov_len == 0) {
                ++pieces;
                --count;
            }
        }
    }
    return 0;
}

int write_fd(int fd, const char* bytes, size_t size) {
    iovec piece{const_cast<char*>(bytes), size};
    return write_fd(fd, &piece, 1, size);
}

}  // namespace hapld
