// Render workers: one thread per core, each with a renderer of its own, so
// that a long render never delays an edit; jobs beyond the cores queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

    explicit RenderWorkers(unsigned threads);
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    // Runs `job` on the next free worker; `name` is reported by `finished`
    // once it has returned. Threads start with the first job.
    void submit(std::string name, Job job);
    // Readable while finished names wait to be collected.
    int eventFd() const { return event_; }
    std::vector<std::string> finished();
    // A job is queued or running.
    bool busy() const;
    // Waits for the running jobs and drops the queued ones; returns their names.
    std::vector<std::string> stop();

private:
    void work();

    const unsigned count_;
    int event_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, Job>> queue_;
    std::vector<std::string> done_;
    std::vector<std::thread> threads_;
    unsigned running_ = 0;
    bool stopping_ = false;
};

}  // namespace quarel::app
