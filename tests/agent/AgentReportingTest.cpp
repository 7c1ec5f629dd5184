// What the agent changed, in sets and in words, and which photos are still
// in the group the agent began.
#include <gtest/gtest.h>

#include "agent/AgentInterruptionSnapshot.hpp"
#include "agent/AgentMutationSummary.hpp"
#include "history/AdjustmentGroups.hpp"
#include "history/EditingOperations.hpp"
#include "history/Navigation.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerReplay.hpp"

namespace quarel {
namespace {

// Builds a parentless history node holding one photo-wide Edit with the given values. The source
// defaults to "agent", so a case passes "user" to mark a person's step, which the summary must
// leave out.
HistoryNode valuesNode(Values values, std::string source = "agent") {
    return HistoryNode(std::nullopt, Edit(std::move(source), "调整", std::move(values)));
}

// Wraps one mask change in an Edit with no photo-wide values. The Edit's label comes from
// change.summary(), which runs before the change is moved into maskChanges on the next line.
HistoryNode changeNode(MaskChange change, std::string source = "agent") {
    Edit edit(std::move(source), change.summary(), {});
    edit.maskChanges = std::vector<MaskChange>{std::move(change)};
    return HistoryNode(std::nullopt, std::move(edit));
}

// Only id and name are set, which is all the summary reads when it turns a mask id into a layer
// name.
PhotoMask layer(std::string id, std::string name) {
    PhotoMask made;
    made.id = std::move(id);
    made.name = std::move(name);
    return made;
}

// A one-point stroke with fixed geometry. Only the mode varies, and the cases show that "add" and
// "erase" give different descriptions.
MaskChange stroke(std::string mask, std::string mode) {
    MaskChange made("stroke", std::move(mask));
    made.stroke = BrushStroke{{{0.5, 0.5}}, 0.1, 0.5, 1, std::move(mode)};
    return made;
}

MaskChange adjust(std::string mask, Values values) {
    MaskChange made("adjust", std::move(mask));
    made.values = std::move(values);
    return made;
}

TEST(AgentMutationSummary, Descriptions) {
    // The "old" layer exists only here, so the delete case can still find the name it had before
    // it was removed.
    const std::vector<PhotoMask> before{layer("base-global", "全局"), layer("sky", "天空"), layer("old", "旧名字")};
    MaskChange rename("settings", "old", std::string("新名字"));
    // An empty mask id gives a description with no layer prefix. The copy below sets "sky", so the
    // same reorder gains that layer's name.
    MaskChange reorder("order", "");
    reorder.order = std::vector<std::string>{"sky", "base-global"};
    MaskChange reorderNamed = reorder;
    reorderNamed.mask = "sky";

    struct Case {
        const char* what;
        std::vector<HistoryNode> nodes;
        std::vector<PhotoMask> after;
        std::string description;
    };
    // From these cases: values are ordered by the catalogue rather than by insertion. Whole
    // numbers print plainly, so 2.0000001 shows as "2", and fractions print with two decimals, so
    // 0.4 shows as "0.40". Past two values a trailing "等" is added. An id found in neither layer
    // list gets a generic layer label on value changes, but no prefix on a delete.
    const Case cases[] = {
        {"nothing by the agent", {valuesNode({{"exposure", 1}}, "user")}, before, ""},
        {"two photo-wide values", {valuesNode({{"contrast", 10}, {"exposure", 0.4}})}, before,
         "全局 · 曝光 0.40、对比度 10"},
        {"three or more: the first two in catalogue order",
         {valuesNode({{"tint", 3}, {"hsl.red.hue", 5}, {"contrast", -5}, {"exposure", 2.0000001}})}, before,
         "全局 · 曝光 2、对比度 -5等"},
        {"hsl names carry their colour", {valuesNode({{"hsl.red.hue", 0.25}, {"hsl.magenta.luminance", 7}})}, before,
         "全局 · 红色色相 0.25、洋红明度 7"},
        {"stroke", {changeNode(stroke("sky", "add"))}, before, "天空 · 绘制蒙版"},
        {"erase", {changeNode(stroke("sky", "erase"))}, before, "天空 · 擦除蒙版"},
        {"rename uses the current name", {changeNode(rename)},
         {layer("base-global", "全局"), layer("sky", "天空"), layer("old", "新名字")}, "新名字 · 蒙版设置：新名字"},
        {"a deleted layer keeps its last name", {changeNode(MaskChange("delete", "old"))},
         {layer("base-global", "全局"), layer("sky", "天空")}, "旧名字 · 删除图层"},
        {"order without a known mask", {changeNode(reorder)}, before, "图层排序"},
        {"order with a known mask", {changeNode(reorderNamed)}, before, "天空 · 图层排序"},
        {"the last step's values win", {valuesNode({{"exposure", 1}}), changeNode(adjust("sky", {{"shadows", 12.5}}))},
         before, "天空 · 阴影 12.50"},
        {"a change without values clears them", {valuesNode({{"exposure", 1}}), changeNode(stroke("sky", "add"))},
         before, "天空 · 绘制蒙版"},
        {"a person's step in between is ignored",
         {changeNode(stroke("sky", "add")), valuesNode({{"exposure", 1}}, "user")}, before, "天空 · 绘制蒙版"},
        {"a layer unknown to both lists", {changeNode(adjust("ghost", {{"exposure", -1}}))}, before,
         "图层 · 曝光 -1"},
        {"a change to an unnamed layer", {changeNode(MaskChange("delete", "ghost"))}, before, "删除图层"},
        {"keys outside the catalogue are not shown", {valuesNode({{"unknown", 1}, {"exposure", 1}})}, before,
         "全局 · 曝光 1"},
    };
    // Each case runs under its own trace. `before` is always the prior layer list, and only the
    // current list varies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AgentMutationSummary(c.nodes, c.after, before).description, c.description);
    }
}

// Across a run: the person's tint step is skipped; photo-wide values count under "base-global";
// keys outside the catalogue such as "bogus" are collected even though descriptions hide them.
TEST(AgentMutationSummary, CollectsParametersAndLayers) {
    MaskChange reorder("order", "");
    reorder.order = std::vector<std::string>{"sky", "base-global"};
    std::vector<HistoryNode> nodes{valuesNode({{"exposure", 0.4}, {"contrast", 10}}),
                                   changeNode(adjust("sky", {{"exposure", 1}, {"bogus", 2}})),
                                   valuesNode({{"tint", 4}}, "user"), changeNode(reorder),
                                   changeNode(MaskChange("delete", "old"))};
    // Empty layer lists are enough here, since collecting ids and keys needs no names.
    AgentMutationSummary summary(nodes, {}, {});
    EXPECT_EQ(summary.parameters, (std::set<std::string>{"exposure", "contrast", "bogus"}));
    EXPECT_EQ(summary.layers, (std::set<std::string>{"base-global", "sky", "old"}));
    EXPECT_EQ(summary.parameterLayers, (std::map<std::string, std::set<std::string>>{
                                           {"base-global", {"exposure", "contrast"}},
                                           {"sky", {"exposure", "bogus"}}}));

    // With no nodes at all, every set is empty and the description is the empty string.
    AgentMutationSummary none({}, {}, {});
    EXPECT_TRUE(none.parameters.empty());
    EXPECT_TRUE(none.layers.empty());
    EXPECT_TRUE(none.parameterLayers.empty());
    EXPECT_EQ(none.description, "");
}

TEST(AgentMutationSummary, NewNodesOfAnAgentRun) {
    Photo photo("/photos/a.jpg");
    apply(photo, {{"exposure", 0.2}}, "user", "曝光");
    applyMask(photo, MaskChange("create", "sky", std::string("天空")), "user");
    // The snapshot is taken after the person's own steps, so those steps are already part of
    // `before`.
    Photo before = photo;

    std::string group = begin(photo, "Agent 调整");
    apply(photo, {{"exposure", 0.4}, {"contrast", 10}}, "agent", "调整", group);
    applyMask(photo, adjust("sky", {{"shadows", 20}}), "agent", group);
    end(photo, group);
    apply(photo, {{"tint", 3}}, "user", "色调");

    // Three steps follow `before`. Only the two agent steps inside the group are returned, in
    // order, and the person's tint step after `end` is not.
    std::vector<HistoryNode> added = AgentMutationSummary::newNodes(before, photo);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].edit.values, (Values{{"exposure", 0.4}, {"contrast", 10}}));
    AgentMutationSummary summary(added, layers(photo), layers(before));
    // Only the last agent step is described, so the photo-wide exposure and contrast step does not
    // appear.
    EXPECT_EQ(summary.description, "天空 · 阴影 20");
    EXPECT_EQ(summary.layers, (std::set<std::string>{"base-global", "sky"}));

    // Undone work is already in the old timeline.
    Photo afterUndo = photo;
    // Two undos step back across both agent steps. Their nodes stay in `photo`'s timeline, so
    // comparing against it finds nothing new.
    undo(afterUndo);
    undo(afterUndo);
    EXPECT_TRUE(AgentMutationSummary::newNodes(photo, afterUndo).empty());
    // Against an unrelated empty photo the count is still 2, so the person's steps on either side
    // of the run are not returned.
    EXPECT_EQ(AgentMutationSummary::newNodes(Photo("/x.jpg"), photo).size(), 2u);
}

TEST(AgentInterruptionSnapshot, MatchesPhotosStillInTheirGroup) {
    Photo p1("/p1.jpg"), p2("/p2.jpg"), p3("/p3.jpg"), p4("/p4.jpg");
    p1.group = "g1";
    p3.group = "g2";
    // p2 has no group, so it is not recorded; only p1 and p3 are.
    AgentInterruptionSnapshot snapshot({p1, p2, p3});
    EXPECT_EQ(snapshot.groups(), (std::map<std::string, std::string>{{p1.id, "g1"}, {p3.id, "g2"}}));

    p3.group = "g3";
    p4.group = "g1";
    // p1 still has g1 and matches. p3 moved to g3. p4 has g1 but was never recorded. p2 was never
    // recorded either.
    EXPECT_EQ(snapshot.matchingPhotoIDs({p4, p3, p2, p1}), std::vector<std::string>{p1.id});
    // Once p1 leaves its group, nothing matches any more.
    p1.group.reset();
    EXPECT_TRUE(snapshot.matchingPhotoIDs({p1, p2, p3}).empty());
}

}  // namespace
}  // namespace quarel
