// The reader thread answers what needs no service itself and queues calls;
// workers take them in the order they came.
#include "Session.hpp"

#include <algorithm>

namespace quarel::mcp {

Session::Session(Server& server, Writer write, size_t workers) : server_(server), write_(std::move(write)) {
    for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) workers_.emplace_back([this] { work(); });
}

Session::~Session() { finish(); }

bool Session::send(const std::string& line) {
    std::lock_guard lock(writing_);
    if (!gone_ && !write_(line)) gone_ = true;
    return !gone_;
}

bool Session::hostGone() {
    std::lock_guard lock(writing_);
    return gone_;
}

bool Session::receiveOverlong() { return send(server_.overlongLine()); }

bool Session::receive(std::string_view line) {
    Incoming incoming = server_.read(line);
    if (incoming.answer) return send(*incoming.answer);
    if (incoming.cancelled) {
        // The protocol asks for no answer to a withdrawn request: one not yet
        // started is dropped, one running is left to finish and its answer dropped.
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [&](const Call& call) { return call.idKey == *incoming.cancelled; });
        for (auto& running : running_)
            if (running.idKey == *incoming.cancelled) running.cancelled = true;
    }
    if (incoming.call) {
        std::unique_lock lock(mutex_);
        roomLeft_.wait(lock, [&] { return waiting_.size() < maxWaitingCalls; });
        waiting_.push_back(std::move(*incoming.call));
        callWaits_.notify_one();
    }
    return !hostGone();
}

void Session::work() {
    for (;;) {
        std::unique_lock lock(mutex_);
        callWaits_.wait(lock, [&] { return finishing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        Call call = std::move(waiting_.front());
        waiting_.pop_front();
        roomLeft_.notify_one();
        auto running = running_.insert(running_.end(), Running{call.idKey});
        lock.unlock();

        // A host that has gone takes no answers: what waits is dropped unmade.
        std::optional<std::string> answer;
        if (!hostGone()) answer = server_.answer(call);

        lock.lock();
        const bool cancelled = running->cancelled;
        running_.erase(running);
        lock.unlock();
        if (answer && !cancelled) send(*answer);
    }
}

void Session::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        finishing_ = true;
    }
    callWaits_.notify_all();
    for (auto& worker : workers_) worker.join();
}

}  // namespace quarel::mcp
