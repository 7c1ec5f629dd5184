// The person's side of the service through the real client: writes as the
// person beside the agent's group, drafts that record nothing, and the
// signal that a photo changed.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/ServiceFixture.hpp"
#include "platform/Files.hpp"

namespace quarel::test {
namespace {

// Tests that need this photo skip when it is absent.
const fs::path storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";  // 1920 × 1280

// The vips tool: photos and masks of a given size, and pixel comparisons,
// independent of the renderer under test. Returns what it prints.
std::string vips(const std::vector<std::string>& arguments) {
    // Runs in the current directory. A nonzero status fails the calling test, but the output is
    // still returned.
    RunResult made = runProgram("/usr/bin/vips", arguments, {}, fs::current_path());
    EXPECT_EQ(made.status, 0) << made.err;
    return made.out;
}

// Compares the first three bytes with a fixed signature. A file shorter than three bytes gives a
// shorter substring and fails.
bool isJpeg(const fs::path& path) { return readFile(path).substr(0, 3) == "\xFF\xD8\xFF"; }

TEST_F(ServiceTest, EveryWriteTakesThePersonAsItsSource) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    const std::string photo = run({"import", storm.string()}).at("photos").at(0).at("id");
    const fs::path maskFile = dir / "mask.png";
    // A black mask one tenth of the photo's size in each direction.
    vips({"black", maskFile.string(), "192", "128"});
    const std::string stroke =
        R"({"points":[{"x":0.2,"y":0.3},{"x":0.5,"y":0.4}],"radius":0.05,"hardness":0.5,"opacity":1,"mode":"add"})";
    // Filled in by the keep callbacks. The argument lambdas of later rows read them.
    std::string global, mask, imported;
    // Each write as the person, none with a group; later rows use the layers earlier ones made.
    struct Write {
        // Built only when the row runs, so ids kept by earlier rows are already set.
        std::function<std::vector<std::string>()> arguments;
        // By default nothing is kept from the answer.
        std::function<void(const Json&)> keep = [](const Json&) {};
    } writes[] = {
        {[&] { return std::vector<std::string>{"adjust", photo, "--values", R"({"exposure":0.5,"contrast":10})"}; }},
        {[&] { return std::vector<std::string>{"layer-create", photo, "--scope", "global", "--name", "明暗"}; },
         [&](const Json& answer) { global = answer.at("layer").at("id"); }},
        {[&] { return std::vector<std::string>{"layer-adjust", photo, "--layer", global, "--values", R"({"contrast":5})"}; }},
        {[&] { return std::vector<std::string>{"layer-rename", photo, "--layer", global, "--name", "对比"}; }},
        {[&] { return std::vector<std::string>{"mask-create", photo, "--name", "天空"}; },
         [&](const Json& answer) { mask = answer.at("mask").at("id"); }},
        {[&] { return std::vector<std::string>{"mask-arm-stroke", photo, "--mask", mask}; }},
        {[&] { return std::vector<std::string>{"mask-stroke", photo, "--stroke", stroke}; }},
        {[&] { return std::vector<std::string>{"mask-adjust", photo, "--mask", mask, "--values", R"({"exposure":-0.5})"}; }},
        {[&] { return std::vector<std::string>{"mask-update", photo, "--mask", mask, "--settings", R"({"feather":0.05})"}; }},
        {[&] { return std::vector<std::string>{"mask-import", photo, "--input", maskFile.string()}; },
         [&](const Json& answer) { imported = answer.at("mask").at("id"); }},
        {[&] { return std::vector<std::string>{"mask-replace", photo, "--mask", imported, "--input", maskFile.string()}; }},
        {[&] {
             // Puts the base global layer first, then both masks and the global layer made above.
             return std::vector<std::string>{"layer-order", photo, "--order",
                                             Json({"base-global", mask, imported, global}).dump()};
         }},
        {[&] {
             return std::vector<std::string>{"batch", photo, "--operations",
                                             R"([{"kind":"global","values":{"saturation":5}},{"kind":"layer-create","scope":"mask"}])"};
         }},
        {[&] { return std::vector<std::string>{"mask-delete", photo, "--mask", imported}; }},
        {[&] { return std::vector<std::string>{"layer-delete", photo, "--layer", global}; }},
        {[&] { return std::vector<std::string>{"checkpoint", photo, "--name", "满意"}; }},
    };
    for (auto& write : writes) {
        std::vector<std::string> arguments = write.arguments();
        SCOPED_TRACE(arguments[0]);
        // Every row gets the same source flag, and no row names a group.
        arguments.insert(arguments.end(), {"--source", "user"});
        const Json answer = run(arguments);
        EXPECT_EQ(answer.at("changed"), true);
        write.keep(answer);
    }

    const Json history = run({"history", photo}).at("history");
    // Sixteen writes, counting the checkpoint, yield fifteen steps.
    EXPECT_EQ(history.at("steps").size(), 15u);
    for (const auto& step : history.at("steps")) EXPECT_EQ(step.at("source"), "user") << step.dump();
    // The person's photo-wide steps are named points of their own; the last one got its name too. Newest first.
    std::vector<std::string> records;
    for (const auto& record : history.at("records")) {
        EXPECT_EQ(record.at("source"), "user");
        records.push_back(record.at("name"));
    }
    EXPECT_EQ(records, (std::vector<std::string>{"满意", "饱和度", "曝光、对比度"}));
}

TEST_F(ServiceTest, APersonsWriteClosesTheAgentsGroup) {
    const std::string photo = importOne();
    const std::string group = run({"begin", photo, "--name", "代理调色"}).at("group");
    // Begin left the photo at revision 1, and this adjust takes it to 2.
    run({"adjust", photo, "--group", group, "--revision", "1", "--values", R"({"exposure":0.3})"});

    // Written without a group, this takes the photo to revision 3.
    const Json person = run({"adjust", photo, "--source", "user", "--values", R"({"contrast":10})"});
    EXPECT_EQ(person.at("summary").at("description"), "全局 · 对比度 10");
    EXPECT_FALSE(person.at("photo").contains("group"));
    // The group is refused as closed, whatever revision is named.
    EXPECT_EQ(refusal({"adjust", photo, "--group", group, "--values", R"({"exposure":0.5})"}), "调整组已关闭，请重新开始一轮");
    // Revision 2 is stale, because the person's write made revision 3.
    EXPECT_EQ(refusal({"adjust", photo, "--group", group, "--revision", "2", "--values", R"({"exposure":0.5})"}),
              "照片已变化，请重新读取当前版本");

    const Json history = run({"history", photo}).at("history");
    // Newest first: the person's step, then the agent's group it closed.
    ASSERT_EQ(history.at("records").size(), 2u);
    EXPECT_EQ(history.at("records")[0].at("name"), "对比度");
    EXPECT_EQ(history.at("records")[0].at("source"), "user");
    EXPECT_EQ(history.at("records")[1].at("name"), "代理调色");
    EXPECT_EQ(history.at("records")[1].at("source"), "agent");

    // Read as text, to be passed on the command line below.
    const std::string revision = std::to_string(run({"inspect", photo}).at("photo").at("revision").get<int>());
    // Source names are matched exactly: "usr" and "Agent" are both refused. A user write may not
    // name a group, an agent write must name one, and revision 0 is stale.
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"adjust", photo, "--source", "usr", "--values", R"({"exposure":1})"}, "未知的来源：usr"},
        {{"mask-create", photo, "--source", "Agent"}, "未知的来源：Agent"},
        {{"adjust", photo, "--source", "user", "--group", group, "--values", R"({"exposure":1})"},
         "以用户身份（--source user）写入不属于任何调整组，请去掉 --group"},
        {{"adjust", photo, "--source", "agent", "--values", R"({"exposure":1})"}, "缺少参数：group（先用 begin 开始一个调整组）"},
        {{"adjust", photo, "--source", "user", "--revision", "0", "--values", R"({"exposure":1})"},
         "照片已变化，请重新读取当前版本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(refusal(c.arguments), c.error);
    }
    // None of the refusals moved the revision.
    EXPECT_EQ(run({"inspect", photo}).at("photo").at("revision"), std::stoi(revision));
    // A user write that names the current revision is accepted.
    run({"adjust", photo, "--source", "user", "--revision", revision, "--values", R"({"exposure":1})"});
}

TEST_F(ServiceTest, DraftsShowUnrecordedValuesAndRecordNothing) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    const std::string photo = run({"import", storm.string()}).at("photos").at(0).at("id");
    const std::string mask = run({"mask-create", photo, "--source", "user"}).at("mask").at("id");
    run({"mask-stroke", photo, "--mask", mask, "--source", "user", "--stroke",
         R"({"points":[{"x":0.5,"y":0.5}],"radius":0.3,"hardness":1,"opacity":1,"mode":"add"})"});
    // Kept to show, at the end, that no draft or refusal rewrote the library.
    const std::string saved = readFile(library / "library.json");
    int outputs = 0;
    // Each call writes a new file (p1, p2, …) with a long edge of 400, plus any extra arguments.
    auto preview = [&](std::vector<std::string> more, const std::string& extension = "png") {
        std::vector<std::string> arguments{"preview", photo, "--long-edge", "400", "--output",
                                           (dir / ("p" + std::to_string(++outputs) + "." + extension)).string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run(arguments);
    };
    // The share of pixels clipped in the highlights.
    auto highlights = [](const Json& answer) { return answer.at("preview").at("clipped").at("highlights").get<double>(); };

    const Json recorded = preview({});
    const Json brighter = preview({"--values", R"({"exposure":3})", "--draft", "true"});
    EXPECT_EQ(brighter.at("preview").at("draft"), true);
    // An exposure of 3 on the whole photo must clip more than a tenth more of the pixels than the
    // recorded values do.
    EXPECT_GT(highlights(brighter), highlights(recorded) + 0.1);
    const Json layerBrighter =
        preview({"--layer-values", Json({{mask, {{"values", {{"exposure", 3}}}, {"feather", 0.1}}}}).dump()});
    EXPECT_GT(highlights(layerBrighter), highlights(recorded) + 0.05);
    // The same exposure only inside the mask brightens less than on the whole photo, yet still
    // more than recorded.
    EXPECT_LT(highlights(layerBrighter), highlights(brighter));
    const Json jpeg = preview({"--draft", "true", "--format", "jpeg"}, "jpg");
    EXPECT_EQ(jpeg.at("preview").at("format"), "jpeg");
    EXPECT_TRUE(isJpeg(jpeg.at("preview").at("path").get<std::string>()));
    // A draft does not move the revision.
    EXPECT_EQ(jpeg.at("photo").at("revision"), recorded.at("photo").at("revision"));

    struct Case {
        std::vector<std::string> more;
        std::string error;
    } cases[] = {
        {{"--values", R"({"exposur":1})"}, "参数无效或超出范围：exposur"},
        {{"--layer-values", R"({"nope":{"values":{"exposure":1}}})"}, "蒙版不存在或已撤销"},
        {{"--layer-values", Json({{mask, {{"feather", 0.5}}}}).dump()}, "羽化范围为 0 到 0.2"},
        {{"--layer-values", Json({{mask, {{"values", {{"rotation", 90}}}}}}).dump()}, "蒙版不支持局部旋转"},
        {{"--layer-values", Json({{mask, {{"name", "x"}}}}).dump()}, "未知的设置项：" + mask + ".name"},
        {{"--format", "webp"}, "format 只能是 png 或 jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> arguments{"preview", photo, "--output", (dir / "refused.png").string()};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(refusal(arguments), c.error);
    }
    // No refused preview wrote its output.
    EXPECT_FALSE(fs::exists(dir / "refused.png"));
    // Compared byte for byte with the file saved before the previews.
    EXPECT_EQ(readFile(library / "library.json"), saved);
}

TEST_F(ServiceTest, ADraftLooksCloselyAtTheFullSize) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    // Larger than the stand-in's long edge of 2560, so that a close look needs the full size.
    const fs::path large = dir / "large.jpg";
    // 1920 × 1.5625 = 3000 and 1280 × 1.5625 = 2000, so the import is 3000 × 2000.
    vips({"resize", storm.string(), large.string(), "1.5625"});
    const std::string photo = run({"import", large.string()}).at("photos").at(0).at("id");
    const std::string region = R"({"x":0.4,"y":0.4,"width":0.1,"height":0.1})";
    auto preview = [&](const std::string& name, std::vector<std::string> more) {
        std::vector<std::string> arguments{"preview", photo, "--output", (dir / name).string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run(arguments).at("preview");
    };

    const Json whole = preview("whole.png", {"--draft", "true", "--long-edge", "800"});
    EXPECT_EQ(whole.at("draft"), true);
    EXPECT_EQ(whole.at("width"), 800);
    // 2000 × 800 / 3000 = 533.3, reported as 533.
    EXPECT_EQ(whole.at("height"), 533);
    // The photo's own size, draft or not, so that a view can place regions on it.
    EXPECT_EQ(whole.at("photoWidth"), 3000);
    EXPECT_EQ(whole.at("photoHeight"), 2000);

    const Json close = preview("close.png", {"--draft", "true", "--region", region, "--long-edge", "1000"});
    // A region of a tenth of 3000 is 300 pixels wide. Though 1000 was asked for, the answer is 300
    // wide and not a draft.
    EXPECT_EQ(close.at("draft"), false);
    EXPECT_EQ(close.at("width"), 300);
    EXPECT_EQ(close.at("photoWidth"), 3000);
    const Json exact = preview("exact.png", {"--region", region, "--long-edge", "1000"});
    // Drawn without --draft, the same region must match in histogram and, below, in every pixel.
    EXPECT_EQ(exact.at("histogram"), close.at("histogram"));
    // The same pixels (the files differ only in their profile's date).
    vips({"subtract", (dir / "close.png").string(), (dir / "exact.png").string(), (dir / "difference.v").string()});
    vips({"abs", (dir / "difference.v").string(), (dir / "distance.v").string()});
    // The largest absolute difference between the two renders must be zero.
    EXPECT_EQ(std::stod(vips({"max", (dir / "distance.v").string()})), 0);
}

TEST_F(ServiceTest, ANewerDraftReplacesOneStillWaiting) {
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed";
    const std::string photo = run({"import", storm.string()}).at("photos").at(0).at("id");
    // Handed in together, as a page dragging a slider would if the service fell behind.
    constexpr int kDrafts = 12;
    std::vector<std::string> names;
    // Twelve previews with exposures 0, 0.1, …, 1.1, all written before any is answered.
    for (int i = 0; i < kDrafts; ++i) {
        const Json request = {{"command", "preview"},
                              {"photo", photo},
                              {"output", (dir / ("d" + std::to_string(i) + ".jpg")).string()},
                              {"draft", true},
                              {"format", "jpeg"},
                              {"values", {{"exposure", 0.1 * i}}}};
        names.push_back("DRAFT-" + std::to_string(i) + ".json");
        writeFileAtomically(library / "inbox" / names.back(), request.dump());
    }
    int superseded = 0;
    for (int i = 0; i < kDrafts; ++i) {
        const fs::path answerFile = library / "outbox" / names[i];
        ASSERT_TRUE(eventually([&] { return fs::exists(answerFile); }, std::chrono::seconds(60))) << names[i];
        const Json answer = parseJson(readFile(answerFile));
        EXPECT_EQ(answer.at("ok"), true) << answer.dump();
        const fs::path output = dir / ("d" + std::to_string(i) + ".jpg");
        // A superseded draft is answered ok but leaves no file. Every other draft leaves a JPEG.
        if (answer.value("superseded", false)) {
            ++superseded;
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_TRUE(isJpeg(output));
        }
        if (i == kDrafts - 1) {
            EXPECT_FALSE(answer.value("superseded", false)) << "the newest draft is always drawn";
        }
    }
    // At least one draft must have been replaced, or the test shows nothing.
    EXPECT_GT(superseded, 0);
}

TEST_F(ServiceTest, WatchAnswersWhenAPhotoChanges) {
    const std::string photo = importOne();
    // Given no revisions, every photo counts as changed. The newly imported photo is at revision
    // 0.
    const Json first = run({"watch", "--revisions", "{}"});
    EXPECT_EQ(first.at("changed"), Json::array({photo}));
    const Json seen = first.at("revisions");
    EXPECT_EQ(seen, Json({{photo, 0}}));

    // Parked until the agent writes; other requests are answered meanwhile.
    Json woken;
    // Parked for up to twenty seconds on another thread.
    std::thread watcher([&] { woken = run({"watch", "--revisions", seen.dump(), "--timeout-ms", "20000"}); });
    // Waits until the watch is in the inbox, so that begin comes after it.
    ASSERT_TRUE(eventually([&] { return !fs::is_empty(library / "inbox"); }));
    EXPECT_EQ(run({"inspect", photo}).at("photo").at("revision"), 0);
    // Begin takes the photo to revision 1, which wakes the watch.
    run({"begin", photo});
    watcher.join();
    EXPECT_EQ(woken.at("changed"), Json::array({photo}));
    EXPECT_EQ(woken.at("revisions").at(photo), 1);

    const auto start = std::chrono::steady_clock::now();
    const Json quiet = run({"watch", "--revisions", woken.at("revisions").dump(), "--timeout-ms", "300"});
    // With nothing changed, the answer waits out the whole timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(quiet.at("changed"), Json::array());
    // The photo at its current revision is unchanged. An id the service does not know is reported
    // as changed.
    EXPECT_EQ(run({"watch", "--revisions", Json({{photo, 1}, {"gone", 3}}).dump()}).at("changed"), Json::array({"gone"}));
    // Forty seconds exceeds the allowed range of 0 to 30000 ms.
    EXPECT_EQ(refusal({"watch", "--revisions", "{}", "--timeout-ms", "40000"}), "timeout-ms 必须在 0 到 30000 之间");
    EXPECT_EQ(refusal({"watch", "--revisions", R"({"x":"1"})"}), "参数类型错误：revisions 应为对象");
}

}  // namespace
}  // namespace quarel::test
