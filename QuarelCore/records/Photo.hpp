// A photo's whole editing state as one value, and the smaller records it
// holds: edits, history nodes, named records and undo/redo actions. Copying a
// Photo copies its entire history.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "masks/MaskChange.hpp"
#include "records/Date.hpp"
#include "records/Parameter.hpp"

namespace quarel {

// Selects the constructors that give a record no fresh id and no current
// date, for decoders that fill every field themselves.
struct BlankRecord {
    explicit BlankRecord() = default;
};
inline constexpr BlankRecord blankRecord{};

// The source of the automated agent's steps; it must work inside an adjustment group.
inline const std::string agentSource = "agent";
// The source of the person's steps at the editor, and of saves.
inline const std::string userSource = "user";

// One adjustment step: parameter values, layer and mask changes, or both.
struct Edit {
    std::string id;
    std::string source;  // "agent", "user", ...
    std::string name;
    Values values;
    bool active = true;  // meaningful only in a photo's linear `edits` list
    Date date;
    bool interrupted = false;
    std::optional<std::vector<MaskChange>> maskChanges;

    // A new id, dated now.
    Edit();
    Edit(std::string source, std::string name, Values values);
    explicit Edit(BlankRecord) {}
    using BlankTag = BlankRecord;

    bool isEmpty() const { return values.empty() && (!maskChanges || maskChanges->empty()); }

    friend bool operator==(const Edit&, const Edit&) = default;
};

struct HistoryNode {
    std::string id;
    std::optional<std::string> parent;  // absent: follows the start of the history
    Edit edit;

    HistoryNode();
    HistoryNode(std::optional<std::string> parent, Edit edit);
    explicit HistoryNode(BlankRecord) : edit(blankRecord) {}
    using BlankTag = BlankRecord;

    friend bool operator==(const HistoryNode&, const HistoryNode&) = default;
};

// A named point of the history.
struct HistoryRecord {
    std::string id;
    std::string node;
    std::string name;
    std::string source;
    Date date;

    HistoryRecord();
    HistoryRecord(std::string node, std::string name, std::string source);
    explicit HistoryRecord(BlankRecord) {}
    using BlankTag = BlankRecord;

    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

struct HistoryPosition {
    std::optional<std::string> cursor;
    std::optional<std::string> head;

    friend bool operator==(const HistoryPosition&, const HistoryPosition&) = default;
};

// One entry of the undo or redo stack.
struct HistoryAction {
    HistoryPosition before;
    HistoryPosition after;
    // The action moved the head: undo restores before.head, redo after.head.
    bool replacesLine = false;

    friend bool operator==(const HistoryAction&, const HistoryAction&) = default;
};

struct Photo {
    std::string id;
    std::string path;  // the image rendered from; a preserved photo's managed copy
    std::optional<std::string> originalPath;
    std::optional<std::string> originalSHA256;  // of the managed copy, lower-case hex
    std::optional<int64_t> originalByteCount;
    std::vector<Edit> edits;        // linear history of records older than the graph
    std::vector<std::string> redo;  // that linear history's redo list, kept as it is
    int64_t revision = 0;
    std::optional<std::string> group;                  // open adjustment group
    std::optional<std::vector<HistoryNode>> timeline;  // every node, in creation order
    std::optional<std::string> cursor;                 // absent: at the start, before any node
    std::optional<std::vector<HistoryRecord>> records;
    std::optional<std::map<std::string, std::string>> preferredChildren;  // parent id or "root" -> child
    std::optional<std::string> lastEdited;
    std::optional<std::string> groupStart;
    std::optional<int64_t> processingVersion;
    std::optional<std::string> rawDecoder;
    std::optional<std::string> savedCursor;
    std::optional<Date> savedAt;
    std::optional<int64_t> historyVersion;
    std::optional<std::string> historyHead;
    std::optional<std::vector<HistoryAction>> undoActions;  // last is undone first
    std::optional<std::vector<HistoryAction>> redoActions;  // last is redone first
    std::optional<std::string> pendingGroupName;

    // The layer that carries the photo-wide values.
    static inline const std::string baseLayerID = "base-global";
    // The image processing new edits are made for.
    static constexpr int64_t currentProcessingVersion = 4;

    // A new id; every other field at its initial value.
    Photo();
    // A new photo for the image at `path`, made for the current processing.
    explicit Photo(std::string path);
    explicit Photo(BlankRecord) {}
    using BlankTag = BlankRecord;

    // The last component of `path`: the file name with its extension.
    std::string name() const;

    friend bool operator==(const Photo&, const Photo&) = default;
};

}  // namespace quarel
