// Answer objects built from the history queries and the replayed layers.
#include "PhotoView.hpp"

#include "agent/AgentMutationSummary.hpp"
#include "history/EditingOperations.hpp"
#include "history/HistoryQueries.hpp"
#include "masks/LayerReplay.hpp"
#include "records/RecordJson.hpp"

namespace quarel::app {

namespace {

// A key is written only when the value is set, so an absent optional leaves no key instead of a
// null.
template <class T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// The head is the id of the last visible history step. There is none when no step is visible.
std::optional<std::string> headOf(const Photo& photo) {
    auto line = visibleHistorySteps(photo);
    if (line.empty()) return std::nullopt;
    return line.back().id;
}

// The per-layer parameter map is written as an object keyed by layer id.
Json summaryFrom(const std::vector<HistoryNode>& nodes, const std::vector<PhotoMask>& now,
                 const std::vector<PhotoMask>& before) {
    AgentMutationSummary summary(nodes, now, before);
    Json layers = Json::object();
    for (const auto& [layer, keys] : summary.parameterLayers) layers[layer] = keys;
    return Json{{"description", summary.description},
                {"parameters", summary.parameters},
                {"layers", summary.layers},
                {"parameterLayers", layers}};
}

// A layer change as a history step shows it; a stroke by its size alone unless `full`.
Json changeJson(const MaskChange& change, bool full) {
    // A stroke is shown only by its mode and its point count. A 240-point stroke gives
    // "pointCount": 240 and no point array.
    if (full || !change.stroke) return toJson(change);
    MaskChange shown = change;
    shown.stroke.reset();
    Json json = toJson(shown);
    json["mode"] = change.stroke->mode;
    json["pointCount"] = change.stroke->points.size();
    return json;
}

}  // namespace

// Strokes are cleared from a copy before serializing so they are never encoded. strokeCount is
// taken from the untouched layer, so a layer with 3 strokes shows "strokeCount": 3 and no
// "strokes" key.
Json layerJson(const PhotoMask& layer, bool full) {
    if (full) return toJson(layer);
    PhotoMask shown = layer;
    shown.strokes.clear();
    Json json = toJson(shown);
    json.erase("strokes");
    json["strokeCount"] = layer.strokes.size();
    return json;
}

// Only the fields the photo list needs are included. The group is added only when the photo
// belongs to one.
Json photoEntryJson(const Photo& photo) {
    Json json = {{"id", photo.id},
                 {"name", photo.name()},
                 {"path", photo.path},
                 {"revision", photo.revision},
                 {"isDirty", isDirty(photo)}};
    putOptional(json, "group", photo.group);
    return json;
}

// The short form is extended with current values, undo/redo state and the layers. `full` also adds
// raw strokes and a history object. Absent timeline, records or action stacks become empty arrays.
Json photoJson(const Photo& photo, bool full) {
    Json json = photoEntryJson(photo);
    json["values"] = values(photo);
    json["canUndo"] = canUndo(photo);
    json["canRedo"] = canRedo(photo);
    putOptional(json, "originalPath", photo.originalPath);
    putOptional(json, "processingVersion", photo.processingVersion);
    putOptional(json, "cursor", photo.cursor);
    putOptional(json, "head", headOf(photo));
    Json layers = Json::array();
    for (const auto& layer : quarel::layers(photo)) layers.push_back(layerJson(layer, full));
    json["layers"] = std::move(layers);
    if (full) {
        Json history = Json::object();
        Json timeline = Json::array();
        if (photo.timeline)
            for (const auto& node : *photo.timeline) timeline.push_back(toJson(node));
        history["timeline"] = std::move(timeline);
        Json records = Json::array();
        if (photo.records)
            for (const auto& record : *photo.records) records.push_back(toJson(record));
        history["records"] = std::move(records);
        // Each pair holds a pointer to an optional stack. *stack tests whether that stack exists
        // at all.
        for (auto [key, stack] : {std::pair{"undoActions", &photo.undoActions}, {"redoActions", &photo.redoActions}}) {
            Json actions = Json::array();
            if (*stack)
                for (const auto& action : **stack) actions.push_back(toJson(action));
            history[key] = std::move(actions);
        }
        if (photo.preferredChildren) history["preferredChildren"] = *photo.preferredChildren;
        putOptional(history, "lastEdited", photo.lastEdited);
        putOptional(history, "savedCursor", photo.savedCursor);
        if (photo.savedAt) history["savedAt"] = photo.savedAt->seconds;
        putOptional(history, "pendingGroupName", photo.pendingGroupName);
        putOptional(history, "groupStart", photo.groupStart);
        json["history"] = std::move(history);
    }
    return json;
}

// Each visible step is marked active when it lies on activePath. It carries the name of its
// display record, and because emplace keeps the first name, a later record on the same node is not
// shown.
Json historyJson(const Photo& photo, bool full) {
    auto active = activePath(photo);
    std::map<std::string, std::string> recordNames;
    Json records = Json::array();
    for (const auto& record : displayRecords(photo)) {
        recordNames.emplace(record.node, record.name);
        records.push_back(toJson(record));
    }
    Json steps = Json::array();
    for (const auto& node : visibleHistorySteps(photo)) {
        Json step = {{"id", node.id},
                     {"name", node.edit.name},
                     {"source", node.edit.source},
                     {"date", node.edit.date.seconds},
                     {"active", active.count(node.id) > 0}};
        if (auto name = recordNames.find(node.id); name != recordNames.end()) step["record"] = name->second;
        if (!node.edit.values.empty()) step["values"] = node.edit.values;
        if (node.edit.maskChanges && !node.edit.maskChanges->empty()) {
            Json changes = Json::array();
            for (const auto& change : *node.edit.maskChanges) changes.push_back(changeJson(change, full));
            step["changes"] = std::move(changes);
        }
        steps.push_back(std::move(step));
    }
    Json json = {{"steps", steps}, {"records", records}, {"canUndo", canUndo(photo)}, {"canRedo", canRedo(photo)}};
    putOptional(json, "cursor", photo.cursor);
    putOptional(json, "head", headOf(photo));
    putOptional(json, "selection", historySelectionNode(photo));
    if (auto draft = historyDraft(photo)) json["draft"] = draft->id;
    return json;
}

// Agent edits count every new node. For other sources only the nodes written by that source are
// taken, as copies, so relabelling them leaves both photos untouched.
Json summaryJson(const Photo& before, const Photo& after, const std::string& source) {
    if (source == agentSource)
        return summaryFrom(AgentMutationSummary::newNodes(before, after), layers(after), layers(before));
    // The summary counts the agent's steps only: the person's new steps are shown to it as if the agent's.
    std::vector<HistoryNode> written = AgentMutationSummary::newNodes(before, after, source);
    for (HistoryNode& node : written) node.edit.source = agentSource;
    return summaryFrom(written, layers(after), layers(before));
}

// Nodes are dropped up to and including `from`. For example, path [n1, n2, n3] with from n1 keeps
// [n2, n3]. If `from` is not on the path, start stays 0 and the whole path is summarized.
Json lineSummaryJson(const Photo& photo, const std::optional<std::string>& from) {
    std::vector<HistoryNode> nodes = historyPath(photo, photo.cursor);
    size_t start = 0;
    if (from)
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].id == *from) start = i + 1;
    // start never exceeds nodes.size(), so the erase range is always valid.
    nodes.erase(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(start));
    // The layers before the group: the photo with its cursor at the group's start.
    Photo atStart = photo;
    atStart.cursor = from;
    return summaryFrom(nodes, layers(photo), layers(atStart));
}

}  // namespace quarel::app
