// Files written in pieces: published whole on commit, never half.
#include <gtest/gtest.h>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

namespace fs = std::filesystem;

// Counts every entry in the folder, including the writer's pending file, so a count of 2 during
// writing shows where the pending data lives.
size_t entryCount(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFileWriter, PublishesOnlyOnCommit) {
    test::TempDir folder;
    fs::path file = folder / "data.json";
    writeFileAtomically(file, "old");

    // Nine 1 MiB pieces, large enough that the data cannot all wait in memory unwritten.
    std::string piece(1 << 20, 'x');
    {
        AtomicFileWriter writer(file);
        for (int i = 0; i < 9; ++i) writer.write(piece);
        EXPECT_EQ(readFile(file), "old");
        // While unpublished, the data sits in a second file beside the target, and the target
        // still reads "old".
        EXPECT_EQ(entryCount(folder.path()), 2u);
        // Left without commit, as when encoding fails half way.
    }
    EXPECT_EQ(readFile(file), "old");
    // Destroying an uncommitted writer removes its pending file and leaves the target untouched.
    EXPECT_EQ(entryCount(folder.path()), 1u);

    {
        AtomicFileWriter writer(file);
        for (int i = 0; i < 9; ++i) writer.write(piece);
        writer.write("end");
        writer.commit();
    }
    // 9 MiB plus the 3 bytes of "end", all present after commit.
    EXPECT_EQ(readFile(file).size(), 9 * piece.size() + 3);
    EXPECT_EQ(entryCount(folder.path()), 1u);
}

TEST(AtomicFileWriter, FailsWithoutTheFolderAndWhenTheTargetIsAFolder) {
    test::TempDir folder;
    // The constructor already fails when the target's folder is missing, before anything is
    // written.
    EXPECT_THROW(AtomicFileWriter(folder / "missing" / "data.json"), QuarelError);

    fs::create_directory(folder / "taken");
    {
        AtomicFileWriter writer(folder / "taken");
        writer.write("x");
        // Publishing over a folder fails on commit, and the writer's destruction afterwards
        // removes its pending file.
        EXPECT_THROW(writer.commit(), QuarelError);
    }
    EXPECT_TRUE(fs::is_directory(folder / "taken"));
    // Only "taken" remains, so the failed commit left nothing behind.
    EXPECT_EQ(entryCount(folder.path()), 1u);
}

}  // namespace
}  // namespace quarel
