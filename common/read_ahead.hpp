// An input read ahead of the run: a thread of its own fills the places of a ring one after
// another, in input order, each then worked on (parsed, decoded) by the reader's `read` on a
// pool if it likes, and the run's thread takes them in the same order. At most the ring's size
// is read and not yet taken, and with it what the read holds.
//
// Where the system has no room for the reading thread, start() says so; the caller may then
// have each place read on its own thread as it is waited for (read_on_demand), in the same
// order, so that the input is read alike either way.
#pragma once

#include "common/threads.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hapld {

template <class Slot>
class ReadAhead {
  public:
    // A read of the k-th place: fills it and says whether anything may follow.
    using Read = std::function<bool(Slot&)>;

    explicit ReadAhead(size_t places) : ring_(places < 1 ? 1 : places) {}
    // Whatever ends the run: reading stops (at the end of the read under way).
    ~ReadAhead() { stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The i-th place of the ring, to be made ready before reading starts.
    Slot& place(size_t i) { return ring_[i].slot; }
    size_t places() const { return ring_.size(); }

    // Starts reading with `read` on a thread of its own; false, with nothing read, when the
    // system has no room for it. A read that throws ends the reading: its place is the last,
    // and wait_read rethrows the failure there.
    bool start(Read read) {
        fill_ = std::move(read);
        return try_start_thread(reader_, [this] { read_all(); });
    }

    // No thread: each place is read by wait_read, on the thread that waits for it.
    void read_on_demand(Read read) {
        fill_ = std::move(read);
        on_demand_ = true;
    }

    // The k-th place (k counted from 0, one after another) once it is read; rethrows what its
    // read threw. `last`: nothing is read after it.
    Slot& wait_read(size_t k, bool& last) {
        Place& place = ring_[k % ring_.size()];
        if (on_demand_) {
            read_place(place);
        } else {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return read_ > k; });
        }
        if (place.failure) std::rethrow_exception(place.failure);
        last = place.last;
        return place.slot;
    }

    // The oldest place taken is free again. Once the ring is full, the reader is woken when half
    // of it is free, not for each place: a wake-up costs both threads more than a read.
    void release() {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++taken_;
            wake = reader_waits_ && read_ - taken_ <= ring_.size() / 2;
        }
        if (wake) changed_.notify_all();
    }

    // Stops reading and waits for the reading thread: no place changes after it.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (reader_.joinable()) reader_.join();
    }

  private:
    struct Place {
        Slot slot;
        bool last = false;
        std::exception_ptr failure;
    };

    void read_place(Place& place) {
        place.failure = nullptr;
        place.last = true;
        try {
            place.last = !fill_(place.slot);
        } catch (...) {
            place.failure = std::current_exception();
            place.last = true;
        }
    }

    void read_all() {
        for (size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                reader_waits_ = true;
                changed_.wait(lock, [&] { return stopping_ || k - taken_ < ring_.size(); });
                reader_waits_ = false;
                if (stopping_) return;
            }
            Place& place = ring_[k % ring_.size()];
            read_place(place);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++read_;
            }
            changed_.notify_all();
            if (place.last) return;
        }
    }

    std::vector<Place> ring_;
    Read fill_;
    bool on_demand_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t read_ = 0;   // places read
    size_t taken_ = 0;  // places released, free again
    bool stopping_ = false;
    bool reader_waits_ = false;  // for room in the ring
    std::thread reader_;
};

}  // namespace hapld
