// A refusal answered as a JSON-RPC error: the code the protocol fixes for it
// and the message the user sees.
#pragma once

#include "platform/Error.hpp"

namespace quarel::mcp {

namespace code {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
inline constexpr int resourceNotFound = -32002;
}  // namespace code

class ProtocolError : public QuarelError {
public:
    ProtocolError(int code, const std::string& message) : QuarelError(message), code(code) {}
    int code;
};

}  // namespace quarel::mcp
