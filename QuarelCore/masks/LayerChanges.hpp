// The one way layers and masks change: a MaskChange is checked against the
// current layers, the writer and the revision, dropped when it would change
// nothing, and otherwise recorded as a history step of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "masks/MaskChange.hpp"
#include "masks/PhotoMask.hpp"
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

// Changes made one after another to one photo with its layers replayed once,
// not once per change: each is checked, refused or recorded exactly as
// applyMask or apply would do it alone, against the layers the changes
// before it left. The photo is brought up to date first.
class LayerChangeRun {
public:
    explicit LayerChangeRun(Photo& photo);

    void applyMask(const MaskChange& change, const std::string& source,
                   const std::optional<std::string>& groupID = std::nullopt,
                   std::optional<int64_t> expectedRevision = std::nullopt);
    void apply(const Values& adjustments, const std::string& source, const std::string& name,
               const std::optional<std::string>& groupID = std::nullopt,
               std::optional<int64_t> expectedRevision = std::nullopt);

private:
    Photo& photo_;
    std::vector<PhotoMask> layers_;  // layersWithoutStrokes(photo_), kept up to date
};

}  // namespace quarel
