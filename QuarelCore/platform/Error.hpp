// The one error type of the engine: a refusal or a platform failure, carrying
// the text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace quarel {

class QuarelError : public std::runtime_error {
public:
    explicit QuarelError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A failed system call as an informative error: the operation, the file and
// the system's reason, e.g. "无法打开文件 /a/b: No such file or directory".
// A long path is cut as messages cut what they repeat.
[[noreturn]] void throwSystemError(const std::string& operation, const std::string& path, int error);

}  // namespace quarel
