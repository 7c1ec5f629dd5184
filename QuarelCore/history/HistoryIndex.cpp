// Node lookup and cycle-safe walks over a timeline.
#include "history/HistoryIndex.hpp"

#include <algorithm>

namespace quarel {

namespace {

const std::string rootKey = "root";

}  // namespace

HistoryIndex::HistoryIndex(const Photo& photo) {
    if (!photo.timeline) return;
    timeline_ = &*photo.timeline;
    positions_.reserve(timeline_->size());
    for (std::size_t i = 0; i < timeline_->size(); ++i) positions_.emplace((*timeline_)[i].id, i);
}

const HistoryNode* HistoryIndex::node(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    auto found = positions_.find(*id);
    return found == positions_.end() ? nullptr : &(*timeline_)[found->second];
}

std::vector<const HistoryNode*> HistoryIndex::path(const std::optional<std::string>& to) const {
    std::vector<const HistoryNode*> chain;
    if (!to || positions_.empty()) return chain;
    std::vector<bool> visited(timeline_->size());
    const std::string* current = &*to;
    while (true) {
        auto found = positions_.find(*current);
        if (found == positions_.end() || visited[found->second]) break;
        visited[found->second] = true;
        const HistoryNode& step = (*timeline_)[found->second];
        chain.push_back(&step);
        if (!step.parent) break;
        current = &*step.parent;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::optional<std::string> HistoryIndex::legacyHead(const Photo& photo) const {
    std::optional<std::string> head = photo.cursor;
    if (!photo.preferredChildren) return head;
    const auto& preferred = *photo.preferredChildren;
    std::vector<bool> visited(timeline_ ? timeline_->size() : 0);
    for (const HistoryNode* step : path(photo.cursor)) visited[positions_.at(step->id)] = true;
    while (!preferred.empty()) {
        auto child = preferred.find(head ? *head : rootKey);
        if (child == preferred.end()) break;
        auto found = positions_.find(child->second);
        if (found == positions_.end()) break;
        const HistoryNode& next = (*timeline_)[found->second];
        if (next.parent != head || visited[found->second]) break;
        visited[found->second] = true;
        head = next.id;
    }
    return head;
}

std::optional<std::string> effectiveHead(const Photo& photo, const HistoryIndex& index) {
    return photo.historyVersion ? photo.historyHead : index.legacyHead(photo);
}

std::vector<const Edit*> effectiveEditsInPlace(const Photo& photo) {
    std::vector<const Edit*> edits;
    if (!photo.timeline) {
        for (const Edit& edit : photo.edits)
            if (edit.active) edits.push_back(&edit);
        return edits;
    }
    HistoryIndex index(photo);
    for (const HistoryNode* step : index.path(photo.cursor)) edits.push_back(&step->edit);
    return edits;
}

}  // namespace quarel
