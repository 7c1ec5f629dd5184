// The kinds of layer change as one enumeration, so that code dispatching on a
// change compares its kind string once.
#pragma once

#include <string_view>

namespace quarel {

enum class MaskChangeKind { create, createGlobal, stroke, adjust, remove, replace, settings, order, unknown };

// Exact, case-sensitive: "delete" is `remove`; anything else not listed is `unknown`.
MaskChangeKind maskChangeKind(std::string_view kind);

}  // namespace quarel
