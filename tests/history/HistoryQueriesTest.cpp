// The read-only history queries over the three stored shapes, including
// records with dangling ids and looping parent links as files may hold them.
#include <gtest/gtest.h>

#include "history/HistoryQueries.hpp"

namespace quarel {
namespace {

HistoryNode node(std::string id, std::optional<std::string> parent, Values values = {{"exposure", 0.1}}) {
    HistoryNode made(std::move(parent), Edit("user", "步骤 " + id, std::move(values)));
    made.id = std::move(id);
    return made;
}

HistoryRecord record(std::string id, std::string nodeID) {
    HistoryRecord made(std::move(nodeID), "记录 " + id, "user");
    made.id = std::move(id);
    return made;
}

std::vector<std::string> ids(const std::vector<HistoryNode>& nodes) {
    std::vector<std::string> result;
    for (const HistoryNode& step : nodes) result.push_back(step.id);
    return result;
}

// A (root), B (after A), C and D (both after B); head D, cursor B.
Photo branchedPhoto() {
    Photo photo("/photos/IMG_0001.CR3");
    photo.timeline = {node("A", std::nullopt), node("B", "A"), node("C", "B"), node("D", "B")};
    photo.historyVersion = 1;
    photo.historyHead = "D";
    photo.cursor = "B";
    photo.records = std::vector<HistoryRecord>{};
    photo.undoActions = std::vector<HistoryAction>{};
    photo.redoActions = std::vector<HistoryAction>{};
    return photo;
}

using Ids = std::vector<std::string>;

TEST(HistoryQueries, LineCursorAndChildrenOfABranchedHistory) {
    Photo photo = branchedPhoto();
    EXPECT_EQ(ids(historyPath(photo, "D")), (Ids{"A", "B", "D"}));
    EXPECT_EQ(ids(visibleHistorySteps(photo)), (Ids{"A", "B", "D"}));
    EXPECT_EQ(activePath(photo), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(ids(children(photo)), Ids{"D"});
    EXPECT_EQ(historyPosition(photo), (HistoryPosition{"B", "D"}));

    // With stacks, redo depends only on the redo stack, even with a next step on the line.
    EXPECT_FALSE(canRedo(photo));
    photo.redoActions->push_back(HistoryAction{{"B", "D"}, {"D", "D"}, false});
    EXPECT_TRUE(canRedo(photo));

    photo.cursor.reset();
    EXPECT_TRUE(activePath(photo).empty());
    EXPECT_EQ(ids(children(photo)), Ids{"A"});
    EXPECT_TRUE(effectiveEdits(photo).empty());
}

TEST(HistoryQueries, RecordsSelectionAndDraft) {
    Photo photo = branchedPhoto();
    photo.records = {record("rA", "A"), record("rC", "C")};
    std::vector<HistoryRecord> shown = displayRecords(photo);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, "rA");
    EXPECT_EQ(historySelectionNode(photo), "A");
    ASSERT_TRUE(historyDraft(photo));
    EXPECT_EQ(historyDraft(photo)->id, "D");

    // Newest first; of two records naming one node the first is shown.
    photo.records = {record("rA", "A"), record("rD1", "D"), record("rD2", "D")};
    shown = displayRecords(photo);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, "rD1");
    EXPECT_EQ(shown[1].id, "rA");
    EXPECT_FALSE(historyDraft(photo));

    photo.cursor.reset();
    EXPECT_FALSE(historySelectionNode(photo));
}

TEST(HistoryQueries, DanglingIdsAndCyclesEndWalks) {
    Photo photo = branchedPhoto();
    EXPECT_TRUE(historyPath(photo, "nowhere").empty());
    EXPECT_TRUE(historyPath(photo, std::nullopt).empty());

    // B's parent missing: the chain begins at the first node whose parent is unknown.
    photo.timeline = {node("B", "gone"), node("D", "B")};
    EXPECT_EQ(ids(historyPath(photo, "D")), (Ids{"B", "D"}));

    // Parents stored after their children, as a hand-edited file might have them.
    photo.timeline = {node("C", "B"), node("D", "B"), node("B", "A"), node("A", std::nullopt)};
    EXPECT_EQ(ids(historyPath(photo, "D")), (Ids{"A", "B", "D"}));

    photo.timeline = {node("X", "Y"), node("Y", "X")};
    EXPECT_EQ(ids(historyPath(photo, "X")), (Ids{"Y", "X"}));
    photo.cursor = "X";
    photo.historyHead = "Y";
    EXPECT_EQ(activePath(photo).size(), 2u);
    EXPECT_EQ(effectiveEdits(photo).size(), 2u);
    EXPECT_EQ(ids(visibleHistorySteps(photo)), (Ids{"X", "Y"}));

    // A head naming no node gives an empty line and no draft.
    photo.historyHead = "gone";
    EXPECT_TRUE(visibleHistorySteps(photo).empty());
    EXPECT_FALSE(historyDraft(photo));
}

TEST(HistoryQueries, LegacyHeadFollowsConsistentPreferredChildren) {
    Photo photo("/p.jpg");
    photo.timeline = {node("A", std::nullopt), node("B", "A"), node("C", "B")};
    photo.cursor = "A";
    photo.preferredChildren = std::map<std::string, std::string>{{"root", "A"}, {"A", "B"}, {"B", "C"}};
    EXPECT_EQ(legacyHistoryHead(photo), "C");
    EXPECT_EQ(ids(visibleHistorySteps(photo)), (Ids{"A", "B", "C"}));
    EXPECT_TRUE(canRedo(photo));  // without stacks: a child of the cursor on the line

    (*photo.timeline)[2].parent = "A";  // C no longer follows B
    EXPECT_EQ(legacyHistoryHead(photo), "B");

    // Parent links that loop: B is already on the path to the cursor, so the walk stops at A.
    (*photo.timeline)[0].parent = "B";
    photo.preferredChildren = std::map<std::string, std::string>{{"A", "B"}, {"B", "A"}};
    EXPECT_EQ(legacyHistoryHead(photo), "A");

    photo.preferredChildren.reset();
    EXPECT_EQ(legacyHistoryHead(photo), "A");

    // Once the record has stacks the stored head is used, even when absent.
    photo.historyVersion = 1;
    EXPECT_TRUE(visibleHistorySteps(photo).empty());
}

TEST(HistoryQueries, UndoAvailabilityAndEffectiveEditsInEachShape) {
    Photo linear("/p.jpg");
    EXPECT_FALSE(canUndo(linear));
    Edit undone("user", "曝光", {{"exposure", 1}});
    undone.active = false;
    Edit kept("user", "对比度", {{"contrast", 5}});
    linear.edits = {undone, kept};
    EXPECT_TRUE(canUndo(linear));
    ASSERT_EQ(effectiveEdits(linear).size(), 1u);
    EXPECT_EQ(effectiveEdits(linear)[0].id, kept.id);
    linear.edits[1].active = false;
    EXPECT_FALSE(canUndo(linear));

    Photo graph = branchedPhoto();
    graph.historyVersion.reset();
    EXPECT_TRUE(canUndo(graph));
    graph.cursor.reset();
    EXPECT_FALSE(canUndo(graph));  // a timeline exists, so the linear list is not consulted
    graph.cursor = "D";
    std::vector<Edit> edits = effectiveEdits(graph);
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].name, "步骤 A");
    EXPECT_EQ(edits[2].name, "步骤 D");

    Photo current = branchedPhoto();
    EXPECT_FALSE(canUndo(current));
    current.undoActions->push_back(HistoryAction{{}, {"A", "A"}, false});
    EXPECT_TRUE(canUndo(current));
}

TEST(HistoryQueries, DirtyWhenCursorDiffersFromSavedCursor) {
    Photo photo("/p.jpg");
    EXPECT_FALSE(isDirty(photo));
    photo.cursor = "A";
    EXPECT_TRUE(isDirty(photo));
    photo.savedCursor = "A";
    EXPECT_FALSE(isDirty(photo));
    photo.cursor.reset();
    EXPECT_TRUE(isDirty(photo));
}

}  // namespace
}  // namespace quarel
