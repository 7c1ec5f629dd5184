// Layer and mask changes through their one validated entry: every refusal,
// the name rule, no-op detection and how steps are recorded for a person and
// for an agent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "history/AdjustmentGroups.hpp"
#include "history/EditingOperations.hpp"
#include "history/HistoryQueries.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerReplay.hpp"
#include "platform/Error.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;

// Tests send layer and mask changes through applyMask and check them against the four-layer photo
// that layeredPhoto builds. A refused change must leave the photo equal to a copy taken before the
// call, and the order of the refusal cases shows which check wins when several apply. An accepted
// change must add exactly one timeline step that holds the change and is named by its summary. A
// change that alters nothing must leave the photo untouched. Agent steps are checked against a
// group opened by begin, and LayerChangeRun must refuse and record exactly as separate calls do.
std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

MaskChange change(std::string kind, std::string mask) {
    return MaskChange(std::move(kind), std::move(mask));
}

// Each builder takes the change by value and returns the altered copy, so they nest, as in
// withRefinements(withName(...), ...).
MaskChange withValues(MaskChange made, Values values) {
    made.values = std::move(values);
    return made;
}

MaskChange withRefinements(MaskChange made, Values refinements) {
    made.refinements = std::move(refinements);
    return made;
}

MaskChange withName(MaskChange made, std::string name) {
    made.name = std::move(name);
    return made;
}

MaskChange withFeather(MaskChange made, double feather) {
    made.feather = feather;
    return made;
}

MaskChange withOrder(std::vector<std::string> order) {
    // An order change names no mask; the id list in order carries the whole new stack.
    MaskChange made("order", "");
    made.order = std::move(order);
    return made;
}

MaskChange withStroke(std::string mask, double radius) {
    MaskChange made("stroke", std::move(mask));
    // Only the radius varies between cases: 0.1 is accepted, while 0.6 with the same points is
    // refused as out of bounds.
    made.stroke = BrushStroke{{{0.2, 0.3}, {0.4, 0.5}}, radius, 0.5, 1, "add"};
    return made;
}

// Layers base-global, m1 (masked, "天空", lumaMax 0.5), g1 (global), m2 (masked).
Photo layeredPhoto() {
    Photo photo("/photos/a.jpg");
    applyMask(photo, withName(change("create", "m1"), "天空"), "user");
    // m1's lumaMax 0.5 is why a later lumaMin 0.8 on m1 is refused, while m2, with no maximum set,
    // accepts the same value.
    applyMask(photo, withRefinements(change("settings", "m1"), {{"lumaMax", 0.5}}), "user");
    applyMask(photo, change("create-global", "g1"), "user");
    applyMask(photo, change("create", "m2"), "user");
    return photo;
}

// Quiet NaN, used to check that feather and refinement values are refused even when they compare
// false against every bound.
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LayerChanges, EveryRefusal) {
    struct Case {
        const char* what;
        MaskChange change;
        const char* message;
        std::string source = "user";
        // nullopt skips the revision check; the first case passes 3, a revision the built photo
        // does not have, so it is refused as stale.
        std::optional<int64_t> expectedRevision = std::nullopt;
    };
    const std::string stale = "照片已变化，请重新读取当前版本";
    const std::string badName = "图层名称不能为空，最多 100 个字符";
    const std::string badRefinement = "蒙版修边参数无效";
    // Some pairs fix the precedence of checks: stale revision before a missing layer, a taken id
    // before a blank name, a name before refinements, and a missing layer before an unknown kind.
    const Case cases[] = {
        {"stale revision, checked first", change("stroke", "gone"), stale.c_str(), "user", 3},
        {"order missing", change("order", ""), "图层顺序必须包含所有图层且不能重复"},
        {"order lacks an id", withOrder({"base-global", "m1", "g1"}), "图层顺序必须包含所有图层且不能重复"},
        {"order has an extra id", withOrder({"base-global", "m1", "g1", "m2", "x"}),
         "图层顺序必须包含所有图层且不能重复"},
        {"order repeats an id", withOrder({"base-global", "m1", "m1", "m2"}), "图层顺序必须包含所有图层且不能重复"},
        {"create base-global", change("create", "base-global"), "蒙版 ID 已存在"},
        {"create-global with an id in use", change("create-global", "m1"), "蒙版 ID 已存在"},
        {"id checked before the name", withName(change("create", "m1"), " "), "蒙版 ID 已存在"},
        {"stroke on a missing layer", withStroke("gone", 0.1), "蒙版不存在或已撤销"},
        {"stroke on the base layer", withStroke("base-global", 0.1), "全局图层没有可绘制的蒙版"},
        {"stroke on a global layer", withStroke("g1", 0.1), "全局图层没有可绘制的蒙版"},
        {"stroke without stroke", change("stroke", "m1"), "缺少 stroke"},
        {"stroke out of bounds", withStroke("m1", 0.6), "画笔坐标或参数无效"},
        {"adjust without values", change("adjust", "m1"), "没有调整参数"},
        {"adjust out of range", withValues(change("adjust", "m1"), {{"exposure", 3.1}}),
         "参数无效或超出范围：exposure"},
        {"adjust unknown key", withValues(change("adjust", "m1"), {{"Exposure", 1}}), "参数无效或超出范围：Exposure"},
        {"rotation on a mask", withValues(change("adjust", "m1"), {{"rotation", 90}}), "蒙版不支持局部旋转"},
        {"rotation on a global layer", withValues(change("adjust", "g1"), {{"rotation", 90}}), "蒙版不支持局部旋转"},
        {"replace on a global layer", change("replace", "g1"), "全局图层不能替换蒙版"},
        {"feather above 0.2", withFeather(change("settings", "m1"), 0.2000001), "羽化范围为 0 到 0.2"},
        {"feather below 0", withFeather(change("settings", "m1"), -0.01), "羽化范围为 0 到 0.2"},
        {"feather NaN", withFeather(change("settings", "m1"), nan), "羽化范围为 0 到 0.2"},
        {"unknown kind on a layer", change("fill", "m1"), "不支持的蒙版操作"},
        {"unknown kind on a missing layer", change("fill", "gone"), "蒙版不存在或已撤销"},
        {"blank name", withName(change("settings", "m1"), "  \t\n\u3000"), badName.c_str()},
        {"empty name", withName(change("create", "m3"), ""), badName.c_str()},
        {"101 characters", withName(change("settings", "m1"), repeated("中", 101)), badName.c_str()},
        {"name checked before refinements",
         withRefinements(withName(change("settings", "m1"), ""), {{"feather", 0.1}}), badName.c_str()},
        {"feather is no refinement", withRefinements(change("settings", "m1"), {{"feather", 0.1}}),
         badRefinement.c_str()},
        {"expansion below -0.1", withRefinements(change("settings", "m1"), {{"expansion", -0.11}}),
         badRefinement.c_str()},
        {"hue above 1", withRefinements(change("settings", "m1"), {{"colorHue", 1.01}}), badRefinement.c_str()},
        {"refinement NaN", withRefinements(change("settings", "m1"), {{"lumaEnabled", nan}}), badRefinement.c_str()},
        {"luma minimum above the layer's maximum", withRefinements(change("settings", "m1"), {{"lumaMin", 0.8}}),
         "明度范围的下限不能大于上限"},
        {"luma range within the change", withRefinements(change("create", "m3"), {{"lumaMin", 0.6}, {"lumaMax", 0.4}}),
         "明度范围的下限不能大于上限"},
        {"agent outside a group", change("delete", "m1"), "调整组已关闭，请重新开始一轮", "agent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Photo photo = layeredPhoto();
        // The copy taken before the call lets the check below show that a refusal leaves no
        // partial change behind.
        Photo before = photo;
        EXPECT_EQ(refusalOf([&] { applyMask(photo, c.change, c.source, std::nullopt, c.expectedRevision); }),
                  c.message);
        EXPECT_EQ(photo, before);
    }
}

TEST(LayerChanges, OldProcessingVersionRefusedAfterTheChecks) {
    Photo photo = layeredPhoto();
    // Version 3 is refused only after the usual checks pass: deleting a missing layer still fails
    // first, and only a delete of m1, which passes them, gets the message about the processing
    // version.
    photo.processingVersion = 3;
    EXPECT_THROW(applyMask(photo, change("delete", "gone"), "user"), QuarelError);
    const std::string message = refusalOf([&] { applyMask(photo, change("delete", "m1"), "user"); });
    EXPECT_TRUE(message.starts_with("工程处理版本为 3")) << message;
}

TEST(LayerChanges, AcceptedAtTheLimits) {
    struct Case {
        const char* what;
        MaskChange change;
    };
    // The name limit counts characters as displayed, not bytes or code points: 100 family emoji of
    // seven code points each are accepted, which is 700 code points, while 101 copies of a single
    // Chinese character are refused.
    const Case cases[] = {
        {"100 Chinese characters", withName(change("settings", "m1"), repeated("中", 100))},
        {"100 family emoji", withName(change("settings", "m1"), repeated("👨‍👩‍👧‍👦", 100))},
        {"100 flags", withName(change("settings", "m1"), repeated("🇨🇳", 100))},
        {"100 skin-toned thumbs", withName(change("settings", "m1"), repeated("👍🏽", 100))},
        {"100 hearts with a variation selector", withName(change("settings", "m1"), repeated("❤️", 100))},
        {"100 letters with combining accents", withName(change("settings", "m1"), repeated("e\u0301", 100))},
        {"100 Hangul syllables from jamo", withName(change("settings", "m1"), repeated("\u1100\u1161\u11A8", 100))},
        {"a letter inside spaces", withName(change("settings", "m1"), "  a  ")},
        {"feather 0.2", withFeather(change("settings", "m1"), 0.2)},
        {"expansion -0.1 and hue 1", withRefinements(change("settings", "m1"), {{"expansion", -0.1}, {"colorHue", 1}})},
        {"luma minimum where no maximum is set", withRefinements(change("settings", "m2"), {{"lumaMin", 0.8}})},
        {"rotation on the base layer", withValues(change("adjust", "base-global"), {{"rotation", 90}})},
        {"create with an empty id", change("create", "")},
        {"replace without an image", change("replace", "m1")},
        {"delete the base layer", change("delete", "base-global")},
        {"reorder", withOrder({"m2", "g1", "m1", "base-global"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Photo photo = layeredPhoto();
        std::size_t steps = photo.timeline->size();
        // Each accepted change must add one step whose maskChanges hold only that change, whose
        // values are empty and whose name is the change's summary.
        applyMask(photo, c.change, "user");
        ASSERT_EQ(photo.timeline->size(), steps + 1);
        const Edit& recorded = photo.timeline->back().edit;
        EXPECT_EQ(recorded.maskChanges, std::vector<MaskChange>{c.change});
        EXPECT_TRUE(recorded.values.empty());
        EXPECT_EQ(recorded.name, c.change.summary());
    }
    Photo photo = layeredPhoto();
    // Spaces are ignored only when judging whether a name is blank, so "  a  " passes and is kept
    // exactly as given.
    applyMask(photo, withName(change("settings", "m1"), "  a  "), "user");
    EXPECT_EQ(layers(photo)[1].name, "  a  ") << "names are stored untrimmed";
}

TEST(LayerChanges, ChangesThatChangeNothingAreNotRecorded) {
    struct Case {
        const char* what;
        MaskChange change;
        bool recorded;
    };
    // Missing adjustment values count as 0, so contrast 0 on m1 is a no-op, but a missing
    // refinement does not: colorHue 0 on m2 is recorded. m1 has no feather set, so feather 0
    // matches its default.
    const Case cases[] = {
        {"order as it is", withOrder({"base-global", "m1", "g1", "m2"}), false},
        {"contrast 0 where none is set", withValues(change("adjust", "m1"), {{"contrast", 0}}), false},
        {"contrast 5", withValues(change("adjust", "m1"), {{"contrast", 5}}), true},
        {"settings carrying nothing", change("settings", "m1"), false},
        {"enabled as it is", [] { auto c = change("settings", "m1"); c.enabled = true; return c; }(), false},
        {"inverted changed", [] { auto c = change("settings", "m1"); c.inverted = true; return c; }(), true},
        {"name as it is", withName(change("settings", "m1"), "天空"), false},
        {"refinement as it is", withRefinements(change("settings", "m1"), {{"lumaMax", 0.5}}), false},
        {"refinement 0 the layer lacks", withRefinements(change("settings", "m2"), {{"colorHue", 0}}), true},
        {"feather as it is", withFeather(change("settings", "m1"), 0), false},
        {"replace", change("replace", "m2"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Photo photo = layeredPhoto();
        Photo before = photo;
        applyMask(photo, c.change, "user");
        // A recorded change raises the revision by exactly one; an unrecorded one leaves the whole
        // photo equal, revision and timeline included.
        if (c.recorded) {
            EXPECT_EQ(photo.revision, before.revision + 1);
        } else {
            EXPECT_EQ(photo, before);
        }
    }
}

TEST(LayerChanges, CreateGivesTheReplayedDefaults) {
    Photo photo("/photos/a.jpg");
    applyMask(photo, change("create", "m1"), "user");
    MaskChange imported("create", "m2");
    imported.imagePath = "/masks/m2.png";
    applyMask(photo, imported, "user");
    // A brush mask and an image mask get different step names, and both layers take the same
    // default layer name.
    EXPECT_EQ((*photo.timeline)[0].edit.name, "新建画笔蒙版");
    EXPECT_EQ((*photo.timeline)[1].edit.name, "导入图片蒙版");
    EXPECT_EQ(layers(photo)[1].name, "蒙版");
    EXPECT_TRUE(photo.records->empty()) << "layer steps are not named points";

    // Once base-global is deleted, creating a layer with that id is still refused.
    applyMask(photo, change("delete", "base-global"), "user");
    EXPECT_THROW(applyMask(photo, change("create", "base-global"), "user"), QuarelError);
}

TEST(LayerChanges, PersonsChangeClosesTheAgentsGroupAgentsDoesNot) {
    Photo photo = layeredPhoto();
    // begin opens a named group; the agent's change must pass that group and the current revision.
    std::string group = begin(photo, "Agent 蒙版");
    // An agent's change inside its group keeps the group open and adds no named record.
    applyMask(photo, withStroke("m1", 0.1), "agent", group, photo.revision);
    EXPECT_EQ(photo.group, group);
    EXPECT_EQ(photo.timeline->back().edit.source, "agent");
    EXPECT_EQ(photo.timeline->back().edit.name, "绘制蒙版");
    EXPECT_TRUE(photo.records->empty());

    int64_t revision = photo.revision;
    // A person's change closes the agent's group into a single record named by begin's label. The
    // revision rises by two, not one, so closing the group counts as a revision of its own.
    applyMask(photo, withStroke("m1", 0.2), "user");
    EXPECT_FALSE(photo.group);
    ASSERT_EQ(photo.records->size(), 1u);
    EXPECT_EQ(photo.records->front().name, "Agent 蒙版");
    EXPECT_EQ(photo.revision, revision + 2);
    EXPECT_EQ(layers(photo)[1].strokes.size(), 2u);
}

TEST(LayerChanges, ARunRefusesAndRecordsAsChangesOneAtATimeDo) {
    using Step = std::variant<MaskChange, Values>;
    // The steps mix accepted, no-op and refused changes, and a later step depends on an earlier
    // one. For example, the first order lists m3, created in the first step, so the run must see
    // its own earlier changes.
    const Step steps[] = {
        change("create", "m3"),
        withValues(change("adjust", "m1"), {{"exposure", 1}}),
        Values{{"contrast", 10}},
        withOrder({"m2", "base-global", "m1", "g1", "m3"}),
        withName(change("settings", "m1"), "天空"),  // as it is
        withStroke("m3", 0.1),
        change("replace", "m3"),
        change("delete", "g1"),
        withValues(change("adjust", "g1"), {{"exposure", 1}}),  // deleted just before
        Values{{"contrast", 10}},                                // as it is
        withOrder({"m2", "base-global", "m1", "m3"}),
        change("create-global", "g2"),
        withValues(change("adjust", "g2"), {{"exposure", -1}}),
        change("create", "m3"),  // exists
        change("delete", "base-global"),
        Values{{"exposure", 1}},  // no base layer left
    };
    Photo single = layeredPhoto();
    Photo together = single;
    // The run works on its own copy, together, while single takes each step through a separate
    // call; after every step the two must match in refusal text, revision and layers.
    LayerChangeRun run(together);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        const auto* mask = std::get_if<MaskChange>(&step);
        const std::string alone = refusalOf([&] {
            if (mask)
                applyMask(single, *mask, "user");
            else
                apply(single, std::get<Values>(step), "user", "调整");
        });
        const std::string inRun = refusalOf([&] {
            if (mask)
                run.applyMask(*mask, "user");
            else
                run.apply(std::get<Values>(step), "user", "调整");
        });
        EXPECT_EQ(inRun, alone);
        EXPECT_EQ(together.revision, single.revision);
        EXPECT_EQ(layers(together), layers(single));
    }
    // At the end the timelines must hold the same number of steps, with equal values, mask changes
    // and names at each position.
    ASSERT_EQ(together.timeline->size(), single.timeline->size());
    for (std::size_t i = 0; i < single.timeline->size(); ++i) {
        const Edit& a = (*together.timeline)[i].edit;
        const Edit& b = (*single.timeline)[i].edit;
        EXPECT_EQ(a.values, b.values) << i;
        EXPECT_EQ(a.maskChanges, b.maskChanges) << i;
        EXPECT_EQ(a.name, b.name) << i;
    }
}

TEST(LayerChanges, WriterRefusalLeavesOnlyTheMigration) {
    Photo photo("/photos/a.jpg");
    // The photo has edits but no timeline yet, so the first applyMask builds the timeline from
    // edits before refusing the agent's change, which has no open group.
    photo.edits = {Edit("user", "曝光", {{"exposure", 1}})};
    EXPECT_THROW(applyMask(photo, change("create", "m1"), "agent"), QuarelError);
    ASSERT_TRUE(photo.timeline);
    // Only the migrated step remains: the refusal adds no step, leaves the revision at 0 and
    // leaves only the base layer.
    EXPECT_EQ(photo.timeline->size(), 1u);
    EXPECT_EQ(photo.revision, 0);
    EXPECT_EQ(layers(photo).size(), 1u);
}

}  // namespace
}  // namespace quarel
