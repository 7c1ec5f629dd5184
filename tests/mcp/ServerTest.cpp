// The MCP server's dispatcher line by line, against a fake of the service's
// exchange: JSON-RPC errors, tools derived from the capabilities answer,
// calls forwarded as requests, pictures inline, the read-only set, resources;
// then calls on the session's workers, with a service whose exports wait.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "LineReader.hpp"
#include "ProtocolError.hpp"
#include "Scratch.hpp"
#include "Server.hpp"
#include "Session.hpp"
#include "platform/Base64.hpp"
#include "platform/Files.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

using mcp::Server;

// The bytes the fake service writes as a preview file; the tests expect the inline image data to
// be the base64 of exactly this string.
const std::string pngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Builds one entry of the fake capabilities answer: a description ("does " plus the answer name),
// the writes flag, the name of the member that carries the result, and the options as an object
// schema that refuses unlisted members. For example, commandOf(false, "photo", …) describes itself
// as "does photo" and answers under "photo".
Json commandOf(bool writes, const std::string& answers, Json properties, Json required) {
    Json options = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    // An empty list is left out rather than sent as [], so status carries no required member;
    // tools/list is expected to pass options through as inputSchema unchanged.
    if (!required.empty()) options["required"] = required;
    return {{"description", "does " + answers}, {"writes", writes}, {"answers", answers}, {"options", options}};
}

// The service as the server sees it: the answers it would give, and every
// request it was handed. An export waits until the test lets it go, as a long
// render would.
struct FakeService {
    // Guards exportsStarted, exportsReleased and requests, which the session's worker threads and
    // the test thread both touch.
    std::mutex mutex;
    // Notified when an export starts, which wakes awaitExportsStarted, and when exports are
    // released, which wakes every waiting export.
    std::condition_variable changed;
    int exportsStarted = 0;
    // Once set it is never cleared, so any export that arrives after the release returns at once.
    bool exportsReleased = false;
    std::vector<Json> requests;
    // Keyed by command name; tools/list is expected to offer one tool per key, with the same
    // description.
    Json commands = {
        {"status", commandOf(false, "agentGroups", Json::object(), Json::array())},
        {"inspect", commandOf(false, "photo", {{"photo", {{"type", "string"}}}}, {"photo"})},
        {"adjust", commandOf(true, "summary",
                             {{"photo", {{"type", "string"}}}, {"group", {{"type", "string"}}},
                              {"values", {{"type", "object"}}}},
                             {"photo", "group", "values"})},
        {"preview", commandOf(false, "preview",
                              {{"photo", {{"type", "string"}}}, {"output", {{"type", "string"}, {"pattern", "^/"}}}},
                              {"photo", "output"})},
        {"mask-create", [] {
             // As the service shows a write the person may make too: the group is the agent's.
             Json command = commandOf(true, "mask",
                                      {{"photo", {{"type", "string"}}}, {"group", {{"type", "string"}}},
                                       {"source", {{"enum", {"agent", "user"}}}}},
                                      {"photo"});
             // When source is "user", group must be absent; otherwise group is required. The
             // server is expected to drop source and this condition and to require group outright
             // (see TheAgentCannotWriteAsThePerson).
             command["options"]["if"] = {{"properties", {{"source", {{"const", "user"}}}}}, {"required", {"source"}}};
             command["options"]["then"] = {{"not", {{"required", {"group"}}}}};
             command["options"]["else"] = {{"required", {"group"}}};
             return command;
         }()},
        {"export", commandOf(false, "export",
                             {{"photo", {{"type", "string"}}}, {"output", {{"type", "string"}, {"pattern", "^/"}}}},
                             {"photo", "output"})},
    };

    // Records every request under the lock, so tests can compare the exact forwarded request.
    // Exports then block; every other command is answered from fixed data after the lock is
    // released.
    Json answer(const Json& request) {
        const std::string command = request.at("command");
        {
            std::unique_lock lock(mutex);
            requests.push_back(request);
            // An export counts itself, wakes any test waiting for it, and waits for the release.
            // The wait gives up the mutex, so further exports can record themselves and block
            // alongside it.
            if (command == "export") {
                ++exportsStarted;
                changed.notify_all();
                changed.wait(lock, [&] { return exportsReleased; });
                // Echoes the photo so that a test can match each answer to the call that caused
                // it.
                return {{"ok", true}, {"export", {{"photo", request.at("photo")}}}};
            }
        }
        // The cached capabilities answer is the only source of tools, so counting these requests
        // shows how often the server asked.
        if (command == "capabilities") return {{"ok", true}, {"commands", commands}};
        if (command == "photos") return {{"ok", true}, {"photos", {{{"id", "P1"}}}}};
        if (command == "inspect" && request.at("photo") == "P1")
            return {{"ok", true}, {"photo", {{"id", "P1"}, {"revision", 3}}}};
        if (command == "inspect") return {{"ok", false}, {"error", "照片不存在：" + request.at("photo").get<std::string>()}};
        // A misspelled value name is refused with an extra suggestions member, which the server is
        // expected to pass on as a second text item.
        if (command == "adjust" && request.at("values").contains("exposur"))
            return {{"ok", false}, {"error", "参数无效或超出范围：exposur"}, {"suggestions", {"exposure"}}};
        // Every other adjust is refused as if the revision were stale, so adjust never succeeds
        // here.
        if (command == "adjust") return {{"ok", false}, {"error", "照片已变化，请重新读取当前版本"}};
        // A thrown error stands for the exchange itself failing rather than the service refusing.
        // The test expects both to look alike to the agent.
        if (command == "status") throw QuarelError("等待应用超时");
        // Writes the file at whatever output path it is given, as a render would, so the server
        // can read it back and send it inline.
        if (command == "preview") {
            std::string output = request.at("output");
            std::ofstream(output, std::ios::binary) << pngBytes;
            return {{"ok", true}, {"preview", {{"path", output}, {"width", 4}, {"height", 3}}}};
        }
        // Anything else, mask-create for instance, simply succeeds.
        return {{"ok", true}};
    }
    // False when they never do (a deadlock, not a slow machine: the wait is long).
    bool awaitExportsStarted(int count) {
        std::unique_lock lock(mutex);
        // The predicate form returns false only if the count is still short when the minute runs
        // out.
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return exportsStarted >= count; });
    }
    void releaseExports() {
        std::lock_guard lock(mutex);
        exportsReleased = true;
        changed.notify_all();
    }
    mcp::Exchange exchange() {
        // Captures this, so the service must outlive the server. The fixture declares service
        // before server_, so server_ is destroyed first.
        return [this](const Json& request) { return answer(request); };
    }
    int capabilitiesAsked() const {
        // Counts over every request recorded so far. Tests read it on the test thread once their
        // calls have returned.
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [](const Json& r) { return r.at("command") == "capabilities"; }));
    }
};

class McpServerTest : public ::testing::Test {
protected:
    // Sends one request with a fresh id through handleLine and checks that an answer came back
    // carrying that id. A missing answer is parsed as {}, so it fails the id check (-1) instead of
    // throwing.
    Json ask(const std::string& method, const Json& params = nullptr) {
        Json request = {{"jsonrpc", "2.0"}, {"id", ++lastId}, {"method", method}};
        // A null params leaves the member out entirely rather than sending "params":null.
        if (!params.is_null()) request["params"] = params;
        auto line = server().handleLine(compactJson(request));
        EXPECT_TRUE(line.has_value());
        Json answer = parseJson(line.value_or("{}"));
        EXPECT_EQ(answer.value("id", -1), lastId);
        return answer;
    }
    // For methods expected to succeed: any error member fails the test, and a missing result
    // yields an empty object.
    Json result(const std::string& method, const Json& params = nullptr) {
        Json answer = ask(method, params);
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        return answer.value("result", Json::object());
    }
    Json call(const std::string& name, const Json& arguments) {
        return result("tools/call", {{"name", name}, {"arguments", arguments}});
    }
    // Asks tools/list afresh each time and returns null when the name is not offered, so .at on
    // the result throws in the test.
    Json tool(const std::string& name) {
        const Json tools = result("tools/list").at("tools");
        for (const auto& tool : tools)
            if (tool.at("name") == name) return tool;
        return nullptr;
    }
    Server& server() {
        // Built lazily on first use, so a test can set readOnly before the server is made.
        if (!server_) server_.emplace(service.exchange(), readOnly);
        return *server_;
    }

    FakeService service;
    bool readOnly = false;
    // Pre-incremented by ask, so the first request carries id 1.
    int lastId = 0;
    // Held in an optional so a test can destroy the server mid-test and inspect what it leaves
    // behind.
    std::optional<Server> server_;
};

TEST_F(McpServerTest, FaultyMessagesAreAnsweredWithTheirErrorAndNotificationsNever) {
    // 600 nested arrays as params; the case below expects this depth to be refused as a parse
    // error, not read.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    struct Case {
        std::string line;
        // nullopt marks lines that must get no answer: notifications, responses and blank lines.
        std::optional<int> code;  // none: no answer at all
        // Stays null wherever the id cannot be trusted: unreadable text, a non-object, or an id
        // that is true or null.
        Json id = nullptr;
    } cases[] = {
        {"not json", mcp::code::parseError},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", mcp::code::parseError},
        {"42", mcp::code::invalidRequest},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", mcp::code::invalidRequest},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", mcp::code::invalidRequest},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", mcp::code::invalidRequest},
        {R"({"jsonrpc":"1.0","id":2,"method":"ping"})", mcp::code::invalidRequest, 2},
        {R"({"jsonrpc":"2.0","id":3,"method":7})", mcp::code::invalidRequest, 3},
        {R"({"jsonrpc":"2.0","id":4})", mcp::code::invalidRequest, 4},
        {"{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\",\"params\":" + deep + "}", mcp::code::parseError},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/unknown"})", mcp::code::methodNotFound, "a"},
        {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[1]})", mcp::code::invalidParams, 6},
        {R"({"jsonrpc":"2.0","id":7,"method":"initialize"})", mcp::code::invalidParams, 7},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})", mcp::code::invalidParams, 8},
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"adjust","arguments":[1]}})",
         mcp::code::invalidParams, 9},
        {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"no-such-tool"}})",
         mcp::code::invalidParams, 10},
        {R"({"jsonrpc":"2.0","id":11,"method":"resources/read","params":{"uri":"ravelith://nothing"}})",
         mcp::code::resourceNotFound, 11},
        {R"({"jsonrpc":"2.0","id":12,"method":"resources/read","params":{"uri":"ravelith://photo/P9"}})",
         mcp::code::resourceNotFound, 12},
        {R"({"jsonrpc":"2.0","id":13,"method":"resources/read","params":{}})", mcp::code::invalidParams, 13},
        {R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"inspect","arguments":{"photo":"P\u0000x"}}})",
         mcp::code::parseError},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"no/such/method","params":[1]})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":14,"result":{}})", std::nullopt},
        {"  \r", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line is checked on the same server in turn, so an earlier fault must not disturb
        // later handling.
        auto answer = server().handleLine(c.line);
        ASSERT_EQ(answer.has_value(), c.code.has_value()) << answer.value_or("");
        if (!answer) continue;
        // Answers go out one per line, so an embedded newline would split one message into two.
        EXPECT_EQ(answer->find('\n'), std::string::npos);
        Json error = parseJson(*answer);
        EXPECT_EQ(error.at("jsonrpc"), "2.0");
        EXPECT_EQ(error.at("id"), c.id);
        EXPECT_EQ(error.at("error").at("code"), *c.code);
        EXPECT_FALSE(error.at("error").at("message").get<std::string>().empty());
    }
    // After every fault above, the server still answers a plain ping with an empty result.
    EXPECT_EQ(result("ping"), Json::object());
}

TEST_F(McpServerTest, ToolsComeFromTheCapabilitiesAnswerAskedOnce) {
    Json tools = result("tools/list").at("tools");
    // One tool per command, with nothing dropped or added while reading and not in read-only mode.
    ASSERT_EQ(tools.size(), service.commands.size());
    for (const auto& tool : tools) {
        const Json& command = service.commands.at(tool.at("name").get<std::string>());
        SCOPED_TRACE(tool.at("name").get<std::string>());
        EXPECT_EQ(tool.at("description"), command.at("description"));
        // preview and mask-create get rewritten schemas, checked separately; every other schema
        // must equal the command's options exactly.
        if (tool.at("name") != "preview" && tool.at("name") != "mask-create") {
            EXPECT_EQ(tool.at("inputSchema"), command.at("options"));
        }
        const std::string answers = command.at("answers");
        // The output schema requires ok and the member named by answers, e.g. ["ok", "photo"] for
        // inspect.
        EXPECT_EQ(tool.at("outputSchema").at("required"), Json::array({"ok", answers}));
        EXPECT_TRUE(tool.at("outputSchema").at("properties").contains(answers));
    }
    // A render whose picture comes back inline may leave its file to the server.
    EXPECT_EQ(tool("preview").at("inputSchema").at("required"), Json::array({"photo"}));
    EXPECT_TRUE(tool("preview").at("inputSchema").at("properties").contains("output"));

    struct Case {
        const char* name;
        bool readOnly;
    } hints[] = {{"status", true}, {"inspect", true}, {"adjust", false}, {"preview", false}, {"export", false}};
    for (const auto& [name, readOnlyHint] : hints) {
        SCOPED_TRACE(name);
        Json annotations = tool(name).at("annotations");
        EXPECT_EQ(annotations.at("readOnlyHint"), readOnlyHint);
        // destructiveHint is checked only for tools marked read-only.
        if (readOnlyHint) {
            EXPECT_EQ(annotations.at("destructiveHint"), false);
        }
    }
    call("inspect", {{"photo", "P1"}});
    // Even after several tools/list requests and one call, the capabilities answer was asked for
    // just once.
    EXPECT_EQ(service.capabilitiesAsked(), 1);
}

TEST_F(McpServerTest, TheAgentCannotWriteAsThePerson) {
    const Json schema = tool("mask-create").at("inputSchema");
    // The schema loses source and its if/then/else, and group becomes required, so the agent
    // cannot claim the person's origin.
    EXPECT_FALSE(schema.at("properties").contains("source"));
    EXPECT_EQ(schema.at("required"), Json::array({"photo", "group"}));
    EXPECT_FALSE(schema.contains("if") || schema.contains("then") || schema.contains("else"));

    // source "user" is not in the reduced schema, so the call fails with JSON-RPC invalid params
    // (-32602).
    const Json answer = ask("tools/call", {{"name", "mask-create"}, {"arguments", {{"photo", "P1"}, {"source", "user"}}}});
    EXPECT_EQ(answer.at("error").at("code"), -32602);
    // The last request the service saw is still capabilities, so the refused call never reached
    // it.
    EXPECT_EQ(service.requests.back().at("command"), "capabilities");
}

TEST_F(McpServerTest, CallsAreRequestsAndRefusalsAreToolErrors) {
    Json shown = call("inspect", {{"photo", "P1"}});
    // The request is the arguments with command set to the tool name, and nothing else is added.
    EXPECT_EQ(service.requests.back(), Json({{"command", "inspect"}, {"photo", "P1"}}));
    EXPECT_EQ(shown.at("structuredContent").at("photo").at("revision"), 3);
    // The text content is the JSON of structuredContent, for clients that read only text.
    EXPECT_EQ(parseJson(shown.at("content").at(0).at("text").get<std::string>()), shown.at("structuredContent"));
    EXPECT_FALSE(shown.value("isError", false));

    // revision is not among adjust's listed properties. It is still forwarded unchanged, and the
    // refusal expected is the service's, not invalid params.
    const Json arguments = {{"photo", "P1"}, {"group", "G"}, {"revision", 1}, {"values", {{"exposure", 0.4}}}};
    struct Case {
        const char* name;
        Json arguments;
        std::string message;
    } refusals[] = {
        {"adjust", arguments, "照片已变化，请重新读取当前版本"},  // the service's refusal
        {"status", Json::object(), "等待应用超时"},               // the exchange's failure
    };
    // A service refusal and an exchange failure both become a tool result with isError set and the
    // message as its only text item, rather than a JSON-RPC error.
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        Json refused = call(c.name, c.arguments);
        Json request = c.arguments;
        request["command"] = c.name;
        EXPECT_EQ(service.requests.back(), request);
        EXPECT_EQ(refused.at("isError"), true);
        EXPECT_EQ(refused.at("content"), Json::array({{{"type", "text"}, {"text", c.message}}}));
        EXPECT_FALSE(refused.contains("structuredContent"));
    }
}

TEST_F(McpServerTest, ARefusalsHintsFollowItsMessage) {
    // The misspelled "exposur" hits the fake's suggestions branch.
    Json refused = call("adjust", {{"photo", "P1"}, {"group", "G"}, {"values", {{"exposur", 0.4}}}});
    EXPECT_EQ(refused.at("isError"), true);
    // The message comes first; the refusal's remaining member follows as compact JSON in a second
    // text item.
    EXPECT_EQ(refused.at("content"), Json::array({{{"type", "text"}, {"text", "参数无效或超出范围：exposur"}},
                                                  {{"type", "text"}, {"text", R"({"suggestions":["exposure"]})"}}}));
}

TEST_F(McpServerTest, PicturesComeInlineFromAPrivateFileTheServerRemoves) {
    TempDir temporary, mine;
    // TMPDIR is saved and restored by hand, because the server is expected to take its scratch
    // location from it.
    const char* previous = std::getenv("TMPDIR");
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);

    // Without output, the server must pick a file of its own before forwarding the request.
    Json shown = call("preview", {{"photo", "P1"}});
    fs::path rendered = service.requests.back().at("output").get<std::string>();
    // The rendered file sits in a folder created directly inside TMPDIR.
    EXPECT_EQ(rendered.parent_path().parent_path(), temporary.path());
    // Named with our pid, so that another server can tell whether we still run.
    EXPECT_TRUE(rendered.parent_path().filename().string().starts_with("ravelith-mcp-" + std::to_string(::getpid()) + "-"));
    // Only the owner may enter the scratch folder: read, write and execute for the owner, nothing
    // for group or others.
    EXPECT_EQ((fs::status(rendered.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
    // The file is removed once its bytes have been read into the answer.
    EXPECT_FALSE(fs::exists(rendered));
    EXPECT_EQ(shown.at("content").at(1), Json({{"type", "image"}, {"data", base64(pngBytes)}, {"mimeType", "image/png"}}));
    // The path is removed from the result because the file behind it no longer exists.
    EXPECT_FALSE(shown.at("structuredContent").at("preview").contains("path"));
    EXPECT_EQ(shown.at("structuredContent").at("preview").at("width"), 4);

    // A file the caller asked for stays, and is sent along too.
    Json kept = call("preview", {{"photo", "P1"}, {"output", (mine / "p.png").string()}});
    EXPECT_TRUE(fs::exists(mine / "p.png"));
    EXPECT_EQ(kept.at("content").at(1).at("data"), base64(pngBytes));
    EXPECT_EQ(kept.at("structuredContent").at("preview").at("path"), (mine / "p.png").string());

    // Destroying the server must remove its scratch folder, leaving TMPDIR empty.
    server_.reset();
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
    else ::unsetenv("TMPDIR");
}

TEST_F(McpServerTest, ReadOnlyOffersOnlyWhatChangesNothing) {
    // Set before server() first runs, since the flag is passed to the constructor.
    readOnly = true;
    Json names = Json::array();
    const Json tools = result("tools/list").at("tools");
    for (const auto& tool : tools) names.push_back(tool.at("name"));
    // Only these three remain; adjust, mask-create and export are withheld.
    EXPECT_EQ(names, Json::array({"inspect", "preview", "status"}));

    Json preview = tool("preview");
    // In read-only mode a preview cannot name a file, so output is dropped from its schema.
    EXPECT_FALSE(preview.at("inputSchema").at("properties").contains("output"));
    EXPECT_EQ(preview.at("annotations").at("readOnlyHint"), true);

    // A withheld tool is refused like an unknown one, with invalid params.
    Json refused = ask("tools/call", {{"name", "adjust"}, {"arguments", {{"photo", "P1"}}}});
    EXPECT_EQ(refused.at("error").at("code"), mcp::code::invalidParams);
    // A preview given output anyway is refused as a tool error before any request is sent, so the
    // request count stays the same.
    const size_t asked = service.requests.size();
    EXPECT_EQ(call("preview", {{"photo", "P1"}, {"output", "/tmp/x.png"}}).at("isError"), true);
    EXPECT_EQ(service.requests.size(), asked);
    // Without output, preview still renders to scratch and returns the picture inline.
    EXPECT_EQ(call("preview", {{"photo", "P1"}}).at("content").at(1).at("type"), "image");
}

TEST_F(McpServerTest, ResourcesAreThePhotoListAndEachPhoto) {
    // One fixed resource for the list, plus a template for each photo.
    EXPECT_EQ(result("resources/list").at("resources").at(0).at("uri"), "ravelith://photos");
    EXPECT_EQ(result("resources/templates/list").at("resourceTemplates").at(0).at("uriTemplate"),
              "ravelith://photo/{id}");
    struct Case {
        std::string uri;
        Json expected;
    } cases[] = {
        {"ravelith://photos", {{"ok", true}, {"photos", {{{"id", "P1"}}}}}},
        {"ravelith://photo/P1", {{"id", "P1"}, {"revision", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        Json content = result("resources/read", {{"uri", c.uri}}).at("contents").at(0);
        EXPECT_EQ(content.at("uri"), c.uri);
        EXPECT_EQ(content.at("mimeType"), "application/json");
        EXPECT_EQ(parseJson(content.at("text").get<std::string>()), c.expected);
    }
}

TEST_F(McpServerTest, IdsComeBackExactlyAsSent) {
    // Ids beyond the uint64 and int64 ranges, decimals with trailing zeros, exponents, non-ASCII
    // and empty strings. None of these survives a round trip through a number or a re-encoded
    // string, so each must be copied as written.
    const std::string ids[] = {"0",
                               "-7",
                               "18446744073709551615",
                               "18446744073709551616",
                               "-9223372036854775809",
                               "123456789012345678901234567890",
                               "1.50",
                               "2E3",
                               R"("a")",
                               R"("岚")",
                               R"("")"};
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        // Covers a success, an unknown-method error and a tool call, so every answer path keeps
        // the id text.
        for (const std::string method : {"ping", "no/such/method", "tools/call"}) {
            // Spaces around the id must not be copied into the answer.
            const std::string line = R"({"jsonrpc":"2.0", "id" : )" + id + R"( ,"method":")" + method +
                                     R"(","params":{"name":"inspect","arguments":{"photo":"P1"}}})";
            const std::string answer = server().handleLine(line).value_or("");
            // The id must appear exactly as sent, right after "id": and right before a comma, so
            // no spaces are added around it.
            EXPECT_NE(answer.find(R"("id":)" + id + ","), std::string::npos) << answer;
            EXPECT_NO_THROW(parseJson(answer));
        }
    }
    // A number past what a double holds makes the message unreadable, id and all.
    EXPECT_EQ(server().handleLine(R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})").value_or(""),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"无效的 JSON：第 1 行第 23 列：数值超出范围"}})");
    // Where the name repeats, the last one counts, as for every member.
    EXPECT_EQ(server().handleLine(R"({"jsonrpc":"2.0","id":1,"method":"ping","id":1e99})"),
              R"({"jsonrpc":"2.0","id":1e99,"result":{}})");
}

// The session's answers as they were sent, one whole line each.
struct Sent {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Called from the session's worker threads, hence the lock; it reports every line as written.
    mcp::Session::Writer writer() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            return true;
        };
    }
    // The ids of the answers so far, as sent.
    std::vector<std::string> ids() {
        std::lock_guard lock(mutex);
        std::vector<std::string> ids;
        // Order is the order in which the lines were written, not the order of the calls.
        for (const auto& line : lines) ids.push_back(idOf(line));
        return ids;
    }
    static std::string idOf(const std::string& line) {
        // Takes the raw text after "id": up to the next ,". For
        // {"jsonrpc":"2.0","id":"b","result":…} that gives "b" with its quotes, matching the token
        // exportCall was given.
        const size_t start = line.find(R"("id":)") + 5;
        return line.substr(start, line.find(",\"", start) - start);
    }
};

// The id is inserted as raw JSON text, so callers pass quotes for string ids. The fake never
// writes export files, so the fixed output path is never created.
std::string exportCall(const std::string& id, const std::string& photo = "P1") {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"tools/call","params":{"name":"export","arguments":{"photo":")" + photo +
           R"(","output":"/tmp/e.jpg"}}})";
}
std::string cancellation(const std::string& id) {
    // The requestId is raw JSON text too, so a test can spell one id in different ways.
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}";
}

TEST_F(McpServerTest, APingIsAnsweredWhileACallRuns) {
    Sent sent;
    mcp::Session session(server(), sent.writer());
    // receive returns while the export is still blocked in the service, so calls run away from the
    // receiving thread.
    EXPECT_TRUE(session.receive(exportCall("1")));
    ASSERT_TRUE(service.awaitExportsStarted(1));
    EXPECT_TRUE(session.receive(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
    // Only the ping has been answered; the export is still held.
    EXPECT_EQ(sent.ids(), std::vector<std::string>{"2"});
    service.releaseExports();
    // finish waits for running calls, so the export's answer is sent before it returns.
    session.finish();
    EXPECT_EQ(sent.ids(), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(parseJson(sent.lines[1]).at("result").at("structuredContent").at("export").at("photo"), "P1");
}

TEST_F(McpServerTest, AWithdrawnCallIsNeverAnswered) {
    Sent sent;
    // With a single worker, export 1 occupies it and the next calls queue.
    mcp::Session session(server(), sent.writer(), 1);
    session.receive(exportCall("1"));
    ASSERT_TRUE(service.awaitExportsStarted(1));
    for (const auto& id : {"2", R"("three")", "4"}) session.receive(exportCall(id));
    // One waiting (by an id written another way), one running, one nobody sent.
    for (const auto& id : {R"("th\u0072ee")", "1", "99"}) session.receive(cancellation(id));
    service.releaseExports();
    session.finish();
    // With one worker, the surviving calls are answered in the order they were sent.
    EXPECT_EQ(sent.ids(), (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(service.exportsStarted, 3);  // the running one finished; the waiting one never started
}

TEST_F(McpServerTest, CallsRunAtOnceAndEachAnswerCarriesItsOwnId) {
    Sent sent;
    mcp::Session session(server(), sent.writer());
    const std::map<std::string, std::string> photoOfId = {
        {"1", "P-one"}, {R"("b")", "P-b"}, {"18446744073709551616", "P-big"}, {"-1", "P-minus"}};
    // The map iterates in key order, not in the order written above; each id is paired with a
    // distinct photo.
    for (const auto& [id, photo] : photoOfId) session.receive(exportCall(id, photo));
    // This many exports must block at the same moment, so calls really run in parallel up to the
    // worker count.
    ASSERT_TRUE(service.awaitExportsStarted(static_cast<int>(mcp::callWorkers)));
    service.releaseExports();
    session.finish();
    ASSERT_EQ(sent.lines.size(), photoOfId.size());
    for (const auto& line : sent.lines) {
        SCOPED_TRACE(line);
        const std::string id = Sent::idOf(line);
        // Each answer must carry the exact id token of the call whose photo it reports, the number
        // past uint64 included.
        ASSERT_TRUE(photoOfId.contains(id));
        EXPECT_EQ(parseJson(line).at("result").at("structuredContent").at("export").at("photo"), photoOfId.at(id));
    }
}

TEST(McpScratch, FoldersOfDeadServersAreRemovedAndNoOthers) {
    TempDir base;
    // The child exits at once and is reaped, so its pid names a server that no longer runs.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string ofDead = "ravelith-mcp-" + std::to_string(dead) + "-";
    const std::string ofLive = "ravelith-mcp-" + std::to_string(::getpid()) + "-";
    struct Case {
        std::string name;
        bool folder;
        bool removed;
    } cases[] = {
        {ofDead + "Ab12Cd", true, true},
        {ofLive + "Ab12Cd", true, false},
        {ofDead + "file", false, false},
        {"ravelith-mcp-Ab12Cd", true, false},  // no pid: whose it is cannot be told
        {"ravelith-mcp-0-Ab12Cd", true, false},
        {"ravelith-mcp-" + std::to_string(dead), true, false},
        {"other-" + std::to_string(dead) + "-Ab12Cd", true, false},
    };
    for (const auto& c : cases) {
        if (c.folder) {
            // Each folder holds a subfolder with a file, so removal must recurse.
            fs::create_directories(base / c.name / "inner");
            std::ofstream(base / c.name / "inner" / "picture.png") << "png";
        } else {
            std::ofstream(base / c.name) << "png";
        }
    }
    // A link named as a dead server's folder is not followed.
    fs::create_directory_symlink(base / (ofLive + "Ab12Cd"), base / (ofDead + "link"));

    mcp::removeAbandonedScratch(base.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(base / c.name), !c.removed);
    }
    EXPECT_TRUE(fs::exists(base / (ofLive + "Ab12Cd") / "inner" / "picture.png"));
}

TEST(LineReader, LongLinesAreSkippedWholeAndTheNextOneIsIntact) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Longer than a pipe holds and than one read, so the line arrives in pieces.
    const std::string input = "ab\n" + std::string(200000, 'x') + "\ncd\r\n123456\n12345\n\nlast";
    // A separate writer is needed, because writing this much into a pipe blocks until the reader
    // drains it.
    std::thread writer([&] {
        EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
    });
    // The limit of 5 counts the line's text without its terminator.
    mcp::LineReader reader(fds[0], 5);
    using Status = mcp::LineReader::Status;
    // An overlong line yields one overlong status and is skipped up to its newline. The CR before
    // "cd"'s newline is dropped. A final line without a newline still arrives, then end.
    const std::pair<Status, std::string> expected[] = {{Status::line, "ab"},    {Status::overlong, ""},
                                                       {Status::line, "cd"},    {Status::overlong, ""},
                                                       {Status::line, "12345"},
                                                       {Status::line, ""},      {Status::line, "last"},
                                                       {Status::end, ""}};
    for (const auto& [status, text] : expected) {
        std::string line;
        EXPECT_EQ(reader.next(line), status);
        if (status == Status::line) {
            EXPECT_EQ(line, text);
        }
    }
    writer.join();
    ::close(fds[0]);
}

}  // namespace
}  // namespace quarel::test
