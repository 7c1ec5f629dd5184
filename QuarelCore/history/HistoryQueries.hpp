// Read-only questions about a photo's branching history: the line, the
// cursor's surroundings, what undo and redo can do, the named records shown,
// and the edits in force. Safe on any stored record: unknown ids, broken
// parent links and cycles end the walks early; no query fails.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/Photo.hpp"

namespace quarel {

// The nodes from the start to `to`, oldest first; empty for an absent or unknown id.
std::vector<HistoryNode> historyPath(const Photo& photo, const std::optional<std::string>& to);

// The line: the path to the effective head.
std::vector<HistoryNode> visibleHistorySteps(const Photo& photo);

// The head derived from `preferredChildren`, for records without undo stacks.
std::optional<std::string> legacyHistoryHead(const Photo& photo);

// Ids of the nodes on the path to the cursor.
std::set<std::string> activePath(const Photo& photo);

// The nodes of the line that follow the cursor directly.
std::vector<HistoryNode> children(const Photo& photo);

bool canUndo(const Photo& photo);
bool canRedo(const Photo& photo);

// The records of the line, newest first; of two records naming one node the earlier wins.
std::vector<HistoryRecord> displayRecords(const Photo& photo);

// The nearest recorded node at or before the cursor.
std::optional<std::string> historySelectionNode(const Photo& photo);

// The head node while no record names it: unnamed work at the tip of the line.
std::optional<HistoryNode> historyDraft(const Photo& photo);

// `cursor` and `historyHead` as stored.
HistoryPosition historyPosition(const Photo& photo);

// The edits in force at the cursor, oldest first.
std::vector<Edit> effectiveEdits(const Photo& photo);

// Whether the cursor differs from the cursor at the last save.
bool isDirty(const Photo& photo);

}  // namespace quarel
