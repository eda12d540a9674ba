// hapflow's reader and run on one stream. The input after a control byte is the stream, read
// from an in-memory descriptor through a buffer of the default size (byte 0 bit 7 set) or of
// 1 to 128 bytes, so that records and numbers also straddle refills.
//
// Every stream goes through the reader to its end. Only streams that the run would read to
// the end are then run: a run that fails part-way leaves its locus array behind (the program
// exits there), and in-process those leaks would soon exhaust the fuzzer's memory.
#include "hapflow/fatal.hpp"
#include "hapflow/locus_queue.hpp"
#include "hapflow/record_reader.hpp"
#include "hapflow/stream_run.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    return fd;
}

void rewind(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) harness_fault("fuzz harness: lseek");
}

// The run's genotype test: both characters 'a' up to the case bit.
bool run_takes_genotype(const unsigned char* genotype) { return (genotype[0] | genotype[1] | 0x20) == 0x61; }

// Reads the whole stream; true when the run would read it to the end without failing. Fewer
// records than a locus holds cannot overfill one.
bool run_would_finish(int fd, size_t capacity) {
    RecordReader reader = make_record_reader(fd, capacity);
    StreamRecord record;
    bool fine = true;
    int32_t records = 0;
    for (;;) {
        const ReadResult result = read_record(reader, record);
        if (result != ReadResult::record) return fine && result == ReadResult::end_of_input;
        fine = fine && run_takes_genotype(record.genotype) && ++records < max_genotypes - 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const size_t capacity = control & 0x80 ? default_read_buffer : static_cast<size_t>(control & 0x7f) + 1;
    const int fd = stream_descriptor(data + 1, size - 1);
    try {
        rewind(fd);
        if (run_would_finish(fd, capacity)) {
            rewind(fd);
            RecordReader reader = make_record_reader(fd, capacity);
            process_stream(reader, false, null_output());
        }
    } catch (const StreamFailure&) {
        // hapflow ends here with the failure's status; its message is already written.
    }
    ::close(fd);
    return 0;
}
