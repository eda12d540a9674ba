// A pool of worker threads for a run's parallel steps. Tasks are taken in the order they were
// submitted, urgent ones first; the thread that waits for a result runs queued tasks
// meanwhile, so a pool of N - 1 workers keeps N threads busy.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hapld {

// What a task leaves for the thread that collects it: whether it has run, and the exception
// that ended it, to be rethrown there (so a failure is reported in order).
struct TaskState {
    bool done = false;
    bool urgent = false;
    bool awaited = false;  // a thread sleeps until it is done
    std::exception_ptr failure;
};

class WorkPool {
  public:
    // Starts up to `workers` threads: fewer where the system has no room for more (workers()).
    explicit WorkPool(int workers);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues `task`; `state` (owned by the caller, kept until the task is done) is marked done
    // when it has run, with its exception if it threw.
    void submit(std::function<void()> task, TaskState& state);

    // The same for a short task that a thread feeding the others waits for: it is taken before
    // every task not urgent, and a thread waiting for it runs only urgent tasks meanwhile, so
    // that it is not held up by a long one.
    void submit_urgent(std::function<void()> task, TaskState& state);

    // Returns once `state` is done, running queued tasks on this thread meanwhile. Rethrows
    // the task's exception.
    void wait(TaskState& state);

    // The same, but running no other task meanwhile (only this one, if it has not started):
    // for a thread whose own work holds up the others.
    void wait_own(TaskState& state);

    // Whether `state` is done, without waiting.
    bool finished(const TaskState& state);

    int workers() const { return static_cast<int>(threads_.size()); }

  private:
    struct Queued {
        std::function<void()> task;
        TaskState* state;
    };
    void queue(std::function<void()> task, TaskState& state, bool urgent);
    bool take(Queued& queued, bool urgent_only);
    bool take_own(Queued& queued, const TaskState& state);
    void wait_for(TaskState& state, bool run_others);
    void run(Queued& queued, std::unique_lock<std::mutex>& lock);
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Queued> urgent_;
    std::deque<Queued> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace hapld
