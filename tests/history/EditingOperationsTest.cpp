// The writing operations walked as a person and an agent use them: groups,
// interruptions, undo and redo across a replaced line, checkout, saves and
// processing versions.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "history/AdjustmentGroups.hpp"
#include "history/EditingOperations.hpp"
#include "history/HistoryQueries.hpp"
#include "history/Navigation.hpp"
#include "history/ProcessingVersion.hpp"
#include "masks/LayerChanges.hpp"
#include "platform/Error.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;

// Suffix of every processing-version refusal; the tests build the full message as "工程处理版本为 " plus
// the version label plus this ending, and processingVersionLabel of a new photo is "4", matching
// the supported version named here.
const std::string versionEnding = "，当前支持版本 4。请使用原版本打开，或创建新版副本。";

// The first step on a fresh photo becomes a parentless root node that cursor, historyHead and
// lastEdited all point at. It gets one record carrying the step's label and source, one undo
// action and a "root" preferred child. Both revision and historyVersion become 1.
TEST(EditingOperations, FirstAdjustmentOfANewPhoto) {
    Photo photo("/photos/a.jpg");
    apply(photo, {{"exposure", 0.5}}, "user", "曝光");

    ASSERT_EQ(photo.timeline->size(), 1u);
    const HistoryNode& n = photo.timeline->front();
    EXPECT_FALSE(n.parent);
    EXPECT_EQ(n.edit.values, (Values{{"exposure", 0.5}}));
    EXPECT_EQ(photo.cursor, n.id);
    EXPECT_EQ(photo.historyHead, n.id);
    EXPECT_EQ(photo.lastEdited, n.id);
    ASSERT_EQ(photo.records->size(), 1u);
    EXPECT_EQ(photo.records->front().node, n.id);
    EXPECT_EQ(photo.records->front().name, "曝光");
    EXPECT_EQ(photo.records->front().source, "user");
    EXPECT_EQ(*photo.undoActions, (std::vector<HistoryAction>{{{}, {n.id, n.id}, false}}));
    EXPECT_EQ(photo.preferredChildren, (std::map<std::string, std::string>{{"root", n.id}}));
    EXPECT_EQ(photo.revision, 1);
    EXPECT_EQ(photo.historyVersion, 1);
    EXPECT_EQ(values(photo), (Values{{"exposure", 0.5}}));
}

// Values that leave the photo as it is record nothing. Exposure 0 on a fresh photo keeps revision
// 0 and an empty timeline, and the repeated map and the shadows-0 variant leave a single node at
// revision 1.
TEST(EditingOperations, AdjustmentsThatChangeNothingRecordNothing) {
    Photo photo("/photos/a.jpg");
    apply(photo, {{"exposure", 0}}, "user", "曝光");
    EXPECT_EQ(photo.revision, 0);
    EXPECT_TRUE(photo.timeline->empty());

    apply(photo, {{"exposure", 0.5}, {"contrast", 3}}, "user", "调整");
    apply(photo, {{"exposure", 0.5}, {"contrast", 3}}, "user", "调整");
    apply(photo, {{"exposure", 0.5}, {"shadows", 0}}, "user", "调整");
    EXPECT_EQ(photo.revision, 1);
    EXPECT_EQ(photo.timeline->size(), 1u);

    // A changed step keeps the whole map, unchanged entries included.
    apply(photo, {{"exposure", 0.5}, {"contrast", 4}}, "user", "调整");
    // The node stores the full map passed in, so exposure 0.5 appears again beside the new
    // contrast 4.
    EXPECT_EQ(photo.timeline->back().edit.values, (Values{{"exposure", 0.5}, {"contrast", 4}}));
}

// Group flow: begin opens the group at revision 1. Agent steps pass the group id and the revision
// they expect (1, then 2), and each step raises it by one. No record is made until end with the
// right id, which brings the revision to 4 (begin, two steps, end) and records the group's name at
// the cursor.
TEST(EditingOperations, AgentWorksInsideAGroup) {
    Photo photo("/photos/a.jpg");
    std::string group = begin(photo, "提亮天空");
    EXPECT_EQ(photo.revision, 1);
    EXPECT_EQ(photo.group, group);
    EXPECT_EQ(refusalOf([&] { begin(photo, "again"); }), "已有执行中的调整组");

    apply(photo, {{"exposure", 0.4}}, "agent", "曝光", group, 1);
    EXPECT_EQ(photo.revision, 2);
    EXPECT_TRUE(photo.records->empty());
    apply(photo, {{"contrast", 10}}, "agent", "对比度", group, 2);

    // A wrong id is refused with the same text as ending a group that is already closed.
    EXPECT_EQ(refusalOf([&] { end(photo, "another"); }), "调整组已关闭");
    end(photo, group);
    EXPECT_EQ(photo.revision, 4);
    ASSERT_EQ(photo.records->size(), 1u);
    EXPECT_EQ(photo.records->front().node, *photo.cursor);
    EXPECT_EQ(photo.records->front().name, "提亮天空");
    EXPECT_EQ(photo.records->front().source, "agent");
    EXPECT_FALSE(photo.group);
    EXPECT_FALSE(photo.groupStart);
    EXPECT_FALSE(photo.pendingGroupName);
    EXPECT_EQ(refusalOf([&] { end(photo, group); }), "调整组已关闭");

    // An empty group makes no record but still counts two revisions.
    group = begin(photo, "什么也不做");
    end(photo, group);
    // 4 plus one each for begin and end gives 6, even though no step was taken.
    EXPECT_EQ(photo.revision, 6);
    EXPECT_EQ(photo.records->size(), 1u);
}

TEST(EditingOperations, AgentRefusedWithoutItsOpenGroup) {
    Photo photo("/photos/a.jpg");
    // An agent write with no open group, with the wrong group id, or with a stale revision (0
    // while the photo is at 1) is refused. Only begin's revision bump remains, and the timeline
    // stays empty.
    EXPECT_EQ(refusalOf([&] { apply(photo, {{"exposure", 1}}, "agent", "曝光"); }), "调整组已关闭，请重新开始一轮");
    std::string group = begin(photo, "g");
    EXPECT_EQ(refusalOf([&] { apply(photo, {{"exposure", 1}}, "agent", "曝光", "other"); }), "调整组已关闭，请重新开始一轮");
    EXPECT_EQ(refusalOf([&] { apply(photo, {{"exposure", 1}}, "agent", "曝光", group, 0); }), "照片已变化，请重新读取当前版本");
    EXPECT_EQ(photo.revision, 1);
    EXPECT_TRUE(photo.timeline->empty());
}

// A person's write while the agent's group is open first closes the group, recording the agent's
// work at its node, and then adds the person's own step.
TEST(EditingOperations, PersonsWriteClosesTheAgentsGroup) {
    Photo photo("/photos/a.jpg");
    std::string group = begin(photo, "Agent 曝光");
    apply(photo, {{"exposure", 0.4}}, "agent", "曝光", group, 1);
    std::string agentNode = *photo.cursor;
    int64_t agentRevision = photo.revision;

    apply(photo, {{"contrast", 20}}, "user", "对比度");
    EXPECT_FALSE(photo.group);
    ASSERT_EQ(photo.records->size(), 2u);
    EXPECT_EQ((*photo.records)[0].node, agentNode);
    EXPECT_EQ((*photo.records)[0].source, "agent");
    EXPECT_EQ((*photo.records)[1].node, *photo.cursor);
    EXPECT_EQ((*photo.records)[1].name, "对比度");
    EXPECT_EQ(photo.revision, agentRevision + 2);  // the group's end and the step

    // With both a closed group and a stale revision, the stale-revision message is the one
    // reported; without a revision, the closed-group message is.
    EXPECT_EQ(refusalOf([&] { apply(photo, {{"exposure", 1}}, "agent", "曝光", group, agentRevision); }),
              "照片已变化，请重新读取当前版本");
    EXPECT_EQ(refusalOf([&] { apply(photo, {{"exposure", 1}}, "agent", "曝光", group); }), "调整组已关闭，请重新开始一轮");
}

// Undoing and then applying C replaces the line. historyHead becomes c, redo is cleared and the
// undo action is marked replacesLine. The visible steps become a then c, while b stays in the
// timeline.
TEST(EditingOperations, UndoAfterALineReplacementAndRedo) {
    Photo photo("/photos/a.jpg");
    apply(photo, {{"exposure", 1}}, "user", "A");
    std::string a = *photo.cursor;
    apply(photo, {{"exposure", 2}}, "user", "B");
    std::string b = *photo.cursor;

    undo(photo);
    EXPECT_EQ(photo.cursor, a);
    EXPECT_EQ(photo.historyHead, b);
    EXPECT_EQ(photo.redoActions->size(), 1u);
    EXPECT_EQ(values(photo), (Values{{"exposure", 1}}));

    apply(photo, {{"exposure", 3}}, "user", "C");
    std::string c = *photo.cursor;
    EXPECT_EQ(photo.historyHead, c);
    EXPECT_TRUE(photo.redoActions->empty());
    EXPECT_TRUE(photo.undoActions->back().replacesLine);
    std::vector<std::string> line;
    for (const HistoryNode& step : visibleHistorySteps(photo)) line.push_back(step.id);
    EXPECT_EQ(line, (std::vector<std::string>{a, c}));
    EXPECT_EQ(photo.timeline->size(), 3u) << "the abandoned step is kept";

    int64_t revision = photo.revision;
    // Undoing the replacement itself brings back the old head b and costs one revision, and
    // redoLast then returns to c.
    undo(photo);
    EXPECT_EQ(photo.cursor, a);
    EXPECT_EQ(photo.historyHead, b) << "the old line is visible again";
    EXPECT_EQ(photo.revision, revision + 1);

    redoLast(photo);
    EXPECT_EQ(photo.cursor, c);
    EXPECT_EQ(photo.historyHead, c);
    EXPECT_EQ(values(photo), (Values{{"exposure", 3}}));

    // Off the visible line, checkout is refused; on it, it moves and can be undone.
    EXPECT_EQ(refusalOf([&] { checkout(photo, b); }), "该记录已不在当前历史中，请先撤回新修改以恢复");
    EXPECT_EQ(refusalOf([&] { checkout(photo, "no such node"); }), "该记录已不在当前历史中，请先撤回新修改以恢复");
    revision = photo.revision;
    // A checkout moves only the cursor, keeps the head at c, costs one revision, clears redo and
    // can be undone like any other move.
    checkout(photo, a);
    EXPECT_EQ(photo.cursor, a);
    EXPECT_EQ(photo.historyHead, c);
    EXPECT_EQ(photo.revision, revision + 1);
    EXPECT_TRUE(photo.redoActions->empty());
    undo(photo);
    EXPECT_EQ(photo.cursor, c);
}

TEST(EditingOperations, NavigationThatHasNothingToDoChangesNothing) {
    Photo photo("/photos/a.jpg");
    apply(photo, {{"exposure", 1}}, "user", "A");
    // The first checkout is to the node already current and the second moves to the start. The
    // snapshot is taken after that, so the repeated move to the start must leave the photo
    // identical.
    checkout(photo, photo.cursor);  // already there
    checkout(photo, std::nullopt);
    Photo atStart = photo;
    checkout(photo, std::nullopt);
    EXPECT_EQ(photo, atStart);

    // Undo and redo with nothing to do keep revision 0, but historyVersion is still set to 1.
    Photo fresh("/photos/b.jpg");
    undo(fresh);
    redoLast(fresh);
    EXPECT_EQ(fresh.revision, 0);
    EXPECT_EQ(fresh.historyVersion, 1) << "brought up to date all the same";
}

// Undo closes an open group before anything else. With nothing to undo, the only change is the
// close, taking revision from 1 to 2.
TEST(EditingOperations, UndoClosesTheOpenGroupFirst) {
    Photo photo("/photos/a.jpg");
    std::string group = begin(photo, "g");
    undo(photo);  // nothing to undo: only the group closes
    EXPECT_FALSE(photo.group);
    EXPECT_EQ(photo.revision, 2);

    group = begin(photo, "g");
    apply(photo, {{"exposure", 1}}, "agent", "曝光", group);
    // Here the undo closes the group, making its record, then undoes the agent's step, leaving no
    // cursor; the old group id is refused afterwards.
    undo(photo);
    EXPECT_FALSE(photo.cursor);
    EXPECT_EQ(photo.records->size(), 1u) << "the group's record was made before the undo";
    EXPECT_EQ(refusalOf([&] { apply(photo, {{"exposure", 2}}, "agent", "曝光", group); }), "调整组已关闭，请重新开始一轮");
}

// A checkpoint at the start makes no record, and after a step that already has a record it keeps
// that record's name and source and does not bump the revision.
TEST(EditingOperations, CheckpointKeepsAnExistingRecord) {
    Photo photo("/photos/a.jpg");
    checkpoint(photo, "起点", "user");
    EXPECT_TRUE(photo.records->empty()) << "the start cannot be named";
    apply(photo, {{"exposure", 1}}, "user", "曝光");
    checkpoint(photo, "别的名字", "agent");
    ASSERT_EQ(photo.records->size(), 1u);
    EXPECT_EQ(photo.records->front().name, "曝光");
    EXPECT_EQ(photo.revision, 1);
}

// Saving with a group open closes it, and the record takes the group's name and source rather than
// the save label. Afterwards savedCursor equals the cursor, savedAt is set and the photo is no
// longer dirty.
TEST(EditingOperations, SaveDuringAnOpenGroupNamesTheAgentsWork) {
    Photo photo("/photos/a.jpg");
    std::string group = begin(photo, "Agent 调色");
    apply(photo, {{"tint", 5}}, "agent", "色调", group);
    EXPECT_TRUE(isDirty(photo));
    markSaved(photo, "保存");
    ASSERT_EQ(photo.records->size(), 1u);
    EXPECT_EQ(photo.records->front().name, "Agent 调色");
    EXPECT_EQ(photo.records->front().source, "agent");
    EXPECT_EQ(photo.savedCursor, photo.cursor);
    EXPECT_TRUE(photo.savedAt);
    EXPECT_FALSE(isDirty(photo));
    EXPECT_FALSE(photo.group);

    apply(photo, {{"tint", 6}}, "user", "色调");
    int64_t revision = photo.revision;
    markSaved(photo, "保存");
    EXPECT_EQ(photo.revision, revision) << "saving alone does not change the revision";
}

// When pendingGroupName is cleared, interrupt names the record "Agent 调整". A second interrupt,
// with no group open, leaves the revision unchanged.
TEST(EditingOperations, GroupWithoutPendingNameGetsTheDefaultName) {
    Photo photo("/photos/a.jpg");
    std::string group = begin(photo, "x");
    photo.pendingGroupName.reset();
    apply(photo, {{"exposure", 1}}, "agent", "曝光", group);
    interrupt(photo);
    EXPECT_EQ(photo.records->front().name, "Agent 调整");
    int64_t revision = photo.revision;
    interrupt(photo);
    EXPECT_EQ(photo.revision, revision);
}

TEST(EditingOperations, RefusalsChangeNothingRecorded) {
    struct Case {
        const char* what;
        Values adjustments;
        std::optional<int64_t> version;
        bool deleteBase;
        const char* message;
    };
    // Each case starts from one recorded step, may delete the base layer and then sets the
    // processing version. An empty map is refused even though unchanged values are silently
    // ignored. The deleted base is reported even at version 3, so that check comes first.
    const Case cases[] = {
        {"empty values", {}, 4, false, "没有调整参数"},
        {"out of range", {{"exposure", 3.5}}, 4, false, "参数无效或超出范围：exposure"},
        {"base deleted, checked before the version", {{"exposure", 1}}, 3, true,
         "默认全局图层已删除，请指定一个现有图层"},
        {"old version", {{"exposure", 1}}, 3, false, "工程处理版本为 3"},
        {"unrecorded version", {{"exposure", 1}}, std::nullopt, false, "工程处理版本为 未记录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Photo photo("/photos/a.jpg");
        apply(photo, {{"exposure", 0.2}}, "user", "曝光");
        if (c.deleteBase) applyMask(photo, MaskChange("delete", Photo::baseLayerID), "user");
        photo.processingVersion = c.version;
        Photo before = photo;
        std::string expected = c.message;
        if (expected.starts_with("工程处理版本为")) expected += versionEnding;
        EXPECT_EQ(refusalOf([&] { apply(photo, c.adjustments, "user", "调整"); }), expected);
        // A refused write must leave the whole photo equal to its snapshot.
        EXPECT_EQ(photo, before);
    }
}

// At the largest revision every writing operation refuses with the limit message rather than
// wrapping, and the photo stays equal to its snapshot.
TEST(EditingOperations, TheLargestRevisionRefusesChangesRatherThanWrapping) {
    struct Case {
        const char* what;
        bool openGroup;
        std::function<void(Photo&, const std::string& group)> change;
    };
    const Case cases[] = {
        {"adjustment", false, [](Photo& p, auto&) { apply(p, {{"exposure", 1}}, "user", "曝光"); }},
        {"layer change", false, [](Photo& p, auto&) { applyMask(p, MaskChange("create", "m1"), "user"); }},
        {"begin", false, [](Photo& p, auto&) { begin(p, "组"); }},
        {"undo", false, [](Photo& p, auto&) { undo(p); }},
        {"redo", false, [](Photo& p, auto&) { redoLast(p); }},
        {"checkout", false, [](Photo& p, auto&) { checkout(p, std::nullopt); }},
        {"agent's step", true, [](Photo& p, auto& group) { apply(p, {{"exposure", 1}}, "agent", "曝光", group); }},
        {"end", true, [](Photo& p, auto& group) { end(p, group); }},
        {"undo closing the group", true, [](Photo& p, auto&) { undo(p); }},
        {"save closing the group", true, [](Photo& p, auto&) { markSaved(p, "保存"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Photo photo("/photos/a.jpg");
        apply(photo, {{"exposure", 0.2}}, "user", "曝光");
        apply(photo, {{"exposure", 0.4}}, "user", "曝光");
        // Two steps and one undo leave both undo and redo with work to do, and a checkout to the
        // start is a real move, so each case reaches its revision check.
        undo(photo);  // something to undo and something to redo
        const std::string group = c.openGroup ? begin(photo, "组") : "";
        // The revision is raised only after begin, so that opening the group in the setup is not
        // itself refused.
        photo.revision = std::numeric_limits<int64_t>::max();
        const Photo before = photo;
        EXPECT_EQ(refusalOf([&] { c.change(photo, group); }), "照片修订号已达上限，无法继续修改");
        EXPECT_EQ(photo, before);
    }
}

// A new photo is at version 4 with label "4". Clearing the version gives the label "未记录" and
// refuses begin, while version 3 is refused both by validateProcessingVersion and by
// validateWriter for a user write.
TEST(EditingOperations, ProcessingVersions) {
    Photo photo("/photos/a.jpg");
    EXPECT_TRUE(supportsProcessingVersion(photo));
    EXPECT_EQ(processingVersionLabel(photo), "4");
    validateProcessingVersion(photo);

    photo.processingVersion.reset();
    EXPECT_FALSE(supportsProcessingVersion(photo));
    EXPECT_EQ(processingVersionLabel(photo), "未记录");
    EXPECT_EQ(refusalOf([&] { begin(photo, "g"); }), "工程处理版本为 未记录" + versionEnding);

    photo.processingVersion = 3;
    EXPECT_EQ(processingVersionLabel(photo), "3");
    EXPECT_EQ(refusalOf([&] { validateProcessingVersion(photo); }), "工程处理版本为 3" + versionEnding);
    EXPECT_EQ(refusalOf([&] { validateWriter(photo, "user", std::nullopt, std::nullopt); }),
              "工程处理版本为 3" + versionEnding);
}

// The upgraded copy leaves the original untouched. It has a different id, version 4, no open
// group, the same timeline and a revision one higher, and it accepts a new adjustment where the
// version-3 original would be refused.
TEST(EditingOperations, UpgradedCopyIsASeparatePhoto) {
    Photo photo("/photos/a.jpg");
    apply(photo, {{"exposure", 1}}, "user", "曝光");
    photo.group = "G";
    photo.groupStart = photo.cursor;
    photo.processingVersion = 3;
    Photo before = photo;

    Photo copy = upgradedProcessingCopy(photo);
    EXPECT_EQ(photo, before);
    EXPECT_NE(copy.id, photo.id);
    EXPECT_EQ(copy.id.size(), 36u);
    EXPECT_EQ(copy.processingVersion, 4);
    EXPECT_FALSE(copy.group);
    EXPECT_EQ(copy.timeline, photo.timeline);
    EXPECT_EQ(copy.revision, photo.revision + 1);
    apply(copy, {{"exposure", 2}}, "user", "曝光");
}

}  // namespace
}  // namespace quarel
