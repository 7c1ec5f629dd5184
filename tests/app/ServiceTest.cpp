// The real client against the real editor service in temporary libraries.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/ServiceFixture.hpp"
#include "platform/Files.hpp"

namespace quarel::test {
namespace {

TEST_F(ServiceTest, AgentSessionFromBeginToEnd) {
    std::string photo = importOne();
    // `begin` opens the group whose id every later writer must carry, and raises the revision to
    // 1.
    Json begun = run({"begin", photo, "--name", "自然调色"});
    std::string group = begun.at("group");
    EXPECT_EQ(begun.at("photo").at("revision"), 1);

    // `--revision 1` matches the current revision; a stale one is refused.
    Json adjusted = run({"adjust", photo, "--group", group, "--revision", "1", "--values", R"({"exposure":0.4,"contrast":10})"});
    EXPECT_EQ(adjusted.at("summary").at("description"), "全局 · 曝光 0.40、对比度 10");
    EXPECT_EQ(adjusted.at("photo").at("values").at("exposure"), 0.4);

    Json created = run({"mask-create", photo, "--group", group, "--name", "天空"});
    std::string mask = created.at("mask").at("id");
    EXPECT_EQ(created.at("mask").at("name"), "天空");
    // The mask is armed before it can take a stroke.
    run({"mask-arm-stroke", photo, "--mask", mask, "--group", group});
    Json stroked = run({"mask-stroke", photo, "--mask", mask, "--group", group, "--stroke",
                        R"({"points":[{"x":0.2,"y":0.3}],"radius":0.05,"hardness":1,"opacity":1,"mode":"erase"})"});
    EXPECT_EQ(stroked.at("summary").at("description"), "天空 · 擦除蒙版");

    Json ended = run({"end", photo, "--group", group});
    EXPECT_FALSE(ended.at("photo").contains("group"));
    // The summary lists the mask's layer before the global one.
    EXPECT_EQ(ended.at("summary").at("layers"), Json({mask, "base-global"}));
    Json history = run({"history", photo}).at("history");
    ASSERT_EQ(history.at("records").size(), 1u);
    EXPECT_EQ(history.at("records")[0].at("name"), "自然调色");
    // One named record holds three steps: the adjustment, the mask's creation and its stroke.
    EXPECT_EQ(history.at("steps").size(), 3u);

    // Undo and redo move through the steps; the group is closed for good.
    EXPECT_EQ(run({"undo", photo}).at("photo").at("layers").at(1).at("strokeCount"), 0);
    EXPECT_EQ(run({"redo", photo}).at("photo").at("layers").at(1).at("strokeCount"), 1);
    // Moving through history does not reopen the group, so the old id is refused.
    EXPECT_EQ(refusal({"adjust", photo, "--group", group, "--values", R"({"exposure":1})"}), "调整组已关闭，请重新开始一轮");
    // The full inspection's timeline still has the three steps after the undo and redo.
    EXPECT_EQ(run({"inspect", photo, "--full", "true"}).at("photo").at("history").at("timeline").size(), 3u);
}

TEST_F(ServiceTest, WritersAreChecked) {
    std::string photo = importOne();
    std::string group = run({"begin", photo}).at("group");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"adjust", photo, "--group", group, "--revision", "0", "--values", R"({"exposure":1})"}, "照片已变化，请重新读取当前版本"},
        {{"adjust", photo, "--group", "other", "--values", R"({"exposure":1})"}, "调整组已关闭，请重新开始一轮"},
        {{"adjust", photo, "--group", group, "--values", R"({"exposure":4})"}, "参数无效或超出范围：exposure"},
        {{"adjust", photo, "--group", group}, "缺少参数：values"},
        {{"begin", photo}, "已有执行中的调整组"},
        {{"end", photo, "--group", "other"}, "调整组已关闭"},
        {{"mask-stroke", photo, "--mask", "base-global", "--group", group, "--stroke",
          R"({"points":[{"x":0,"y":0}],"radius":0.1,"hardness":1,"opacity":1,"mode":"add"})"},
         "全局图层没有可绘制的蒙版"},
        {{"mask-stroke", photo, "--mask", "base-global", "--group", group, "--stroke", "{}"},
         "缺少参数：stroke.points"},
        {{"layer-adjust", photo, "--layer", "nope", "--group", group, "--values", R"({"exposure":1})"}, "蒙版不存在或已撤销"},
        {{"checkout", photo, "--node", "missing"}, "该记录已不在当前历史中，请先撤回新修改以恢复"},
        {{"inspect", "no-such-photo"}, "照片不存在：no-such-photo"},
        {{"frobnicate", photo}, "未知命令：frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        // The group stays open through every case, because each refusal leaves the photo
        // unchanged. That is why `begin` is refused here.
        EXPECT_EQ(refusal(c.arguments), c.error);
    }
}

TEST_F(ServiceTest, BatchKeepsAllOrNothing) {
    std::string photo = importOne();
    std::string group = run({"begin", photo}).at("group");
    std::string failing = R"([{"kind":"global","values":{"exposure":0.5}},{"kind":"mask-adjust","mask":"gone","values":{"exposure":1}}])";
    // Status 1: the batch fails as a whole.
    Json answer = run({"batch", photo, "--group", group, "--revision", "1", "--operations", failing}, 1);
    EXPECT_EQ(answer.at("error"), "蒙版不存在或已撤销");
    // The index points at the failing operation, counted from zero.
    EXPECT_EQ(answer.at("index"), 1);
    Json unchanged = run({"inspect", photo}).at("photo");
    EXPECT_EQ(unchanged.at("revision"), 1);
    // The first operation's exposure was not kept either, and the revision is still 1.
    EXPECT_EQ(unchanged.at("values"), Json::object());

    std::string good = R"([{"kind":"global","values":{"exposure":0.5}},{"kind":"layer-create","scope":"global","name":"明暗"},{"kind":"global","values":{"contrast":-20}}])";
    Json done = run({"batch", photo, "--group", group, "--revision", "1", "--operations", good});
    // Each of the three operations raises the revision once: 1 → 4.
    EXPECT_EQ(done.at("photo").at("revision"), 4);
    EXPECT_EQ(done.at("photo").at("values"), Json({{"exposure", 0.5}, {"contrast", -20.0}}));
    EXPECT_EQ(done.at("photo").at("layers").size(), 2u);
}

TEST_F(ServiceTest, HostileRequestsAreAnsweredAndNothingIsLost) {
    std::string photo = importOne();
    // Starts the service, since `answerTo` hands requests straight to the inbox without the
    // client.
    run({"status"});
    // The NUL case is 28 bytes long: the 20 bytes of the object, the NUL and the 7 bytes of
    // "garbage", so all of it reaches the service.
    const std::pair<std::string, std::string> requests[] = {
        {"not json", "请求不是有效的 JSON"},
        {"[1,2]", "请求必须是 JSON 对象"},
        // Copied whole, as a layer change copies its request, one this deep overflowed the stack.
        {R"({"command":"mask-stroke","photo":")" + photo + R"(","group":"G","stroke":{"points":[{"x":)" + std::string(100000, '[') +
             std::string(100000, ']') + "}]}}",
         "请求不是有效的 JSON"},
        {R"({"photo":"x"})", "缺少参数：command"},
        {R"({"command":7})", "参数类型错误：command 应为文本"},
        {R"({"command":"adjust","photo":")" + photo + R"(","group":"G","revision":"3","values":{"exposure":1}})",
         "参数类型错误：revision 应为整数"},
        {R"({"command":"adjust","photo":")" + photo + R"(","group":"G","values":{"exposure":"high"}})",
         "参数类型错误：values.exposure 应为数值"},
        // What follows a NUL is part of the text, not the end of it.
        {std::string("{\"command\":\"status\"}\0garbage", 28), "请求不是有效的 JSON"},
        {std::string(600, '[') + std::string(600, ']'), "请求不是有效的 JSON"},
    };
    for (const auto& [text, error] : requests) {
        SCOPED_TRACE(text.substr(0, 80));
        Json answer = answerTo(text);
        EXPECT_EQ(answer.at("ok"), false);
        EXPECT_EQ(answer.at("error"), error);
        // The request goes right after its answer is written.
        const std::string name = "REQUEST-" + std::to_string(handedIn) + ".json";
        EXPECT_TRUE(eventually([&] { return !fs::exists(library / "inbox" / name); }));
    }
    // No request changed anything: the photo keeps the revision 0 it had from import.
    EXPECT_EQ(run({"inspect", photo}).at("photo").at("revision"), 0);
}

TEST_F(ServiceTest, MessagesCutTheTextTheyRepeat) {
    std::string photo = importOne();
    std::string group = run({"begin", photo}).at("group");
    const std::string huge(1 << 20, 'x');
    // Repeated text is cut to its first 200 characters and an ellipsis.
    const std::string cut = std::string(200, 'x') + "…";
    // Builds the request object and sets its command last.
    auto request = [&](const std::string& command, Json members) {
        members["command"] = command;
        return members;
    };
    // A batch with the single given operation.
    auto batch = [&](Json operation) {
        return request("batch", {{"photo", photo}, {"group", group}, {"operations", Json::array({operation})}});
    };
    struct Case {
        Json request;
        std::string error;
    } cases[] = {
        {request(huge, {}), "未知命令：" + cut},
        {request("inspect", {{"photo", huge}}), "照片不存在：" + cut},
        {request("status", {{huge, 1}}), "未知选项：" + cut + "（可用：无）"},
        {request("status", {{"photo", huge}}), "多余的参数：" + cut + "（该命令不带照片）"},
        {request("export", {{"photo", photo}, {"output", huge}}), "路径必须是绝对路径：" + cut},
        {request("mask-update", {{"photo", photo}, {"mask", "m"}, {"group", group}, {"settings", {{huge, 1}}}}),
         "未知的设置项：" + cut},
        {request("adjust", {{"photo", photo}, {"group", group}, {"values", {{huge, 1}}}}), "参数无效或超出范围：" + cut},
        {request("adjust", {{"photo", photo}, {"group", group}, {"values", {{huge, "x"}}}}),
         "参数类型错误：values." + cut + " 应为数值"},
        {batch({{"kind", huge}}), "不支持的操作：" + cut},
        {batch({{"kind", "layer-create"}, {huge, 1}}), "未知的设置项：" + cut},
        {batch({{"kind", "layer-create"}, {"as", huge}}), "图层引用必须以 $ 开头：" + cut},
        {batch({{"kind", "layer-delete"}, {"layer", "$" + huge}}), "未知的图层引用：$" + std::string(199, 'x') + "…"},
    };
    // In the last case the 200 characters include the "$", so only 199 x's remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.substr(0, 40));
        // Sent through `answerTo`, so the request reaches the service as written, with no client
        // checks in between.
        EXPECT_EQ(answerTo(compactJson(c.request)).value("error", ""), c.error);
    }
}

TEST_F(ServiceTest, CapabilitiesAreAnsweredWhateverStateTheLibraryIsIn) {
    fs::create_directories(library);
    // A library file that cannot be parsed.
    writeFileAtomically(library / "library.json", "{ not a library");
    // `capabilities` and `raw-cameras` answer without reading the library.
    Json capabilities = run({"capabilities"});
    EXPECT_TRUE(capabilities.at("commands").contains("status"));
    EXPECT_GT(run({"raw-cameras", "--search", "canon"}).at("count").get<int>(), 0);
    // Anything that reads the library still says what is wrong with it, and the file stays as it was.
    EXPECT_NE(refusal({"status"}).find("library.json"), std::string::npos);
    // The refusal leaves the damaged file byte for byte as it was.
    EXPECT_EQ(readFile(library / "library.json"), "{ not a library");
}

TEST_F(ServiceTest, ConcurrentClientsAndRestartsLoseNothing) {
    std::string first = importOne("a.jpg");
    std::string second = importOne("b.png");
    std::vector<std::thread> clients;
    for (const auto& photo : {first, second})
        clients.emplace_back([&, photo] {
            std::string group = run({"begin", photo}).at("group");
            run({"adjust", photo, "--group", group, "--values", R"({"exposure":1})"});
            run({"end", photo, "--group", group});
        });
    for (auto& c : clients) c.join();

    // Stops the service, so everything below is read back from the saved library.
    stopService();
    // The next command starts the service again on the saved library.
    for (const auto& photo : {first, second}) {
        Json again = run({"inspect", photo}).at("photo");
        // `begin`, `adjust` and `end` each raise the revision: 1, 2, 3.
        EXPECT_EQ(again.at("revision"), 3);
        EXPECT_EQ(again.at("values").at("exposure"), 1.0);
    }
}

TEST_F(ServiceTest, OneServicePerLibrary) {
    run({"status"});
    std::string pid = readFile(library / "pid");
    // A second service on the same library, with the variable unset. It exits with status 0 and
    // leaves the first one's pid file untouched.
    RunResult second = runProgram(service, {"--data-dir", library.string()}, {{"QUAREL_DATA_DIR", std::nullopt}});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(readFile(library / "pid"), pid);
    // The first service still answers.
    run({"status"});
}

TEST_F(ServiceTest, ImportFoldersAndVerifyOriginals) {
    std::ofstream(pictures / "notes.txt") << "not a photo";
    Json answer = run({"import", pictures.string(), (dir / "missing.jpg").string()});
    ASSERT_EQ(answer.at("photos").size(), 2u);
    EXPECT_EQ(answer.at("photos")[0].at("name"), "a.jpg");
    EXPECT_EQ(answer.at("photos")[1].at("name"), "b.png");
    // The text file inside the folder is not reported as a failure; only the missing path is.
    ASSERT_EQ(answer.at("failed").size(), 1u);
    EXPECT_EQ(answer.at("failed")[0].at("path"), (dir / "missing.jpg").string());

    std::string photo = answer.at("photos")[0].at("id");
    fs::path managed = answer.at("photos")[0].at("path").get<std::string>();
    // The managed copy lives outside the pictures folder.
    EXPECT_NE(managed.parent_path().parent_path(), pictures);
    EXPECT_EQ(run({"verify-original", photo}).at("verified"), true);
    // Adds write permission so the append below can succeed, whatever mode the library gave its
    // copy.
    fs::permissions(managed, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(managed, std::ios::app) << "tampered";
    EXPECT_FALSE(refusal({"verify-original", photo}).empty());
}

// The dimensions below are the ones the test's expectations are built on.
const fs::path storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";         // 1920 × 1280
const fs::path elephants = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

// The compressed pixels of a PNG: its profile chunk carries a creation date.
std::string pngPixels(const fs::path& file) {
    std::string bytes = readFile(file);
    return bytes.substr(std::min(bytes.find("IDAT"), bytes.size()));
}

// `rfind(..., 0) == 0` tests only whether the file starts with the signature.
bool isPng(const fs::path& file) { return fs::exists(file) && readFile(file).rfind("\x89PNG", 0) == 0; }

TEST_F(ServiceTest, PreviewAndReferenceOfARealPhoto) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    std::string photo = run({"import", storm.string()}).at("photos").at(0).at("id");
    std::string group = run({"begin", photo}).at("group");
    run({"adjust", photo, "--group", group, "--values", R"({"exposure":1.5})"});

    Json shown = run({"preview", photo, "--output", (dir / "p.png").string()}).at("preview");
    // By default the long edge is 1600, so 1920 × 1280 gives 1600 × 1066.7, which is rounded to
    // 1067.
    EXPECT_EQ(shown.at("width"), 1600);
    EXPECT_EQ(shown.at("height"), 1067);
    EXPECT_EQ(shown.at("histogram").size(), 128u);
    // An exposure of +1.5 clips some highlights.
    EXPECT_GT(shown.at("clipped").at("highlights").get<double>(), 0.0);
    EXPECT_TRUE(isPng(dir / "p.png"));

    // A region is cut from the full-size image and never enlarged.
    Json close = run({"preview", photo, "--output", (dir / "r.png").string(), "--long-edge", "5000", "--region",
                      R"({"x":0.25,"y":0.5,"width":0.5,"height":0.25})"}).at("preview");
    // Half by a quarter of 1920 × 1280 is 960 × 320. The long edge of 5000 would enlarge it, so
    // the region keeps its full size.
    EXPECT_EQ(close.at("width"), 960);
    EXPECT_EQ(close.at("height"), 320);

    Json reference = run({"reference", photo, "--output", (dir / "ref.png").string(), "--long-edge", "300"});
    // A long edge of 300 on 1920 × 1280 gives 300 × 200.
    EXPECT_EQ(reference.at("reference").at("width"), 300);
    EXPECT_EQ(reference.at("reference").at("height"), 200);
    // Rendering a reference leaves the revision where `begin` and `adjust` put it.
    EXPECT_EQ(reference.at("photo").at("revision"), 2);

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"preview", photo, "--output", (dir / "p.png").string()}, "目标已存在或是原图，请另存文件"},
        {{"reference", photo, "--output", "p.png"}, "目标已存在或是原图，请另存文件"},
        {{"preview", photo, "--output", (dir / "x.png").string(), "--region",
          R"({"x":0.9,"y":0,"width":0.2,"height":0.5})"},
         "区域超出照片边界"},
        {{"preview", photo, "--output", (dir / "x.png").string(), "--region",
          R"({"x":0.1,"y":0.1,"width":0,"height":0.5})"},
         "区域超出照片边界"},
        {{"preview", "no-such-photo", "--output", (dir / "x.png").string()}, "照片不存在：no-such-photo"},
    };
    // The width-0 region is refused as well as the one running past x = 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(refusal(c.arguments), c.error);
    }
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_NE(entry.path().filename().string()[0], '.');
}

TEST_F(ServiceTest, ExportsThroughTheClient) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    std::string photo = run({"import", storm.string()}).at("photos").at(0).at("id");
    std::string group = run({"begin", photo}).at("group");
    run({"adjust", photo, "--group", group, "--values", R"({"exposure":0.3})"});

    // The upper-case extension still selects JPEG.
    Json jpeg = run({"export", photo, "--output", (dir / "e.JPG").string(), "--long-edge", "600"}).at("export");
    EXPECT_EQ(jpeg.at("format"), "jpeg");
    EXPECT_EQ(jpeg.at("bitDepth"), 8);
    EXPECT_EQ(jpeg.at("colorSpace"), "srgb");
    EXPECT_EQ(jpeg.at("width"), 600);
    // 1920 × 1280 at a long edge of 600 gives 600 × 400.
    EXPECT_EQ(jpeg.at("height"), 400);
    EXPECT_EQ(jpeg.at("bytes"), fs::file_size(dir / "e.JPG"));
    // FF D8 is the JPEG start-of-image marker.
    EXPECT_EQ(readFile(dir / "e.JPG").substr(0, 2), "\xFF\xD8");

    // The top-left quarter is 960 × 640, and a long edge of 300 gives 300 × 200.
    Json tiff = run({"export", photo, "--output", (dir / "e.tif").string(), "--long-edge", "300", "--color-space",
                     "p3", "--region", R"({"x":0,"y":0,"width":0.5,"height":0.5})"}).at("export");
    EXPECT_EQ(tiff.at("format"), "tiff");
    EXPECT_EQ(tiff.at("bitDepth"), 16);
    EXPECT_EQ(tiff.at("width"), 300);
    EXPECT_EQ(tiff.at("height"), 200);

    // --format decides whatever the name says; the name only stands in for a missing one.
    const struct {
        std::string name, format, signature;
        int bitDepth;
    } named[] = {{"named.img", "png", "\x89PNG", 16}, {"named.png", "jpeg", "\xFF\xD8", 8},
                 {"named.tif", "jpg", "\xFF\xD8", 8},   {"out.bin", "png", "\x89PNG", 16},
                 {"out", "png", "\x89PNG", 16}};
    for (const auto& c : named) {
        SCOPED_TRACE(c.name);
        Json written = run({"export", photo, "--output", (dir / c.name).string(), "--format", c.format, "--long-edge", "60"});
        EXPECT_EQ(written.at("export").at("format"), c.format);
        EXPECT_EQ(written.at("export").at("bitDepth"), c.bitDepth);
        EXPECT_EQ(readFile(dir / c.name).substr(0, c.signature.size()), c.signature);
    }

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"export", photo, "--output", (dir / "e.bmp").string()}, "不支持的导出格式"},
        {{"export", photo, "--output", (dir / "e.JPG").string()}, "目标已存在或是原图，请另存文件"},
        {{"export", photo, "--output", (dir / "x.png").string(), "--bit-depth", "32"},
         "PNG 支持 8 / 16 位；TIFF 支持 8 / 16 位及 32 位浮点；JPEG 支持 8 位"},
        {{"export", photo, "--output", (dir / "x.png").string(), "--quality", "2"}, "导出质量必须在 0 到 1 之间"},
        {{"export", photo, "--output", (dir / "x.img").string()}, "不支持的导出格式"},
        {{"export", photo, "--output", (dir / "x.png").string(), "--format", "JPG"}, "不支持的导出格式"},
        {{"export", photo, "--output", (dir / "x.png").string(), "--color-space", "adobe"}, "不支持的色彩空间"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(refusal(c.arguments), c.error);
    }
    // None of the refused exports left a file behind.
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    // A relative output is the client's: it lands in the client's folder.
    EXPECT_EQ(run({"export", photo, "--output", "out.jpg", "--long-edge", "60"}).at("export").at("path"),
              (dir / "out.jpg").string());
    EXPECT_EQ(readFile(dir / "out.jpg").substr(0, 2), "\xFF\xD8");
}

TEST_F(ServiceTest, MaskFilesInAndOut) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    std::string photo = run({"import", storm.string()}).at("photos").at(0).at("id");
    std::string group = run({"begin", photo}).at("group");
    // A segmentation drawn on the reference: here the reference itself, as grey coverage.
    run({"reference", photo, "--output", (dir / "sky.png").string()});

    // The relative input is resolved in `dir`, and the mask takes its name from the file's stem.
    Json imported = run({"mask-import", photo, "--group", group, "--input", "sky.png"});
    const Json mask = imported.at("mask");
    EXPECT_EQ(mask.at("name"), "sky");
    const fs::path stored = mask.at("imagePath").get<std::string>();
    EXPECT_EQ(stored.parent_path(), library / "masks");
    // `begin` gave 1 and the import gives 2.
    EXPECT_EQ(imported.at("photo").at("revision"), 2);

    // Exported at full size with no refinements, the mask is the stored file.
    Json exported = run({"mask-export", photo, "--mask", mask.at("id"), "--output", (dir / "out.png").string()});
    EXPECT_EQ(exported.at("maskExport").at("width"), 1920);
    EXPECT_TRUE(readFile(dir / "out.png") == readFile(stored));
    // 1920 × 1280 at a long edge of 480 gives 480 × 320.
    EXPECT_EQ(run({"mask-export", photo, "--mask", mask.at("id"), "--output", (dir / "small.png").string(),
                   "--long-edge", "480"}).at("maskExport").at("height"), 320);

    Json replaced = run({"mask-replace", photo, "--mask", mask.at("id"), "--group", group, "--input",
                         (dir / "out.png").string()});
    // A replacement is stored as a new file rather than written over the old one.
    EXPECT_NE(replaced.at("mask").at("imagePath"), mask.at("imagePath"));

    // The mask file travels in a project package and renders the same.
    run({"project-save", photo, "--path", (dir / "p.quarel").string()});
    // The opened copy is a new photo, yet it keeps the mask's id.
    std::string copy = run({"project-open", "--path", (dir / "p.quarel").string()}).at("photo").at("id");
    run({"preview", photo, "--output", (dir / "a.png").string(), "--overlay", mask.at("id"), "--mask-only", "true"});
    run({"preview", copy, "--output", (dir / "b.png").string(), "--overlay", mask.at("id"), "--mask-only", "true"});
    EXPECT_TRUE(pngPixels(dir / "a.png") == pngPixels(dir / "b.png"));

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"mask-export", photo, "--mask", "base-global", "--output", (dir / "x.png").string()}, "蒙版不存在"},
        {{"preview", photo, "--output", (dir / "x.png").string(), "--overlay", "base-global"}, "蒙版不存在"},
        {{"preview", photo, "--output", (dir / "x.png").string(), "--overlay", "no-such-layer", "--mask-only", "true"},
         "蒙版不存在"},
        {{"preview", photo, "--output", (dir / "x.png").string(), "--mask-only", "true"},
         "--mask-only 需要用 --overlay 指定要显示的蒙版"},
        {{"mask-export", photo, "--mask", mask.at("id"), "--output", (dir / "out.png").string()}, "目标文件已存在"},
        {{"mask-import", photo, "--input", (dir / "sky.png").string()}, "缺少参数：group（先用 begin 开始一个调整组）"},
        {{"mask-import", photo, "--group", group, "--input", "wide.png"}, "蒙版宽高比与原图不一致，请按参考图尺寸生成蒙版"},
    };
    // Written before the cases so that the last one has its input: a full-width, half-height
    // region, with an aspect ratio unlike the photo's.
    run({"preview", photo, "--output", (dir / "wide.png").string(), "--long-edge", "300", "--region",
         R"({"x":0,"y":0,"width":1,"height":0.5})"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(refusal(c.arguments), c.error);
    }
    EXPECT_FALSE(fs::exists(dir / "x.png"));

    Json cameras = run({"raw-cameras", "--search", "canon"});
    EXPECT_GT(cameras.at("count").get<int>(), 0);
    EXPECT_EQ(cameras.at("count"), cameras.at("cameras").size());
    EXPECT_NE(cameras.at("cameras")[0].get<std::string>().find("Canon"), std::string::npos);
    EXPECT_FALSE(cameras.at("decoder").get<std::string>().empty());
}

TEST_F(ServiceTest, StrokePreviewsReuseTheFrameAndRecordNothing) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    std::string photo = run({"import", storm.string()}).at("photos").at(0).at("id");
    std::string group = run({"begin", photo}).at("group");
    std::string mask = run({"mask-create", photo, "--group", group}).at("mask").at("id");
    const std::string stroke = R"({"points":[{"x":0.2,"y":0.3},{"x":0.6,"y":0.4}],"radius":0.1,"hardness":0.5,"opacity":1,"mode":"add"})";
    auto strokePreview = [&](const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"mask-stroke-preview", photo, "--stroke", stroke, "--long-edge", "400",
                                           "--output", (dir / name).string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run(arguments).at("strokePreview");
    };

    // With `--mask` given, the first preview renders its frame.
    Json first = strokePreview("1.png", {"--mask", mask, "--mask-output", (dir / "1-mask.png").string()});
    EXPECT_EQ(first.at("frameReused"), false);
    EXPECT_EQ(first.at("width"), 400);
    EXPECT_EQ(first.at("maskPath"), (dir / "1-mask.png").string());
    EXPECT_TRUE(isPng(dir / "1-mask.png"));
    run({"mask-arm-stroke", photo, "--mask", mask, "--group", group});
    // Without `--mask`, the armed mask is used and the frame is reused.
    EXPECT_EQ(strokePreview("2.png").at("frameReused"), true);  // the armed mask
    run({"adjust", photo, "--group", group, "--values", R"({"exposure":0.2})"});
    // The adjustment changed the photo, so the frame is rendered again.
    EXPECT_EQ(strokePreview("3.png", {"--mask", mask}).at("frameReused"), false);
    Json unchanged = run({"inspect", photo}).at("photo");
    // The revisions are `begin` 1, `mask-create` 2 and `adjust` 3. Arming and the stroke previews
    // recorded nothing.
    EXPECT_EQ(unchanged.at("revision"), 3);
    EXPECT_EQ(unchanged.at("layers").at(1).at("strokeCount"), 0);
    EXPECT_EQ(refusal({"mask-stroke-preview", photo, "--mask", "base-global", "--stroke", stroke, "--output",
                       (dir / "4.png").string()}),
              "全局图层没有可绘制的蒙版");

    // The picture and the mask are published together or not at all.
    const struct {
        std::string maskOutput, error;
    } unwritten[] = {
        {(dir / "missing" / "m.png").string(), "无法创建蒙版文件"},
        {(dir / "5.png").string(), "--output 与 --mask-output 不能是同一个文件，请分别指定"},
    };
    for (const auto& c : unwritten) {
        SCOPED_TRACE(c.maskOutput);
        const std::string error = refusal({"mask-stroke-preview", photo, "--mask", mask, "--stroke", stroke,
                                           "--output", (dir / "5.png").string(), "--mask-output", c.maskOutput});
        // Only the start of the message is fixed; more may follow it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // The picture is not published when its mask cannot be.
        EXPECT_FALSE(fs::exists(dir / "5.png"));
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_NE(entry.path().filename().string()[0], '.');
}

TEST_F(ServiceTest, EditsAreAnsweredWhileARenderRuns) {
    if (!fs::exists(elephants)) GTEST_SKIP() << "mate-backgrounds is not installed";
    std::string large = run({"import", elephants.string()}).at("photos").at(0).at("id");
    std::string small = importOne();
    std::string group = run({"begin", small}).at("group");

    std::atomic<bool> rendered{false};
    std::thread render([&] {
        Json answer = run({"reference", large, "--output", (dir / "full.png").string()});
        EXPECT_EQ(answer.at("reference").at("width"), 5640);
        rendered = true;
    });
    // Waits until the render's request is in the inbox, so the edit below comes after it.
    ASSERT_TRUE(eventually([&] { return fs::exists(library / "inbox") && !fs::is_empty(library / "inbox"); }));
    run({"adjust", small, "--group", group, "--values", R"({"exposure":1})"});
    // The edit must be answered while the full-size render is still running.
    EXPECT_FALSE(rendered) << "the edit waited for the render";
    render.join();
    EXPECT_TRUE(isPng(dir / "full.png"));
}

}  // namespace
}  // namespace quarel::test
