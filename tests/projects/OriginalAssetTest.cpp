// Preserving originals into the library and fingerprinting files.
#include <gtest/gtest.h>
#include <unistd.h>

#include "projects/OriginalAsset.hpp"
#include "projects/ProjectTestSupport.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

// Tests OriginalAsset against a temporary folder holding photos/IMG_1.CR3 with the bytes "abc".
// preserve copies a source into library/originals, in a folder with a 36-character name, keeping
// the file name; it makes the copy read-only and reports the source path, digest, size and whether
// a new copy was made. fingerprint only reads. The fixture gives each test its own TempDir, and
// the library and originals folders beneath it are created by preserve when first needed. The last
// test covers the JSON form of AssetFingerprint.
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class OriginalAssetTest : public ::testing::Test {
protected:
    OriginalAssetTest() {
        fs::create_directories(dir / "photos");
        writeBytes(dir / "photos" / "IMG_1.CR3", "abc");
    }
    fs::path library() const { return dir / "library"; }
    fs::path originals() const { return library() / "originals"; }

    TempDir dir;
};

TEST_F(OriginalAssetTest, PreserveMakesAReadOnlyCopyInItsOwnFolder) {
    // The '.' step is standardised away in the recorded originalPath, and the copy takes only the
    // file name.
    PreservedOriginal kept = OriginalAsset::preserve(dir / "photos" / "." / "IMG_1.CR3", library());
    fs::path managed = kept.managedPath;
    EXPECT_EQ(managed.filename(), "IMG_1.CR3");
    EXPECT_EQ(managed.parent_path().parent_path(), originals());
    EXPECT_EQ(managed.parent_path().filename().string().size(), 36u);
    EXPECT_EQ(kept.originalPath, (dir / "photos" / "IMG_1.CR3").string());
    EXPECT_EQ(kept.sha256, abcDigest);
    EXPECT_EQ(kept.byteCount, 3);
    EXPECT_EQ(readBytes(managed), "abc");
    // The copy is 0444 and each folder above it 0700.
    EXPECT_EQ(modeOf(managed), 0444u);
    EXPECT_EQ(modeOf(library()), 0700u);
    EXPECT_EQ(modeOf(originals()), 0700u);
    EXPECT_EQ(modeOf(managed.parent_path()), 0700u);
    EXPECT_EQ(entries(originals()).size(), 1u);  // no staging folder left

    // The same outside file again: a second, separate copy.
    PreservedOriginal again = OriginalAsset::preserve(dir / "photos" / "IMG_1.CR3", library());
    EXPECT_NE(again.managedPath, kept.managedPath);
    EXPECT_EQ(entries(originals()).size(), 2u);
}

TEST_F(OriginalAssetTest, PreserveReadsThroughALinkButNamesTheCopyAfterIt) {
    fs::create_symlink(dir / "photos" / "IMG_1.CR3", dir / "photos" / "shown.CR3");
    PreservedOriginal kept = OriginalAsset::preserve(dir / "photos" / "shown.CR3", library());
    EXPECT_EQ(fs::path(kept.managedPath).filename(), "shown.CR3");
    EXPECT_EQ(kept.originalPath, (dir / "photos" / "shown.CR3").string());
    EXPECT_EQ(kept.sha256, abcDigest);
    // The link is followed for the bytes, but its own name and path are recorded, and the managed
    // copy is a regular file, not a link.
    EXPECT_FALSE(fs::is_symlink(kept.managedPath));
}

TEST_F(OriginalAssetTest, AManagedCopyIsKeptUnlessItHasASecondLink) {
    PreservedOriginal kept = OriginalAsset::preserve(dir / "photos" / "IMG_1.CR3", library());
    PreservedOriginal same = OriginalAsset::preserve(kept.managedPath, library());
    // Passing a managed copy back in returns that same path and makes no new folder.
    EXPECT_EQ(same.managedPath, kept.managedPath);
    EXPECT_EQ(same.sha256, abcDigest);
    EXPECT_EQ(entries(originals()).size(), 1u);
    // Only a new copy may be removed when the library that would name it is not saved.
    EXPECT_TRUE(kept.copied);
    EXPECT_FALSE(same.copied);

    ASSERT_EQ(::link(kept.managedPath.c_str(), (dir / "outside-link").c_str()), 0);
    // Once the managed file has a second hard link outside the library it is no longer reused: a
    // new copy with the same bytes is made and reported as copied.
    PreservedOriginal copied = OriginalAsset::preserve(kept.managedPath, library());
    EXPECT_NE(copied.managedPath, kept.managedPath);
    EXPECT_TRUE(copied.copied);
    EXPECT_EQ(readBytes(copied.managedPath), "abc");
    EXPECT_EQ(entries(originals()).size(), 2u);
}

TEST_F(OriginalAssetTest, FailuresLeaveNoStagingFolder) {
    fs::create_directory(dir / "photos" / "folder.jpg");
    fs::create_symlink(dir / "nowhere", dir / "photos" / "dangling.jpg");
    struct Case {
        fs::path source;
        std::string message;
    } cases[] = {
        {dir / "photos" / "missing.jpg", "无法读取原始资源：missing.jpg: No such file or directory"},
        {dir / "photos" / "dangling.jpg", "无法读取原始资源：dangling.jpg: Too many levels of symbolic links"},
        {dir / "photos" / "folder.jpg", "资源必须是普通文件：folder.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        EXPECT_EQ(refusalOf([&] { OriginalAsset::preserve(c.source, library()); }), c.message);
        // originals stays empty after each failure, so nothing made for a copy that failed is left
        // behind.
        EXPECT_TRUE(entries(originals()).empty());
    }
}

TEST_F(OriginalAssetTest, ALibraryRootThatIsAFileIsRefused) {
    writeBytes(dir / "file-root", "");
    // A library root that is a regular file, or an originals entry that is one, fails the
    // real-folder check under its own name.
    EXPECT_EQ(refusalOf([&] { OriginalAsset::preserve(dir / "photos" / "IMG_1.CR3", dir / "file-root"); }),
              "路径不是普通文件夹：file-root: Not a directory");
    fs::create_directory(dir / "lib2");
    writeBytes(dir / "lib2" / "originals", "");
    EXPECT_EQ(refusalOf([&] { OriginalAsset::preserve(dir / "photos" / "IMG_1.CR3", dir / "lib2"); }),
              "路径不是普通文件夹：originals: Not a directory");
}

TEST_F(OriginalAssetTest, FingerprintReadsWithoutCopying) {
    AssetFingerprint print = OriginalAsset::fingerprint(dir / "photos" / "IMG_1.CR3");
    EXPECT_EQ(print, (AssetFingerprint{abcDigest, 3}));
    // Only the source remains in photos, so fingerprinting writes nothing next to it.
    EXPECT_EQ(entries(dir / "photos"), (std::set<std::string>{"IMG_1.CR3"}));
}

TEST(AssetFingerprintJson, BothKeysAreRequired) {
    AssetFingerprint print{abcDigest, 3};
    // The keys are sha256 and byteCount; fromJson refuses an object missing either key, and a
    // fractional byteCount.
    EXPECT_EQ(toJson(print), (Json{{"sha256", abcDigest}, {"byteCount", 3}}));
    EXPECT_EQ(fromJson<AssetFingerprint>(toJson(print), {}), print);
    EXPECT_NE(refusalOf([] { fromJson<AssetFingerprint>(Json{{"sha256", "x"}}, {}); }), kNothingThrown);
    EXPECT_NE(refusalOf([] { fromJson<AssetFingerprint>(Json{{"byteCount", 1}}, {}); }), kNothingThrown);
    EXPECT_NE(refusalOf([] { fromJson<AssetFingerprint>(Json{{"sha256", "x"}, {"byteCount", 1.5}}, {}); }),
              kNothingThrown);
}

}  // namespace
}  // namespace quarel::test
