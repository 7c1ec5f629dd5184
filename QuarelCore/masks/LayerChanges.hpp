// The one way layers and masks change: a MaskChange is checked against the
// current layers, the writer and the revision, dropped when it would change
// nothing, and otherwise recorded as a history step of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "masks/MaskChange.hpp"
#include "records/Photo.hpp"

namespace quarel {

// A layer's name counts at most this many user-perceived characters.
inline constexpr std::size_t maximumLayerNameLength = 100;

// Throws QuarelError with the reason for any refusal; the photo is then
// unchanged, except that a refusal of the writer comes after the record was
// brought up to date. A change from a source other than "agent" closes an
// open adjustment group first.
void applyMask(Photo& photo, const MaskChange& change, const std::string& source,
               const std::optional<std::string>& groupID = std::nullopt,
               std::optional<int64_t> expectedRevision = std::nullopt);

}  // namespace quarel
