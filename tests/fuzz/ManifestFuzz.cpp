// Fuzz target: bytes decoded as a project's manifest.json is, the version
// first, then the whole manifest, which is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Error.hpp"
#include "projects/ProjectManifest.hpp"

using namespace quarel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ProjectManifest manifest;
    try {
        decodeManifestVersion(text, "manifest.json");
        manifest = decodeManifest(text, "manifest.json");
    } catch (const QuarelError&) {
        return 0;
    }
    if (!(decodeManifest(encodeManifest(manifest), "manifest.json") == manifest)) std::abort();
    return 0;
}
