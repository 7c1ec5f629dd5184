// What an agent can rely on in every answer: requests checked against the
// command schema before anything runs, short answers, `changed` on writes,
// the armed mask, batch references, and docs that match the schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/ServiceFixture.hpp"
#include "platform/Files.hpp"

namespace quarel::test {
namespace {

// Fixture for one imported photo. open() must run before write or newMask, because write sends the
// group that begin returned.
class AnswerContractTest : public ServiceTest {
protected:
    // A photo in an open group; `revision` follows the writes made through `write`.
    void open() {
        // importOne supplies the photo id, and begin opens the group that every later write names.
        photo = importOne();
        group = run({"begin", photo}).at("group");
    }
    Json write(std::vector<std::string> arguments) {
        // Inserts at index 2, right after the command and photo. Every call therefore needs at
        // least those two arguments, and a command that takes no photo would get the group in the
        // wrong place.
        arguments.insert(arguments.begin() + 2, {"--group", group});
        return run(arguments);
    }
    std::string newMask(const std::string& name = "天空") {
        // The answer carries the new mask under mask.id; the name defaults to the first mask the
        // tests use.
        return write({"mask-create", photo, "--name", name}).at("mask").at("id");
    }
    Json inspect(bool full = false) {
        // Without --full, the layers report stroke counts instead of stroke lists, as the
        // short-answer test checks.
        return run({"inspect", photo, "--full", full ? "true" : "false"}).at("photo");
    }

    std::string photo, group;
};

// Points run along x from 0.1 toward 0.9, with y near 0.3. Each point shifts by 1e-9 per index in
// both coordinates. For example, points = 2 gives x = 0.1 and x = 0.5 + 1e-9. The result is
// compact JSON so it fits in one argument.
std::string strokeOf(int points, const std::string& mode = "add") {
    Json stroke = {{"radius", 0.05}, {"hardness", 0.5}, {"opacity", 1}, {"mode", mode}, {"points", Json::array()}};
    for (int i = 0; i < points; ++i)
        stroke["points"].push_back({{"x", 0.1 + 0.8 * i / points + 1e-9 * i}, {"y", 0.3 + 1e-9 * i}});
    return compactJson(stroke);
}

TEST_F(AnswerContractTest, FaultyRequestsAreRefusedBeforeAnythingChanges) {
    open();
    std::string mask = newMask();
    // The full state, strokes included, is taken before every refused request and compared at the
    // end.
    const Json before = inspect(true);
    const std::string stroke = strokeOf(2);
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"adjust", photo, "--group", group, "--revison", "1", "--values", R"({"exposure":1})"},
         "未知选项：revison（可用：--group、--revision、--source、--values）"},
        {{"status", "--verbose", "true"}, "未知选项：verbose（可用：无）"},
        {{"raw-cameras", "Canon"}, "多余的参数：Canon（该命令不带照片）"},
        {{"adjust", photo, "--values", R"({"exposure":1})"}, "缺少参数：group（先用 begin 开始一个调整组）"},
        {{"mask-stroke", photo, "--group", group, "--stroke", stroke}, "缺少参数：mask"},
        {{"layer-view", photo, "--layer", mask, "--visible", "true", "--order", "[1]"},
         "未知选项：order（可用：--layer、--visible）"},
        {{"layer-order", photo, "--group", group, "--order", "[1]"}, "参数类型错误：order 应为文本数组"},
        {{"mask-update", photo, "--mask", mask, "--group", group, "--settings", R"({"invertd":true})"},
         "未知的设置项：invertd"},
        {{"mask-stroke", photo, "--mask", mask, "--group", group, "--stroke",
          R"({"points":[{"x":0.1,"y":0.1,"pressure":1}],"radius":0.1,"hardness":1,"opacity":1,"mode":"add"})"},
         "未知的设置项：points[0].pressure"},
        {{"export", photo, "--output", (dir / "out.jpg").string(), "--region",
          R"({"x":0,"y":0,"width":1,"heigth":1})"},
         "未知的设置项：heigth"},
        // Choices and the keys an object must hold, as the schema gives them.
        {{"layer-create", photo, "--group", group, "--scope", "everything"}, "scope 只能是 global 或 mask"},
        {{"export", photo, "--output", (dir / "out.jpg").string(), "--format", "gif"}, "不支持的导出格式"},
        {{"export", photo, "--output", (dir / "out.jpg").string(), "--color-space", "adobe"}, "不支持的色彩空间"},
        {{"export", photo, "--output", (dir / "out.jpg").string(), "--region", R"({"x":0,"y":0,"width":1})"},
         "缺少参数：region.height"},
        {{"mask-stroke", photo, "--mask", mask, "--group", group, "--stroke",
          R"({"points":[{"x":0.1,"y":0.1}],"hardness":1,"opacity":1,"mode":"add"})"},
         "缺少参数：stroke.radius"},
        {{"mask-stroke", photo, "--mask", mask, "--group", group, "--stroke",
          R"({"points":[{"x":0.1,"y":0.1},{"x":0.2}],"radius":0.1,"hardness":1,"opacity":1,"mode":"add"})"},
         "缺少参数：stroke.points[1].y"},
        {{"mask-stroke-preview", photo, "--mask", mask, "--output", (dir / "out.png").string(), "--stroke",
          R"({"points":[{"x":0.1,"y":0.1}],"radius":0.1,"hardness":1,"opacity":1,"mode":"paint"})"},
         "画笔坐标或参数无效"},
    };
    // Each request must be refused with exactly this text. The loop does not stop at the first
    // mismatch, because EXPECT is used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.error);
        EXPECT_EQ(refusal(c.arguments), c.error);
    }
    // The client makes its paths absolute; a request from anywhere else has no folder they could be in.
    struct Raw {
        Json request;
        std::string path;
    } relative[] = {
        {{{"command", "project-save"}, {"photo", photo}, {"path", "edit.quarel"}}, "edit.quarel"},
        {{{"command", "preview"}, {"photo", photo}, {"output", "preview.png"}}, "preview.png"},
        {{{"command", "mask-import"}, {"photo", photo}, {"group", group}, {"input", "../mask.png"}}, "../mask.png"},
        {{{"command", "mask-stroke-preview"}, {"photo", photo}, {"mask", mask}, {"stroke", parseJson(stroke)},
          {"output", (dir / "stroke.png").string()}, {"mask-output", "mask.png"}},
         "mask.png"},
        {{{"command", "project-open"}, {"path", "./edit.quarel"}}, "./edit.quarel"},
    };
    for (const auto& c : relative) {
        SCOPED_TRACE(c.path);
        // The refusal quotes the path exactly as it was given, including "./" and "../".
        EXPECT_EQ(answerTo(compactJson(c.request)).value("error", ""), "路径必须是绝对路径：" + c.path);
    }
    // The first operation is valid and the second has a misspelled key. Nothing changes
    // afterwards, so the whole batch is checked before its first operation applies.
    Json refused = run({"batch", photo, "--group", group, "--operations",
                        R"([{"kind":"global","values":{"exposure":1}},{"kind":"mask-adjust","mask":")" + mask +
                            R"(","valeus":{"exposure":1}}])"},
                       1);
    EXPECT_EQ(refused.at("error"), "未知的设置项：valeus");
    // `index` points at the failing operation, counting from zero.
    EXPECT_EQ(refused.at("index"), 1);

    // Nothing changed: no new step, no second photo, and no export file written.
    EXPECT_EQ(inspect(true), before);
    EXPECT_EQ(run({"photos"}).at("photos").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "out.jpg"));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST_F(AnswerContractTest, AnswersStayShortHoweverManyStrokesThePhotoHolds) {
    open();
    std::string mask = newMask();
    // Measures the compact answer to an adjust, in bytes, at a given exposure.
    auto adjustSize = [&](double exposure) {
        Json answer = write({"adjust", photo, "--values", compactJson(Json{{"exposure", exposure}})});
        return compactJson(answer).size();
    };
    // Baseline size, taken with one empty mask and no strokes.
    const size_t light = adjustSize(0.1);
    // In batches small enough for one command-line argument.
    for (int batch = 0; batch < 4; ++batch) {
        Json operations = Json::array();
        for (int i = 0; i < 10; ++i)
            operations.push_back({{"kind", "mask-stroke"}, {"mask", mask}, {"stroke", parseJson(strokeOf(200))}});
        write({"batch", photo, "--operations", compactJson(operations)});
    }
    const size_t heavy = adjustSize(0.2);
    EXPECT_LT(heavy, 2048u);
    // The answer may vary by a few bytes, since the exposure and revision differ, but it must not
    // scale with the strokes the photo holds.
    EXPECT_LT(heavy, light + 16) << "the adjust answer grew with the strokes";

    // Index 1 is the mask created above; it holds every stroke from the four batches.
    Json layer = inspect().at("layers").at(1);
    EXPECT_EQ(layer.at("strokeCount"), 40);
    EXPECT_FALSE(layer.contains("strokes"));
    Json full = inspect(true);
    EXPECT_EQ(full.at("layers").at(1).at("strokes").size(), 40u);
    EXPECT_EQ(full.at("layers").at(1).at("strokes").at(0).at("points").size(), 200u);

    // The brief history describes a stroke by kind, mask, mode and point count. The --full history
    // below includes the points.
    Json step = run({"history", photo}).at("history").at("steps").at(2);
    EXPECT_EQ(step.at("changes").at(0),
              Json({{"kind", "stroke"}, {"mask", mask}, {"mode", "add"}, {"pointCount", 200}}));
    Json fullStep = run({"history", photo, "--full", "true"}).at("history").at("steps").at(2);
    EXPECT_EQ(fullStep.at("changes").at(0).at("stroke").at("points").size(), 200u);

    Json entry = run({"photos"}).at("photos").at(0);
    std::set<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.insert(key);
    // A photos entry holds exactly these six keys, so nothing sized by the edits is listed.
    EXPECT_EQ(keys, (std::set<std::string>{"id", "name", "path", "revision", "group", "isDirty"}));
}

TEST_F(AnswerContractTest, WritesSayWhetherTheyChangedAnything) {
    photo = importOne();
    // Undo and redo with nothing to undo or redo still answer, with `changed` false.
    EXPECT_EQ(run({"undo", photo}).at("changed"), false);  // at the start
    EXPECT_EQ(run({"redo", photo}).at("changed"), false);  // nothing undone
    EXPECT_EQ(run({"select", photo}).at("changed"), true);
    EXPECT_EQ(run({"select", photo}).at("changed"), false);
    // The group is opened by hand because open() would import a second photo.
    group = run({"begin", photo}).at("group");
    std::string mask = newMask();
    // A write reports a change only when the state differs. Repeating the same exposure, setting
    // contrast to 0, setting inverted to false, and arming the already armed mask all report
    // false.
    const std::vector<std::pair<std::vector<std::string>, bool>> writes = {
        {{"adjust", photo, "--values", R"({"exposure":0.5})"}, true},
        {{"adjust", photo, "--values", R"({"exposure":0.5})"}, false},
        {{"adjust", photo, "--values", R"({"contrast":0})"}, false},
        {{"mask-update", photo, "--mask", mask, "--settings", R"({"inverted":false})"}, false},
        {{"mask-arm-stroke", photo, "--mask", mask}, true},
        {{"mask-arm-stroke", photo, "--mask", mask}, false},
        {{"adjust", photo, "--values", R"({"exposure":0.7})"}, true},
    };
    for (const auto& [arguments, changed] : writes) {
        SCOPED_TRACE(arguments[0]);
        EXPECT_EQ(write(arguments).at("changed"), changed);
    }
    run({"end", photo, "--group", group});
    Json steps = run({"history", photo}).at("history").at("steps");
    // Moves back to step 1. The checkpoint there is a change, and a second one at the same place
    // is not, even under a new name.
    run({"checkout", photo, "--node", steps.at(1).at("id")});
    EXPECT_EQ(run({"checkpoint", photo, "--name", "试一下"}).at("changed"), true);
    EXPECT_EQ(run({"checkpoint", photo, "--name", "再一次"}).at("changed"), false);
    EXPECT_EQ(run({"layer-view", photo, "--layer", mask, "--visible", "false"}).at("changed"), true);
    EXPECT_EQ(run({"layer-view", photo, "--layer", mask, "--visible", "false"}).at("changed"), false);
    const Json inspected = run({"inspect", photo});
    // A read answer carries no `changed` member.
    EXPECT_FALSE(inspected.contains("changed"));
    // The hidden mask appears in the view map as mask id to false.
    EXPECT_EQ(inspected.at("view"), Json({{mask, false}}));  // a view opened later starts from it
}

TEST_F(AnswerContractTest, TheArmedMaskTakesStrokesUntilItGoes) {
    open();
    std::string sky = newMask("天空");
    std::string ground = newMask("地面");
    // Arming answers with the armed mask's id.
    EXPECT_EQ(write({"mask-arm-stroke", photo, "--mask", sky}).at("armed"), sky);
    // Strokes without --mask go to the armed mask, both as a plain command and inside a batch,
    // giving the count of 2 below.
    write({"mask-stroke", photo, "--stroke", strokeOf(3)});
    write({"batch", photo, "--operations", R"([{"kind":"mask-stroke","stroke":)" + strokeOf(2) + "}]"});
    EXPECT_EQ(run({"status"}).at("armedMasks"), Json({{photo, sky}}));
    EXPECT_EQ(inspect().at("layers").at(1).at("strokeCount"), 2);

    write({"mask-arm-stroke", photo, "--mask", ground});
    // Arming another mask moves later strokes to it. Index 2 is the second mask created, which now
    // holds this erase stroke.
    write({"mask-stroke", photo, "--stroke", strokeOf(3, "erase")});
    EXPECT_EQ(inspect().at("layers").at(2).at("strokeCount"), 1);

    // Deleting the armed mask disarms it. A stroke without --mask is then refused as missing that
    // option.
    write({"mask-delete", photo, "--mask", ground});
    EXPECT_EQ(run({"status"}).at("armedMasks"), Json::object());
    EXPECT_EQ(refusal({"mask-stroke", photo, "--group", group, "--stroke", strokeOf(3)}), "缺少参数：mask");
}

TEST_F(AnswerContractTest, ABatchNamesTheLayersItCreates) {
    open();
    const std::string operations = R"([
        {"kind":"mask-create","name":"天空","as":"$sky"},
        {"kind":"mask-stroke","mask":"$sky","stroke":)" + strokeOf(4) + R"(},
        {"kind":"mask-adjust","mask":"$sky","values":{"exposure":-0.5}},
        {"kind":"layer-create","scope":"global","as":"$tone"},
        {"kind":"layer-order","order":["$tone","base-global","$sky"]}])";
    Json answer = write({"batch", photo, "--revision", "1", "--operations", operations});
    // The answer maps each reference to the id it was given.
    const std::string sky = answer.at("layers").at("$sky"), tone = answer.at("layers").at("$tone");
    Json layers = answer.at("photo").at("layers");
    // The stored order follows the batch's layer-order: tone, then base-global, then sky.
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].at("id"), tone);
    EXPECT_EQ(layers[2].at("id"), sky);
    EXPECT_EQ(layers[2].at("strokeCount"), 1);
    EXPECT_EQ(layers[2].at("values").at("exposure"), -0.5);

    const std::pair<std::string, std::string> refused[] = {
        {R"([{"kind":"mask-create","as":"$a"},{"kind":"mask-adjust","mask":"$b","values":{"exposure":1}}])",
         "未知的图层引用：$b"},
        {R"([{"kind":"mask-create","as":"$a"},{"kind":"layer-create","as":"$a"}])", "图层引用重复：$a"},
        {R"([{"kind":"global","values":{"exposure":1}},{"kind":"mask-create","as":"a"}])",
         "图层引用必须以 $ 开头：a"},
        {R"([{"kind":"global","values":{"exposure":1}},{"kind":"mask-adjust","as":"$a","mask":"$a"}])",
         "未知的设置项：as"},
        {R"([{"kind":"mask-create","as":"$a"},{"kind":"layer-create","scope":"all"}])", "scope 只能是 global 或 mask"},
        {R"([{"kind":"mask-create","as":"$a"},{"kind":"mask-stroke","mask":"$a","stroke":{"points":[]}}])",
         "缺少参数：stroke.radius"},
    };
    const int revision = answer.at("photo").at("revision");
    for (const auto& [batch, error] : refused) {
        SCOPED_TRACE(error);
        Json failed = run({"batch", photo, "--group", group, "--operations", batch}, 1);
        EXPECT_EQ(failed.at("error"), error);
        EXPECT_EQ(failed.at("index"), 1);
    }
    // None of the refused batches moved the revision.
    EXPECT_EQ(inspect().at("revision"), revision);
}

TEST_F(AnswerContractTest, ValueRefusalsSayHowToMendThem) {
    open();
    const std::string mask = newMask();
    struct Case {
        std::vector<std::string> arguments;
        std::string key;
        Json hints;  // the members the refusal carries besides ok and error
    } cases[] = {
        {{"adjust", photo, "--group", group, "--values", R"({"exposure":4})"}, "exposure", {{"min", -3}, {"max", 3}}},
        {{"adjust", photo, "--group", group, "--values", R"({"exposur":1})"}, "exposur",
         {{"suggestions", {"exposure"}}}},
        {{"mask-adjust", photo, "--group", group, "--mask", mask, "--values", R"({"contarst":10})"}, "contarst",
         {{"suggestions", {"contrast"}}}},
        {{"layer-adjust", photo, "--group", group, "--layer", "base-global", "--values", R"({"hsl.red.saturaton":10})"},
         "hsl.red.saturaton", {{"suggestions", {"hsl.red.saturation"}}}},
        {{"adjust", photo, "--group", group, "--values", R"({"brightness":10})"}, "brightness",
         {{"suggestions", Json::array()}}},
        {{"batch", photo, "--group", group, "--operations",
          R"([{"kind":"mask-adjust","mask":")" + mask + R"(","values":{"vignette":1}},)"
          R"({"kind":"global","values":{"tempreature":5}}])"},
         "tempreature", {{"index", 1}, {"suggestions", {"temperature"}}}},
        {{"batch", photo, "--group", group, "--operations",
          R"([{"kind":"mask-adjust","mask":")" + mask + R"(","values":{"sharpness":-1}}])"},
         "sharpness", {{"index", 0}, {"min", 0}, {"max", 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The expected answer is the hints plus ok and error, and nothing else is allowed.
        Json expected = c.hints;
        expected["ok"] = false;
        expected["error"] = "参数无效或超出范围：" + c.key;
        EXPECT_EQ(run(c.arguments, 1), expected);
    }
    // Other refusals carry nothing more.
    EXPECT_EQ(run({"adjust", photo, "--group", group, "--values", "{}"}, 1),
              Json({{"ok", false}, {"error", "没有调整参数"}}));
    // Every write since the mask was created was refused, so the revision is still 2.
    EXPECT_EQ(inspect().at("revision"), 2);
}

TEST_F(AnswerContractTest, TheSchemaShowsTheRangesTheServiceHolds) {
    const Json capabilities = run({"capabilities"});
    const Json& commands = capabilities.at("commands");

    // Every catalogue key with its range, for every command that takes values.
    Json catalogue = Json::object();
    // Rebuilds each catalogue entry as the schema property it should appear as: the name as
    // description, min and max as minimum and maximum, and the type number.
    for (const auto& parameter : capabilities.at("parameters"))
        catalogue[parameter.at("key").get<std::string>()] = {{"description", parameter.at("name")},
                                                             {"maximum", parameter.at("max")},
                                                             {"minimum", parameter.at("min")},
                                                             {"type", "number"}};
    for (const char* command : {"adjust", "mask-adjust", "layer-adjust"}) {
        SCOPED_TRACE(command);
        const Json& values = commands.at(command).at("options").at("properties").at("values");
        EXPECT_EQ(values.at("properties"), catalogue);
        // Unknown keys are closed off in the schema, matching the service's refusal of them.
        EXPECT_EQ(values.at("additionalProperties"), false);
    }
    const Json operations = commands.at("batch").at("options").at("properties").at("operations").at("items").at("oneOf");
    // The first batch operation kind is the photo-wide one; it shares the same value schema.
    EXPECT_EQ(operations.at(0).at("properties").at("values").at("properties"), catalogue);

    // The service takes every value at the ends of those ranges, and the mask settings at the ends of theirs.
    open();
    const std::string mask = newMask();
    Json lowest = Json::object(), highest = Json::object();
    for (const auto& [key, range] : catalogue.items()) {
        lowest[key] = range.at("minimum");
        highest[key] = range.at("maximum");
    }
    // Writes every catalogue key at its minimum, then at its maximum. write expects success, so
    // both ends must be accepted.
    for (const Json& values : {lowest, highest}) write({"adjust", photo, "--values", compactJson(values)});

    const Json settings = commands.at("mask-update").at("options").at("properties").at("settings").at("properties");
    const Json& feather = settings.at("feather");
    EXPECT_NE(feather.at("description").get<std::string>().find("0 to 0.2"), std::string::npos);
    auto update = [&](const Json& change, int status = 0) {
        return run({"mask-update", photo, "--group", group, "--mask", mask, "--settings", compactJson(change)}, status);
    };
    update({{"feather", feather.at("maximum")}});
    // A value just 1e-6 past either end of the feather range is refused with the same message.
    EXPECT_EQ(update({{"feather", feather.at("maximum").get<double>() + 1e-6}}, 1).at("error"), "羽化范围为 0 到 0.2");
    EXPECT_EQ(update({{"feather", feather.at("minimum").get<double>() - 1e-6}}, 1).at("error"), "羽化范围为 0 到 0.2");

    const Json& refinements = settings.at("refinements");
    EXPECT_EQ(refinements.at("additionalProperties"), false);
    Json low = Json::object(), high = Json::object();
    for (const auto& [key, range] : refinements.at("properties").items()) {
        low[key] = range.at("minimum");
        high[key] = range.at("maximum");
    }
    // The refinements schema has eight keys, and expansion is the one that can go negative.
    EXPECT_EQ(low.size(), 8u);
    EXPECT_EQ(low.at("expansion"), -0.1);
    // Both ends of every refinement are accepted together in a single update.
    for (const Json& ends : {high, low}) update({{"refinements", ends}});
    for (const auto& [key, range] : refinements.at("properties").items()) {
        SCOPED_TRACE(key);
        const double beyond = range.at("maximum").get<double>() + 1e-6;
        // Each key just above its maximum is refused with one shared message.
        EXPECT_EQ(update({{"refinements", {{key, beyond}}}}, 1).at("error"), "蒙版修边参数无效");
    }
}

// The docs' option table of one command, as its schema gives it.
std::string optionsTable(const Json& options) {
    // Maps one option's schema to the type column of the docs. The checks run in order: a
    // four-entry enum starting with a boolean, other enums, a pattern, objects, arrays, then plain
    // types.
    auto typeOf = [](const Json& schema) -> std::string {
        if (schema.contains("enum") && schema.at("enum").size() == 4 && schema.at("enum")[0].is_boolean())
            return "true or false";
        std::string choices;
        if (schema.contains("enum"))
            for (const auto& choice : schema.at("enum")) choices += (choices.empty() ? "" : ", ") + choice.get<std::string>();
        // `type` is read even when an enum decides the answer. So every schema that is not the
        // boolean enum must carry one, or at() throws.
        const std::string type = schema.at("type");
        if (!choices.empty()) return "one of " + choices;
        if (schema.contains("pattern")) return "absolute path";
        if (type == "object" && schema.contains("properties")) {
            // The catalogue's keys with their ranges are for `capabilities` to list, not the table.
            const Json& properties = schema.at("properties");
            // An object whose properties all have a minimum is the value catalogue and reads as
            // "object of numbers". Any other object lists its keys, for example "object (x, y,
            // width, height)".
            if (std::all_of(properties.begin(), properties.end(), [](const Json& p) { return p.contains("minimum"); }))
                return "object of numbers";
            std::string keys;
            for (const auto& [key, value] : schema.at("properties").items()) keys += (keys.empty() ? "" : ", ") + key;
            return "object (" + keys + ")";
        }
        // An object keyed by free names is described by its additionalProperties: integers, or
        // else objects keyed by layer id.
        if (type == "object" && schema.contains("additionalProperties") && schema.at("additionalProperties").is_object())
            return schema.at("additionalProperties").at("type") == "integer" ? "object of integers"
                                                                              : "object of objects by layer id";
        if (type == "object") return "object of numbers";
        // A oneOf among the items marks the batch's operations; any other array reads as a list of
        // texts.
        if (type == "array") return schema.at("items").contains("oneOf") ? "array of operations" : "array of texts";
        return type == "string" ? "text" : type;
    };
    std::set<std::string> required;
    // A schema without `required` leaves every option optional, and the cell is left blank.
    for (const auto& name : options.value("required", Json::array())) required.insert(name);
    std::string table = "| option | type | required | default | meaning |\n|---|---|---|---|---|\n";
    // The positional member first, then the options by name.
    std::vector<std::pair<std::string, Json>> rows;
    for (const auto& [name, schema] : options.at("properties").items()) rows.emplace_back(name, schema);
    // Moves the positional member to the front while the other options keep the order items() gave
    // them.
    std::stable_partition(rows.begin(), rows.end(), [](const auto& row) { return row.first == "photo" || row.first == "paths"; });
    for (const auto& [name, schema] : rows) {
        // The positional members show as PHOTO or PATH…; every other option shows with its "--"
        // flag.
        const std::string option = name == "photo" ? "PHOTO" : name == "paths" ? "PATH…" : "--" + name;
        // A default is shown as dumped JSON in backticks. `description` is required on every
        // option schema.
        table += "| `" + option + "` | " + typeOf(schema) + " | " + (required.count(name) ? "yes" : "") + " | " +
                 (schema.contains("default") ? "`" + schema.at("default").dump() + "`" : "") + " | " +
                 schema.at("description").get<std::string>() + " |\n";
    }
    return table;
}

TEST_F(AnswerContractTest, TheDocsShowEachCommandAsItsSchemaSays) {
    const Json commands = run({"capabilities"}).at("commands");
    const std::string docs = readFile(fs::path(QUAREL_SOURCE_DIR) / "docs/commands.md");
    std::map<std::string, std::string> sections;
    // Splits the docs at "\n### " headings. The name runs from at + 5 to the end of that line. For
    // "\n### adjust\n" at 0, start is 12 and the length is 12 - 0 - 6 = 6. Each body runs to the
    // next heading or to the end. A heading on the docs' very first line has no newline before it
    // and is not found.
    for (size_t at = docs.find("\n### "); at != std::string::npos;) {
        const size_t start = docs.find('\n', at + 1) + 1;
        const size_t next = docs.find("\n### ", start);
        sections[docs.substr(at + 5, start - at - 6)] = docs.substr(start, next - start);
        at = next;
    }
    // There is one section per command, with no extras.
    ASSERT_EQ(sections.size(), commands.size());
    for (const auto& [name, command] : commands.items()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sections.count(name));
        EXPECT_FALSE(command.at("description").get<std::string>().empty());
        EXPECT_TRUE(command.at("writes").is_boolean());
        EXPECT_FALSE(command.at("answers").get<std::string>().empty());
        const Json& options = command.at("options");
        // Every command's options are closed to unknown keys.
        EXPECT_EQ(options.at("additionalProperties"), false);
        const std::string& section = sections[name];
        if (options.at("properties").empty()) {
            // A command with no options must not show a table.
            EXPECT_EQ(section.find("| option |"), std::string::npos);
            continue;
        }
        const std::string table = optionsTable(options);
        // The rendered table must appear in the section exactly, character for character.
        EXPECT_NE(section.find(table), std::string::npos) << "expected in docs/commands.md:\n" << table;
    }
}

}  // namespace
}  // namespace quarel::test
