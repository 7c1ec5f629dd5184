// The JSON form of the photo, history, and layer and mask records. Keys are
// the field names; absent optionals are never written; when reading, required
// keys must be present with the right type, null counts as absent for
// optional keys and unknown keys are ignored. Dates are numbers of seconds
// since 2001-01-01 UTC. Encoding a non-finite number throws QuarelError.
#pragma once

#include "masks/BrushStroke.hpp"
#include "masks/MaskChange.hpp"
#include "masks/PhotoMask.hpp"
#include "platform/Json.hpp"
#include "platform/JsonLocation.hpp"
#include "records/Photo.hpp"

namespace quarel {

Json toJson(const MaskPoint& point);
Json toJson(const BrushStroke& stroke);
Json toJson(const PhotoMask& mask);
Json toJson(const MaskChange& change);
Json toJson(const Edit& edit);
Json toJson(const HistoryNode& node);
Json toJson(const HistoryRecord& record);
Json toJson(const HistoryPosition& position);
Json toJson(const HistoryAction& action);
Json toJson(const Photo& photo);

// Decodes one of the records above, e.g. fromJson<Photo>(manifest["photo"],
// {manifestPath, "photo"}). Throws QuarelError naming file, record path, key
// and what was expected.
template <class Record>
Record fromJson(const Json& json, const JsonLocation& at = {});

template <>
MaskPoint fromJson<MaskPoint>(const Json& json, const JsonLocation& at);
template <>
BrushStroke fromJson<BrushStroke>(const Json& json, const JsonLocation& at);
template <>
PhotoMask fromJson<PhotoMask>(const Json& json, const JsonLocation& at);
template <>
MaskChange fromJson<MaskChange>(const Json& json, const JsonLocation& at);
template <>
Edit fromJson<Edit>(const Json& json, const JsonLocation& at);
template <>
HistoryNode fromJson<HistoryNode>(const Json& json, const JsonLocation& at);
template <>
HistoryRecord fromJson<HistoryRecord>(const Json& json, const JsonLocation& at);
template <>
HistoryPosition fromJson<HistoryPosition>(const Json& json, const JsonLocation& at);
template <>
HistoryAction fromJson<HistoryAction>(const Json& json, const JsonLocation& at);
template <>
Photo fromJson<Photo>(const Json& json, const JsonLocation& at);

}  // namespace quarel
