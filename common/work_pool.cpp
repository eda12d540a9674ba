#include "common/work_pool.hpp"

#include "common/threads.hpp"

#include <algorithm>

namespace hapld {

// Under a process limit fewer workers start: the waiting threads run what they leave.
WorkPool::WorkPool(int workers) {
    threads_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        std::thread thread;
        if (!try_start_thread(thread, [this] { work(); })) break;
        threads_.push_back(std::move(thread));
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkPool::queue(std::function<void()> task, TaskState& state, bool urgent) {
    state.done = false;
    state.urgent = urgent;
    state.awaited = false;
    state.failure = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (urgent ? urgent_ : tasks_).push_back({std::move(task), &state});
    }
    queued_.notify_one();
}

void WorkPool::submit(std::function<void()> task, TaskState& state) { queue(std::move(task), state, false); }

void WorkPool::submit_urgent(std::function<void()> task, TaskState& state) { queue(std::move(task), state, true); }

// The next task to run, urgent ones first; false when there is none (of the kind asked for).
bool WorkPool::take(Queued& queued, bool urgent_only) {
    std::deque<Queued>* from = !urgent_.empty() ? &urgent_ : urgent_only || tasks_.empty() ? nullptr : &tasks_;
    if (!from) return false;
    queued = std::move(from->front());
    from->pop_front();
    return true;
}

// The urgent task of `state` itself, when it is still queued: the waiter needs it first.
bool WorkPool::take_own(Queued& queued, const TaskState& state) {
    if (!state.urgent) return false;
    const auto it = std::find_if(urgent_.begin(), urgent_.end(), [&](const Queued& q) { return q.state == &state; });
    if (it == urgent_.end()) return false;
    queued = std::move(*it);
    urgent_.erase(it);
    return true;
}

// Runs one task with the lock released, then marks it done under the lock.
void WorkPool::run(Queued& queued, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr failure;
    try {
        queued.task();
    } catch (...) {
        failure = std::current_exception();
    }
    queued.task = nullptr;  // what it holds is released before the result is seen
    lock.lock();
    queued.state->failure = failure;
    queued.state->done = true;
    // Only a thread waiting for this very task is woken: waking the waiter at every task's end
    // costs a switch each time.
    if (queued.state->awaited) finished_.notify_all();
}

void WorkPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !urgent_.empty() || !tasks_.empty(); });
        Queued queued;
        if (!take(queued, false)) return;  // stopping, and nothing left
        run(queued, lock);
    }
}

void WorkPool::wait(TaskState& state) { wait_for(state, true); }

void WorkPool::wait_own(TaskState& state) { wait_for(state, false); }

void WorkPool::wait_for(TaskState& state, bool run_others) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!state.done) {
        Queued queued;
        if (take_own(queued, state) || (run_others && take(queued, state.urgent))) {
            run(queued, lock);
        } else {
            state.awaited = true;
            finished_.wait(lock);
        }
    }
    state.awaited = false;
    if (state.failure) {
        std::exception_ptr failure = state.failure;
        state.failure = nullptr;
        std::rethrow_exception(failure);
    }
}

bool WorkPool::finished(const TaskState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    return state.done;
}

}  // namespace hapld
