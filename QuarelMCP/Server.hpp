// The MCP server's side of JSON-RPC 2.0: one message in, its answer out,
// without touching standard input or output, so it is tested line by line.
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

class Server {
public:
    Server(Exchange exchange, bool readOnly);

    // The answer to one line of input, or nothing (a notification, a blank
    // line, a response to a request we never sent).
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
