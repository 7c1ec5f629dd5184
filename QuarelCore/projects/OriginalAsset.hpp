// A photo's original kept as a read-only managed copy inside the library,
// with the digest and size that later verify the copy and its packages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "projects/AssetFingerprint.hpp"

namespace quarel {

struct PreservedOriginal {
    std::string managedPath;   // absolute path of the read-only copy inside the library
    std::string originalPath;  // where it came from: standardised, its links left as they were
    std::string sha256;
    int64_t byteCount = 0;
    bool copied = false;  // a new folder under originals/ holds the copy; false for a managed copy kept

    friend bool operator==(const PreservedOriginal&, const PreservedOriginal&) = default;
};

namespace OriginalAsset {

// The fingerprint of a file, read without copying it.
AssetFingerprint fingerprint(const std::filesystem::path& file);

// Copies `source` (its links resolved, named as given) into `originals/ID/`
// of the library at `root`, read-only, unless it already is a managed copy
// there. The new folder appears complete or not at all.
PreservedOriginal preserve(const std::filesystem::path& source, const std::filesystem::path& root);

}  // namespace OriginalAsset

}  // namespace quarel
