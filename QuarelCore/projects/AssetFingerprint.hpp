// What identifies a file's bytes: their SHA-256 digest and their count.
#pragma once

#include <cstdint>
#include <string>

#include "records/RecordJson.hpp"

namespace quarel {

struct AssetFingerprint {
    std::string sha256;  // 64 lower-case hexadecimal digits
    int64_t byteCount = 0;

    friend bool operator==(const AssetFingerprint&, const AssetFingerprint&) = default;
};

Json toJson(const AssetFingerprint& fingerprint);
template <>
AssetFingerprint fromJson<AssetFingerprint>(const Json& json, const JsonLocation& at);

}  // namespace quarel
