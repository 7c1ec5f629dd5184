// Node lookup and cycle-safe walks over a timeline.
#include "history/HistoryIndex.hpp"

#include <algorithm>

namespace quarel {

namespace {

// Stands in for an absent parent in preferredChildren: the preferred child of the start is looked
// up under this key.
const std::string rootKey = "root";

}  // namespace

// Keeps a pointer into the photo's timeline, not a copy, so the photo must outlive the index and
// its timeline must stay unchanged while the index is in use; with no timeline, every lookup
// through the node map finds nothing.
HistoryIndex::HistoryIndex(const Photo& photo) {
    if (photo.timeline) timeline_ = &*photo.timeline;
}

// Keys are string_views into the nodes' own ids, so they stay valid only as long as the timeline
// does. emplace keeps the first entry for an id, so an id found at positions 2 and 5 maps to 2.
const std::unordered_map<std::string_view, std::size_t>& HistoryIndex::positions() const {
    if (!positions_) {
        positions_.emplace();
        if (timeline_) {
            positions_->reserve(timeline_->size());
            for (std::size_t i = 0; i < timeline_->size(); ++i) positions_->emplace((*timeline_)[i].id, i);
        }
    }
    return *positions_;
}

std::optional<std::size_t> HistoryIndex::position(const std::string& id) const {
    auto found = positions().find(id);
    if (found == positions().end()) return std::nullopt;
    return found->second;
}

// Scans from just before `end` towards the start, so the nearest earlier node with this id wins.
// An `end` of 0 finds nothing, and an `end` of 4 checks positions 3, 2, 1 and 0.
std::optional<std::size_t> HistoryIndex::positionBefore(const std::string& id, std::size_t end) const {
    while (end > 0)
        if ((*timeline_)[--end].id == id) return end;
    return std::nullopt;
}

const HistoryNode* HistoryIndex::node(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    std::optional<std::size_t> at = position(*id);
    return at ? &(*timeline_)[*at] : nullptr;
}

std::vector<const HistoryNode*> HistoryIndex::path(const std::optional<std::string>& to) const {
    std::vector<const HistoryNode*> chain;
    if (!to || !timeline_ || timeline_->empty()) return chain;
    // Nodes are appended after their parents, so a walk towards the start
    // normally finds each parent by scanning backwards from its child: linear
    // in the timeline, with no map to build. A record from a file that breaks
    // this order falls back to the node map for the rest of the walk.
    std::vector<bool> visited(timeline_->size());
    // Once one backward scan fails, `scanning` stays false for the rest of the walk, since a
    // parent stored after its child can only be reached through the map.
    bool scanning = true;
    std::size_t scanEnd = timeline_->size();
    const std::string* current = &*to;
    while (true) {
        std::optional<std::size_t> at;
        if (scanning && !(at = positionBefore(*current, scanEnd))) scanning = false;
        if (!at) at = position(*current);
        // Stops on meeting a node already taken: for a cycle a → b → a started at a, the chain
        // holds a and b only.
        if (!at || visited[*at]) break;
        visited[*at] = true;
        // The next scan ends before this node, so of two nodes sharing an id, the one created
        // before the child is taken.
        scanEnd = *at;
        const HistoryNode& step = (*timeline_)[*at];
        chain.push_back(&step);
        if (!step.parent) break;
        current = &*step.parent;
    }
    // Collected child first; reversing puts the start first.
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::optional<std::string> HistoryIndex::legacyHead(const Photo& photo) const {
    std::optional<std::string> head = photo.cursor;
    if (!photo.preferredChildren) return head;
    const auto& preferred = *photo.preferredChildren;
    // The path to the cursor is marked first, so following preferred children can never loop back
    // onto it.
    std::vector<bool> visited(timeline_ ? timeline_->size() : 0);
    for (const HistoryNode* step : path(photo.cursor))
        visited[static_cast<std::size_t>(step - timeline_->data())] = true;
    while (!preferred.empty()) {
        auto child = preferred.find(head ? *head : rootKey);
        if (child == preferred.end()) break;
        std::optional<std::size_t> at = position(child->second);
        if (!at) break;
        const HistoryNode& next = (*timeline_)[*at];
        // `next.parent != head` compares optionals, so an absent head matches only a child whose
        // parent is absent; a link that disagrees, or a node met before, ends the walk.
        if (next.parent != head || visited[*at]) break;
        visited[*at] = true;
        head = next.id;
    }
    return head;
}

std::optional<std::string> effectiveHead(const Photo& photo, const HistoryIndex& index) {
    // Records that have stacks use their stored head, and older records derive it from
    // preferredChildren.
    return photo.historyVersion ? photo.historyHead : index.legacyHead(photo);
}

std::vector<const Edit*> effectiveEditsInPlace(const Photo& photo) {
    std::vector<const Edit*> edits;
    // A record without a timeline is a flat edit list, whose active edits are in force in list
    // order.
    if (!photo.timeline) {
        for (const Edit& edit : photo.edits)
            if (edit.active) edits.push_back(&edit);
        return edits;
    }
    HistoryIndex index(photo);
    // The pointers stay valid only while `photo` is unchanged.
    for (const HistoryNode* step : index.path(photo.cursor)) edits.push_back(&step->edit);
    return edits;
}

}  // namespace quarel
