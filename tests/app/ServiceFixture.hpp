// The real client against the real editor service in a temporary library,
// started on the first command and stopped when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Files.hpp"
#include "platform/Json.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {

inline const fs::path client = fs::path(QUAREL_BIN_DIR) / "ravelith";
inline const fs::path service = fs::path(QUAREL_BIN_DIR) / "Ravelith.app/Contents/MacOS/Quarel";

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() {
        fs::create_directories(pictures);
        // Small, but photos that decode: import refuses anything else.
        writeJpeg(pictures / "a.jpg", 6, 4, flat(0.8, 0.5, 0.2));
        writePng(pictures / "b.png", 6, 4, flat(0.2, 0.4, 0.8), eightBits);
    }
    ~ServiceTest() override { stopService(); }

    // The client runs in `dir`, where a relative path it is given lands.
    Json run(const std::vector<std::string>& arguments, int expectedStatus = 0) {
        RunResult result = runProgram(client, arguments, {{"QUAREL_DATA_DIR", library.string()}}, dir.path());
        EXPECT_EQ(result.status, expectedStatus) << result.out;
        EXPECT_TRUE(result.err.empty()) << result.err;
        return parseJson(result.out);
    }
    std::string refusal(const std::vector<std::string>& arguments) {
        Json answer = run(arguments, 1);
        EXPECT_EQ(answer.at("ok"), false);
        return answer.value("error", "");
    }
    std::string importOne(const std::string& name = "a.jpg") {
        return run({"import", (pictures / name).string()}).at("photos").at(0).at("id");
    }
    // Hands `text` to the running service as a client would, under a name of
    // its own, and waits for the answer.
    Json answerTo(const std::string& text) {
        const std::string name = "REQUEST-" + std::to_string(++handedIn) + ".json";
        writeFileAtomically(library / "inbox" / name, text);
        const fs::path answer = library / "outbox" / name;
        EXPECT_TRUE(eventually([&] { return fs::exists(answer); })) << name;
        return parseJson(readFile(answer));
    }
    void stopService() {
        std::ifstream in(library / "pid");
        pid_t pid = 0;
        if (in >> pid) stopProcess(pid);
        EXPECT_TRUE(eventually([&] { return !fs::exists(library / "pid"); }));
    }

    TempDir dir;
    fs::path library = dir / "library";
    fs::path pictures = dir / "pictures";
    int handedIn = 0;
};

}  // namespace quarel::test
