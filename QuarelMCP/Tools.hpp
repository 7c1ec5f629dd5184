// The service's commands as MCP tools: listed from the service's own
// `capabilities` answer, called through the request exchange.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Scratch.hpp"
#include "platform/Json.hpp"

namespace quarel::mcp {

// Hands one request to the service and gives its answer; throws QuarelError
// when the service cannot be reached.
using Exchange = std::function<Json(const Json& request)>;

// The message of a refused answer: its `error` text, else the answer itself.
std::string refusalOf(const Json& answer);

// Calls may come from several threads at once.
class Tools {
public:
    // `readOnly`: only the commands that change nothing, the pictures always inline.
    Tools(Exchange exchange, bool readOnly);

    // The `tools/list` result.
    Json list();
    // The `tools/call` result; an unknown tool is a ProtocolError.
    Json call(const std::string& name, const Json& arguments);

private:
    Exchange exchange_;
    bool readOnly_;
    std::mutex commandsMutex_;
    std::optional<Json> commands_;  // `capabilities`' commands, asked once, then only read
    Scratch scratch_;

    const Json& commands();
    bool offers(const std::string& name);
};

}  // namespace quarel::mcp
