// hapflow's reader and run on one stream: the input after a control byte is the stream, read
// from an in-memory descriptor through a buffer of the default size (byte 0 bit 7 set) or of
// 1 to 128 bytes, so that records and numbers also straddle refills.
#include "common/failure.hpp"
#include "hapflow/record_reader.hpp"
#include "hapflow/stream_run.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace hapld {

namespace {

[[noreturn]] void harness_fault(const char* what) {
    std::perror(what);
    std::abort();
}

std::FILE* null_output() {
    static std::FILE* output = std::fopen("/dev/null", "w");
    if (!output) harness_fault("fuzz harness: cannot open /dev/null");
    return output;
}

int stream_descriptor(const uint8_t* data, size_t size) {
    const int fd = memfd_create("hapflow-stream", MFD_CLOEXEC);
    if (fd < 0) harness_fault("fuzz harness: memfd_create");
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0) harness_fault("fuzz harness: write to memfd");
        done += static_cast<size_t>(wrote);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) harness_fault("fuzz harness: lseek");
    return fd;
}

}  // namespace

}  // namespace hapld

using namespace hapld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const size_t capacity = control & 0x80 ? default_read_buffer : static_cast<size_t>(control & 0x7f) + 1;
    const int fd = stream_descriptor(data + 1, size - 1);
    try {
        RecordReader reader = make_record_reader(fd, capacity);
        process_stream(reader, false, null_output());
    } catch (const Failure&) {
        // hapflow ends here, writing the message and returning the status.
    }
    ::close(fd);
    return 0;
}
