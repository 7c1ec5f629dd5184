// The asset file primitives: streaming hash and copy, folder checks and the
// path rules that keep package assets inside their package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>
#include <thread>

#include "platform/Sha256.hpp"
#include "projects/AssetFiles.hpp"
#include "projects/ProjectTestSupport.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

// Exercises AssetFiles on real temporary folders. read streams a file in chunks to a SHA-256
// fingerprint and an optional new copy, refusing links, special files, existing targets and files
// that change while being read; directory and existingDirectory accept only real folders; moveItem
// publishes by rename without replacing anything; contains, noLinks and packageFile keep asset
// paths inside their package. Messages are compared in full and name the failing path by its last
// component. The two digests are the expected fingerprints of the empty file and the "abc" file.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string sha256Of(const std::string& bytes) {
    // Computes the expected digest on its own, with a single update over all the bytes, to check
    // the chunked reader against.
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finishHex();
}

// Larger than one chunk, and not a multiple of it.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    // Each byte depends on its position, so a chunk copied twice or out of order changes the
    // digest; the i / 7 term stops the pattern from repeating every 256 bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

TEST(AssetFilesRead, FingerprintsKnownContent) {
    TempDir dir;
    writeBytes(dir / "empty", "");
    writeBytes(dir / "abc", "abc");
    // Two and a half chunks, so the last read is a partial chunk.
    writeBytes(dir / "many-chunks", std::string(5 * AssetFiles::chunkSize / 2, 'a'));
    EXPECT_EQ(AssetFiles::read(dir / "empty"), (AssetFingerprint{emptyDigest, 0}));
    EXPECT_EQ(AssetFiles::read(dir / "abc"), (AssetFingerprint{abcDigest, 3}));
    EXPECT_EQ(AssetFiles::read(dir / "many-chunks"),
              (AssetFingerprint{"b19fda75b6c96f0cd6a27a6c371352dbe76e5a5f4ac1a10fb1352df725eb04be",
                                static_cast<int64_t>(5 * AssetFiles::chunkSize / 2)}));
}

TEST(AssetFilesRead, CopiesByteExactAcrossChunksWithOwnerOnlyPermissions) {
    TempDir dir;
    const std::string bytes = patternBytes(3 * AssetFiles::chunkSize + 12345);
    writeBytes(dir / "big.raw", bytes);
    mode_t old = ::umask(0277);  // the copy's permissions must not depend on it
    AssetFingerprint print = AssetFiles::read(dir / "big.raw", dir / "copy.raw");
    ::umask(old);
    EXPECT_EQ(print, (AssetFingerprint{sha256Of(bytes), static_cast<int64_t>(bytes.size())}));
    EXPECT_EQ(readBytes(dir / "copy.raw"), bytes);
    // The copy is 0600 although the umask 0277 would remove the owner's write bit, so its mode
    // does not come from the umask.
    EXPECT_EQ(modeOf(dir / "copy.raw"), 0600u);
}

TEST(AssetFilesRead, RefusesWhatIsNotAPlainFileAndNeverOverwrites) {
    TempDir dir;
    writeBytes(dir / "a.jpg", "abc");
    writeBytes(dir / "taken.jpg", "keep");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    fs::create_symlink(dir / "a.jpg", dir / "copy-link.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        fs::path source;
        std::optional<fs::path> into;
        std::string message;
    } cases[] = {
        {dir / "missing.jpg", std::nullopt, "无法读取原始资源：missing.jpg: No such file or directory"},
        {dir / "link.jpg", std::nullopt, "无法读取原始资源：link.jpg: Too many levels of symbolic links"},
        {dir / "folder", std::nullopt, "资源必须是普通文件：folder"},
        // Opening a FIFO must not wait for a writer.
        {dir / "pipe", std::nullopt, "资源必须是普通文件：pipe"},
        {dir / "a.jpg", dir / "taken.jpg", "无法创建资源副本：taken.jpg: File exists"},
        {dir / "a.jpg", dir / "copy-link.jpg", "无法创建资源副本：copy-link.jpg: File exists"},
        {dir / "a.jpg", dir / "no-folder" / "x.jpg", "无法创建资源副本：x.jpg: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        // A link is refused even when its target is a plain file, and an existing target name, a
        // link among them, is never written through.
        EXPECT_EQ(refusalOf([&] { AssetFiles::read(c.source, c.into); }), c.message);
    }
    EXPECT_EQ(readBytes(dir / "taken.jpg"), "keep");
    // The refusals left both the taken file and the source with their bytes.
    EXPECT_EQ(readBytes(dir / "a.jpg"), "abc");
}

TEST(AssetFilesRead, RefusesAFileThatGrowsWhileItIsRead) {
    TempDir dir;
    writeBytes(dir / "growing.raw", patternBytes(8 * AssetFiles::chunkSize));
    std::atomic<bool> started = false, stop = false;
    // The appender adds one byte at a time until told to stop, and started is set only after a
    // write, so the read begins while the file is still growing.
    std::thread appender([&] {
        int fd = ::open((dir / "growing.raw").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        while (!stop) {
            if (::write(fd, "x", 1) != 1) break;
            started = true;
        }
        started = true;  // even after a failure, so that the test cannot hang
        ::close(fd);
    });
    while (!started) std::this_thread::yield();
    std::string message = refusalOf([&] { AssetFiles::read(dir / "growing.raw", dir / "copy.raw"); });
    stop = true;
    appender.join();
    // The growth must turn into a refusal asking for a new import instead of a fingerprint of
    // whatever was read.
    EXPECT_EQ(message, "资源在复制期间发生变化，请重新导入");
}

// A file replaced by rename while it is copied: either the read notices (the
// replaced file's status changes as it is unlinked) or the copy is one whole
// version with the fingerprint of the copy; never a mix reported as success.
TEST(AssetFilesRead, FileSwappedDuringTheReadNeverYieldsAMixedCopy) {
    TempDir dir;
    const std::string first(4 * AssetFiles::chunkSize, 'a');
    const std::string second(4 * AssetFiles::chunkSize, 'b');
    writeBytes(dir / "photo.raw", first);
    std::atomic<bool> stop = false;
    // The swapper keeps replacing photo.raw by rename with all-'a' and all-'b' files of equal
    // size, so only their content tells the versions apart.
    std::thread swapper([&] {
        for (int i = 0; !stop; ++i) {
            fs::path next = dir / ("next-" + std::to_string(i));
            writeBytes(next, i % 2 ? first : second);
            ::rename(next.c_str(), (dir / "photo.raw").c_str());
        }
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::path copy = dir / ("copy-" + std::to_string(round));
        try {
            AssetFingerprint print = AssetFiles::read(dir / "photo.raw", copy);
            std::string copied = readBytes(copy);
            // A success must leave a copy equal to one whole version, with a fingerprint of
            // exactly those bytes.
            EXPECT_TRUE(copied == first || copied == second);
            EXPECT_EQ(print.sha256, sha256Of(copied));
        } catch (const QuarelError& error) {
            EXPECT_STREQ(error.what(), "资源在复制期间发生变化，请重新导入");
        }
    }
    stop = true;
    swapper.join();
}

TEST(AssetFilesFolders, AcceptOnlyRealFolders) {
    TempDir dir;
    fs::create_directory(dir / "real");
    writeBytes(dir / "file", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_NO_THROW(AssetFiles::existingDirectory(dir / "real"));
    struct Case {
        const char* name;
        const char* reason;
    } refused[] = {{"missing", "No such file or directory"},
                   {"file", "Not a directory"},
                   {"link", "Too many levels of symbolic links"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::string expected = std::string("路径不是普通文件夹：") + c.name + ": " + c.reason;
        // A link to a real folder is refused with the link's reason, both by existingDirectory and
        // by directory; directory is not tried on the missing name because it would create it.
        EXPECT_EQ(refusalOf([&] { AssetFiles::existingDirectory(dir / c.name); }), expected);
        if (std::string(c.name) != "missing") {
            EXPECT_EQ(refusalOf([&] { AssetFiles::directory(dir / c.name); }), expected);
        }
    }
    // The refusals changed neither the link nor the file.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readBytes(dir / "file"), "x");

    // directory creates each missing level with mode 0700.
    AssetFiles::directory(dir / "new" / "deeper");
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    EXPECT_EQ(modeOf(dir / "new"), 0700u);
    EXPECT_EQ(modeOf(dir / "new" / "deeper"), 0700u);
}

// Publishing by rename must fail on anything already there, an empty folder
// included, which a plain rename would silently replace.
TEST(AssetFilesFolders, MoveNeverReplacesWhatIsThere) {
    TempDir dir;
    fs::create_directory(dir / "staging");
    writeBytes(dir / "staging" / "a", "a");
    fs::create_directory(dir / "empty-folder");
    writeBytes(dir / "file", "keep");
    for (const char* taken : {"empty-folder", "file"}) {
        SCOPED_TRACE(taken);
        // Both an empty folder and a file block the move, and staging keeps its place and contents
        // after each refusal.
        EXPECT_NE(refusalOf([&] { AssetFiles::moveItem(dir / "staging", dir / taken); }), kNothingThrown);
        EXPECT_EQ(readBytes(dir / "staging" / "a"), "a");
    }
    EXPECT_TRUE(entries(dir / "empty-folder").empty());
    EXPECT_EQ(readBytes(dir / "file"), "keep");
    // With a free name the rename succeeds and staging is gone.
    AssetFiles::moveItem(dir / "staging", dir / "published");
    EXPECT_EQ(readBytes(dir / "published" / "a"), "a");
    EXPECT_FALSE(fs::exists(dir / "staging"));
}

TEST(AssetFilesPaths, ContainsComparesWholeComponents) {
    struct Case {
        const char* child;
        const char* parent;
        bool contained;
    } cases[] = {
        {"/a/b/c", "/a/b", true},
        {"/a/b/c/d", "/a", true},
        {"/a/b", "/a/b", false},
        {"/a/b/", "/a/b", false},
        {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},
        {"/A/b/c", "/a/b", false},
        {"/a/b/../c", "/a/b", false},
        {"/a/b/./c", "/a/b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.child) + " in " + c.parent);
        // contains works on whole components: '.' steps are ignored, a path with '..' below the
        // parent is not contained, letter case counts, a path does not contain itself even with a
        // trailing slash, and /a/bc is not under /a/b.
        EXPECT_EQ(AssetFiles::contains(c.child, c.parent), c.contained);
    }
}

TEST(AssetFilesPaths, NoLinksWalksEveryStepFromTheParent) {
    TempDir dir;
    fs::create_directories(dir / "pkg" / "masks");
    writeBytes(dir / "pkg" / "masks" / "m.png", "m");
    fs::create_directories(dir / "elsewhere");
    writeBytes(dir / "elsewhere" / "m.png", "m");
    fs::create_directory_symlink(dir / "elsewhere", dir / "pkg" / "original");
    fs::create_symlink(dir / "elsewhere" / "m.png", dir / "pkg" / "masks" / "link.png");
    fs::create_directory_symlink(dir / "pkg", dir / "pkg-link");

    // noLinks checks every step below the parent: a linked folder, a linked file and a missing
    // file give the same refusal naming the last component, a path outside or equal to the parent
    // is out of range, and a parent that is itself a link fails the real-folder check.
    EXPECT_NO_THROW(AssetFiles::noLinks(dir / "pkg" / "masks" / "m.png", dir / "pkg"));
    struct Case {
        fs::path child;
        fs::path parent;
        std::string message;
    } cases[] = {
        {dir / "pkg" / "original" / "m.png", dir / "pkg", "资源缺失或包含符号链接：m.png"},
        {dir / "pkg" / "masks" / "link.png", dir / "pkg", "资源缺失或包含符号链接：link.png"},
        {dir / "pkg" / "masks" / "gone.png", dir / "pkg", "资源缺失或包含符号链接：gone.png"},
        {dir / "elsewhere" / "m.png", dir / "pkg", "资源路径超出项目范围"},
        {dir / "pkg" / ".." / "elsewhere" / "m.png", dir / "pkg", "资源路径超出项目范围"},
        {dir / "pkg", dir / "pkg", "资源路径超出项目范围"},
        {dir / "pkg-link" / "masks" / "m.png", dir / "pkg-link", "路径不是普通文件夹：pkg-link: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child.string());
        EXPECT_EQ(refusalOf([&] { AssetFiles::noLinks(c.child, c.parent); }), c.message);
    }
}

TEST(AssetFilesPaths, PackageFileAcceptsOnlyTwoPiecesUnderKnownFolders) {
    const fs::path package = "/p/x.quarel";
    EXPECT_EQ(AssetFiles::packageFile("original/a.jpg", package), package / "original" / "a.jpg");
    EXPECT_EQ(AssetFiles::packageFile("masks/0-m.png", package), package / "masks" / "0-m.png");
    // A path is accepted only as one known folder, original or masks, plus one file name; a name
    // that merely starts with '..' is allowed.
    EXPECT_EQ(AssetFiles::packageFile("masks/..x", package), package / "masks" / "..x");
    const std::string refused[] = {
        "", "a.jpg", "/original/a.jpg", "original/", "original/..", "original/.", "/etc/x",
        "masks/../x", "masks/a/b.png", "other/a.jpg", "../original/a.jpg", "original//a.jpg",
        "./original/a.jpg", "Original/a.jpg", std::string("masks/a\0b.png", 13),
    };
    for (const std::string& relative : refused) {
        SCOPED_TRACE(relative);
        // Empty, absolute, one-piece, deeper, unknown or differently cased folders, '.' and '..'
        // steps, doubled slashes and an embedded NUL all get the same message.
        EXPECT_EQ(refusalOf([&] { AssetFiles::packageFile(relative, package); }), "项目资源路径无效");
    }
}

TEST(AssetFilesRead, BeneathAFolderNoStepMayBeALink) {
    TempDir dir;
    fs::create_directories(dir / "pkg" / "masks");
    fs::create_directories(dir / "secret");
    writeBytes(dir / "secret" / "key", "secret");
    writeBytes(dir / "pkg" / "masks" / "m.png", "abc");
    fs::create_directory_symlink(dir / "secret", dir / "pkg" / "original");
    // Given a parent, read applies the noLinks rules: a linked folder inside the package is
    // refused though its target holds a plain file, and a path outside the package is out of
    // range.
    EXPECT_EQ(AssetFiles::read(dir / "pkg" / "masks" / "m.png", std::nullopt, dir / "pkg").sha256, abcDigest);
    EXPECT_EQ(refusalOf([&] { AssetFiles::read(dir / "pkg" / "original" / "key", std::nullopt, dir / "pkg"); }),
              "资源缺失或包含符号链接：key");
    EXPECT_EQ(refusalOf([&] { AssetFiles::read(dir / "secret" / "key", std::nullopt, dir / "pkg"); }),
              "资源路径超出项目范围");
}

}  // namespace
}  // namespace quarel::test
