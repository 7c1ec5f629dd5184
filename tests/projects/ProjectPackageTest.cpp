// Project packages: export, load, and the hostile packages load must refuse
// without leaving anything behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "history/AdjustmentGroups.hpp"
#include "platform/Files.hpp"
#include "platform/Json.hpp"
#include "platform/Sha256.hpp"
#include "projects/ProjectTestSupport.hpp"
#include "projects/QuarelProject.hpp"
#include "records/RecordJson.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

// Hashes the whole string in one update and returns the hex digest, so tests can state the
// fingerprint that export and load are expected to record for a given content.
std::string sha256Of(const std::string& bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finishHex();
}

// Builds a user edit with one mask change whose imagePath is the given file, so each history node
// or linear edit refers to exactly one mask image.
Edit maskEdit(const std::string& kind, const std::string& mask, const fs::path& image) {
    Edit edit("user", kind, {});
    edit.maskChanges = std::vector<MaskChange>{MaskChange(kind, mask, "Layer", image.string())};
    return edit;
}

// Every file and folder below `root` with its content (large files by size
// alone), links as their target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // A recursive_directory_iterator does not follow directory symlinks by default, so a linked
    // folder is recorded as a link entry and its target is not walked.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string key = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            tree[key] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            tree[key] = it->file_size() < (1 << 20) ? readBytes(it->path()) : std::to_string(it->file_size());
        else
            tree[key] = it->is_directory() ? "folder" : "other";
    }
    return tree;
}

// Reparses, changes and rewrites the manifest in place. The asset fingerprints stay valid because
// manifest.json is not one of the listed assets, so a case can break one rule at a time.
void editManifest(const fs::path& package, const std::function<void(Json&)>& change) {
    Json manifest = parseJson(readBytes(package / "manifest.json"));
    change(manifest);
    writeBytes(package / "manifest.json", prettyJson(manifest));
}

// Points every mask change of a manifest's photo that names `from` at `to`.
void renameMaskReference(Json& value, const std::string& from, const std::string& to) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            // Only string members named imagePath equal to `from` are replaced; every other member
            // is searched recursively, so references nested in timeline nodes and in the linear
            // edit list are both renamed.
            if (key == "imagePath" && member == from)
                member = to;
            else
                renameMaskReference(member, from, to);
        }
    } else if (value.is_array()) {
        for (Json& element : value) renameMaskReference(element, from, to);
    }
}

class ProjectPackageTest : public ::testing::Test {
protected:
    // Two mask files share the name a.png in different folders, so the package must tell them
    // apart by their index prefix rather than by file name.
    ProjectPackageTest() {
        for (const char* folder : {"photos", "x", "y", "out", "library"})
            fs::create_directories(dir / folder);
        writeBytes(dir / "photos" / "IMG_1.jpg", "original bytes");
        writeBytes(dir / "x" / "b.png", "mask b");
        writeBytes(dir / "x" / "a.png", "mask a");
        writeBytes(dir / "y" / "a.png", "other mask a");
    }

    // Masks referred to from the timeline (one of them twice) and from the
    // linear list; two of them share a file name.
    Photo photoWithMasks() const {
        Photo photo((dir / "photos" / "IMG_1.jpg").string());
        // The three nodes form a chain through parent ids, and x/b.png is referenced by both the
        // first and the third. That gives four mask references but only three distinct files.
        HistoryNode first(std::nullopt, maskEdit("create", "m1", dir / "x" / "b.png"));
        HistoryNode second(first.id, maskEdit("replace", "m1", dir / "x" / "a.png"));
        HistoryNode third(second.id, maskEdit("create", "m2", dir / "x" / "b.png"));
        photo.timeline = std::vector<HistoryNode>{first, second, third};
        // The cursor sits at the last node, so every timeline change counts as applied.
        photo.cursor = third.id;
        // A mask referenced only from the linear edit list, which proves that export collects
        // references outside the timeline too.
        photo.edits.push_back(maskEdit("create", "m3", dir / "y" / "a.png"));
        return photo;
    }

    // Each call exports a freshly built photo; the name parameter lets the hostile-package loop
    // give every case its own package.
    fs::path exported(const std::string& name = "Edit.quarel") const {
        return QuarelProject::exportPackage(photoWithMasks(), dir / "out" / name);
    }

    fs::path library() const { return dir / "library"; }

    // This also holds when the library folders were never created, because entries returns an
    // empty set for a missing folder.
    bool libraryHoldsNoCopies() const {
        return entries(library() / "originals").empty() && entries(library() / "masks").empty();
    }

    TempDir dir;
};

TEST_F(ProjectPackageTest, ReferencedMaskPathsAreUniqueAndSorted) {
    // Duplicates collapse (x/b.png appears twice) and the order is by full path string, which puts
    // x/a.png ahead of x/b.png and y/a.png.
    EXPECT_EQ(QuarelProject::referencedMaskPaths(photoWithMasks()),
              (std::vector<std::string>{(dir / "x" / "a.png").string(), (dir / "x" / "b.png").string(),
                                        (dir / "y" / "a.png").string()}));
    EXPECT_TRUE(QuarelProject::referencedMaskPaths(Photo("/p.jpg")).empty());
}

TEST_F(ProjectPackageTest, ExportWritesAVerifiedSelfContainedPackage) {
    Photo photo = photoWithMasks();
    // After begin the photo differs from a plain one. The packaged copy must still report no group
    // (checked below), and the caller's photo must come back unchanged.
    begin(photo, "agent work");
    const Photo before = photo;
    // Exporting through a symlinked parent folder must yield the path in the real folder, and the
    // upper-case extension must be accepted with its case kept.
    fs::create_directory_symlink(dir / "out", dir / "out-link");

    fs::path package = QuarelProject::exportPackage(photo, dir / "out-link" / "Edit.QUAREL");
    EXPECT_EQ(package, dir / "out" / "Edit.QUAREL");
    EXPECT_EQ(photo, before);
    EXPECT_EQ(entries(dir / "out"), (std::set<std::string>{"Edit.QUAREL"}));
    EXPECT_EQ(entries(package), (std::set<std::string>{"manifest.json", "masks", "original"}));
    EXPECT_EQ(readBytes(package / "original" / "IMG_1.jpg"), "original bytes");
    // Sorted references are numbered from zero: x/a.png becomes 0-a.png, x/b.png becomes 1-b.png
    // and y/a.png becomes 2-a.png. The prefix keeps the two a.png files apart.
    EXPECT_EQ(entries(package / "masks"), (std::set<std::string>{"0-a.png", "1-b.png", "2-a.png"}));
    EXPECT_EQ(readBytes(package / "masks" / "0-a.png"), "mask a");
    EXPECT_EQ(readBytes(package / "masks" / "2-a.png"), "other mask a");
    // The package folder is private to its owner and its files are owner read-write only.
    EXPECT_EQ(modeOf(package), 0700u);
    EXPECT_EQ(modeOf(package / "masks" / "1-b.png"), 0600u);

    const std::string text = readBytes(package / "manifest.json");
    // The text must begin with assets, and with fingerprint inside the first asset, at two-space
    // indentation. Key order and layout are fixed, not merely the parsed content.
    EXPECT_EQ(text.rfind("{\n  \"assets\": [\n    {\n      \"fingerprint\": {", 0), 0u) << text;
    Json manifest = parseJson(text);
    EXPECT_EQ(manifest["version"], 1);
    const Json& assets = manifest["assets"];
    // One original plus three distinct masks; the twice-referenced b.png is stored only once.
    ASSERT_EQ(assets.size(), 4u);
    // "original bytes" is 14 bytes long.
    const Json fingerprint = {{"sha256", sha256Of("original bytes")}, {"byteCount", 14}};
    EXPECT_EQ(assets[0],
              (Json{{"role", "original"}, {"path", "original/IMG_1.jpg"}, {"fingerprint", fingerprint}}));
    EXPECT_EQ(assets[1]["path"], "masks/0-a.png");
    EXPECT_EQ(assets[3]["role"], "mask");

    Photo packaged = fromJson<Photo>(manifest["photo"], {});
    EXPECT_EQ(packaged.path, "original/IMG_1.jpg");
    // The photo had no originalPath, so export records the path it read the original from.
    EXPECT_EQ(packaged.originalPath, photo.path);
    EXPECT_EQ(packaged.originalSHA256, sha256Of("original bytes"));
    EXPECT_EQ(packaged.originalByteCount, 14);
    EXPECT_FALSE(packaged.group);
    EXPECT_EQ(QuarelProject::referencedMaskPaths(packaged),
              (std::vector<std::string>{"masks/0-a.png", "masks/1-b.png", "masks/2-a.png"}));
    // The linear edit's mask now names the package-relative copy of y/a.png.
    EXPECT_EQ(packaged.edits[0].maskChanges->at(0).imagePath, "masks/2-a.png");
}

TEST_F(ProjectPackageTest, ExportOfAPhotoWithoutLayersHasNoMaskAssets) {
    Photo photo((dir / "photos" / "IMG_1.jpg").string());
    // An originalPath that is already present is kept as it is and not replaced by the current
    // path.
    photo.originalPath = "/somewhere/first.jpg";
    fs::path package = QuarelProject::exportPackage(photo, dir / "out" / "plain.quarel");
    // The masks folder is still created when empty, giving every package the same layout.
    EXPECT_TRUE(entries(package / "masks").empty());
    Json manifest = parseJson(readBytes(package / "manifest.json"));
    EXPECT_EQ(manifest["assets"].size(), 1u);
    EXPECT_EQ(manifest["photo"]["originalPath"], "/somewhere/first.jpg");
}

TEST_F(ProjectPackageTest, ExportRefusalsTouchNothing) {
    writeBytes(dir / "out" / "file.quarel", "keep");
    fs::create_directory(dir / "out" / "folder.quarel");
    fs::create_symlink(dir / "nowhere", dir / "out" / "link.quarel");
    writeBytes(dir / "not-a-folder", "");
    fs::create_symlink(dir / "photos" / "IMG_1.jpg", dir / "photos" / "link.jpg");

    Photo good = photoWithMasks();
    Photo wrongDigest = good;
    wrongDigest.originalSHA256 = std::string(64, '0');
    // The correct digest is set here so that only the byte count (15 instead of 14) can fail for
    // this case.
    Photo wrongSize = good;
    wrongSize.originalSHA256 = sha256Of("original bytes");
    wrongSize.originalByteCount = 15;
    Photo linkedOriginal = good;
    linkedOriginal.path = (dir / "photos" / "link.jpg").string();
    Photo missingMask = good;
    missingMask.edits.push_back(maskEdit("create", "m9", dir / "x" / "gone.png"));

    struct Case {
        const char* name;
        const Photo& photo;
        fs::path target;
        std::string message;
    } cases[] = {
        {"zip", good, dir / "out" / "edit.zip", "项目路径须以 .quarel 结尾"},
        {"no extension", good, dir / "out" / "quarel", "项目路径须以 .quarel 结尾"},
        {"empty", good, fs::path(), "项目路径须以 .quarel 结尾"},
        {"file there", good, dir / "out" / "file.quarel", "目标项目已存在，请选择新路径"},
        {"folder there", good, dir / "out" / "folder.quarel", "目标项目已存在，请选择新路径"},
        {"link there", good, dir / "out" / "link.quarel", "目标项目已存在，请选择新路径"},
        {"missing parent", good, dir / "missing" / "a.quarel", "路径不是普通文件夹：missing: No such file or directory"},
        {"file parent", good, dir / "not-a-folder" / "a.quarel", "路径不是普通文件夹：not-a-folder: Not a directory"},
        {"digest", wrongDigest, dir / "out" / "a.quarel", "原始文件校验不匹配，项目未导出"},
        {"size", wrongSize, dir / "out" / "a.quarel", "原始文件大小不匹配，项目未导出"},
        {"linked original", linkedOriginal, dir / "out" / "a.quarel", "无法读取原始资源：link.jpg: Too many levels of symbolic links"},
        {"missing mask", missingMask, dir / "out" / "a.quarel", "无法读取原始资源：gone.png: No such file or directory"},
    };
    // A single snapshot of the whole temp folder taken before any case; every refusal must leave
    // it exactly as it was, which also means no partly written package.
    const auto before = snapshot(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A dangling symlink at the target counts as existing, and a symlinked original is refused
        // with the loop error text even though the link points at a readable file.
        EXPECT_EQ(refusalOf([&] { QuarelProject::exportPackage(c.photo, c.target); }), c.message);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST_F(ProjectPackageTest, LoadBringsAPackageIntoALibraryAsANewPhoto) {
    fs::path package = exported();
    const auto packageBefore = snapshot(package);
    // Loading the same package twice must produce two independent photos, each with its own id and
    // copy, while the package stays byte-for-byte the same.
    Photo first = QuarelProject::load(package, library());
    Photo second = QuarelProject::load(package, library());
    EXPECT_EQ(snapshot(package), packageBefore);
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.path, second.path);
    // One originals folder and one masks folder per load.
    EXPECT_EQ(entries(library() / "originals").size(), 2u);
    EXPECT_EQ(entries(library() / "masks").size(), 2u);

    const fs::path copy = first.path;
    // The folder holding the copied original is named by the load's id; the masks folder uses the
    // same name.
    const std::string id = copy.parent_path().filename().string();
    EXPECT_EQ(copy, library() / "originals" / id / "IMG_1.jpg");
    EXPECT_EQ(readBytes(copy), "original bytes");
    // Copied originals and masks are read-only (0444), while their folder is owner-only (0700).
    EXPECT_EQ(modeOf(copy), 0444u);
    EXPECT_EQ(first.originalPath, (dir / "photos" / "IMG_1.jpg").string());
    EXPECT_EQ(first.originalSHA256, sha256Of("original bytes"));
    EXPECT_EQ(first.originalByteCount, 14);
    EXPECT_EQ(first.historyVersion, 1);  // brought up to date on the way in

    // Masks keep their manifest index (the original is asset 0).
    const fs::path masks = library() / "masks" / id;
    // The manifest index is added in front of the package name: asset 1 "masks/0-a.png" becomes
    // "1-0-a.png" and asset 3 becomes "3-2-a.png".
    EXPECT_EQ(entries(masks), (std::set<std::string>{"1-0-a.png", "2-1-b.png", "3-2-a.png"}));
    EXPECT_EQ(QuarelProject::referencedMaskPaths(first),
              (std::vector<std::string>{(masks / "1-0-a.png").string(), (masks / "2-1-b.png").string(),
                                        (masks / "3-2-a.png").string()}));
    EXPECT_EQ(readBytes(masks / "3-2-a.png"), "other mask a");
    EXPECT_EQ(modeOf(masks / "2-1-b.png"), 0444u);
    EXPECT_EQ(modeOf(masks), 0700u);
}

TEST_F(ProjectPackageTest, LoadFillsTheFingerprintAndClosesAnOpenGroup) {
    fs::path package = exported();
    // Fingerprint and originalPath are removed and an open group is injected, to show what load
    // fills in or clears itself.
    editManifest(package, [](Json& manifest) {
        manifest["photo"].erase("originalSHA256");
        manifest["photo"].erase("originalByteCount");
        manifest["photo"].erase("originalPath");
        manifest["photo"]["group"] = "G";
        manifest["photo"]["pendingGroupName"] = "agent work";
    });
    Photo photo = QuarelProject::load(package, library());
    EXPECT_EQ(photo.originalSHA256, sha256Of("original bytes"));
    EXPECT_EQ(photo.originalByteCount, 14);
    // With no recorded originalPath, load uses the original's path inside the package.
    EXPECT_EQ(photo.originalPath, (package / "original" / "IMG_1.jpg").string());
    EXPECT_FALSE(photo.group);
    EXPECT_FALSE(photo.pendingGroupName);
}

TEST_F(ProjectPackageTest, LoadRefusesHostilePackagesAndLeavesNothingBehind) {
    const std::string digest = sha256Of("mask a");
    struct Case {
        // The damage is applied to a freshly exported package before load is attempted.
        const char* name;
        std::function<void(const fs::path& package)> damage;
        std::string message;
        bool exact = true;  // else: the message contains it
    } cases[] = {
        {"newer version", [](const fs::path& p) {
             // The photo is also given an unreadable shape; the version message must still win, so
             // the version is checked before the photo is parsed.
             editManifest(p, [](Json& m) { m["version"] = 2; m["photo"] = "unknown shape"; });
         }, "不支持此项目版本"},
        {"duplicate asset path", [](const fs::path& p) {
             // Appends a second copy of asset 1, so one path is listed twice.
             editManifest(p, [](Json& m) { m["assets"].push_back(m["assets"][1]); });
         }, "项目资源清单无效"},
        {"two originals", [](const fs::path& p) {
             editManifest(p, [](Json& m) { m["assets"][1]["role"] = "original"; });
         }, "项目资源清单无效"},
        {"photo path not the original's", [](const fs::path& p) {
             editManifest(p, [](Json& m) { m["photo"]["path"] = "original/other.jpg"; });
         }, "项目资源清单无效"},
        {"unknown role", [](const fs::path& p) {
             // Roles are case-sensitive, so "Mask" is not "mask".
             editManifest(p, [](Json& m) { m["assets"][1]["role"] = "Mask"; });
         }, "项目资源清单无效"},
        {"absolute mask path", [](const fs::path& p) {
             editManifest(p, [](Json& m) {
                 m["assets"][1]["path"] = "/etc/x";
                 // The photo's reference is renamed along with the asset, so the refusal comes
                 // from the path itself and not from a history/asset mismatch.
                 renameMaskReference(m["photo"], "masks/0-a.png", "/etc/x");
             });
         }, "项目资源清单无效"},
        {"mask path leaving the folder", [](const fs::path& p) {
             editManifest(p, [](Json& m) {
                 // A ".." piece gets the path message rather than the general manifest message.
                 m["assets"][1]["path"] = "masks/../x";
                 renameMaskReference(m["photo"], "masks/0-a.png", "masks/../x");
             });
         }, "项目资源路径无效"},
        {"mask path with three pieces", [](const fs::path& p) {
             editManifest(p, [](Json& m) {
                 // The empty piece between the slashes splits this into three pieces, which is
                 // refused even though it starts with masks/.
                 m["assets"][1]["path"] = "masks//etc/passwd";
                 renameMaskReference(m["photo"], "masks/0-a.png", "masks//etc/passwd");
             });
         }, "项目资源路径无效"},
        {"recorded digest", [](const fs::path& p) {
             // The photo's recorded fingerprint must agree with the original asset's fingerprint;
             // here the digest differs while the file is intact.
             editManifest(p, [](Json& m) { m["photo"]["originalSHA256"] = std::string(64, 'f'); });
         }, "项目原件摘要记录不一致"},
        {"recorded size", [](const fs::path& p) {
             // One byte short of the original's 14.
             editManifest(p, [](Json& m) { m["photo"]["originalByteCount"] = 13; });
         }, "项目原件字节记录不一致"},
        {"extra mask", [&](const fs::path& p) {
             writeBytes(p / "masks" / "9-extra.png", "mask a");
             editManifest(p, [&](Json& m) {
                 m["assets"].push_back(Json{{"role", "mask"}, {"path", "masks/9-extra.png"},
                                            {"fingerprint", {{"sha256", digest}, {"byteCount", 6}}}});
             });
         }, "项目缺少历史蒙版资源"},
        {"missing mask asset", [](const fs::path& p) {
             // Removes the last asset (2-a.png) while the linear edit still refers to it.
             editManifest(p, [](Json& m) { m["assets"].erase(3); });
         }, "项目缺少历史蒙版资源"},
        {"original folder is a link", [&](const fs::path& p) {
             // The folder is moved out and linked back, so every file can still be reached through
             // the link.
             fs::rename(p / "original", dir / "moved-original");
             fs::create_directory_symlink(dir / "moved-original", p / "original");
         }, "资源缺失或包含符号链接：IMG_1.jpg"},
        {"masks folder is a link", [&](const fs::path& p) {
             fs::rename(p / "masks", dir / "moved-masks");
             fs::create_directory_symlink(dir / "moved-masks", p / "masks");
         }, "资源缺失或包含符号链接：0-a.png"},
        {"asset is a link", [&](const fs::path& p) {
             fs::rename(p / "masks" / "1-b.png", dir / "moved-b.png");
             fs::create_symlink(dir / "moved-b.png", p / "masks" / "1-b.png");
         }, "资源缺失或包含符号链接：1-b.png"},
        {"asset missing", [](const fs::path& p) { fs::remove(p / "masks" / "2-a.png"); },
         "资源缺失或包含符号链接：2-a.png"},
        {"asset is a FIFO", [](const fs::path& p) {
             // Replaced by a named pipe of the same name, which is refused as not a regular file.
             fs::remove(p / "masks" / "2-a.png");
             ::mkfifo((p / "masks" / "2-a.png").c_str(), 0600);
         }, "资源必须是普通文件：2-a.png"},
        {"tampered mask byte", [](const fs::path& p) { writeBytes(p / "masks" / "2-a.png", "other mask b"); },
         "项目资源校验失败：2-a.png"},
        {"tampered original byte", [](const fs::path& p) {
             // Same length of 14 bytes with one byte changed, so only the digest can catch it.
             writeBytes(p / "original" / "IMG_1.jpg", "original byteS");
         }, "项目资源校验失败：IMG_1.jpg"},
        {"grown asset", [](const fs::path& p) { writeBytes(p / "masks" / "1-b.png", "mask b and more"); },
         "项目资源校验失败：1-b.png"},
        {"manifest is a link", [&](const fs::path& p) {
             fs::rename(p / "manifest.json", dir / "moved-manifest.json");
             fs::create_symlink(dir / "moved-manifest.json", p / "manifest.json");
         }, "资源缺失或包含符号链接：manifest.json"},
        {"manifest missing", [](const fs::path& p) { fs::remove(p / "manifest.json"); },
         "资源缺失或包含符号链接：manifest.json"},
        {"huge manifest", [](const fs::path& p) { fs::resize_file(p / "manifest.json", (32u << 20) + 1); },
         std::strerror(EFBIG), false},
        {"malformed manifest", [](const fs::path& p) { writeBytes(p / "manifest.json", "{\"version\": 1,"); },
         "manifest.json", false},
        {"missing fingerprint", [](const fs::path& p) {
             editManifest(p, [](Json& m) { m["assets"][2].erase("fingerprint"); });
         }, "fingerprint", false},
        {"fractional byte count", [](const fs::path& p) {
             // A byte count must be a whole number, so 14.5 is refused by naming the field.
             editManifest(p, [](Json& m) { m["assets"][0]["fingerprint"]["byteCount"] = 14.5; });
         }, "byteCount", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);

        // The index makes every package name unique, because earlier packages stay in out/.
        fs::path package = exported("case-" + std::to_string(i) + ".quarel");
        c.damage(package);
        // The snapshot is taken after the damage, so the comparison checks that load itself writes
        // nothing into the package.
        const auto before = snapshot(package);
        std::string message = refusalOf([&] { QuarelProject::load(package, library()); });
        if (c.exact)
            EXPECT_EQ(message, c.message);
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_TRUE(libraryHoldsNoCopies());
        EXPECT_EQ(snapshot(package), before);
    }
}

TEST_F(ProjectPackageTest, LoadAcceptsOnlyARealFolder) {
    fs::path package = exported();
    // Load refuses a symlink to a valid package folder with the loop error text, as it does for a
    // symlinked original on export.
    fs::create_directory_symlink(package, dir / "out" / "link.quarel");
    EXPECT_EQ(refusalOf([&] { QuarelProject::load(dir / "out" / "link.quarel", library()); }),
              "路径不是普通文件夹：link.quarel: Too many levels of symbolic links");
    EXPECT_EQ(refusalOf([&] { QuarelProject::load(dir / "out" / "none.quarel", library()); }),
              "路径不是普通文件夹：none.quarel: No such file or directory");
    // An empty path gets its own message instead of a file system error.
    EXPECT_EQ(refusalOf([&] { QuarelProject::load(fs::path(), library()); }), "项目必须是本地文件夹");
    // Not even the originals or masks folders may be created by a refused load.
    EXPECT_TRUE(entries(library()).empty());
}

}  // namespace
}  // namespace quarel::test
