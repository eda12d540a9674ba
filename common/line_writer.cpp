#include "common/line_writer.hpp"

#include "common/failure.hpp"
#include "common/line_format.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdio_ext.h>
#include <thread>
#include <unistd.h>

namespace hapld {

namespace {

// Writes `size` bytes to `stream`; 0, or the errno of the failed write. A stream with a file
// descriptor is written with write(2) itself, a whole buffer at a time: through stdio, a
// buffer's first 4 KB would go out in a write of their own, and a page-aligned write of one
// buffer makes the page cache's work for a file about a third less.
int write_all(std::FILE* stream, const char* data, size_t size) {
    const int fd = fileno(stream);
    if (fd < 0) return std::fwrite(data, 1, size, stream) == size ? 0 : (errno ? errno : EIO);
    if (__fpending(stream) > 0 && std::fflush(stream) != 0) return errno ? errno : EIO;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

struct BackgroundWrites {
    struct Buffer {
        std::vector<char> bytes;
        size_t size;
    };
    static constexpr size_t most_waiting = 64;  // buffers handed over and not yet written
    // The writing thread is woken once this many wait (or to settle, or to stop), not for each
    // buffer; and a thread that found no room sleeps until half the room is free again, not
    // until one buffer is written: every wake-up of a sleeping thread costs a switch of both.
    static constexpr size_t wake_batch = 8;
    static constexpr size_t room_again = most_waiting / 2;

    std::FILE* stream = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Buffer> waiting;
    std::vector<std::vector<char>> spare;
    bool writing = false;
    bool stopping = false;
    bool full_wait = false;  // a thread waits for room
    bool settling = false;   // a thread waits for every buffer to be written
    int error = 0;  // errno of the first failed write; later buffers are dropped
    std::thread thread;

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !waiting.empty(); });
            if (waiting.empty()) return;
            Buffer buffer = std::move(waiting.front());
            waiting.pop_front();
            writing = true;
            const bool skip = error != 0;
            lock.unlock();
            int failed = 0;
            if (!skip) failed = write_all(stream, buffer.bytes.data(), buffer.size);
            lock.lock();
            writing = false;
            if (failed && !error) error = failed;
            spare.push_back(std::move(buffer.bytes));
            if ((full_wait && (waiting.size() <= room_again || error)) || (settling && waiting.empty()))
                changed.notify_all();
        }
    }

    // Throws the failure of a write, as the writer would have thrown it.
    void throw_failure() {
        errno = error;
        fail_with_errno(1, "Could not write output");
    }

    // Hands over `size` bytes of `bytes`, which gets an empty buffer of the writer's room back.
    void hand_over(std::vector<char>& bytes, size_t size) {
        std::unique_lock<std::mutex> lock(mutex);
        if (error) throw_failure();
        if (waiting.size() >= most_waiting) {
            full_wait = true;
            changed.notify_all();  // the writer may not have been woken for these yet
            changed.wait(lock, [this] { return waiting.size() <= room_again || error; });
            full_wait = false;
        }
        if (error) throw_failure();
        waiting.push_back({std::move(bytes), size});
        if (spare.empty()) {
            bytes.clear();
        } else {
            bytes = std::move(spare.back());
            spare.pop_back();
        }
        if (waiting.size() >= wake_batch) changed.notify_all();
        lock.unlock();
        bytes.resize(line_writer_buffer);
    }

    void settle() {
        std::unique_lock<std::mutex> lock(mutex);
        settling = true;
        changed.notify_all();  // what waits is written now
        changed.wait(lock, [this] { return waiting.empty() && !writing; });
        settling = false;
        if (error) throw_failure();
    }

    ~BackgroundWrites() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;  // what is waiting is written first, as it would have been at once
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
};

namespace {

void write_bytes(std::FILE* stream, const char* data, size_t size) {
    if (const int failed = write_all(stream, data, size)) {
        errno = failed;
        fail_with_errno(1, "Could not write output");
    }
}

// Writes a filled buffer, or hands it to the background thread.
void write_buffer(LineWriter& writer, size_t size) {
    if (writer.background) {
        writer.background->hand_over(writer.bytes, size);
        return;
    }
    write_bytes(writer.stream, writer.bytes.data(), size);
}

// Adds bytes to a writer; one to a stream writes each buffer as it fills.
void add_bytes(LineWriter& writer, const char* data, size_t size) {
    if (!writer.stream) {
        if (writer.used + size > writer.bytes.size())
            writer.bytes.resize(std::max(writer.bytes.size() * 2, writer.used + size));
        std::memcpy(writer.bytes.data() + writer.used, data, size);
        writer.used += size;
        return;
    }
    while (size > 0) {
        const size_t take = std::min(size, line_writer_buffer - writer.used);
        std::memcpy(writer.bytes.data() + writer.used, data, take);
        writer.used += take;
        data += take;
        size -= take;
        if (writer.used == line_writer_buffer) {
            writer.used = 0;
            write_buffer(writer, line_writer_buffer);
        }
    }
}

}  // namespace

LineWriter stream_writer(std::FILE* stream) {
    LineWriter writer;
    writer.stream = stream;
    writer.bytes.resize(line_writer_buffer);
    return writer;
}

void write_full_buffer(LineWriter& writer) {
    writer.used = 0;
    write_buffer(writer, line_writer_buffer);
}

void write_line_across(LineWriter& writer, const Column* columns, int count, size_t room) {
    if (!writer.stream) {
        writer.bytes.resize(std::max({writer.bytes.size() * 2, writer.used + room, size_t{4096}}));
        char* end = format_line(writer.bytes.data() + writer.used, columns, count);
        writer.used = static_cast<size_t>(end - writer.bytes.data());
        return;
    }
    // A line across the buffer's end: formatted aside (on the stack unless its texts are long).
    char small[4096];
    std::vector<char> large;
    char* line = small;
    if (room > sizeof small) {
        large.resize(room);
        line = large.data();
    }
    char* end = format_line(line, columns, count);
    add_bytes(writer, line, static_cast<size_t>(end - line));
}

void append_lines(LineWriter& writer, const LineWriter& lines) {
    add_bytes(writer, lines.bytes.data(), lines.used);
    writer.lines += lines.lines;
}

void flush_lines(LineWriter& writer) {
    if (!writer.stream) return;
    const size_t size = writer.used;
    writer.used = 0;
    if (size > 0) write_buffer(writer, size);
    settle_writes(writer);
    if (std::fflush(writer.stream) != 0) fail_with_errno(1, "Could not write output");
}

void write_in_background(LineWriter& writer) {
    if (!writer.stream || writer.background) return;
    auto background = std::make_shared<BackgroundWrites>();
    background->stream = writer.stream;
    background->thread = std::thread([raw = background.get()] { raw->work(); });
    writer.background = std::move(background);
}

void settle_writes(LineWriter& writer) {
    if (writer.background) writer.background->settle();
}

}  // namespace hapld
