// The conversion of older history shapes, one stage per shape.
#include "history/Migration.hpp"

#include <algorithm>

#include "history/HistoryIndex.hpp"

namespace quarel {

namespace {

const std::string rootKey = "root";
constexpr int64_t historyModelVersion = 1;

// Each non-empty edit becomes a node with a record; active edits chain on
// from one another, an inactive one branches off the last active edit.
void buildGraphFromEdits(Photo& photo) {
    std::vector<HistoryNode> timeline;
    std::vector<HistoryRecord> records;
    std::map<std::string, std::string> preferred;
    std::optional<std::string> tip;
    for (const Edit& edit : photo.edits) {
        if (edit.isEmpty()) continue;
        HistoryNode node(tip, edit);
        records.emplace_back(node.id, edit.name, edit.source);
        if (edit.active) {
            preferred[tip ? *tip : rootKey] = node.id;
            tip = node.id;
        }
        timeline.push_back(std::move(node));
    }
    photo.timeline = std::move(timeline);
    photo.records = std::move(records);
    photo.preferredChildren = std::move(preferred);
    photo.cursor = tip;
    photo.lastEdited = tip;
    photo.group.reset();
    photo.groupStart.reset();
}

}  // namespace

void migrate(Photo& photo) {
    if (!photo.timeline) buildGraphFromEdits(photo);
    if (!photo.records) photo.records.emplace();
    if (!photo.preferredChildren) photo.preferredChildren.emplace();
    migrateLinearHistory(photo);
}

void migrateLinearHistory(Photo& photo) {
    if (photo.historyVersion) return;
    HistoryIndex index(photo);
    std::optional<std::string> head = index.legacyHead(photo);
    std::vector<const HistoryNode*> line = index.path(head);

    std::optional<std::size_t> cursorAt;
    for (std::size_t i = 0; i < line.size() && photo.cursor && !cursorAt; ++i)
        if (line[i]->id == *photo.cursor) cursorAt = i;

    // Built as commit would have left them after undoing back to the cursor.
    std::vector<HistoryAction> undo;
    std::vector<HistoryAction> redo;
    for (std::size_t i = 0; i < line.size(); ++i) {
        HistoryAction action{{line[i]->parent, head}, {line[i]->id, head}, false};
        if (cursorAt && i <= *cursorAt)
            undo.push_back(std::move(action));
        else
            redo.push_back(std::move(action));
    }
    // The node right after the cursor is redone first, so it goes last.
    std::reverse(redo.begin(), redo.end());
    photo.historyHead = head;
    photo.undoActions = std::move(undo);
    photo.redoActions = std::move(redo);
    photo.historyVersion = historyModelVersion;
}

}  // namespace quarel
