// Requests the service holds beyond their group: renders queued or running
// on a worker, mask files decoded there, parked watches. Their clients wait
// while the service shows it is on them, and a withdrawn one never runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <thread>

#include "app/ServiceFixture.hpp"

namespace quarel::test {
namespace {

// An uncompressed 8-bit grey TIFF, large enough to take a while to decode and store.
void writeGreyTiff(const fs::path& file, std::uint32_t width, std::uint32_t height) {
    std::string bytes = "II";
    auto u16 = [&](std::uint16_t v) { bytes += char(v & 0xFF), bytes += char(v >> 8); };
    auto u32 = [&](std::uint32_t v) { u16(std::uint16_t(v & 0xFFFF)), u16(std::uint16_t(v >> 16)); };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        u16(tag), u16(type), u32(1);
        type == 3 ? (u16(std::uint16_t(value)), u16(0)) : u32(value);
    };
    const std::uint32_t pixelsAt = 8 + 2 + 9 * 12 + 4;
    u16(42), u32(8), u16(9);
    entry(256, 4, width), entry(257, 4, height), entry(258, 3, 8), entry(259, 3, 1), entry(262, 3, 1);
    entry(273, 4, pixelsAt), entry(277, 3, 1), entry(278, 4, height), entry(279, 4, width * height);
    u32(0);
    bytes.reserve(bytes.size() + std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) bytes += char((x + y) & 0xFF);
    std::ofstream(file, std::ios::binary) << bytes;
}

class HeldRequestsTest : public ServiceTest {
protected:
    HeldRequestsTest() {
        writeGreyTiff(pictures / "big.tif", 4000, 3000);
        writeGreyTiff(pictures / "small.tif", 40, 30);
    }
    // Handed in as a client would, not waited for.
    void handIn(const std::string& name, const Json& request) {
        writeFileAtomically(library / "inbox" / name, compactJson(request));
    }
    bool answered(const std::string& name) const { return fs::exists(library / "outbox" / name); }
    Json answerOf(const std::string& name) {
        EXPECT_TRUE(eventually([&] { return answered(name); }, std::chrono::minutes(2))) << name;
        return parseJson(readFile(library / "outbox" / name));
    }
    fs::path marker(const std::string& name) const { return library / "working" / name; }
};

// The service refreshes the request's marker while it is parked; the client
// waits past its own patience for as long as the marker keeps changing.
TEST_F(HeldRequestsTest, AClientWaitsOutARequestHeldPastItsPatience) {
    const std::string photo = importOne("small.tif");
    const Json seen = run({"watch", "--revisions", "{}"}).at("revisions");
    RunResult held = runProgram(client, {"watch", "--revisions", seen.dump(), "--timeout-ms", "13000"},
                                {{"QUAREL_DATA_DIR", library.string()}, {"QUAREL_TEST_PATIENCE_MS", "7000"}});
    EXPECT_EQ(held.status, 0) << held.out;
    EXPECT_EQ(parseJson(held.out).at("changed"), Json::array());
    EXPECT_TRUE(fs::is_empty(library / "working"));
    EXPECT_EQ(run({"inspect", photo}).at("photo").at("id"), photo);
}

// A request its client withdrew (its file removed) while it waited for a
// worker is dropped: no file written, no answer, no marker left.
TEST_F(HeldRequestsTest, AWithdrawnQueuedRenderNeverRuns) {
    const std::string photo = importOne("big.tif");
    auto exportTo = [&](const std::string& file) {
        return Json{{"command", "export"}, {"photo", photo}, {"output", (dir / file).string()}, {"format", "png"}};
    };
    // As many exports as the service has workers keep them all busy.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) handIn("BUSY-" + std::to_string(i) + ".json", exportTo("busy-" + std::to_string(i) + ".png"));
    handIn("QUEUED.json", exportTo("queued.png"));
    ASSERT_TRUE(eventually([&] { return fs::exists(marker("QUEUED.json")); }));
    fs::remove(library / "inbox" / "QUEUED.json");

    for (unsigned i = 0; i < workers; ++i) EXPECT_EQ(answerOf("BUSY-" + std::to_string(i) + ".json").at("ok"), true);
    EXPECT_TRUE(eventually([&] { return !fs::exists(marker("QUEUED.json")); }));
    EXPECT_FALSE(fs::exists(dir / "queued.png"));
    EXPECT_FALSE(answered("QUEUED.json"));
}

// A mask file is decoded and stored on a worker: an edit of another photo
// that comes after it is answered before it, and the layer is then recorded
// against the photo as it is by then.
TEST_F(HeldRequestsTest, OtherRequestsAreAnsweredWhileAMaskFileDecodes) {
    const std::string big = importOne("big.tif");
    const std::string other = importOne("small.tif");
    const std::string group = run({"begin", big}).at("group");
    handIn("IMPORT.json", {{"command", "mask-import"},
                           {"photo", big},
                           {"group", group},
                           {"input", (pictures / "big.tif").string()}});
    handIn("BEGIN.json", {{"command", "begin"}, {"photo", other}});
    ASSERT_EQ(answerOf("BEGIN.json").at("ok"), true);
    EXPECT_FALSE(answered("IMPORT.json"));

    const Json imported = answerOf("IMPORT.json");
    ASSERT_EQ(imported.at("ok"), true) << imported;
    EXPECT_EQ(imported.at("photo").at("revision"), 2);
    EXPECT_TRUE(fs::exists(imported.at("mask").at("imagePath").get<std::string>()));
    EXPECT_TRUE(fs::is_empty(library / "working"));

    // A mask stored for a change that can no longer be recorded goes again.
    handIn("STALE.json", {{"command", "mask-import"},
                          {"photo", big},
                          {"group", group},
                          {"revision", 1},
                          {"input", (pictures / "big.tif").string()}});
    EXPECT_EQ(answerOf("STALE.json").at("ok"), false);
    EXPECT_EQ(std::distance(fs::directory_iterator(library / "masks"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quarel::test
