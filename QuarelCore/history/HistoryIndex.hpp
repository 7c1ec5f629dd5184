// Node lookup in a photo's timeline and the walks over it that every history
// query, the migration and the layer replay share. Made afresh for each
// query and never kept: it points into the photo it was made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/Photo.hpp"

namespace quarel {

class HistoryIndex {
public:
    explicit HistoryIndex(const Photo& photo);

    // The node with this id, or null for an absent or unknown id. Of two
    // nodes with one id (only a damaged file has them) the first is taken.
    const HistoryNode* node(const std::optional<std::string>& id) const;

    // The chain from the start to `to`, oldest first. Stops at an unknown id
    // and before a node seen already, so files with broken links or cycles
    // give a finite, partial chain. Of two nodes with one id, the walk takes
    // the nearest one created before the node it comes from.
    std::vector<const HistoryNode*> path(const std::optional<std::string>& to) const;

    // The cursor followed forward along `preferredChildren` while the links
    // are consistent.
    std::optional<std::string> legacyHead(const Photo& photo) const;

private:
    // The node map, built on first use: most walks never need it.
    const std::unordered_map<std::string_view, std::size_t>& positions() const;
    std::optional<std::size_t> position(const std::string& id) const;
    std::optional<std::size_t> positionBefore(const std::string& id, std::size_t end) const;

    const std::vector<HistoryNode>* timeline_ = nullptr;
    mutable std::optional<std::unordered_map<std::string_view, std::size_t>> positions_;
};

// `historyHead` once the record has undo stacks, else the legacy head.
std::optional<std::string> effectiveHead(const Photo& photo, const HistoryIndex& index);

// The edits in force at the cursor, oldest first, pointing into `photo`.
std::vector<const Edit*> effectiveEditsInPlace(const Photo& photo);

}  // namespace quarel
