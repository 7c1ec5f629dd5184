// The client driven as a black box: argument handling, the request it
// writes, what it prints and its exit status, against a fake editor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/Json.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

// Drives the built client as a separate process against a fake editor and checks its argument
// handling, the request it sends, what it prints and its exit status. Each test gets a fresh
// temporary folder holding a private copy of the client under tools and a library folder. The
// client is pointed at that library through QUAREL_DATA_DIR unless a test overrides it. Editors
// are started either directly by startEditor or by the client through a bundle built with
// makeBundle. The destructor stops every editor, whichever way it was started.
const fs::path builtClient = fs::path(QUAREL_BIN_DIR) / "ravelith";
const fs::path fakeEditor = fs::path(QUAREL_TEST_BIN_DIR) / "fake_editor";

// Binary mode keeps the text byte for byte, so shell scripts and JSON are written exactly as
// given.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ClientTest : public ::testing::Test {
protected:
    // The client is copied into its own tools folder, so any bundle it finds beside itself is one
    // the test put there.
    ClientTest() {
        fs::create_directories(tools);
        fs::copy_file(builtClient, client);
    }
    ~ClientTest() override {
        for (pid_t pid : editors) stopProcess(pid);
        // An editor launched through a bundle is not our child: find it by pid.
        std::ifstream pidFile(library / "pid");
        pid_t launched = 0;
        if (pidFile >> launched) stopProcess(launched);
    }

    // try_emplace leaves a QUAREL_DATA_DIR the caller already set untouched. The folder is where
    // the client runs, and relative paths in requests resolve against it.
    RunResult cli(const std::vector<std::string>& arguments, Environment env = {}, fs::path folder = {}) {
        env.try_emplace("QUAREL_DATA_DIR", library.string());
        return runProgram(client, arguments, env, folder);
    }

    // The child execs the fake editor with the library path; if exec fails it leaves with 127
    // instead of running the rest of the test. The parent records the pid for the destructor and
    // waits for the editor's pid file, which signals that it is ready.
    void startEditor() {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(fakeEditor.c_str(), fakeEditor.c_str(), library.c_str(), nullptr);
            ::_exit(127);
        }
        editors.push_back(pid);
        ASSERT_TRUE(eventually([&] { return fs::exists(library / "pid"); }));
    }

    // A bundle whose Quarel records its arguments, then serves as the editor.
    fs::path makeBundle(const fs::path& bundle) {
        // The script writes each argument on its own line into an arguments file beside itself,
        // then execs the fake editor with the same arguments. It returns that file's path, which
        // lets a test tell which bundle was launched and how.
        fs::path macos = bundle / "Contents/MacOS";
        fs::create_directories(macos);
        writeText(macos / "Quarel", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\nexec '" +
                                        fakeEditor.string() + "' \"$@\"\n");
        // owner_all makes the script executable; without it the launch fails, as
        // UnstartableEditorIsReported relies on.
        fs::permissions(macos / "Quarel", fs::perms::owner_all);
        return macos / "arguments";
    }

    static Json response(const RunResult& run) { return parseJson(run.out); }
    // The fake editor's answer echoes the request under "request", so this returns exactly what
    // the client sent. A nonzero status is recorded as a failure, and stdout is shown with it.
    Json sentRequest(const std::vector<std::string>& arguments, Environment env = {}, fs::path folder = {}) {
        RunResult run = cli(arguments, env, folder);
        EXPECT_EQ(run.status, 0) << run.out;
        return response(run).at("request");
    }
    std::string readPid() const {
        std::ifstream in(library / "pid");
        std::string text;
        std::getline(in, text);
        return text;
    }
    // A missing inbox counts as empty, since the client may have refused before creating any
    // folder.
    bool inboxEmpty() const { return !fs::exists(library / "inbox") || fs::is_empty(library / "inbox"); }

    TempDir dir;
    fs::path tools = dir / "tools";
    fs::path client = tools / "ravelith";
    fs::path library = dir / "library";
    std::vector<pid_t> editors;
};

TEST_F(ClientTest, VersionAndHelpNeverTouchTheLibrary) {
    const std::string version = "ravelith 0.6.0 (岚映坊; quarel compatible)\n";
    struct Case {
        std::vector<std::string> arguments;
        bool help;
    } cases[] = {
        {{"--version"}, false},
        {{"--data-dir", "/nowhere/lib", "--version"}, false},
        {{}, true},
        {{"--help"}, true},
        {{"adjust", "P", "--name", "--help"}, true},
        {{"--data-dir", "x", "status", "--help"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RunResult run = cli(c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.err.empty());
        if (c.help) {
            // Help must match an exact length and known first and last lines, so any edit to the
            // help text changes this count.
            EXPECT_EQ(run.out.size(), 2745u);
            EXPECT_EQ(run.out.rfind("岚映坊 / ravelith 0.6.0\n`quarel` is a compatible", 0), 0u);
            EXPECT_TRUE(run.out.ends_with("All commands return JSON. Preview/export require a new output path.\n"));
        } else {
            EXPECT_EQ(run.out, version);
        }
        // Neither help nor version may create the library, even when --data-dir names one.
        EXPECT_FALSE(fs::exists(library));
    }
}

TEST_F(ClientTest, BadArgumentsAreRefusedBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"status", "--data-dir"}, "--data-dir 缺少资料库路径"},
        {{"--data-dir", "--x", "status"}, "--data-dir 缺少资料库路径"},
        {{"adjust", "P", "--group"}, "选项缺少值：--group"},
        {{"inspect", "P", "--full", "TRUE"}, "full 必须是 true 或 false"},
        {{"layer-view", "P", "--visible", "TRUE"}, "visible 必须是 true 或 false"},
        {{"preview", "P", "--use-view", "1"}, "use-view 必须是 true 或 false"},
        {{"adjust", "P", "--revision", "7.0"}, "revision 必须是整数"},
        {{"adjust", "P", "--revision", ""}, "revision 必须是整数"},
        {{"adjust", "P", "--revision", " 7"}, "revision 必须是整数"},
        {{"adjust", "P", "--revision", "9223372036854775808"}, "revision 必须是整数"},
        {{"export", "P", "--bit-depth", "x"}, "bit-depth 必须是整数"},
        {{"export", "P", "--quality", "inf"}, "无效数值：quality"},
        {{"export", "P", "--quality", "nan"}, "无效数值：quality"},
        {{"export", "P", "--long-edge", " 5"}, "无效数值：long-edge"},
        {{"export", "P", "--long-edge", "2048px"}, "无效数值：long-edge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RunResult run = cli(c.arguments);
        EXPECT_EQ(run.status, 1);
        // Errors are compact JSON with keys in order, "error" before "ok", on one line, and stderr
        // stays silent. For example, {"error":"...","ok":false} followed by a newline.
        EXPECT_EQ(run.out, compactJson(Json{{"error", c.error}, {"ok", false}}) + "\n");
        EXPECT_TRUE(run.err.empty());
        EXPECT_TRUE(inboxEmpty());
    }
}

TEST_F(ClientTest, MalformedJsonOptionsReportTheReadersError) {
    // 100,000 nested brackets in a file, far past the 512-level limit, so the reader must stop at
    // depth 513 rather than recurse without bound.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    writeText(dir / "deep.json", deep);
    // Short enough for one command-line argument.
    const std::string deepArgument = std::string(60'000, '[') + std::string(60'000, ']');
    struct Case {
        std::vector<std::string> arguments;
        std::string errorStart;
    } cases[] = {
        {{"adjust", "P", "--values", "5"}, "无效的 JSON"},
        {{"adjust", "P", "--values", "{\"exposure\":}"}, "无效的 JSON：第 1 行第 13 列：应为一个值"},
        {{"mask-stroke", "P", "--stroke", "{\"radius\":0.1,}"}, "无效的 JSON：第 1 行第 15 列：应为成员名（字符串）"},
        {{"batch", "P", "--operations", "[{}\n {}]"}, "无效的 JSON：第 2 行第 2 列：应为 \",\" 或 \"]\""},
        {{"adjust", "P", "--values", "{\"exposure\":1e400}"}, "无效的 JSON：第 1 行第 13 列：数值超出范围"},
        {{"mask-update", "P", "--settings", "{\"name\":\"天空} x"}, "无效的 JSON：第 1 行第 15 列：字符串没有结束"},
        {{"mask-stroke", "P", "--stroke-file", "/nonexistent/stroke.json"}, "无法读取文件 /nonexistent/stroke.json: "},
        {{"mask-stroke", "P", "--stroke-file", (dir / "deep.json").string()}, "无效的 JSON：第 1 行第 513 列：嵌套超过 512 层"},
        {{"adjust", "P", "--values", deepArgument}, "无效的 JSON：第 1 行第 513 列：嵌套超过 512 层"},
        // A device never ends: read until the limit, not until memory runs out.
        {{"mask-stroke", "P", "--stroke-file", "/dev/zero"}, "文件过大：/dev/zero（最多 64 MiB）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RunResult run = cli(c.arguments);
        EXPECT_EQ(run.status, 1);
        Json error = response(run);
        EXPECT_EQ(error.at("error").get<std::string>().rfind(c.errorStart, 0), 0u) << run.out;
        EXPECT_EQ(error.at("ok"), false);
        EXPECT_TRUE(inboxEmpty());
    }
}

// The cases show which input wins when an option repeats one from elsewhere. Positional photo and
// paths beat --photo and --paths, --command replaces the command word, and --stroke-file beats
// --stroke. A value beginning with dashes, such as "--group" after --name, is taken as a value.
// Numbers convert by option: revision "+3" becomes the integer 3, long-edge 2048 becomes 2048.0,
// bit-depth keeps -16 as an integer.
TEST_F(ClientTest, RequestsCarryConvertedOptions) {
    startEditor();
    fs::path work = dir / "work";
    fs::create_directories(work / "sub");
    writeText(work / "stroke.json", R"({"points":[{"x":0.5,"y":0.25}]})");
    struct Case {
        std::vector<std::string> arguments;
        Json request;
    } cases[] = {
        {{"adjust", "P1", "--group", "G1", "--revision", "+3", "--values", R"({"exposure":0.4})"},
         {{"command", "adjust"}, {"photo", "P1"}, {"group", "G1"}, {"revision", 3}, {"values", {{"exposure", 0.4}}}}},
        {{"begin", "--data-dir", "/elsewhere", "P", "--name", "--group"},
         {{"command", "begin"}, {"photo", "P"}, {"name", "--group"}}},
        {{"inspect", "A", "B", "--full", "false"}, {{"command", "inspect"}, {"photo", "A"}, {"full", false}}},
        {{"--version", "--full", "true"}, {{"command", "--version"}, {"full", true}}},
        {{"status", "--command", "photos"}, {{"command", "photos"}}},
        {{"select", "--photo", "Q", "P"}, {{"command", "select"}, {"photo", "P"}}},
        {{"export", "P", "--quality", "0.9", "--long-edge", "2048", "--bit-depth", "-16", "--output", "a/b.jpg"},
         {{"command", "export"}, {"photo", "P"}, {"quality", 0.9}, {"long-edge", 2048.0}, {"bit-depth", -16},
          {"output", (work / "a/b.jpg").string()}}},
        // Every path is made absolute against the client's folder, as import's are.
        {{"mask-stroke-preview", "P", "--output", "/x/../o.png", "--mask-output", "../m.png", "--input", "i.png",
          "--path", "./sub/p.quarel"},
         {{"command", "mask-stroke-preview"}, {"photo", "P"}, {"output", "/o.png"},
          {"mask-output", (dir / "m.png").string()}, {"input", (work / "i.png").string()},
          {"path", (work / "sub/p.quarel").string()}}},
        {{"mask-stroke", "P", "--stroke", "[1]", "--stroke-file", "stroke.json"},
         {{"command", "mask-stroke"}, {"photo", "P"}, {"stroke", {{"points", {{{"x", 0.5}, {"y", 0.25}}}}}}}},
        {{"import", "a.jpg", "../b", "./sub/../c/", "--paths", "x"},
         {{"command", "import"}, {"paths", {(work / "a.jpg").string(), (dir / "b").string(), (work / "c").string()}}}},
        {{"import"}, {{"command", "import"}, {"paths", Json::array()}}},
    };
    // Every case runs in work, so "../m.png" resolves to dir/m.png and "./sub/../c/" to work/c
    // with the trailing slash dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Json request = sentRequest(c.arguments, {}, work);
        EXPECT_EQ(request, c.request);
        // Equality alone would let 3.0 pass for 3, so revision is also checked to be an integer
        // type.
        if (request.contains("revision")) {
            EXPECT_TRUE(request["revision"].is_number_integer());
        }
    }
}

TEST_F(ClientTest, ResponsesArePrintedAsTheEditorWroteThem) {
    startEditor();
    struct Case {
        std::string command;
        int status;
        std::string out;
    } cases[] = {
        {"photo", 0, "{\n  \"ok\": true,\n  \"photo\": {\n    \"id\": \"P\"\n  }\n}\n"},
        {"string-ok", 1, "{\n  \"ok\": \"true\"\n}\n"},
        {"fail", 1, "{\n  \"error\": \"失败\",\n  \"ok\": false\n}\n"},
        {"path", 0, "{\n  \"ok\": true,\n  \"path\": \"/a/b\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        RunResult run = cli({c.command});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.err.empty());
    }
    // An array is dropped and the client keeps waiting for the real answer.
    RunResult run = cli({"array-first", "P"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(response(run).at("request").at("photo"), "P");
    // Unparsable answers end the run; the answer file is gone.
    run = cli({"invalid"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(response(run).at("error").get<std::string>().rfind("无效的 JSON", 0), 0u);
    EXPECT_TRUE(fs::is_empty(library / "outbox"));
}

TEST_F(ClientTest, ErrorObjectsEscapeSlashes) {
    fs::create_directories(dir / "file-parent");
    writeText(dir / "file-parent/plain", "");
    // The library path runs through a plain file, so preparing folders fails. The error message
    // then carries the path with each slash escaped as \/.
    RunResult run = runProgram(client, {"status"}, {{"QUAREL_DATA_DIR", (dir / "file-parent/plain/lib").string()}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\\/file-parent\\/plain"), std::string::npos) << run.out;
    // ",\"ok\":false}\n" is 13 characters, so finding it at size minus 13 proves it ends the
    // output.
    EXPECT_EQ(run.out.find(",\"ok\":false}\n"), run.out.size() - 13);
}

TEST_F(ClientTest, LibraryFoldersArePreparedOwnerOnly) {
    fs::create_directories(library);
    // A library that already exists keeps its own mode of 0755; only the inbox and outbox the
    // client creates are limited to 0700.
    fs::permissions(library, fs::perms(0755));
    startEditor();
    cli({"status"});
    struct stat info{};
    ASSERT_EQ(::stat(library.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    for (const char* folder : {"inbox", "outbox"}) {
        ASSERT_EQ(::stat((library / folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(ClientTest, DataDirChoosesTheLibraryUnlessTheEnvironmentDoes) {
    fs::path a = dir / "a", b = dir / "b";
    // Both fail for want of an editor; what matters is which library was prepared.
    runProgram(client, {"--data-dir", a.string(), "--data-dir", b.string(), "status"}, {{"QUAREL_DATA_DIR", std::nullopt}});
    EXPECT_TRUE(fs::exists(a / "inbox"));
    EXPECT_FALSE(fs::exists(b));
    // With QUAREL_DATA_DIR set by cli, the environment beats --data-dir, so only the test library
    // is prepared.
    cli({"--data-dir", b.string(), "status"});
    EXPECT_TRUE(fs::exists(library / "inbox"));
    EXPECT_FALSE(fs::exists(b));
}

TEST_F(ClientTest, RunningEditorIsNotLaunchedAgain) {
    startEditor();
    // No bundle exists beside the client: a launch attempt would fail.
    EXPECT_EQ(cli({"status"}).status, 0);

    // None of these pid file contents may count as a running editor. The test expects each to lead
    // to a launch attempt, which fails because tools holds no bundle.
    for (const char* stale : {"12345\n", "", "abc", "0", "-1", "99999999999"}) {
        SCOPED_TRACE(stale);
        writeText(library / "pid", stale);
        RunResult run = cli({"status"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(response(run).at("error"), "未找到岚映坊应用，请打开 Ravelith.app，或使用应用内附带的 CLI");
    }
}

TEST_F(ClientTest, DiscoveryPrefersRavelithThenQuarelBeside) {
    // With only Quarel.app beside the client, it is launched with "--data-dir" and the library
    // path as its first two arguments.
    fs::path quarelArguments = makeBundle(tools / "Quarel.app");
    EXPECT_EQ(cli({"status"}).status, 0);
    std::ifstream recorded(quarelArguments);
    std::string flag, root;
    std::getline(recorded, flag);
    std::getline(recorded, root);
    EXPECT_EQ(flag, "--data-dir");
    EXPECT_EQ(root, library.string());

    // The launched editor is stopped and its pid file removed, so the next run must launch again
    // instead of reusing it.
    stopProcess(std::stoi(readPid()));
    fs::remove(library / "pid");
    fs::path ravelithArguments = makeBundle(tools / "Ravelith.app");
    EXPECT_EQ(cli({"status"}).status, 0);
    // Quarel.app is still present, so an arguments file from Ravelith.app shows that Ravelith.app
    // is preferred.
    EXPECT_TRUE(fs::exists(ravelithArguments));
}

TEST_F(ClientTest, ClientInsideABundleUsesOnlyThatBundle) {
    fs::path bundle = dir / "Apps/Ravelith.app";
    fs::path arguments = makeBundle(bundle);
    fs::path inside = bundle / "Contents/MacOS/ravelith";
    fs::copy_file(builtClient, inside);
    // Reached through a link from elsewhere, the bundle is still found.
    fs::create_symlink(inside, tools / "linked");
    // Run through a symbolic link in tools, the client still finds the bundle holding the link's
    // target.
    EXPECT_EQ(runProgram(tools / "linked", {"status"}, {{"QUAREL_DATA_DIR", library.string()}}).status, 0);
    EXPECT_TRUE(fs::exists(arguments));

    stopProcess(std::stoi(readPid()));
    fs::remove(library / "pid");
    fs::path other = dir / "Other.app/Contents/MacOS";
    fs::create_directories(other);
    fs::copy_file(builtClient, other / "ravelith");
    makeBundle(other / "Ravelith.app");  // a sibling is not a candidate here
    // A client in an .app's Contents/MacOS looks only at that bundle. A Ravelith.app sitting
    // beside it there is ignored, so no editor is found.
    RunResult run = runProgram(other / "ravelith", {"status"}, {{"QUAREL_DATA_DIR", library.string()}});
    EXPECT_EQ(response(run).at("error"), "未找到岚映坊应用，请打开 Ravelith.app，或使用应用内附带的 CLI");
}

TEST_F(ClientTest, UnstartableEditorIsReported) {
    makeBundle(tools / "Ravelith.app");
    // 0644 removes execute permission, so the bundle is found but cannot start.
    fs::permissions(tools / "Ravelith.app/Contents/MacOS/Quarel", fs::perms(0644));
    RunResult run = cli({"status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(response(run).at("error"), "无法启动岚映坊，请手动打开 Ravelith.app");
}

TEST_F(ClientTest, ConcurrentClientsEachGetTheirOwnAnswer) {
    startEditor();
    std::vector<std::thread> threads;
    std::vector<RunResult> runs(4);
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = cli({"slow", "P" + std::to_string(i)}); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].status, 0);
        EXPECT_EQ(response(runs[i]).at("request").at("photo"), "P" + std::to_string(i));
    }
    // Every client removes its answer file, so none are left once all four finish.
    EXPECT_TRUE(fs::is_empty(library / "outbox"));
}

// Slow: waits out the client's full 60-second time-out.
TEST_F(ClientTest, SlowTimeOutRemovesTheRequest) {
    startEditor();
    // array-only never gets a usable answer, so the full time-out runs. The request is then
    // withdrawn from the inbox and the outbox is left empty.
    RunResult run = cli({"array-only"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(response(run).at("error"), "等待应用超时，请检查岚映坊是否正在运行；如操作已执行，请先 inspect 再重试");
    EXPECT_TRUE(inboxEmpty());
    EXPECT_TRUE(fs::is_empty(library / "outbox"));
}

// The client's patience runs from the last sign of life: a marker the editor
// keeps fresh while it holds the request. Withdrawn on giving up.
TEST_F(ClientTest, WaitsWhileTheEditorShowsItIsOnTheRequest) {
    startEditor();
    // This shortens the client's patience to 500 ms, so "held" is refreshed for about 1.5 seconds
    // instead of minutes.
    const Environment patient = {{"QUAREL_TEST_PATIENCE_MS", "500"}};
    struct Case {
        std::string command;
        bool answered;
    } cases[] = {
        {"held", true},     // refreshed for three times the patience, then answered
        {"marked", false},  // marked once, then nothing: a stale marker is no sign of life
        {"silent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        RunResult run = cli({c.command}, patient);
        EXPECT_EQ(run.status, c.answered ? 0 : 1) << run.out;
        if (c.answered) {
            EXPECT_EQ(response(run).at("request").at("command"), c.command);
        } else {
            EXPECT_EQ(response(run).at("error"),
                      "等待应用超时，请检查岚映坊是否正在运行；如操作已执行，请先 inspect 再重试");
        }
        // The request is gone from the inbox whether it was answered or withdrawn on time-out.
        EXPECT_TRUE(inboxEmpty());
    }
}

}  // namespace
}  // namespace quarel::test
