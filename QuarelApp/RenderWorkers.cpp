// The worker threads and their two queues; an eventfd wakes the service's
// loop when a job is done.
#include "RenderWorkers.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "imaging/engine/ImageThreads.hpp"
#include "platform/Error.hpp"
#include "rendering/FinishedMasks.hpp"
#include "rendering/Renderer.hpp"

namespace quarel::app {

// A zero thread count still gives one worker. The shared mask store gets an eighth of the budget,
// capped at FinishedMasks' default; a zero budget uses the default. For example, a 16 GiB budget
// offers 2 GiB, or the default if that is smaller.
RenderWorkers::RenderWorkers(unsigned threads, std::uint64_t budget)
    : count_(threads == 0 ? 1 : threads),
      budget_(budget),
      masks_(std::make_shared<FinishedMasks>(
          budget > 0 ? std::min<std::uint64_t>(budget / 8, FinishedMasks::kDefaultBudget)
                     : FinishedMasks::kDefaultBudget)) {
    // The counter starts at zero and never blocks, so the service's loop can poll it and
    // finished() can drain it.
    event_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_ < 0) throwSystemError("无法创建渲染通知", "eventfd", errno);
}

RenderWorkers::~RenderWorkers() {
    stop();
    ::close(event_);
}

std::uint64_t RenderWorkers::defaultBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    // For example, 4,194,304 pages of 4096 bytes give 16 GiB, so the budget is 4 GiB. It is zero
    // when sysconf cannot tell.
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) / 4 : 0;
}

std::optional<std::string> RenderWorkers::submit(std::string name, Job job, Lane lane, std::string latest,
                                                 Estimate estimate) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> replaced;
    // Only a queued draft can be replaced; one already taken by a worker keeps running.
    if (lane == Lane::draft && !latest.empty()) {
        auto older = std::find_if(drafts_.begin(), drafts_.end(), [&](const Queued& q) { return q.latest == latest; });
        if (older != drafts_.end()) {
            replaced = std::move(older->name);
            drafts_.erase(older);
        }
    }
    (lane == Lane::draft ? drafts_ : ordered_)
        .push_back({std::move(name), std::move(job), std::move(latest), std::move(estimate)});
    // At most one general thread is added per submit, so threads grow with demand.
    startThreads();
    wake_.notify_all();
    return replaced;
}

void RenderWorkers::startThreads() {
    // The draft-only thread is not counted among the general ones. With count_ 8, two general
    // threads, one job running and two queued, 2 < 3 adds a third.
    const std::size_t general = threads_.size() - (draftThread_ ? 1 : 0);
    if (general < count_ && general < drafts_.size() + ordered_.size() + running_)
        threads_.emplace_back([this] { work(false); });
    if (!draftThread_ && !drafts_.empty()) {
        draftThread_ = true;
        threads_.emplace_back([this] { work(true); });
    }
}

void RenderWorkers::work(bool draftsOnly) {
    auto renderer = std::make_shared<Renderer>();
    renderer->keepMasksIn(masks_);
    std::unique_lock lock(mutex_);
    for (;;) {
        // The draft-only thread wakes for drafts alone, while general threads take drafts before
        // ordered jobs.
        wake_.wait(lock, [&] { return stopping_ || !drafts_.empty() || (!draftsOnly && !ordered_.empty()); });
        if (stopping_) break;
        std::deque<Queued>& queue = drafts_.empty() ? ordered_ : drafts_;
        Queued next = std::move(queue.front());
        queue.pop_front();
        ++running_;
        // Tickets follow the order jobs leave their queues, and admit() lets them start in that
        // order.
        const std::uint64_t ticket = nextTicket_++;
        lock.unlock();
        // The estimate runs unlocked because it may read a file's header.
        const std::uint64_t bytes = next.estimate ? next.estimate() : 0;
        lock.lock();
        // Admission fails only when stopping, and the thread then exits.
        if (!admit(lock, ticket, bytes)) {
            // Left unanswered, as the queued jobs stop() drops.
            --running_;
            break;
        }
        lock.unlock();
        next.job(*renderer);  // jobs answer their own failures
        lock.lock();
        // Returning the bytes and notifying lets a waiting admit() check again.
        held_ -= bytes;
        --admitted_;
        --running_;
        wake_.notify_all();
        done_.push_back(std::move(next.name));
        std::uint64_t one = 1;
        // Each finished job adds one to the eventfd counter, which makes it readable for the
        // service's loop.
        [[maybe_unused]] auto written = ::write(event_, &one, sizeof one);
    }
    lock.unlock();
    renderer.reset();
    releaseImageThreadState();
}

bool RenderWorkers::admit(std::unique_lock<std::mutex>& lock, std::uint64_t ticket, std::uint64_t bytes) {
    // held_ <= budget_ keeps budget_ - held_ from wrapping, since a lone job may hold more than
    // the budget. With a 4 GiB budget and 3 GiB held, a 2 GiB job waits.
    wake_.wait(lock, [&] {
        return stopping_ ||
               (ticket == nextAdmitted_ && (admitted_ == 0 || (held_ <= budget_ && bytes <= budget_ - held_)));
    });
    if (stopping_) return false;
    // Moving to the next ticket and notifying lets the next job in order be checked.
    ++nextAdmitted_;
    ++admitted_;
    held_ += bytes;
    wake_.notify_all();
    return true;
}

std::vector<std::string> RenderWorkers::finished() {
    std::uint64_t count;
    // Reading resets the counter to zero; its value is not used.
    [[maybe_unused]] auto read = ::read(event_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
}

bool RenderWorkers::busy() const {
    std::lock_guard lock(mutex_);
    return running_ > 0 || !drafts_.empty() || !ordered_.empty();
}

std::vector<std::string> RenderWorkers::stop() {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Queued jobs are dropped unanswered, while running ones finish before the join below
        // returns.
        for (auto* queue : {&drafts_, &ordered_})
            for (auto& queued : *queue) dropped.push_back(queued.name);
        drafts_.clear();
        ordered_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
    return dropped;
}

}  // namespace quarel::app
