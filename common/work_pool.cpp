#include "common/work_pool.hpp"

namespace hapld {

WorkPool::WorkPool(int workers) {
    threads_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkPool::submit(std::function<void()> task, TaskState& state) {
    state.done = false;
    state.failure = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back({std::move(task), &state});
    }
    queued_.notify_one();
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
    finished_.notify_all();
}

void WorkPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, and nothing left
        Queued queued = std::move(tasks_.front());
        tasks_.pop_front();
        run(queued, lock);
    }
}

void WorkPool::wait(TaskState& state) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!state.done) {
        if (!tasks_.empty()) {
            Queued queued = std::move(tasks_.front());
            tasks_.pop_front();
            run(queued, lock);
        } else {
            finished_.wait(lock);
        }
    }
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
