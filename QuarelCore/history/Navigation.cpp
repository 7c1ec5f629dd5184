// Undo, redo and checkout over the undo and redo stacks.
#include "history/Navigation.hpp"

#include <algorithm>

#include "history/AdjustmentGroups.hpp"
#include "history/HistoryIndex.hpp"
#include "history/Migration.hpp"
#include "platform/Error.hpp"

namespace quarel {

void undo(Photo& photo, const std::optional<std::string>&) {
    migrate(photo);
    interrupt(photo);
    if (!photo.undoActions || photo.undoActions->empty()) return;
    HistoryAction action = std::move(photo.undoActions->back());
    photo.undoActions->pop_back();
    if (action.replacesLine) {
        action.after.head = photo.historyHead;
        photo.historyHead = action.before.head;
    }
    photo.cursor = action.before.cursor;
    if (!photo.redoActions) photo.redoActions.emplace();
    photo.redoActions->push_back(std::move(action));
    ++photo.revision;
}

void redoLast(Photo& photo) {
    migrate(photo);
    interrupt(photo);
    if (!photo.redoActions || photo.redoActions->empty()) return;
    HistoryAction action = std::move(photo.redoActions->back());
    photo.redoActions->pop_back();
    if (action.replacesLine) {
        action.before.head = photo.historyHead;
        photo.historyHead = action.after.head;
    }
    photo.cursor = action.after.cursor;
    if (!photo.undoActions) photo.undoActions.emplace();
    photo.undoActions->push_back(std::move(action));
    ++photo.revision;
}

void checkout(Photo& photo, const std::optional<std::string>& node) {
    migrate(photo);
    if (node) {
        HistoryIndex index(photo);
        std::vector<const HistoryNode*> line = index.path(photo.historyHead);
        if (std::none_of(line.begin(), line.end(), [&](const HistoryNode* step) { return step->id == *node; }))
            throw QuarelError("该记录已不在当前历史中，请先撤回新修改以恢复");
        if (node == photo.cursor) return;
    } else if (!photo.cursor) {
        return;
    }
    interrupt(photo);
    HistoryPosition before{photo.cursor, photo.historyHead};
    photo.cursor = node;
    if (!photo.undoActions) photo.undoActions.emplace();
    photo.undoActions->push_back(HistoryAction{std::move(before), HistoryPosition{node, photo.historyHead}, false});
    photo.redoActions.emplace();
    ++photo.revision;
}

}  // namespace quarel
