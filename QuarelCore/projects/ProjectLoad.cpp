// Reading a project package back into a library. Nothing in the package is
// taken on faith: the manifest must agree with itself and with the photo's
// history, every path must stay inside the package without links, and every
// copy must match its fingerprint before anything is published.
#include <sys/stat.h>

#include <map>
#include <set>

#include "history/AdjustmentGroups.hpp"
#include "history/Migration.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Uuid.hpp"
#include "projects/AssetFiles.hpp"
#include "projects/ProjectManifest.hpp"
#include "projects/ProjectMasks.hpp"
#include "projects/QuarelProject.hpp"

namespace quarel::QuarelProject {

namespace fs = std::filesystem;

namespace {

// Far above any real photo's record, low enough that decoding a hostile
// manifest cannot take the machine's memory.
constexpr size_t maximumManifestSize = 32 << 20;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Checks the manifest against itself and the photo's history; returns the
// original's asset.
const ProjectAsset& checkedOriginal(const ProjectManifest& manifest) {
    const QuarelError invalid("项目资源清单无效");
    std::set<std::string> paths;
    const ProjectAsset* original = nullptr;
    size_t originals = 0;
    for (const ProjectAsset& asset : manifest.assets) {
        if (!paths.insert(asset.path).second) throw invalid;
        if (asset.role == "original") {
            ++originals;
            original = &asset;
        }
        bool placed = (asset.role == "original" && startsWith(asset.path, "original/")) ||
                      (asset.role == "mask" && startsWith(asset.path, "masks/"));
        if (!placed) throw invalid;
    }
    if (originals != 1 || manifest.photo.path != original->path) throw invalid;

    const Photo& photo = manifest.photo;
    if (photo.originalSHA256 && *photo.originalSHA256 != original->fingerprint.sha256)
        throw QuarelError("项目原件摘要记录不一致");
    if (photo.originalByteCount && *photo.originalByteCount != original->fingerprint.byteCount)
        throw QuarelError("项目原件字节记录不一致");

    std::set<std::string> maskAssets;
    for (const ProjectAsset& asset : manifest.assets)
        if (asset.role == "mask") maskAssets.insert(asset.path);
    std::vector<std::string> referenced = referencedMaskPaths(photo);
    if (maskAssets != std::set<std::string>(referenced.begin(), referenced.end()))
        throw QuarelError("项目缺少历史蒙版资源");
    return *original;
}

// A packaged file whose size already differs from its record would only be
// copied in vain, however large it is.
void requireRecordedSize(const fs::path& file, const ProjectAsset& asset) {
    struct stat info{};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (info.st_size != asset.fingerprint.byteCount) throw QuarelError("项目资源校验失败：" + fileName(file));
}

}  // namespace

Photo load(const fs::path& from, const fs::path& root) {
    if (from.empty()) throw QuarelError("项目必须是本地文件夹");
    const fs::path package = standardizedPath(from);
    AssetFiles::existingDirectory(package);
    const fs::path manifestFile = package / "manifest.json";
    AssetFiles::noLinks(manifestFile, package);
    const std::string text = AssetFiles::readBounded(manifestFile, package, maximumManifestSize);
    if (decodeManifestVersion(text, manifestFile.string()) != ProjectManifest::currentVersion)
        throw QuarelError("不支持此项目版本");
    const ProjectManifest manifest = decodeManifest(text, manifestFile.string());
    const ProjectAsset& original = checkedOriginal(manifest);
    for (const ProjectAsset& asset : manifest.assets)
        AssetFiles::noLinks(AssetFiles::packageFile(asset.path, package), package);

    const fs::path library = AssetFiles::resolvedPath(root);
    AssetFiles::directory(library);
    AssetFiles::directory(library / "originals");
    AssetFiles::directory(library / "masks");

    const std::string id = newUUID();
    const fs::path originalsStaging = library / "originals" / (".import-" + id);
    const fs::path masksStaging = library / "masks" / (".import-" + id);
    const fs::path originalsFolder = library / "originals" / id;
    const fs::path masksFolder = library / "masks" / id;
    bool publishedOriginals = false;
    try {
        AssetFiles::directory(originalsStaging);
        AssetFiles::directory(masksStaging);

        std::string managedOriginal;
        std::map<std::string, std::string> managedMasks;
        for (size_t k = 0; k < manifest.assets.size(); ++k) {
            const ProjectAsset& asset = manifest.assets[k];
            const fs::path file = AssetFiles::packageFile(asset.path, package);
            const std::string name = fileName(file);
            const bool isOriginal = asset.role == "original";
            // Masks keep their index in the manifest, so that equal names cannot meet.
            const std::string copyName = isOriginal ? name : std::to_string(k) + "-" + name;
            const fs::path copy = (isOriginal ? originalsStaging : masksStaging) / copyName;

            requireRecordedSize(file, asset);
            if (AssetFiles::read(file, copy, package) != asset.fingerprint)
                throw QuarelError("项目资源校验失败：" + name);
            AssetFiles::makeReadOnly(copy);

            const fs::path managed = (isOriginal ? originalsFolder : masksFolder) / copyName;
            if (isOriginal)
                managedOriginal = managed.string();
            else
                managedMasks[asset.path] = managed.string();
        }

        Photo photo = remapMasks(manifest.photo, managedMasks);
        photo.path = managedOriginal;
        if (!photo.originalPath) photo.originalPath = (package / original.path).string();
        photo.originalSHA256 = original.fingerprint.sha256;
        photo.originalByteCount = original.fingerprint.byteCount;
        photo.id = newUUID();
        migrate(photo);
        interrupt(photo);

        AssetFiles::moveItem(originalsStaging, originalsFolder);
        publishedOriginals = true;
        AssetFiles::moveItem(masksStaging, masksFolder);
        return photo;
    } catch (...) {
        // Only what this load made: its staging folders, and a final folder
        // once its own rename created it.
        AssetFiles::removeItem(originalsStaging);
        AssetFiles::removeItem(masksStaging);
        if (publishedOriginals) AssetFiles::removeItem(originalsFolder);
        throw;
    }
}

}  // namespace quarel::QuarelProject
