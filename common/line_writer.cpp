#include "common/line_writer.hpp"

#include "common/failure.hpp"
#include "common/fd_write.hpp"
#include "common/line_format.hpp"
#include "common/threads.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdio_ext.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
    return write_fd(fd, data, size);
}

// The same for bytes in several pieces, with one writev(2) where a write(2) would be: a stream
// without a descriptor is given them in one piece, through `staging`.
int write_pieces(std::FILE* stream, iovec* pieces, int count, size_t size, std::vector<char>& staging) {
    if (count == 1) return write_all(stream, static_cast<const char*>(pieces[0].iov_base), size);
    if (fileno(stream) < 0 || count > IOV_MAX || __fpending(stream) > 0) {
        staging.resize(size);
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            std::memcpy(staging.data() + at, pieces[i].iov_base, pieces[i].iov_len);
            at += pieces[i].iov_len;
        }
        return write_all(stream, staging.data(), size);
    }
    return write_fd(fileno(stream), pieces, count, size);
}

}  // namespace

struct BackgroundWrites {
    // Bytes handed over: a writer's buffer, whole or its last part, or a writer to memory's.
    struct Piece {
        std::vector<char> bytes;
        size_t size;
    };
    // Pieces handed over and not yet written (each holds a buffer of the writer's size): a
    // hand-over that would pass this waits for room first, so that what waits to be written
    // stays within these 4 MB, or room_again's and one larger hand-over.
    static constexpr size_t most_waiting = 64;
    // The writing thread is woken once this many wait (or to settle, or to stop), not for each
    // piece; and a thread that found no room sleeps until half the room is free again, not
    // until one piece is written: every wake-up of a sleeping thread costs a switch of both.
    static constexpr size_t wake_batch = 8;
    static constexpr size_t room_again = most_waiting / 2;

    std::FILE* stream = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece> waiting;
    std::vector<std::vector<char>> spare;  // written buffers, line_writer_buffer bytes each
    bool writing = false;
    bool stopping = false;
    bool full_wait = false;  // a thread waits for room
    bool settling = false;   // a thread waits for every piece to be written
    bool ending = false;     // and for the last part of the stream too
    int error = 0;  // errno of the first failed write; later bytes are dropped
    // The writing thread's own: the pieces, or their ends, past the stream's last whole buffer,
    // which the next pieces complete. The writes are the writer's: a buffer at a time, the
    // last part only at the end.
    std::deque<Piece> held;
    size_t held_offset = 0;  // of held.front()
    size_t held_bytes = 0;
    std::vector<iovec> pieces;
    std::vector<char> staging;
    size_t held_total = 0;  // held_bytes, as the thread last left it (under the lock)
    std::thread thread;

    // A regular file gets its room on the disk ahead of the writes (fallocate, its size kept):
    // a write then finds its blocks there, which makes the page cache's work for it about a
    // third less, and that work is all the writing thread does. The room left past the end of
    // the bytes is given back once they are written. Where the file system has no such call,
    // or no room, the writes go on as they would.
    static constexpr off_t room_step = off_t{32} << 20;
    int room_fd = -1;
    off_t room_end = 0;
    bool room_taken = false;
    // The size of the next whole write: in a file, the first one ends where a buffer would end
    // had the file started with these writes, so that the writes after it are page-aligned
    // whatever came before (a table's header, an earlier region's last part).
    size_t next_write = line_writer_buffer;

    void start_room() {
        const int fd = fileno(stream);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_APPEND)) return;
        room_fd = fd;
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            const size_t past = static_cast<size_t>(at + static_cast<off_t>(__fpending(stream))) % line_writer_buffer;
            next_write = line_writer_buffer - past;
        }
    }

    void make_room(size_t size) {
        if (room_fd < 0) return;
        const off_t at = lseek(room_fd, 0, SEEK_CUR) + static_cast<off_t>(__fpending(stream));
        if (at < 0 || at + static_cast<off_t>(size) <= room_end) return;
        const off_t from = std::max(at, room_end);
        if (fallocate(room_fd, FALLOC_FL_KEEP_SIZE, from, room_step) != 0) {
            room_fd = -1;
            return;
        }
        room_taken = true;
        room_end = from + room_step;
    }

    // Gives back the room past the file's end: truncated to its own size.
    void give_back_room() {
        if (!room_taken) return;
        room_taken = false;
        room_end = 0;
        struct stat status;
        const int fd = fileno(stream);
        if (fstat(fd, &status) == 0) (void)!ftruncate(fd, status.st_size);
    }

    bool written() const { return waiting.empty() && !writing && (!ending || held_total == 0 || error); }

    // Writes the first `size` held bytes (a whole buffer, or at the end what is left), and
    // gives the pieces written up to their end back to `done`.
    int write_held(size_t size, std::vector<std::vector<char>>& done) {
        pieces.clear();
        size_t at = held_offset;
        auto it = held.begin();
        for (size_t left = size; left > 0; ++it, at = 0) {
            const size_t take = std::min(left, it->size - at);
            pieces.push_back({it->bytes.data() + at, take});
            left -= take;
        }
        make_room(size);
        const int failed = write_pieces(stream, pieces.data(), static_cast<int>(pieces.size()), size, staging);
        held_bytes -= size;
        for (size_t left = size; left > 0;) {
            const size_t take = std::min(left, held.front().size - held_offset);
            held_offset += take;
            left -= take;
            if (held_offset == held.front().size) {
                done.push_back(std::move(held.front().bytes));
                held.pop_front();
                held_offset = 0;
            }
        }
        return failed;
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        std::deque<Piece> taken;
        std::vector<std::vector<char>> done;
        for (;;) {
            changed.wait(lock, [this] { return stopping || !waiting.empty() || (ending && held_total > 0); });
            // Stopping: the last part stays unwritten, as a writer's buffer not flushed.
            if (waiting.empty() && !(ending && held_total > 0)) return;
            taken.swap(waiting);
            if (full_wait) changed.notify_all();  // the room is free once the pieces are taken
            const bool end = ending;
            writing = true;
            const bool skip = error != 0;
            lock.unlock();
            int failed = 0;
            for (Piece& piece : taken) {
                held_bytes += piece.size;
                held.push_back(std::move(piece));
            }
            taken.clear();
            while (!failed && !skip && held_bytes >= next_write) {
                failed = write_held(next_write, done);
                next_write = line_writer_buffer;
            }
            if (!failed && !skip && end && held_bytes > 0) failed = write_held(held_bytes, done);
            if (failed || skip) {
                for (Piece& piece : held) done.push_back(std::move(piece.bytes));
                held.clear();
                held_offset = held_bytes = 0;
            }
            lock.lock();
            writing = false;
            held_total = held_bytes;
            if (failed && !error) error = failed;
            for (std::vector<char>& bytes : done) spare.push_back(std::move(bytes));
            done.clear();
            if ((full_wait && (waiting.size() <= room_again || error)) || (settling && written())) changed.notify_all();
        }
    }

    // Throws the failure of a write, as the writer would have thrown it.
    void throw_failure() {
        errno = error;
        fail_with_errno(1, "Could not write output");
    }

    // A buffer of line_writer_buffer bytes: a spare one, or a new one.
    std::vector<char> take_buffer() {
        std::vector<char> bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                bytes = std::move(spare.back());
                spare.pop_back();
            }
        }
        // A spare buffer was last read on the writing thread: a fast fill takes its cache lines
        // at once, where the formatter's first store to each would wait for it.
        if (bytes.empty()) bytes.resize(line_writer_buffer);
        else std::memset(bytes.data(), 0, bytes.size());
        return bytes;
    }

    // Hands over the first `size` bytes of each of `count` buffers, which are left empty.
    void hand_over(std::vector<char>* buffers, const size_t* sizes, size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        if (error) throw_failure();
        const size_t adding = static_cast<size_t>(std::count_if(sizes, sizes + count, [](size_t size) { return size > 0; }));
        if (waiting.size() + adding > most_waiting) {
            full_wait = true;
            changed.notify_all();  // the writer may not have been woken for these yet
            changed.wait(lock, [this] { return waiting.size() <= room_again || error; });
            full_wait = false;
        }
        if (error) throw_failure();
        for (size_t i = 0; i < count; ++i)
            if (sizes[i] > 0) waiting.push_back({std::move(buffers[i]), sizes[i]});
        if (waiting.size() >= wake_batch) changed.notify_all();
    }

    // Waits until every piece handed over is written, and with `end` the stream's last part.
    void settle(bool end) {
        std::unique_lock<std::mutex> lock(mutex);
        settling = true;
        ending = end;
        changed.notify_all();  // what waits is written now
        changed.wait(lock, [this] { return written(); });
        settling = false;
        ending = false;
        if (end) give_back_room();
        if (error) throw_failure();
    }

    ~BackgroundWrites() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;  // what is waiting is written first, as it would have been at once
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
        give_back_room();
    }
};

namespace {

void write_bytes(std::FILE* stream, const char* data, size_t size) {
    if (const int failed = write_all(stream, data, size)) {
        errno = failed;
        fail_with_errno(1, "Could not write output");
    }
}

// Hands a writer's buffer (its first `size` bytes) to the background thread, and gives the
// writer another.
void hand_buffer(LineWriter& writer, size_t size) {
    writer.background->hand_over(&writer.bytes, &size, 1);
    writer.bytes = writer.background->take_buffer();
}

// Writes a filled buffer, hands it to the background thread, or (a writer in buffers) keeps it.
void write_buffer(LineWriter& writer, size_t size) {
    if (writer.in_buffers) {
        writer.filled.push_back(std::move(writer.bytes));
        writer.bytes = writer.background->take_buffer();
        return;
    }
    if (writer.background) {
        hand_buffer(writer, size);
        return;
    }
    if (writer.cut > 0 && size == line_writer_buffer) {
        // The first buffer up to the page-aligned place; its rest starts the next.
        const size_t cut = writer.cut;
        writer.cut = 0;
        write_bytes(writer.stream, writer.bytes.data(), cut);
        std::memmove(writer.bytes.data(), writer.bytes.data() + cut, size - cut);
        writer.used = size - cut;
        return;
    }
    write_bytes(writer.stream, writer.bytes.data(), size);
}

// Adds bytes to a writer; one in buffers (to a stream or not) passes each buffer on as it fills.
void add_bytes(LineWriter& writer, const char* data, size_t size) {
    if (!writer.stream && !writer.in_buffers) {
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
    // In a file, the first write ends where a buffer would end had the file started with these
    // writes: those after it are page-aligned whatever came before (a table's header, an
    // earlier region's last part), which makes the page cache's work for them about a third less.
    const int fd = fileno(stream);
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (flags >= 0 && !(flags & O_APPEND) && at >= 0)
            writer.cut = (line_writer_buffer - static_cast<size_t>(at + static_cast<off_t>(__fpending(stream))) % line_writer_buffer) %
                         line_writer_buffer;
    }
    return writer;
}

LineWriter lines_writer_for(const LineWriter& output) {
    LineWriter lines;
    if (!output.background) return lines;
    lines.in_buffers = true;
    lines.background = output.background;
    lines.bytes = lines.background->take_buffer();
    return lines;
}

void write_full_buffer(LineWriter& writer) {
    writer.used = 0;
    write_buffer(writer, line_writer_buffer);
}

void write_line_across(LineWriter& writer, const Column* columns, int count, size_t room) {
    if (!writer.stream && !writer.in_buffers) {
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
    for (const std::vector<char>& bytes : lines.filled) add_bytes(writer, bytes.data(), bytes.size());
    add_bytes(writer, lines.bytes.data(), lines.used);
    writer.lines += lines.lines;
}

void hand_lines(LineWriter& writer, LineWriter& lines) {
    // A last part of a few bytes is copied: a buffer handed over holds its room until written.
    const bool hand_last = lines.used >= line_writer_buffer / 4;
    if (!lines.in_buffers || (lines.filled.empty() && !hand_last)) {
        append_lines(writer, lines);
        clear_lines(lines);
        return;
    }
    // The writer's own bytes come first, then the lines' buffers in order, in one hand-over.
    std::vector<std::vector<char>>& pieces = lines.filled;
    std::vector<size_t> sizes(pieces.size(), line_writer_buffer);
    pieces.insert(pieces.begin(), std::move(writer.bytes));
    sizes.insert(sizes.begin(), writer.used);
    pieces.push_back(std::move(lines.bytes));
    sizes.push_back(hand_last ? lines.used : 0);
    try {
        writer.background->hand_over(pieces.data(), sizes.data(), pieces.size());
    } catch (...) {
        // Nothing was handed over: both writers keep what they had.
        writer.bytes = std::move(pieces.front());
        lines.bytes = std::move(pieces.back());
        pieces.pop_back();
        pieces.erase(pieces.begin());
        throw;
    }
    // Buffers not handed over are kept.
    writer.bytes = !pieces.front().empty() ? std::move(pieces.front()) : writer.background->take_buffer();
    writer.used = 0;
    lines.bytes = !pieces.back().empty() ? std::move(pieces.back()) : lines.background->take_buffer();
    pieces.clear();
    if (!hand_last) add_bytes(writer, lines.bytes.data(), lines.used);
    writer.lines += lines.lines;
    clear_lines(lines);
}

void flush_lines(LineWriter& writer) {
    if (!writer.stream) return;
    const size_t size = writer.used;
    writer.used = 0;
    if (writer.background) {
        if (size > 0) hand_buffer(writer, size);
        writer.background->settle(true);
    } else if (size > 0) {
        writer.cut = 0;
        write_buffer(writer, size);
    }
    if (std::fflush(writer.stream) != 0) fail_with_errno(1, "Could not write output");
}

void write_in_background(LineWriter& writer) {
    if (!writer.stream || writer.background) return;
    auto background = std::make_shared<BackgroundWrites>();
    background->stream = writer.stream;
    background->start_room();
    // Without room for the thread, the lines are written where they are made.
    if (!try_start_thread(background->thread, [raw = background.get()] { raw->work(); })) return;
    writer.background = std::move(background);
}

void settle_writes(LineWriter& writer) {
    if (writer.background) writer.background->settle(false);
}

}  // namespace hapld
