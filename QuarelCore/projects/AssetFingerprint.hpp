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

// Both keys are required.
template <class Fields> void describeFields(Fields& f, AssetFingerprint& r) {
    f("sha256", r.sha256);
    f("byteCount", r.byteCount);
}

Json toJson(const AssetFingerprint& fingerprint);
template <>
AssetFingerprint fromJson<AssetFingerprint>(const Json& json, const JsonLocation& at);

}  // namespace quarel
