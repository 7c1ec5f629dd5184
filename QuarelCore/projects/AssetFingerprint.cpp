// JSON form of the asset fingerprint.
#include "projects/AssetFingerprint.hpp"

#include "platform/JsonCoding.hpp"

namespace quarel {

Json toJson(const AssetFingerprint& fingerprint) {
    return encodeJsonTree(fingerprint);
}

template <>
AssetFingerprint fromJson<AssetFingerprint>(const Json& json, const JsonLocation& at) {
    return decodeJsonTree<AssetFingerprint>(json, at);
}

}  // namespace quarel
