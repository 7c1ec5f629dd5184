// The worker threads and their queue; an eventfd wakes the service's loop
// when a job is done.
#include "RenderWorkers.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "imaging/engine/ImageThreads.hpp"
#include "platform/Error.hpp"
#include "rendering/Renderer.hpp"

namespace quarel::app {

RenderWorkers::RenderWorkers(unsigned threads) : count_(threads == 0 ? 1 : threads) {
    event_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_ < 0) throwSystemError("无法创建渲染通知", "eventfd", errno);
}

RenderWorkers::~RenderWorkers() {
    stop();
    ::close(event_);
}

void RenderWorkers::submit(std::string name, Job job) {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(name), std::move(job));
    if (threads_.size() < count_ && threads_.size() < queue_.size() + running_)
        threads_.emplace_back([this] { work(); });
    wake_.notify_one();
}

void RenderWorkers::work() {
    auto renderer = std::make_shared<Renderer>();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        auto [name, job] = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        job(*renderer);  // jobs answer their own failures
        lock.lock();
        --running_;
        done_.push_back(std::move(name));
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(event_, &one, sizeof one);
    }
    lock.unlock();
    renderer.reset();
    releaseImageThreadState();
}

std::vector<std::string> RenderWorkers::finished() {
    std::uint64_t count;
    [[maybe_unused]] auto read = ::read(event_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
}

bool RenderWorkers::busy() const {
    std::lock_guard lock(mutex_);
    return running_ > 0 || !queue_.empty();
}

std::vector<std::string> RenderWorkers::stop() {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [name, job] : queue_) dropped.push_back(name);
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
    return dropped;
}

}  // namespace quarel::app
