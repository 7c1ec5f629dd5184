// Conversion of the older stored shapes into the current history model,
// starting from records as the library file holds them.
#include <gtest/gtest.h>

#include "history/HistoryQueries.hpp"
#include "history/Migration.hpp"
#include "records/RecordJson.hpp"

namespace quarel {
namespace {

Json editJson(const std::string& id, const std::string& name, bool active, Json values) {
    return Json{{"id", id},        {"source", id == "E2" ? "agent" : "user"},
                {"name", name},    {"values", std::move(values)},
                {"active", active}, {"date", 700000000.5},
                {"interrupted", false}};
}

Json nodeJson(const std::string& id, std::optional<std::string> parent) {
    Json node{{"id", id}, {"edit", editJson("E-" + id, "步骤 " + id, true, {{"exposure", 0.5}})}};
    if (parent) node["parent"] = *parent;
    return node;
}

// A stored photo of the given shape, decoded as the library loader would.
Photo storedPhoto(Json fields) {
    Json photo{{"id", "P1"}, {"path", "/photos/a.jpg"}, {"edits", Json::array()}, {"redo", Json::array()},
               {"revision", 7}, {"processingVersion", 4}};
    photo.update(fields);
    return fromJson<Photo>(photo);
}

// N1 <- N2 <- N3, preferred in that order; no undo stacks yet.
Photo graphWithoutStacks(std::optional<std::string> cursor) {
    Json fields{{"timeline", {nodeJson("N1", std::nullopt), nodeJson("N2", "N1"), nodeJson("N3", "N2")}},
                {"preferredChildren", {{"root", "N1"}, {"N1", "N2"}, {"N2", "N3"}}},
                {"records", Json::array()}};
    if (cursor) fields["cursor"] = *cursor;
    return storedPhoto(fields);
}

HistoryAction lineAction(std::optional<std::string> parent, std::string node, std::string head) {
    return HistoryAction{{std::move(parent), head}, {std::move(node), head}, false};
}

// A photo built in memory has no stored history, so migrating it only makes every collection
// present and empty and sets the version to 1. The copy taken beforehand shows that the revision
// counter is left as it was.
TEST(Migration, NewPhotoGetsAnEmptyGraphAndStacks) {
    Photo photo("/photos/a.jpg");
    Photo before = photo;
    migrate(photo);
    EXPECT_EQ(photo.timeline, std::vector<HistoryNode>{});
    EXPECT_EQ(photo.records, std::vector<HistoryRecord>{});
    EXPECT_EQ(photo.preferredChildren, (std::map<std::string, std::string>{}));
    EXPECT_EQ(photo.undoActions, std::vector<HistoryAction>{});
    EXPECT_EQ(photo.redoActions, std::vector<HistoryAction>{});
    EXPECT_FALSE(photo.cursor);
    EXPECT_FALSE(photo.historyHead);
    EXPECT_EQ(photo.historyVersion, 1);
    EXPECT_EQ(photo.revision, before.revision);
}

// Three active edits plus grouping state. Migration clears group and groupStart but keeps
// pendingGroupName.
TEST(Migration, LinearHistoryOfActiveEditsBecomesAChain) {
    Photo photo = storedPhoto({{"edits",
                                {editJson("E1", "曝光", true, {{"exposure", 0.5}}),
                                 editJson("E2", "对比度", true, {{"contrast", 10}}),
                                 editJson("E3", "阴影", true, {{"shadows", -20}})}},
                               {"group", "G"},
                               {"groupStart", "x"},
                               {"pendingGroupName", "整理"}});
    // A copy is taken before migrating, for two checks: each node must carry its edit unchanged,
    // and the linear edits list itself must survive.
    std::vector<Edit> edits = photo.edits;
    migrate(photo);

    const auto& timeline = *photo.timeline;
    ASSERT_EQ(timeline.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(timeline[i].edit, edits[i]) << "the edit is carried unchanged";
        EXPECT_NE(timeline[i].id, edits[i].id) << "nodes get ids of their own";
        // Records line up one to one with nodes in edit order. They copy each edit's name and
        // source; editJson gives E2 a different source from the others, so this check means
        // something.
        EXPECT_EQ((*photo.records)[i].node, timeline[i].id);
        EXPECT_EQ((*photo.records)[i].name, edits[i].name);
        EXPECT_EQ((*photo.records)[i].source, edits[i].source);
        EXPECT_NE((*photo.records)[i].date, edits[i].date) << "records are dated now";
    }
    // The nodes chain in edit order, and the first one has no parent.
    EXPECT_FALSE(timeline[0].parent);
    EXPECT_EQ(timeline[1].parent, timeline[0].id);
    EXPECT_EQ(timeline[2].parent, timeline[1].id);
    EXPECT_EQ(photo.preferredChildren, (std::map<std::string, std::string>{
                                           {"root", timeline[0].id},
                                           {timeline[0].id, timeline[1].id},
                                           {timeline[1].id, timeline[2].id}}));
    // With every edit active, the cursor, the head and the last edited node all land on the final
    // node.
    const std::string& n3 = timeline[2].id;
    EXPECT_EQ(photo.cursor, n3);
    EXPECT_EQ(photo.historyHead, n3);
    EXPECT_EQ(photo.lastEdited, n3);
    // Each node gets one undo action and none are redoable. The first action moves from no parent
    // to the root, with the head fixed at the last node throughout.
    ASSERT_EQ(photo.undoActions->size(), 3u);
    EXPECT_EQ(photo.undoActions->front(), lineAction(std::nullopt, timeline[0].id, n3));
    EXPECT_TRUE(photo.redoActions->empty());
    EXPECT_FALSE(photo.group);
    EXPECT_FALSE(photo.groupStart);
    EXPECT_EQ(photo.pendingGroupName, "整理");
    EXPECT_EQ(photo.edits, edits);
    EXPECT_EQ(photo.revision, 7);
}

// E0 has no values and yields no node, so E2's node hangs directly off E1's node. E2 is inactive,
// so its node gets a record but is not a preferred child and is not reached by the cursor.
TEST(Migration, InactiveEditBecomesAnAbandonedBranchAndEmptyEditsAreSkipped) {
    Photo photo = storedPhoto({{"edits",
                                {editJson("E1", "曝光", true, {{"exposure", 0.5}}),
                                 editJson("E0", "空", true, Json::object()),
                                 editJson("E2", "对比度", false, {{"contrast", 10}})}}});
    migrate(photo);
    const auto& timeline = *photo.timeline;
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_EQ(photo.records->size(), 2u);
    EXPECT_EQ(timeline[1].parent, timeline[0].id);
    // The only preferred entry is the root. The abandoned node is not on the line, so neither the
    // head nor any redo action reaches it.
    EXPECT_EQ(photo.preferredChildren, (std::map<std::string, std::string>{{"root", timeline[0].id}}));
    EXPECT_EQ(photo.cursor, timeline[0].id);
    EXPECT_EQ(photo.historyHead, timeline[0].id);
    EXPECT_EQ(photo.undoActions->size(), 1u);
    EXPECT_TRUE(photo.redoActions->empty());
}

TEST(Migration, GraphWithoutStacksGetsStacksAroundTheCursor) {
    struct Case {
        std::optional<std::string> cursor;
        std::vector<HistoryAction> undo;
        std::vector<HistoryAction> redo;
    };
    // Actions along the N1 to N2 to N3 line. Each one moves the cursor from a parent to its child,
    // with N3 as the head.
    const HistoryAction n1 = lineAction(std::nullopt, "N1", "N3");
    const HistoryAction n2 = lineAction("N1", "N2", "N3");
    const HistoryAction n3 = lineAction("N2", "N3", "N3");
    // Undo holds the steps from the root up to the cursor. Redo holds the steps after it, the one
    // nearest the cursor last. With cursor N1 that gives undo {n1} and redo {n3, n2}; with no
    // cursor every step is redoable.
    const Case cases[] = {
        {"N1", {n1}, {n3, n2}},
        {std::nullopt, {}, {n3, n2, n1}},
        {"N3", {n1, n2, n3}, {}},
        {"unknown", {}, {}},  // an unknown cursor has no preferred children: the head is the cursor itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor.value_or("(start)"));
        Photo photo = graphWithoutStacks(c.cursor);
        // The nodes are copied before migrating, to show that adding stacks leaves the timeline
        // untouched.
        std::vector<HistoryNode> timeline = *photo.timeline;
        migrate(photo);
        EXPECT_EQ(*photo.timeline, timeline);
        EXPECT_EQ(photo.cursor, c.cursor);
        EXPECT_EQ(*photo.undoActions, c.undo);
        EXPECT_EQ(*photo.redoActions, c.redo);
        EXPECT_EQ(photo.historyVersion, 1);
        EXPECT_EQ(photo.revision, 7);
    }
    // The head is checked apart from the table. Starting from N1, it follows the preferred
    // children to N3.
    Photo photo = graphWithoutStacks("N1");
    migrate(photo);
    EXPECT_EQ(photo.historyHead, "N3");
}

TEST(Migration, RunningTwiceChangesNothingMore) {
    // The range loop copies each photo, so every shape starts from its own stored state: a linear
    // list, a graph without stacks, and a new photo. A second migrate, and then
    // migrateLinearHistory, must change nothing.
    for (Photo photo : {storedPhoto({{"edits", {editJson("E1", "曝光", true, {{"exposure", 0.5}})}}}),
                        graphWithoutStacks("N2"), Photo("/x.jpg")}) {
        migrate(photo);
        Photo once = photo;
        migrate(photo);
        EXPECT_EQ(photo, once);
        migrateLinearHistory(photo);
        EXPECT_EQ(photo, once);
    }
}

TEST(Migration, CurrentShapeOnlyGetsAbsentListsFilledIn) {
    Photo photo = graphWithoutStacks("N3");
    migrate(photo);
    // Dropping records from an already current photo makes migrate fill in only that list as empty
    // and leave every other field equal.
    photo.records.reset();
    Photo expected = photo;
    expected.records = std::vector<HistoryRecord>{};
    migrate(photo);
    EXPECT_EQ(photo, expected);

    photo.preferredChildren.reset();
    expected.preferredChildren = std::map<std::string, std::string>{};
    migrate(photo);
    EXPECT_EQ(photo, expected);
}

}  // namespace
}  // namespace quarel
