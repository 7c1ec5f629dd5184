// The MCP server's side of JSON-RPC 2.0: one message in, its answer out,
// without touching standard input or output, so it is tested line by line.
// Which calls run when is Session's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Tools.hpp"

namespace quarel::mcp {

// The protocol revisions we speak, newest first.
inline constexpr std::string_view protocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                        "2024-10-07"};

// A single input line longer than this is refused unread.
inline constexpr size_t maxLineBytes = size_t(64) << 20;

// A request that waits for the service: answered on a worker by Server::answer.
struct Call {
    std::string id;      // the id's text exactly as sent, echoed as it came
    std::string idKey;   // what a cancellation names it by (see Server::read)
    std::string method;
    Json params;
};

// One line of input, read: what to send at once, a call to make, or the
// key of a call the client has withdrawn (notifications/cancelled).
struct Incoming {
    std::optional<std::string> answer;
    std::optional<Call> call;
    std::optional<std::string> cancelled;
};

class Server {
public:
    Server(Exchange exchange, bool readOnly);

    // Everything that needs no service is answered here; a notification, a
    // blank line or a response to a request we never sent comes back empty.
    Incoming read(std::string_view line);
    // The answer to a call; safe to use from several threads at once.
    std::string answer(const Call& call);
    // read() and, for a call, answer() in turn.
    std::optional<std::string> handleLine(std::string_view line);
    // The answer to a line past maxLineBytes.
    std::string overlongLine() const;

private:
    Exchange exchange_;
    Tools tools_;

    Json dispatch(const std::string& method, const Json& params);
    Json readResource(const Json& params);
};

}  // namespace quarel::mcp
