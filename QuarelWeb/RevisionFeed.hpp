// The library's revisions as the service reports them, for every open event
// stream of the page: one `watch` request at a time keeps the feed within the
// service's answer time of any change, however many pages listen.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Json.hpp"

namespace quarel::web {

class RevisionFeed {
public:
    using Exchange = std::function<Json(const Json&)>;

    // One change: its number in the feed and the JSON the page receives,
    // {"changed": [ids], "revisions": {id: revision}}.
    struct Event {
        std::uint64_t number = 0;
        std::string data;
    };

    explicit RevisionFeed(Exchange exchange);
    ~RevisionFeed();
    RevisionFeed(const RevisionFeed&) = delete;
    RevisionFeed& operator=(const RevisionFeed&) = delete;

    // Every photo as changed, for a stream that just opened; nothing before
    // the service first answered.
    std::optional<Event> snapshot() const;
    // The first change after `after`, waiting at most `timeout`; nothing on
    // time-out or once stopped.
    std::optional<Event> next(std::uint64_t after, std::chrono::milliseconds timeout) const;
    bool stopped() const;
    // Wakes every waiting stream for good. A watch request in flight is left
    // to finish on its own.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quarel::web
