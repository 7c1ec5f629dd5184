// Platform failures turned into QuarelError.
#include "platform/Error.hpp"

#include <cstring>

#include "platform/Unicode.hpp"

namespace quarel {

void throwSystemError(const std::string& operation, const std::string& path, int error) {
    std::string text = operation;
    // With an empty path the space is left out too, giving just the operation, a colon and the
    // reason.
    if (!path.empty()) text += " " + excerpt(path);
    text += ": ";
    text += std::strerror(error);
    throw QuarelError(text);
}

}  // namespace quarel
