// Render workers: one thread per core, each with a renderer of its own, so
// that a long render never delays an edit; jobs beyond the cores queue.
// Drafts, what a person watches while moving a slider or a brush, go before
// every other queued job, and one more thread takes drafts only, so that a
// draft never waits for exports that hold every core. Jobs start against a
// memory budget: each says what it will hold, and one that does not fit
// beside the running ones waits, in order, until they have ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarel {
class FinishedMasks;
class Renderer;
}

namespace quarel::app {

class RenderWorkers {
public:
    using Job = std::function<void(Renderer&)>;
    // The bytes a job will hold at most while it runs; asked on the worker
    // just before the job, so it may read a file's header.
    using Estimate = std::function<std::uint64_t()>;
    enum class Lane { ordered, draft };

    // `budget`: the bytes the running jobs may hold together. The workers'
    // renderers share one store of finished masks of an eighth of it (at
    // most FinishedMasks' default).
    RenderWorkers(unsigned threads, std::uint64_t budget = defaultBudget());
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    // Runs `job` on the next free worker; `name` is reported by `finished`
    // once it has returned. Threads start with the first job. A draft with a
    // `latest` key replaces a queued draft of the same key: the replaced
    // one's name is returned, and it never runs.
    // A job starts when what it will hold fits beside what the running jobs
    // hold, or when no other runs (whatever it holds); jobs start in the
    // order they leave their queues, a later one never before a waiting one.
    std::optional<std::string> submit(std::string name, Job job, Lane lane = Lane::ordered, std::string latest = {},
                                      Estimate estimate = {});
    // A quarter of the physical memory.
    static std::uint64_t defaultBudget();
    std::uint64_t budget() const { return budget_; }
    // Readable while finished names wait to be collected.
    int eventFd() const { return event_; }
    std::vector<std::string> finished();
    // A job is queued or running.
    bool busy() const;
    // Waits for the running jobs and drops the queued ones; returns their names.
    std::vector<std::string> stop();

private:
    struct Queued {
        std::string name;
        Job job;
        std::string latest;
        Estimate estimate;
    };
    void work(bool draftsOnly);
    void startThreads();
    // Waits, with `lock` held on `mutex_`, until the job of `ticket` may hold
    // `bytes`; false when the workers stop first.
    bool admit(std::unique_lock<std::mutex>& lock, std::uint64_t ticket, std::uint64_t bytes);

    const unsigned count_;
    const std::uint64_t budget_;
    const std::shared_ptr<FinishedMasks> masks_;
    int event_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> drafts_;
    std::deque<Queued> ordered_;
    std::vector<std::string> done_;
    std::vector<std::thread> threads_;
    bool draftThread_ = false;
    unsigned running_ = 0;
    bool stopping_ = false;
    std::uint64_t held_ = 0;        // what the admitted jobs hold
    unsigned admitted_ = 0;         // jobs admitted and not yet ended
    std::uint64_t nextTicket_ = 0;  // handed out as jobs leave their queues
    std::uint64_t nextAdmitted_ = 0;
};

}  // namespace quarel::app
