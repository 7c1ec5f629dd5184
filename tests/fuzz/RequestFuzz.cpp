// Fuzz target: a request's text as the service reads it and checks it
// against the command table, with what is done with it before a handler
// touches the library: the copy a render or layer change keeps, the change a
// layer row records, each batch operation checked and turned into its change,
// and the error answer. No library is opened.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Arguments.hpp"
#include "CommandSchema.hpp"
#include "Service.hpp"
#include "platform/Error.hpp"

using namespace quarel;
using namespace quarel::app;

namespace {

void operation(Json json) {
    const Command* command = validateOperation(json);
    Arguments args(json);
    args.optionalString("as");
    if (command)
        command->change()(args);
    else
        args.values("values");
}

std::string errorAnswer(const QuarelError& error) {
    return compactJson(Json{{"ok", false}, {"error", error.what()}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const CheckedRequest checked = parseRequest(text);
        const Json kept = checked.request;
        if (checked.command->change()) checked.command->change()(Arguments(kept));
        if (checked.command->name == "batch") {
            for (const Json& json : Arguments(checked.request).array("operations")) {
                try {
                    operation(json);
                } catch (const QuarelError& error) {
                    errorAnswer(error);
                }
            }
        }
    } catch (const QuarelError& error) {
        errorAnswer(error);
    }
    return 0;
}
