// How a failed image computation reaches the user. The engine reports it
// with one message of its own; a caller that owes the user a fixed message
// for what it was making (a bitmap, a file, a mask) states it once with
// `failingAs`, which says the same when the memory runs out.
#pragma once

#include <new>
#include <string>

#include "platform/Error.hpp"

namespace quarel {

// Throws the engine's QuarelError: pixels or a recipe that cannot be made.
[[noreturn]] void throwImageFailure();
// Whether `error` is the one `throwImageFailure` throws.
bool isImageFailure(const QuarelError& error);

// Runs `work`; the engine's failure and a failed allocation become
// QuarelError `message`. Any other QuarelError (a refusal with its own
// text, a file system's error) passes on as it is.
template <typename Work>
auto failingAs(const std::string& message, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw QuarelError(message);
    } catch (const QuarelError& error) {
        if (isImageFailure(error)) throw QuarelError(message);
        throw;
    }
}

}  // namespace quarel
