// Reading and writing project manifests.
#include "projects/ProjectManifest.hpp"

#include "platform/JsonCoding.hpp"
#include "records/RecordFields.hpp"

namespace quarel {

namespace {

// Holds only the version, so that field can be decoded on its own before the full manifest is
// attempted.
struct ManifestVersion {
    int64_t version = 0;
};

template <class Fields> void describeFields(Fields& f, ManifestVersion& r) {
    f("version", r.version);
}

}  // namespace

// The manifest is encoded as a tree first and then pretty-printed.
std::string encodeManifest(const ProjectManifest& manifest) {
    return prettyJson(encodeJsonTree(manifest));
}

int64_t decodeManifestVersion(std::string_view text, const std::string& file) {
    // The file name goes into the location so that decoding errors can name the manifest file.
    return decodeJsonText<ManifestVersion>(text, JsonLocation{file, {}}).version;
}

ProjectManifest decodeManifest(std::string_view text, const std::string& file) {
    return decodeJsonText<ProjectManifest>(text, JsonLocation{file, {}});
}

}  // namespace quarel
