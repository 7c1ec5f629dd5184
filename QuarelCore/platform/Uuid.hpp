// New identifiers: random (version 4) UUIDs in canonical upper-case text.
#pragma once

#include <string>

namespace quarel {

std::string newUUID();

}  // namespace quarel
