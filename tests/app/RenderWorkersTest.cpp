// The render workers' memory admission: jobs that do not fit beside the
// running ones wait, a job alone always runs, and a later job never starts
// before a waiting one. Jobs block until the test releases them; a job that
// must wait is given a moment to show that it would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RenderWorkers.hpp"

namespace quarel::app {
namespace {

using namespace std::chrono_literals;

class Probe {
public:
    void submit(RenderWorkers& workers, const std::string& name, std::uint64_t bytes) {
        workers.submit(
            name,
            [this, name](Renderer&) {
                std::unique_lock lock(mutex_);
                started_.push_back(name);
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_.count(name) > 0; });
            },
            RenderWorkers::Lane::ordered, {},
            [this, name, bytes] {
                std::lock_guard lock(mutex_);
                asked_.insert(name);
                changed_.notify_all();
                return bytes;
            });
    }
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        released_.insert(name);
        changed_.notify_all();
    }
    // True once `name` has started; false after a generous wait, so a fault fails instead of hanging.
    bool awaitStart(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return hasStarted(name); });
    }
    // `name` has reached its admission; then a moment passes, in which a job wrongly admitted starts.
    void awaitAdmission(const std::string& name) {
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return asked_.count(name) > 0; }));
        }
        std::this_thread::sleep_for(50ms);
    }
    bool started(const std::string& name) {
        std::lock_guard lock(mutex_);
        return hasStarted(name);
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    bool hasStarted(const std::string& name) const {
        return std::find(started_.begin(), started_.end(), name) != started_.end();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::set<std::string> asked_, released_;
};

TEST(RenderWorkers, AJobStartsBesideTheRunningOnesOnlyWithinTheBudget) {
    struct Case {
        const char* what;
        std::uint64_t first, second;
        bool together;
    } cases[] = {
        {"both fit", 60, 40, true},
        {"together over the budget", 60, 41, false},
        {"the first alone over the budget still runs", 150, 1, false},
        {"the second alone over the budget waits", 10, 150, false},
        {"nothing held", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe;
        RenderWorkers workers(2, 100);
        probe.submit(workers, "a", c.first);
        ASSERT_TRUE(probe.awaitStart("a"));
        probe.submit(workers, "b", c.second);
        if (c.together) {
            EXPECT_TRUE(probe.awaitStart("b"));
        } else {
            probe.awaitAdmission("b");
            EXPECT_FALSE(probe.started("b"));
        }
        probe.release("a");
        EXPECT_TRUE(probe.awaitStart("b"));
        probe.release("b");
    }
}

TEST(RenderWorkers, AJobThatWouldFitNeverStartsBeforeAWaitingOne) {
    Probe probe;
    RenderWorkers workers(3, 100);
    probe.submit(workers, "a", 60);
    ASSERT_TRUE(probe.awaitStart("a"));
    probe.submit(workers, "b", 60);
    probe.submit(workers, "c", 10);  // fits beside a, but b waits before it
    probe.awaitAdmission("c");
    EXPECT_EQ(probe.order(), std::vector<std::string>{"a"});
    probe.release("a");
    // Both are admitted then, b first; which of their threads starts first is the scheduler's.
    ASSERT_TRUE(probe.awaitStart("b"));
    ASSERT_TRUE(probe.awaitStart("c"));
    std::vector<std::string> order = probe.order();
    std::sort(order.begin() + 1, order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    probe.release("b");
    probe.release("c");
}

TEST(RenderWorkers, StoppingDropsAJobWaitingForMemory) {
    Probe probe;
    RenderWorkers workers(2, 100);
    probe.submit(workers, "a", 100);
    ASSERT_TRUE(probe.awaitStart("a"));
    probe.submit(workers, "b", 100);
    probe.awaitAdmission("b");
    std::thread stopping([&] { workers.stop(); });
    std::this_thread::sleep_for(50ms);  // for stop() to begin, which a then outlasts
    probe.release("a");
    probe.release("b");  // never to hang, should b run after all
    stopping.join();
    EXPECT_FALSE(probe.started("b"));
    EXPECT_EQ(workers.finished(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quarel::app
