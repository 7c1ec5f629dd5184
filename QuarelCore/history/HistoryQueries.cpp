// The history queries, each a fresh walk over the timeline.
#include "history/HistoryQueries.hpp"

#include <unordered_map>
#include <unordered_set>

#include "history/HistoryIndex.hpp"

namespace quarel {

namespace {

// Copies each node, so the result no longer points into the photo.
std::vector<HistoryNode> copies(const std::vector<const HistoryNode*>& nodes) {
    std::vector<HistoryNode> result;
    result.reserve(nodes.size());
    for (const HistoryNode* step : nodes) result.push_back(*step);
    return result;
}

// Uses the effective head, not the cursor, so after an undo the line still runs on past the cursor
// to the undone steps.
std::vector<const HistoryNode*> line(const Photo& photo, const HistoryIndex& index) {
    return index.path(effectiveHead(photo, index));
}

}  // namespace

std::vector<HistoryNode> historyPath(const Photo& photo, const std::optional<std::string>& to) {
    return copies(HistoryIndex(photo).path(to));
}

std::vector<HistoryNode> visibleHistorySteps(const Photo& photo) {
    HistoryIndex index(photo);
    return copies(line(photo, index));
}

std::optional<std::string> legacyHistoryHead(const Photo& photo) {
    return HistoryIndex(photo).legacyHead(photo);
}

// Walks to the cursor, so undone steps past it are left out.
std::set<std::string> activePath(const Photo& photo) {
    std::set<std::string> ids;
    for (const HistoryNode* step : HistoryIndex(photo).path(photo.cursor)) ids.insert(step->id);
    return ids;
}

// Only nodes on the line are checked, so branches off it are ignored; an absent cursor matches the
// first node, whose parent is absent.
std::vector<HistoryNode> children(const Photo& photo) {
    HistoryIndex index(photo);
    std::vector<HistoryNode> next;
    for (const HistoryNode* step : line(photo, index))
        if (step->parent == photo.cursor) next.push_back(*step);
    return next;
}

// With stacks, only the undo stack decides. Older records can undo when a cursor is set; a
// timeline with no cursor sits at the start; a flat list can undo while any edit is active.
bool canUndo(const Photo& photo) {
    if (photo.historyVersion) return photo.undoActions && !photo.undoActions->empty();
    if (photo.cursor) return true;
    if (photo.timeline) return false;
    for (const Edit& edit : photo.edits)
        if (edit.active) return true;
    return false;
}

// Older records can redo while the line goes on past the cursor.
bool canRedo(const Photo& photo) {
    if (photo.historyVersion) return photo.redoActions && !photo.redoActions->empty();
    return !children(photo).empty();
}

std::vector<HistoryRecord> displayRecords(const Photo& photo) {
    // emplace never replaces an entry, so for a node named by two records the earlier one is kept.
    std::unordered_map<std::string_view, const HistoryRecord*> byNode;
    if (photo.records)
        for (const HistoryRecord& record : *photo.records) byNode.emplace(record.node, &record);
    HistoryIndex index(photo);
    std::vector<const HistoryNode*> steps = line(photo, index);
    std::vector<HistoryRecord> shown;
    // Walks from the head back to the start, giving newest first; nodes without a record are
    // skipped.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        auto found = byNode.find((*step)->id);
        if (found != byNode.end()) shown.push_back(*found->second);
    }
    return shown;
}

// No records at all, or none on the path to the cursor, gives nothing.
std::optional<std::string> historySelectionNode(const Photo& photo) {
    if (!photo.records) return std::nullopt;
    std::unordered_set<std::string_view> recorded;
    for (const HistoryRecord& record : *photo.records) recorded.insert(record.node);
    std::vector<const HistoryNode*> steps = HistoryIndex(photo).path(photo.cursor);
    // Walks back from the cursor, so the first hit is the nearest recorded node.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (recorded.count((*step)->id)) return (*step)->id;
    return std::nullopt;
}

std::optional<HistoryNode> historyDraft(const Photo& photo) {
    HistoryIndex index(photo);
    std::vector<const HistoryNode*> steps = line(photo, index);
    // An empty line, from a missing timeline or an unknown head, has no draft.
    if (steps.empty()) return std::nullopt;
    const HistoryNode& tip = *steps.back();
    if (photo.records)
        for (const HistoryRecord& record : *photo.records)
            if (record.node == tip.id) return std::nullopt;
    return tip;
}

HistoryPosition historyPosition(const Photo& photo) {
    // Returns the fields unmigrated, so an older record may have no historyHead here.
    return HistoryPosition{photo.cursor, photo.historyHead};
}

std::vector<Edit> effectiveEdits(const Photo& photo) {
    std::vector<Edit> edits;
    for (const Edit* edit : effectiveEditsInPlace(photo)) edits.push_back(*edit);
    return edits;
}

bool isDirty(const Photo& photo) {
    // Only the cursors are compared, so undoing or redoing back to the saved cursor counts as
    // clean.
    return photo.cursor != photo.savedCursor;
}

}  // namespace quarel
