// Kind strings to their enumeration.
#include "masks/MaskChangeKind.hpp"

namespace quarel {

MaskChangeKind maskChangeKind(std::string_view kind) {
    using enum MaskChangeKind;
    // string_view equality tests the length first, so a miss rarely compares bytes.
    if (kind == "stroke") return stroke;
    if (kind == "adjust") return adjust;
    if (kind == "settings") return settings;
    if (kind == "create") return create;
    if (kind == "create-global") return createGlobal;
    if (kind == "delete") return remove;
    if (kind == "replace") return replace;
    if (kind == "order") return order;
    return unknown;
}

}  // namespace quarel
