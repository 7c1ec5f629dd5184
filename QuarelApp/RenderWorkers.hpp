// Render workers: one thread per core, each with a renderer of its own, so
// that a long render never delays an edit; jobs beyond the cores queue.
// Drafts, what a person watches while moving a slider or a brush, go before
// every other queued job, and one more thread takes drafts only, so that a
// draft never waits for exports that hold every core.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarel {
class Renderer;
}

namespace quarel::app {

class RenderWorkers {
public:
    using Job = std::function<void(Renderer&)>;
    enum class Lane { ordered, draft };

    explicit RenderWorkers(unsigned threads);
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    // Runs `job` on the next free worker; `name` is reported by `finished`
    // once it has returned. Threads start with the first job. A draft with a
    // `latest` key replaces a queued draft of the same key: the replaced
    // one's name is returned, and it never runs.
    std::optional<std::string> submit(std::string name, Job job, Lane lane = Lane::ordered, std::string latest = {});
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
    };
    void work(bool draftsOnly);
    void startThreads();

    const unsigned count_;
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
};

}  // namespace quarel::app
