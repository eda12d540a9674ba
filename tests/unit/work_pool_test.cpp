// The pool's order: tasks in the order given, urgent ones first, and a thread waiting for an
// urgent task does not take on a long one meanwhile. With no workers the waiting thread runs
// every task itself, so the order is seen exactly.
#include "common/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace hapld {

namespace {

TEST(WorkPool, UrgentTasksComeFirstAndAnUrgentWaitRunsNoOther) {
    WorkPool pool(0);
    std::string ran;
    TaskState a, b, u1, u2;
    pool.submit([&] { ran += 'a'; }, a);
    pool.submit([&] { ran += 'b'; }, b);
    pool.submit_urgent([&] { ran += '1'; }, u1);
    pool.submit_urgent([&] { ran += '2'; }, u2);
    pool.wait(u2);  // its own task, at once: not the one queued before it, nor a long one
    EXPECT_EQ(ran, "2");
    EXPECT_FALSE(pool.finished(a));
    pool.wait(b);  // what is queued before it, urgent first
    EXPECT_EQ(ran, "21ab");
    EXPECT_TRUE(pool.finished(u1) && pool.finished(a));
}

TEST(WorkPool, FailuresAreRethrownByTheirOwnWait) {
    WorkPool pool(3);
    std::atomic<int> ran{0};
    TaskState states[40];
    for (int i = 0; i < 40; ++i) {
        auto task = [&ran, i] {
            ++ran;
            if (i % 7 == 3) throw std::runtime_error("task " + std::to_string(i));
        };
        if (i % 2) pool.submit_urgent(task, states[i]);
        else pool.submit(task, states[i]);
    }
    for (int i = 0; i < 40; ++i) {
        if (i % 7 == 3) {
            try {
                pool.wait(states[i]);
                ADD_FAILURE() << "task " << i << " failed without a throw";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "task " + std::to_string(i));
            }
        } else {
            EXPECT_NO_THROW(pool.wait(states[i]));
        }
    }
    EXPECT_EQ(ran.load(), 40);
}

}  // namespace

}  // namespace hapld
