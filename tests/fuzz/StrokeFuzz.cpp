// Fuzz target: a stroke's JSON as `mask-stroke --stroke` and --stroke-file
// give it: parsed, decoded into a BrushStroke and checked.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Error.hpp"
#include "platform/Json.hpp"
#include "records/RecordJson.hpp"

using namespace quarel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Json json = parseJson(text);
        const BrushStroke stroke = fromJson<BrushStroke>(json, JsonLocation{"", "stroke"});
        stroke.validate();
        toJson(stroke);
    } catch (const QuarelError&) {
    }
    return 0;
}
