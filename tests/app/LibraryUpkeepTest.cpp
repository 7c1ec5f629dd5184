// The service's care of its own folders: inbox entries it must not read, what
// it clears away at start, and answering when the disk is full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include "app/ServiceFixture.hpp"
#include "platform/Files.hpp"
#include "platform/PendingOutputs.hpp"

namespace quarel::test {
namespace {

TEST_F(ServiceTest, InboxEntriesThatAreNotRequestFilesAreSetAside) {
    const fs::path inbox = library / "inbox";
    fs::create_directories(inbox);
    ASSERT_EQ(::mkfifo((inbox / "FIFO.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", inbox / "ZERO.json");
    fs::create_directories(inbox / "FOLDER.json");
    auto sparse = [&](const std::string& name, std::uintmax_t size) {
        std::ofstream(inbox / name).close();
        fs::resize_file(inbox / name, size);
    };
    sparse("BIG.json", (64u << 20) + 1);
    sparse("LIMIT.json", 64u << 20);  // read, and refused for what it holds

    // The service meets them at start, before this request.
    run({"status"});
    struct Case {
        std::string name;
        std::optional<std::string> error;  // the answer, if any
        bool setAside;
    } cases[] = {
        {"FIFO.json", std::nullopt, true},
        {"ZERO.json", std::nullopt, true},
        {"FOLDER.json", std::nullopt, true},
        {"BIG.json", "请求过大", true},
        {"LIMIT.json", "请求不是有效的 JSON", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(entryExists(inbox / c.name));
        EXPECT_EQ(entryExists(inbox / "rejected" / c.name), c.setAside);
        if (c.error) {
            EXPECT_EQ(parseJson(readFile(library / "outbox" / c.name)).at("error"), *c.error);
        } else {
            EXPECT_FALSE(entryExists(library / "outbox" / c.name));
        }
    }

    // Arriving while the service runs, and once more under a name already set aside.
    fs::remove(library / "outbox" / "BIG.json");
    sparse(".BIG.json.tmp", (64u << 20) + 1);
    fs::rename(inbox / ".BIG.json.tmp", inbox / "BIG.json");
    EXPECT_TRUE(eventually([&] { return fs::exists(library / "outbox" / "BIG.json"); }));
    EXPECT_EQ(parseJson(readFile(library / "outbox" / "BIG.json")).at("error"), "请求过大");
    // Answered first, then set aside: a crash between the two answers it again.
    EXPECT_TRUE(eventually([&] { return !entryExists(inbox / "BIG.json"); }));
    EXPECT_EQ(std::distance(fs::directory_iterator(inbox / "rejected"), fs::directory_iterator()), 5);

    stopService();
    EXPECT_EQ(run({"status"}).at("ok"), true);
}

TEST_F(ServiceTest, StartClearsWhatEarlierRunsLeftBehind) {
    std::string photo = importOne();
    stopService();
    auto write = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "left";
    };
    const auto dayAndMore = std::chrono::hours(25);
    struct Case {
        fs::path entry;
        bool kept;
    } cases[] = {
        {library / ".library.json.0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F.tmp", false},
        {library / ".pid.0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F.tmp", false},
        {library / "outbox" / ".A.json.0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F.tmp", false},
        {library / "outbox" / "OLD.json", false},
        {library / "outbox" / "RECENT.json", true},
        {library / "originals" / ".import-0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F" / "a.jpg", false},
        {library / "masks" / ".import-0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F" / "0-m.png", false},
        {library / "masks" / ".m.png.0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F.tmp", false},
        // A client may be writing its request right now; exports are not in the library.
        {library / "inbox" / ".B.json.0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F.tmp", true},
        {library / "notes.txt", true},
        {library / "masks" / "m.png", true},
    };
    for (const auto& c : cases) write(c.entry);
    fs::last_write_time(library / "outbox" / "OLD.json", fs::file_time_type::clock::now() - dayAndMore);

    EXPECT_EQ(run({"inspect", photo}).at("photo").at("id"), photo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.string());
        EXPECT_EQ(fs::exists(c.entry), c.kept);
        if (c.entry.parent_path().filename().string().starts_with(".import-")) {
            EXPECT_FALSE(fs::exists(c.entry.parent_path()));
        }
    }
    EXPECT_TRUE(fs::exists(run({"inspect", photo}).at("photo").at("path").get<std::string>()));
}

// An export or a package killed midway leaves its temporary beside the
// target, outside the library; the record the service made first leads the
// next start to it. Only a temporary's own name is ever removed.
TEST_F(ServiceTest, StartRemovesTheTemporariesOfExportsCutShort) {
    const fs::path exports = dir / "exports";
    fs::create_directories(exports);
    struct Case {
        fs::path temporary;
        bool kept;
    } cases[] = {
        {exports / ".quarel-export-0F6E7C38-2C5A-4C1B-9E0E-6F6B5C1D2E3F.tif", false},  // an export's file
        {exports / ".quarel-export-1A2B3C4D-2C5A-4C1B-9E0E-6F6B5C1D2E3F", false},      // a package's staging
        {exports / "notes.txt", true},
    };
    for (const auto& c : cases) {
        if (c.temporary.extension().empty()) {
            fs::create_directories(c.temporary / "original");
            std::ofstream(c.temporary / "original" / "a.jpg") << "half";
        } else {
            std::ofstream(c.temporary) << "half";
        }
    }
    // Recorded as the service records them, by a process that then dies.
    pid_t child = ::fork();
    if (child == 0) {
        PendingOutputs::recordIn(library / "pending-outputs");
        for (const auto& c : cases) new PendingOutputs::Record(c.temporary);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(std::distance(fs::directory_iterator(library / "pending-outputs"), fs::directory_iterator()), 3);

    run({"status"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temporary.string());
        EXPECT_EQ(fs::exists(c.temporary), c.kept);
    }
    EXPECT_TRUE(fs::is_empty(library / "pending-outputs"));
}

// A library on a small file system of its own, to be filled up.
class FullDiskTest : public ServiceTest {
protected:
    void SetUp() override {
        fs::create_directories(library);
        mounted = ::mount("tmpfs", library.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
        if (!mounted) GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
    }
    ~FullDiskTest() override {
        stopService();
        if (mounted) ::umount2(library.c_str(), MNT_DETACH);
    }

    // Takes all the free space but `pages` pages.
    void leaveFree(std::size_t pages) {
        struct statvfs info{};
        ASSERT_EQ(::statvfs(library.c_str(), &info), 0);
        const off_t page = static_cast<off_t>(info.f_frsize);
        const off_t size = static_cast<off_t>(info.f_bavail) * page - static_cast<off_t>(pages) * page;
        ASSERT_GT(size, 0);
        int fd = ::open((library / ("filler-" + std::to_string(++fillers))).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, size), 0);
        ::close(fd);
    }
    void makeRoom() {
        for (; fillers > 0; --fillers) fs::remove(library / ("filler-" + std::to_string(fillers)));
    }

    bool mounted = false;
    int fillers = 0;
};

TEST_F(FullDiskTest, TheRefusalIsWrittenWhenTheDiskIsFull) {
    std::string photo = importOne();
    std::string group = run({"begin", photo}).at("group");
    EXPECT_EQ(fs::file_size(library / ".reserve"), 1u << 20);

    leaveFree(1);  // the request fits, the library does not
    const std::string error = refusal({"adjust", photo, "--group", group, "--values", R"({"exposure":1})"});
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(run({"inspect", photo}).at("photo").at("revision"), 1);

    makeRoom();
    EXPECT_EQ(run({"adjust", photo, "--group", group, "--values", R"({"exposure":1})"}).at("photo").at("revision"), 2);
    EXPECT_EQ(fs::file_size(library / ".reserve"), 1u << 20) << "taken back once there is room";
}

TEST_F(FullDiskTest, AnImportThatCannotBeSavedLeavesNoCopy) {
    run({"status"});
    leaveFree(2);  // the request and the copy fit, the library does not
    Json answer = run({"import", (pictures / "a.jpg").string()}, 1);
    EXPECT_NE(answer.value("error", "").find("No space left on device"), std::string::npos) << answer;
    EXPECT_TRUE(fs::is_empty(library / "originals"));

    makeRoom();
    EXPECT_EQ(run({"photos"}).at("photos").size(), 0u);
    importOne();
    EXPECT_EQ(std::distance(fs::directory_iterator(library / "originals"), fs::directory_iterator()), 1);
}

TEST_F(FullDiskTest, APhotoAddedToALibraryThatCannotBeSavedLeavesTheLibraryAsItWas) {
    std::string photo = importOne();
    run({"select", photo});
    run({"project-save", photo, "--path", (dir / "a.quarel").string()});
    const Json before = run({"photos"});
    auto folders = [&](const char* name) {
        std::set<fs::path> found;
        if (fs::exists(library / name))
            for (const auto& entry : fs::directory_iterator(library / name)) found.insert(entry.path());
        return found;
    };
    const auto originals = folders("originals"), masks = folders("masks");
    const std::vector<std::string> adding[] = {
        {"import", (pictures / "b.png").string()},
        {"project-open", "--path", (dir / "a.quarel").string()},
    };
    for (const auto& arguments : adding) {
        SCOPED_TRACE(arguments.front());
        leaveFree(2);  // the request and the copy fit, the library does not
        Json answer = run(arguments, 1);
        EXPECT_NE(answer.value("error", "").find("No space left on device"), std::string::npos) << answer;
        EXPECT_EQ(folders("originals"), originals);
        EXPECT_EQ(folders("masks"), masks);
        makeRoom();
        EXPECT_EQ(run({"photos"}), before);
    }
}

}  // namespace
}  // namespace quarel::test
