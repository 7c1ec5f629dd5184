// Writing a project package: assembled in a hidden staging folder beside the
// target and published by one rename that never replaces anything.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "history/AdjustmentGroups.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/PendingOutputs.hpp"
#include "platform/Uuid.hpp"
#include "projects/AssetFiles.hpp"
#include "projects/ProjectManifest.hpp"
#include "projects/ProjectMasks.hpp"
#include "projects/QuarelProject.hpp"

namespace quarel::QuarelProject {

namespace fs = std::filesystem;

namespace {

// The extension is lower-cased byte by byte, so `Trip.QUAREL` passes and `Trip.quarel.bak` does
// not.
bool hasProjectExtension(const fs::path& target) {
    std::string extension = fs::path(fileName(target)).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".quarel";
}

// Hashing and copying happen in one pass, so the recorded fingerprint is that of the bytes
// actually written. The `original` and `masks` folders must already exist in `staging`.
ProjectAsset packaged(const std::string& role, const fs::path& source, const std::string& path,
                      const fs::path& staging) {
    return ProjectAsset{role, path, AssetFiles::read(source, staging / path)};
}

}  // namespace

fs::path exportPackage(const Photo& photo, const fs::path& to) {
    if (to.empty() || !hasProjectExtension(to)) throw QuarelError("项目路径须以 .quarel 结尾");
    const fs::path target = standardizedPath(to);
    // Only the parent folder's links are resolved. The package name is then joined to it as
    // written.
    const fs::path parent = AssetFiles::resolvedPath(target.parent_path());
    AssetFiles::existingDirectory(parent);
    const fs::path package = parent / target.filename();
    struct stat info{};
    // Using lstat means even a dangling link at the target counts as taken. `moveItem` refuses to
    // replace anything again later, in case something appears meanwhile.
    if (::lstat(package.c_str(), &info) == 0) throw QuarelError("目标项目已存在，请选择新路径");

    // Staging sits in the same folder as the target, so publishing is a single rename within that
    // folder.
    const fs::path staging = parent / (".quarel-export-" + newUUID());
    const PendingOutputs::Record record(staging);
    try {
        AssetFiles::directory(staging);
        AssetFiles::directory(staging / "original");
        AssetFiles::directory(staging / "masks");

        ProjectManifest manifest;
        const fs::path source = standardizedPath(photo.path);
        const ProjectAsset original = packaged("original", source, "original/" + fileName(source), staging);
        // The recorded digest and size are compared with the copy just made. On a mismatch the
        // staging folder is discarded and no package appears.
        if (photo.originalSHA256 && *photo.originalSHA256 != original.fingerprint.sha256)
            throw QuarelError("原始文件校验不匹配，项目未导出");
        if (photo.originalByteCount && *photo.originalByteCount != original.fingerprint.byteCount)
            throw QuarelError("原始文件大小不匹配，项目未导出");
        manifest.assets.push_back(original);

        // Numbered in sorted order, so masks that share a file name stay apart.
        std::map<std::string, std::string> packagePaths;
        // The paths arrive in byte order, so the numbering is stable. For example, two different
        // `a.png` files become `masks/0-a.png` and `masks/1-a.png`.
        const std::vector<std::string> masks = referencedMaskPaths(photo);
        for (size_t i = 0; i < masks.size(); ++i) {
            const fs::path mask = standardizedPath(masks[i]);
            const std::string path = "masks/" + std::to_string(i) + "-" + fileName(mask);
            manifest.assets.push_back(packaged("mask", mask, path, staging));
            // The key is the path exactly as the history records it, because `remapMasks` matches
            // those strings and not the standardised ones.
            packagePaths[masks[i]] = path;
        }

        Photo copy = remapMasks(photo, packagePaths);
        // The copy points at the package-relative `original/NAME`. The caller's path survives as
        // `originalPath` unless one is already recorded.
        copy.path = original.path;
        if (!copy.originalPath) copy.originalPath = photo.path;
        copy.originalSHA256 = original.fingerprint.sha256;
        copy.originalByteCount = original.fingerprint.byteCount;
        interrupt(copy);
        manifest.photo = std::move(copy);

        // The manifest is written last, then the whole staging folder is renamed into place.
        writeFileAtomically(staging / "manifest.json", encodeManifest(manifest));
        AssetFiles::moveItem(staging, package);
    } catch (...) {
        AssetFiles::removeItem(staging);
        throw;
    }
    return package;
}

}  // namespace quarel::QuarelProject
