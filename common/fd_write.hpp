// Bytes written to a file descriptor in full: past short writes and interrupted calls.
#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace hapld {

// Writes `size` bytes held in `count` pieces to `fd`: one piece through write(2), several
// through writev(2). Returns 0, or the errno of the write that failed (EIO for one that wrote
// nothing). The pieces are advanced past what was written.
int write_fd(int fd, iovec* pieces, int count, size_t size);

// The same for `size` bytes from `bytes`.
int write_fd(int fd, const char* bytes, size_t size);

}  // namespace hapld
