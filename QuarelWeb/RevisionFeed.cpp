// The feed's loop: watch, publish, watch again with what was seen; a service
// that cannot be reached is asked again a second later.
#include "RevisionFeed.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Error.hpp"

namespace quarel::web {

namespace {

// How long one watch waits in the service; the service's own limit is 30 s.
constexpr int kWatchMilliseconds = 25000;
constexpr auto kRetry = std::chrono::seconds(1);

}  // namespace

struct RevisionFeed::State {
    Exchange exchange;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Json revisions = Json::object();
    std::uint64_t number = 0;
    std::string latest;   // the last event's data
    std::string everyone; // every photo as changed, for new streams
    bool stopping = false;

    void run() {
        for (;;) {
            Json seen;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                seen = revisions;
            }
            Json answer;
            try {
                answer = exchange({{"command", "watch"}, {"revisions", seen}, {"timeout-ms", kWatchMilliseconds}});
            } catch (const QuarelError&) {
                answer = nullptr;
            }
            std::unique_lock lock(mutex);
            const bool ok = answer.is_object() && answer.value("ok", false) && answer.contains("revisions");
            if (!ok) {
                changed.wait_for(lock, kRetry, [&] { return stopping; });
                continue;
            }
            if (answer.at("changed").empty()) continue;
            revisions = answer.at("revisions");
            Json all = Json::array();
            for (const auto& [id, revision] : revisions.items()) all.push_back(id);
            latest = compactJson({{"changed", answer.at("changed")}, {"revisions", revisions}});
            everyone = compactJson({{"changed", all}, {"revisions", revisions}});
            ++number;
            changed.notify_all();
        }
    }
};

RevisionFeed::RevisionFeed(Exchange exchange) : state_(std::make_shared<State>()) {
    state_->exchange = std::move(exchange);
    // The loop keeps the state alive: a watch in flight may outlast the feed.
    std::thread([state = state_] { state->run(); }).detach();
}

RevisionFeed::~RevisionFeed() { stop(); }

std::optional<RevisionFeed::Event> RevisionFeed::snapshot() const {
    std::lock_guard lock(state_->mutex);
    if (state_->number == 0) return std::nullopt;
    return Event{state_->number, state_->everyone};
}

std::optional<RevisionFeed::Event> RevisionFeed::next(std::uint64_t after, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->stopping || state_->number > after; });
    if (state_->stopping || state_->number <= after) return std::nullopt;
    // A stream that missed changes gets the whole picture rather than the last change alone.
    return Event{state_->number, state_->number == after + 1 ? state_->latest : state_->everyone};
}

bool RevisionFeed::stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopping;
}

void RevisionFeed::stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
}

}  // namespace quarel::web
