// The manifest of a project package (`manifest.json`): the photo's record,
// pointing into the package, and every packaged file with its fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "projects/AssetFingerprint.hpp"
#include "records/Photo.hpp"

namespace quarel {

struct ProjectAsset {
    std::string role;  // "original" or "mask"
    std::string path;  // "original/NAME" or "masks/I-NAME" inside the package
    AssetFingerprint fingerprint;

    friend bool operator==(const ProjectAsset&, const ProjectAsset&) = default;
};

struct ProjectManifest {
    static constexpr int64_t currentVersion = 1;

    int64_t version = currentVersion;
    Photo photo{blankRecord};
    std::vector<ProjectAsset> assets;  // the original first, then the masks in index order

    friend bool operator==(const ProjectManifest&, const ProjectManifest&) = default;
};

// Every key is required.
template <class Fields> void describeFields(Fields& f, ProjectAsset& r) {
    f("role", r.role);
    f("path", r.path);
    f("fingerprint", r.fingerprint);
}

template <class Fields> void describeFields(Fields& f, ProjectManifest& r) {
    f("version", r.version);
    f("photo", r.photo);
    f("assets", r.assets);
}

// Pretty-printed, the keys of every object sorted by name.
std::string encodeManifest(const ProjectManifest& manifest);

// The version a manifest declares, read before the rest so that a newer
// package is told apart from a damaged one. `file` names it in errors.
int64_t decodeManifestVersion(std::string_view text, const std::string& file);
ProjectManifest decodeManifest(std::string_view text, const std::string& file);

}  // namespace quarel
