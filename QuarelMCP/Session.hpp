// Calls that wait for the service run on a few threads of their own, so that
// input goes on being read meanwhile: a ping is answered at once and a call
// the client withdraws before it starts is dropped. Answers go out one whole
// line at a time, each as soon as it is ready, in whatever order that is.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Server.hpp"

namespace quarel::mcp {

// Calls at most in progress at once, and waiting beyond those before input
// is read no further.
inline constexpr size_t callWorkers = 4;
inline constexpr size_t maxWaitingCalls = 64;

class Session {
public:
    // Sends one whole line, never two at once; false once the host has gone.
    using Writer = std::function<bool(const std::string& line)>;

    Session(Server& server, Writer write, size_t workers = callWorkers);
    // Waits as finish() does.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One line of input, or one past maxLineBytes. False once the host has
    // gone: nothing more will be sent.
    bool receive(std::string_view line);
    bool receiveOverlong();
    // Waits until every call received has been answered or dropped.
    void finish();

private:
    struct Running {
        std::string idKey;
        bool cancelled = false;
    };

    Server& server_;
    Writer write_;
    std::mutex writing_;
    bool gone_ = false;  // guarded by writing_

    std::mutex mutex_;
    std::condition_variable callWaits_;  // for the workers
    std::condition_variable roomLeft_;   // for the reader
    std::deque<Call> waiting_;
    std::list<Running> running_;
    bool finishing_ = false;
    std::vector<std::thread> workers_;

    bool send(const std::string& line);
    bool hostGone();
    void work();
};

}  // namespace quarel::mcp
