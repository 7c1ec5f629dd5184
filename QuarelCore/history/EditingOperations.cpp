// Photo-wide adjustments, writer checks, commits, records and saves.
#include "history/EditingOperations.hpp"

#include <algorithm>
#include <limits>

#include "history/AdjustmentGroups.hpp"
#include "history/Migration.hpp"
#include "history/ProcessingVersion.hpp"
#include "masks/LayerLookup.hpp"
#include "masks/LayerReplay.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

// A save's named point is recorded as the user's.
const std::string& saveSource = userSource;
// Key in preferredChildren for a step whose parent is the start, where the cursor is empty.
const std::string rootKey = "root";

// A key absent from the current values counts as 0, and values are compared exactly. So {exposure:
// 0} on a layer without exposure changes nothing, and neither does 0.4 where 0.4 is already set.
bool changesAnything(const Values& adjustments, const Values& current) {
    return std::any_of(adjustments.begin(), adjustments.end(), [&](const auto& entry) {
        auto found = current.find(entry.first);
        return found == current.end() ? entry.second != 0 : found->second != entry.second;
    });
}

// What follows the checks of the values and the migration.
bool record(Photo& photo, const std::vector<PhotoMask>& stack, const Values& adjustments, const std::string& source,
            const std::string& name, const std::optional<std::string>& groupID,
            std::optional<int64_t> expectedRevision) {
    const PhotoMask* base = firstLayer(stack, Photo::baseLayerID);
    if (!base) throw QuarelError("默认全局图层已删除，请指定一个现有图层");
    // The writer check comes before the change test, so a stale revision or a closed group throws
    // even for adjustments that change nothing. A no-op returns before the revision moves.
    validateWriter(photo, source, groupID, expectedRevision);
    if (!changesAnything(adjustments, base->values)) return false;
    bool byAgent = source == agentSource;
    // A non-agent writer closes an open group before committing, so the revision moves twice and
    // the group's steps are named before this one.
    if (!byAgent) interrupt(photo);
    commit(photo, Edit(source, name, adjustments), !byAgent);
    return true;
}

}  // namespace

Values values(const Photo& photo) {
    std::vector<PhotoMask> stack = layersWithoutStrokes(photo);
    const PhotoMask* base = firstLayer(stack, Photo::baseLayerID);
    return base ? base->values : Values{};
}

void validateWriter(const Photo& photo, const std::string& source, const std::optional<std::string>& groupID,
                    std::optional<int64_t> revision) {
    validateProcessingVersion(photo);
    // Every writer that passes a revision must match the photo's. Only the agent must also quote
    // the open group.
    if (revision && *revision != photo.revision) throw QuarelError("照片已变化，请重新读取当前版本");
    if (source != agentSource) return;
    if (groupID && photo.group && *groupID == *photo.group) return;
    throw QuarelError("调整组已关闭，请重新开始一轮");
}

void apply(Photo& photo, const Values& adjustments, const std::string& source, const std::string& name,
           const std::optional<std::string>& groupID, std::optional<int64_t> expectedRevision) {
    Parameter::validate(adjustments);
    migrate(photo);
    // One replay serves both the base layer check and the change test:
    // nothing between them touches the history.
    record(photo, layersWithoutStrokes(photo), adjustments, source, name, groupID, expectedRevision);
}

// No migrate or replay here: the base-layer check and the change test run on the caller's layers,
// so these must already reflect the migrated history.
bool applyToLayers(Photo& photo, const std::vector<PhotoMask>& layers, const Values& adjustments,
                   const std::string& source, const std::string& name, const std::optional<std::string>& groupID,
                   std::optional<int64_t> expectedRevision) {
    Parameter::validate(adjustments);
    return record(photo, layers, adjustments, source, name, groupID, expectedRevision);
}

void checkpoint(Photo& photo, const std::string& name, const std::string& source) {
    migrate(photo);
    // The start has no node to name, and a node already named keeps its first name and source.
    if (!photo.cursor) return;
    const std::string& node = *photo.cursor;
    if (std::any_of(photo.records->begin(), photo.records->end(),
                    [&](const HistoryRecord& record) { return record.node == node; }))
        return;
    photo.records->emplace_back(node, name, source);
}

void advanceRevision(Photo& photo) {
    if (photo.revision == std::numeric_limits<int64_t>::max()) throw QuarelError("照片修订号已达上限，无法继续修改");
    ++photo.revision;
}

void commit(Photo& photo, const Edit& edit, bool record) {
    migrate(photo);
    advanceRevision(photo);
    HistoryPosition before{photo.cursor, photo.historyHead};
    // True when the cursor sits behind the head, for example after undo. The new node then starts
    // a new line from the cursor.
    bool replacesLine = photo.cursor != photo.historyHead;
    // Copied first: `edit` may live inside the timeline that grows below.
    HistoryNode node(photo.cursor, edit);
    std::string id = node.id;
    std::string name = node.edit.name;
    std::string source = node.edit.source;
    (*photo.preferredChildren)[photo.cursor.value_or(rootKey)] = id;
    photo.timeline->push_back(std::move(node));
    photo.cursor = id;
    photo.historyHead = id;
    photo.lastEdited = id;
    if (!photo.undoActions) photo.undoActions.emplace();
    photo.undoActions->push_back(HistoryAction{std::move(before), HistoryPosition{id, id}, replacesLine});
    // A new step empties the redo list.
    photo.redoActions.emplace();
    if (record) checkpoint(photo, name, source);
}

void markSaved(Photo& photo, const std::string& name) {
    // interrupt runs first. If the group made steps, its name is already on the cursor and this
    // checkpoint leaves it, so the save adds no second name.
    interrupt(photo);
    checkpoint(photo, name, saveSource);
    photo.savedCursor = photo.cursor;
    photo.savedAt = Date::now();
}

}  // namespace quarel
