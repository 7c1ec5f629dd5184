// Commands about the library as a whole: status, the catalogue, the photo
// list, importing, the editor's selection and verifying originals.
#include <algorithm>
#include <cctype>
#include <set>

#include "Commands.hpp"
#include "PhotoView.hpp"
#include "RenderWorkers.hpp"
#include "agent/AgentInterruptionSnapshot.hpp"
#include "platform/Error.hpp"
#include "platform/Version.hpp"
#include "projects/OriginalAsset.hpp"
#include "rendering/ExportFormats.hpp"
#include "rendering/Renderer.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

namespace {

// Compares the extension without its dot, lowercased, so "IMG.JPG" gives "jpg" and matches the
// decoded set. Any other extension is passed to Renderer::isRaw with the full path. A name with no
// extension is refused before the RAW check is ever asked.
bool isImageFile(const fs::path& path) {
    static const std::set<std::string> decoded = {"jpg", "jpeg", "png",  "tif", "tiff", "heic",
                                                  "heif", "webp", "gif", "bmp"};
    std::string extension = path.extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return decoded.count(extension) > 0 || Renderer::isRaw(path.string());
}

// The image files a path names: itself, or a folder's images in name order.
std::vector<fs::path> importCandidates(const fs::path& path, Json& failed) {
    // If the directory test itself errors, the path is returned as a single candidate, so a
    // missing path still reaches importPhotos and fails there with its own message. Folders are
    // not searched recursively. An entry whose type cannot be read is skipped. A failed listing is
    // reported once in `failed`, and the files found before the failure are still returned.
    std::error_code error;
    if (!fs::is_directory(path, error)) return {path};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path, error)) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && isImageFile(entry.path())) files.push_back(entry.path());
    }
    if (error) failed.push_back({{"path", path.string()}, {"error", "无法读取文件夹：" + error.message()}});
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// The client sends the revisions it knows as id -> revision. `changed` lists ids that are new or
// whose revision differs, then ids the client knows that are gone. For example, seen {a:3, b:1}
// against a library of a@4 and c@1 gives changed [a, c, b]. An out-of-range timeout is refused
// before anything is compared.
Json watchRevisions(Context& context) {
    const std::int64_t timeout = context.args.optionalInteger("timeout-ms").value_or(0);
    if (!watchTimeoutRange.holds(double(timeout))) throw QuarelError("timeout-ms 必须在 0 到 30000 之间");
    const Json& seen = context.args.object("revisions");
    Json revisions = Json::object();
    Json changed = Json::array();
    for (const auto& photo : context.library.photos) {
        revisions[photo.id] = photo.revision;
        auto known = seen.find(photo.id);
        if (known == seen.end() || known->get<std::int64_t>() != photo.revision) changed.push_back(photo.id);
    }
    for (const auto& [id, revision] : seen.items())
        if (!revisions.contains(id)) changed.push_back(id);
    return Json{{"revisions", std::move(revisions)}, {"changed", std::move(changed)}};
}

// Each id in the agent groups becomes a blank record carrying only its id and group, so the
// snapshot can be asked which live photos still match.
Json status(Context& context) {
    // The groups the agent began, as a snapshot taken at the time, asked again now.
    std::vector<Photo> begun;
    for (const auto& [id, group] : context.state.agentGroups) {
        Photo photo{blankRecord};
        photo.id = id;
        photo.group = group;
        begun.push_back(std::move(photo));
    }
    AgentInterruptionSnapshot snapshot(begun);
    auto matching = snapshot.matchingPhotoIDs(context.library.photos);
    Json interrupted = Json::array();
    // An id whose group the agent began but no library photo still matches is reported as
    // interrupted.
    for (const auto& [id, group] : snapshot.groups())
        if (std::find(matching.begin(), matching.end(), id) == matching.end()) interrupted.push_back(id);
    return Json{{"library", context.root.string()},
                {"version", versionText},
                {"photos", context.library.photos.size()},
                {"agentGroups", snapshot.groups()},
                {"inGroup", matching},
                {"interrupted", interrupted},
                {"armedMasks", context.state.armedMasks},
                {"renderMemoryBudget", RenderWorkers::defaultBudget()}};
}

// Built entirely from the parameter, command and export-format registries, so an entry added there
// appears here with no change to this method.
Json capabilities(Context&) {
    Json parameters = Json::array();
    for (const ParameterGroup& group : Parameter::groups())
        for (const auto& p : group.rows)
            parameters.push_back({{"key", p.key}, {"name", p.name}, {"min", p.min}, {"max", p.max}, {"group", group.name}});
    Json schema = Json::object();
    for (const auto& command : commands())
        schema[std::string(command.name)] = {{"description", command.description},
                                             {"writes", command.writes},
                                             {"answers", command.answers},
                                             {"options", optionsSchema(command)}};
    Json formats = Json::array(), bitDepths = Json::object(), colorSpaces = Json::array();
    for (const ExportFormat& format : exportFormats()) {
        formats.push_back(format.name);
        bitDepths[format.name] = format.bitDepths;
    }
    for (const ExportColorSpace& space : exportColorSpaces()) colorSpaces.push_back(space.name);
    return Json{{"parameters", parameters},
                {"commands", schema},
                {"exportFormats", formats},
                {"bitDepths", bitDepths},
                {"colorSpaces", colorSpaces}};
}

Json photos(Context& context) {
    Json list = Json::array();
    // The list uses the short entry form, without values, layers or history.
    for (const auto& photo : context.library.photos) list.push_back(photoEntryJson(photo));
    Json answer = {{"photos", list}};
    // Unset selection and tab list leave their keys out rather than writing null.
    if (context.library.selected) answer["selected"] = *context.library.selected;
    if (context.library.openPhotos) answer["openPhotos"] = *context.library.openPhotos;
    return answer;
}

// All files go into one library edit. A QuarelError for one file is recorded in `failed` and the
// rest continue, while any other exception leaves the method.
Json importPhotos(Context& context) {
    Json imported = Json::array();
    Json failed = Json::array();
    const Renderer renderer;
    context.updateLibrary([&](LibraryEdit& edit) {
        for (const auto& given : context.args.strings("paths")) {
            for (const auto& file : importCandidates(given, failed)) {
                try {
                    if (!isImageFile(file)) throw QuarelError("不支持的图片格式");
                    // Refused before it is copied: a file that can never render is no photo. Only
                    // a regular file is read here (a FIFO would block); the copy refuses the rest.
                    std::error_code typeError;
                    // If the link status cannot be read, the test is false and the source check is
                    // skipped, leaving the refusal to the copy.
                    if (fs::is_regular_file(fs::symlink_status(file, typeError))) renderer.checkSource(file.string());
                    PreservedOriginal kept = OriginalAsset::preserve(file, context.root);
                    // The folder holding a fresh copy is listed for removal unless the library is
                    // saved, as importedMask does for masks.
                    if (kept.copied) context.discardUnlessSaved.push_back(fs::path(kept.managedPath).parent_path());
                    Photo photo(kept.managedPath);
                    photo.originalPath = kept.originalPath;
                    photo.originalSHA256 = kept.sha256;
                    photo.originalByteCount = kept.byteCount;
                    // The answer is taken before the photo is moved into the edit.
                    imported.push_back(photoJson(photo));
                    edit.added.push_back(std::move(photo));
                } catch (const QuarelError& error) {
                    failed.push_back({{"path", file.string()}, {"error", error.message()}});
                }
            }
        }
    });
    return Json{{"photos", imported}, {"failed", failed}};
}

// Selecting also opens the photo as a tab, creating the tab list if there was none, and adds its
// id only once.
Json select(Context& context) {
    const std::string id = context.photo().id;
    context.updateLibrary([&](LibraryEdit& edit) {
        edit.selected = id;
        if (!edit.openPhotos) edit.openPhotos.emplace();
        if (std::find(edit.openPhotos->begin(), edit.openPhotos->end(), id) == edit.openPhotos->end())
            edit.openPhotos->push_back(id);
    });
    // context.photo() is read again after the update so the answer shows the photo as it now
    // stands.
    return Json{{"photo", photoJson(context.photo())}, {"selected", id}};
}

// When the closed photo was selected, the selection moves to the last open tab. For example, open
// [a, b, c] with b selected becomes [a, c] with c selected. With no tab left the selection is
// cleared.
Json closeTab(Context& context) {
    const std::string id = context.photo().id;
    context.updateLibrary([&](LibraryEdit& edit) {
        if (edit.openPhotos) std::erase(*edit.openPhotos, id);
        if (edit.selected == id) {
            if (edit.openPhotos && !edit.openPhotos->empty())
                edit.selected = edit.openPhotos->back();
            else
                edit.selected.reset();
        }
    });
    // The counts are added rather than joined with ||, so both the layer view and the armed mask
    // are always erased.
    context.stateChanged = context.state.layerViews.erase(id) + context.state.armedMasks.erase(id) > 0;
    const Library& library = context.library;
    Json answer = {{"photo", photoJson(context.photo())},
                   {"openPhotos", library.openPhotos.value_or(std::vector<std::string>{})}};
    if (library.selected) answer["selected"] = *library.selected;
    return answer;
}

// The managed file is fingerprinted again and both the SHA-256 and the byte count must equal the
// ones recorded at import. A photo imported without a fingerprint is refused rather than reported
// as verified.
Json verifyOriginal(Context& context) {
    const Photo& photo = context.photo();
    if (!photo.originalSHA256 || !photo.originalByteCount) throw QuarelError("该照片没有记录原图指纹，无法校验");
    AssetFingerprint found = OriginalAsset::fingerprint(photo.path);
    if (found.sha256 != *photo.originalSHA256 || found.byteCount != *photo.originalByteCount)
        throw QuarelError("原图校验失败：文件内容与记录的指纹不一致");
    return Json{{"photo", photoJson(photo)}, {"verified", true}, {"sha256", found.sha256},
                {"byteCount", found.byteCount}};
}

}  // namespace quarel::app
