// The built ravelith-mcp through its pipes: every faulty line gets its
// JSON-RPC error and the server goes on answering; nothing but protocol
// messages on standard output, nothing on standard error.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Json.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

// Tests run the built server as a child process, feed JSON-RPC lines on standard input with a data
// directory inside a TempDir, and parse every output line as JSON. The fault tests put one bad
// line between an initialized notification and a ping. They expect an error for the fault and a
// normal ping answer after it, on every run, with exit status 0 and empty standard error. Other
// tests cover protocol version negotiation, removal of a dead server's temporary directory at
// startup, and refusal of bad command lines with status 2.
const fs::path server = fs::path(QUAREL_BIN_DIR) / "ravelith-mcp";

class McpExecutableTest : public ::testing::Test {
protected:
    ~McpExecutableTest() override {
        // None of these lines needs the service; should one start it, it stops here.
        std::ifstream in(library / "pid");
        pid_t pid = 0;
        if (in >> pid) stopProcess(pid);
    }

    // The answers to `input`, one JSON value per output line.
    std::vector<Json> answers(const std::string& input, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"--data-dir", library.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        RunResult run = runProgram(server, arguments, {{"QUAREL_DATA_DIR", std::nullopt}}, {}, input);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        std::vector<Json> lines;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);) lines.push_back(parseJson(line));
        return lines;
    }

    TempDir dir;
    fs::path library = dir / "library";
};

std::string request(int id, const std::string& method, const Json& params = nullptr) {
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    // params is left out entirely when null, as ping and a plain request send it.
    if (!params.is_null()) message["params"] = params;
    return compactJson(message) + "\n";
}

TEST_F(McpExecutableTest, EachFaultIsAnsweredAndTheServerGoesOn) {
    // Standard JSON-RPC codes: -32700 for unparsable text, and -32600 for valid JSON that is not a
    // request object or for a line over 64 << 20 = 67,108,864 bytes. -32601 is for an unknown
    // method, and -32602 is for tools/call without a name or with non-object arguments.
    struct Case {
        std::string line;
        int code;
    } cases[] = {
        {"this is not JSON\n", -32700},
        {"\"a string\"\n", -32600},
        {"[1,2]\n", -32600},
        {request(7, "resources/unsubscribe"), -32601},
        {request(7, "tools/call", Json::object()), -32602},
        {request(7, "tools/call", {{"name", "inspect"}, {"arguments", "P1"}}), -32602},
        {std::string((64 << 20) + 1, 'x') + "\n", -32600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        // The notification gets no answer, so each run yields exactly two lines: the fault's error
        // and the ping's result.
        std::vector<Json> out = answers(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                        "\n" +
                                        c.line + request(99, "ping"));
        ASSERT_EQ(out.size(), 2u);
        // A call is answered in its own time, so the ping may come first.
        if (out[0].at("id") == 99) std::swap(out[0], out[1]);
        EXPECT_EQ(out[0].at("error").at("code"), c.code);
        EXPECT_EQ(out[1], Json({{"jsonrpc", "2.0"}, {"id", 99}, {"result", Json::object()}}));
    }
    // None of these lines may create the library directory.
    EXPECT_FALSE(fs::exists(library));
}

TEST_F(McpExecutableTest, InitializeAnswersTheClientsVersionWhenKnownElseOurs) {
    // Known versions are echoed back; an unknown or empty version is answered with the server's
    // own newest.
    const std::pair<std::string, std::string> cases[] = {
        {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
        {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"}};
    for (const auto& [offered, answered] : cases) {
        SCOPED_TRACE(offered);
        Json params = {{"protocolVersion", offered}, {"capabilities", Json::object()},
                       {"clientInfo", {{"name", "test"}, {"version", "1"}}}};
        std::vector<Json> out = answers(request(1, "initialize", params));
        ASSERT_EQ(out.size(), 1u);
        const Json& result = out[0].at("result");
        EXPECT_EQ(result.at("protocolVersion"), answered);
        EXPECT_EQ(result.at("capabilities").at("tools").at("listChanged"), false);
        EXPECT_TRUE(result.at("capabilities").contains("resources"));
        EXPECT_EQ(result.at("serverInfo").at("name"), "ravelith-mcp");
    }
}

TEST_F(McpExecutableTest, AKilledServersPictureIsRemovedWhenTheNextOneStarts) {
    TempDir temporary;
    // The child exits at once and is reaped, so its pid names no running process, as a killed
    // server's would.
    const pid_t killed = ::fork();
    if (killed == 0) ::_exit(0);
    ASSERT_GT(killed, 0);
    ::waitpid(killed, nullptr, 0);
    const fs::path left = temporary / ("ravelith-mcp-" + std::to_string(killed) + "-Ab12Cd");
    fs::create_directories(left);
    std::ofstream(left / "picture.png") << "png";
    // With empty input the server starts and ends at once; at startup it must remove the leftover
    // directory named with the dead pid inside the given TMPDIR.
    RunResult run = runProgram(server, {"--data-dir", library.string()}, {{"TMPDIR", temporary.path().string()}},
                               {}, std::string());
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(McpExecutableTest, AWrongCommandLineIsRefusedOnStandardError) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--bogus"}, {"--data-dir"}}) {
        RunResult run = runProgram(server, arguments, {}, {}, std::string());
        // An unknown flag and --data-dir without its value both exit with 2, write nothing to
        // standard output and print usage on standard error.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("用法：ravelith-mcp"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace quarel::test
