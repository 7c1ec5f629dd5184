// Preserving originals into the library's `originals` folder.
#include "projects/OriginalAsset.hpp"

#include <sys/stat.h>

#include "platform/Files.hpp"
#include "platform/Uuid.hpp"
#include "projects/AssetFiles.hpp"

namespace quarel::OriginalAsset {

namespace fs = std::filesystem;

// Passes neither a copy target nor a containing folder, so the file is only hashed and nothing is
// written.
AssetFingerprint fingerprint(const fs::path& file) {
    return AssetFiles::read(file);
}

PreservedOriginal preserve(const fs::path& source, const fs::path& root) {
    const fs::path standardSource = standardizedPath(source);
    // The resolved path is what gets tested and read, while the name comes from the standardised
    // path: a link named `photo.jpg` that points to `x123` is stored as `photo.jpg`.
    const fs::path resolvedSource = AssetFiles::resolvedPath(standardSource);
    const std::string name = fileName(standardSource);
    const fs::path library = AssetFiles::resolvedPath(root);
    const fs::path originals = library / "originals";
    AssetFiles::directory(library);
    AssetFiles::directory(originals);

    // A managed copy has exactly one link; a second one means someone else can
    // change the bytes behind the library's back, so it is copied afresh.
    struct stat info{};
    // Both sides are resolved, so this textual test works on real locations. If lstat fails, the
    // source is copied like any outside file.
    if (AssetFiles::contains(resolvedSource, originals) && ::lstat(resolvedSource.c_str(), &info) == 0 &&
        info.st_nlink == 1) {
        // This re-checks the path from `originals` down to the file, so no step between the
        // containment test and the read is a symbolic link.
        AssetFiles::noLinks(resolvedSource, originals);
        AssetFingerprint print = AssetFiles::read(resolvedSource);
        // The managed copy is kept where it is, and `copied` is false.
        return {resolvedSource.string(), standardSource.string(), print.sha256, print.byteCount, false};
    }

    // The same ID names the hidden staging folder and the final folder, so the one rename
    // publishes `originals/ID` already complete.
    const std::string id = newUUID();
    const fs::path staging = originals / (".import-" + id);
    const fs::path folder = originals / id;
    try {
        AssetFiles::directory(staging);
        AssetFingerprint print = AssetFiles::read(resolvedSource, staging / name);
        AssetFiles::makeReadOnly(staging / name);
        // `moveItem` refuses to replace an existing folder. After it, nothing is normally left at
        // `staging`, and `removeItem` ignores that failure.
        AssetFiles::moveItem(staging, folder);
        AssetFiles::removeItem(staging);
        return {(folder / name).string(), standardSource.string(), print.sha256, print.byteCount, true};
    } catch (...) {
        // The staging folder is removed together with any partial copy, and the error is passed
        // on.
        AssetFiles::removeItem(staging);
        throw;
    }
}

}  // namespace quarel::OriginalAsset
