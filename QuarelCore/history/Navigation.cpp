// Undo, redo and checkout over the undo and redo stacks.
#include "history/Navigation.hpp"

#include <algorithm>

#include "history/AdjustmentGroups.hpp"
#include "history/EditingOperations.hpp"
#include "history/HistoryIndex.hpp"
#include "history/Migration.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

using Actions = std::optional<std::vector<HistoryAction>>;

// Takes the last action of `from` the way `forwards` says, closing the open
// group first, and keeps it on `to` for the way back.
void replay(Photo& photo, Actions& from, Actions& to, bool forwards) {
    // Migration runs first so older records have stacks. The group is closed before the emptiness
    // check, so even an empty stack closes it.
    migrate(photo);
    interrupt(photo);
    if (!from || from->empty()) return;
    // The revision moves only when an action is actually taken.
    advanceRevision(photo);
    HistoryAction action = std::move(from->back());
    from->pop_back();
    // For a line-replacing action, `left` is overwritten with the head now in force, so going the
    // other way restores it. An undo stores the current head in `after` and restores
    // `before.head`; a later redo brings back that stored head.
    HistoryPosition& left = forwards ? action.before : action.after;
    const HistoryPosition& reached = forwards ? action.after : action.before;
    if (action.replacesLine) {
        left.head = photo.historyHead;
        photo.historyHead = reached.head;
    }
    photo.cursor = reached.cursor;
    if (!to) to.emplace();
    to->push_back(std::move(action));
}

}  // namespace

void undo(Photo& photo) { replay(photo, photo.undoActions, photo.redoActions, false); }

void redoLast(Photo& photo) { replay(photo, photo.redoActions, photo.undoActions, true); }

void checkout(Photo& photo, const std::optional<std::string>& node) {
    migrate(photo);
    if (node) {
        HistoryIndex index(photo);
        // Only nodes on the path to the stored head can be checked out; any other node throws
        // before the photo changes.
        std::vector<const HistoryNode*> line = index.path(photo.historyHead);
        if (std::none_of(line.begin(), line.end(), [&](const HistoryNode* step) { return step->id == *node; }))
            throw QuarelError("该记录已不在当前历史中，请先撤回新修改以恢复");
        // Checking out the node already at the cursor records no action.
        if (node == photo.cursor) return;
    } else if (!photo.cursor) {
        // An absent node with an absent cursor is already at the start.
        return;
    }
    interrupt(photo);
    advanceRevision(photo);
    HistoryPosition before{photo.cursor, photo.historyHead};
    photo.cursor = node;
    if (!photo.undoActions) photo.undoActions.emplace();
    // The head is kept on both sides, so undoing a checkout only moves the cursor back.
    photo.undoActions->push_back(HistoryAction{std::move(before), HistoryPosition{node, photo.historyHead}, false});
    // The redo stack is replaced by an empty one, so actions undone before the checkout can no
    // longer be redone.
    photo.redoActions.emplace();
}

}  // namespace quarel
