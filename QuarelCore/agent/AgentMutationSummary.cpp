// Collecting an agent's changes and putting the last of them into words.
#include "agent/AgentMutationSummary.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "masks/MaskChangeKind.hpp"
#include "records/Parameter.hpp"

namespace quarel {

namespace {

// An unknown colour word gives an empty prefix, so the parameter's plain name is shown.
std::string colorPrefix(const std::string& word) {
    static const std::map<std::string, std::string> prefixes{
        {"red", "红色"},  {"orange", "橙色"}, {"yellow", "黄色"}, {"green", "绿色"},
        {"aqua", "青色"}, {"blue", "蓝色"},   {"purple", "紫色"}, {"magenta", "洋红"},
    };
    auto found = prefixes.find(word);
    return found == prefixes.end() ? std::string() : found->second;
}

// "红色色相" for hsl.red.hue: the colour word is the second non-empty piece of the key.
std::string displayName(const Parameter& parameter) {
    if (!parameter.key.starts_with("hsl.")) return parameter.name;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Empty pieces are skipped, so "hsl..red.hue" still yields hsl, red, hue. start runs one past
    // the end, so the last piece is taken and the loop then stops.
    while (start <= parameter.key.size()) {
        std::size_t dot = parameter.key.find('.', start);
        if (dot == std::string::npos) dot = parameter.key.size();
        if (dot > start) pieces.push_back(parameter.key.substr(start, dot - start));
        start = dot + 1;
    }
    return (pieces.size() > 1 ? colorPrefix(pieces[1]) : std::string()) + parameter.name;
}

std::string formatValue(double value) {
    char text[64];
    // A value within 0.000001 of a whole number prints without decimals: 10.0000004 shows as 10,
    // while 0.4 shows as 0.40.
    const char* format = std::fabs(value - std::round(value)) < 0.000001 ? "%.0f" : "%.2f";
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The first two catalogue parameters among `values`, in catalogue order, "等"
// after them when there are more; keys outside the catalogue are not shown.
std::string describeValues(const Values& values) {
    std::string joined;
    std::size_t matched = 0;
    for (const Parameter& parameter : Parameter::all()) {
        auto found = values.find(parameter.key);
        if (found == values.end()) continue;
        // Only the first two matches are written, but counting goes on so that the suffix can be
        // added: three matches give "A 0.40、B 10等".
        if (++matched <= 2) {
            if (matched == 2) joined += "、";
            joined += displayName(parameter) + " " + formatValue(found->second);
        }
    }
    if (matched >= 3) joined += "等";
    return joined;
}

std::string changeLabel(const MaskChange& change) {
    std::string label = change.summary();
    if (change.name) label += "：" + *change.name;
    return label;
}

}  // namespace

AgentMutationSummary::AgentMutationSummary(const std::vector<HistoryNode>& nodes,
                                           const std::vector<PhotoMask>& currentLayers,
                                           const std::vector<PhotoMask>& previousLayers) {
    // Previous names go in first and current ones overwrite them, so a renamed layer shows its new
    // name and a deleted one its old.
    std::map<std::string, std::string> names;
    for (const PhotoMask& layer : previousLayers) names.emplace(layer.id, layer.name);
    // Backwards, so that of two layers with one id the first gives the name.
    for (auto layer = currentLayers.rbegin(); layer != currentLayers.rend(); ++layer) names[layer->id] = layer->name;

    Values lastValues;
    std::optional<std::string> lastLayer;
    std::string lastText;
    // Records each key both in the overall set and under the layer it was set on.
    auto collect = [&](const std::string& layer, const Values& values) {
        auto& keys = parameterLayers[layer];
        for (const auto& [key, value] : values) {
            parameters.insert(key);
            keys.insert(key);
        }
    };

    // Nodes are walked in order and each change overwrites the last* variables, so the description
    // names the final agent change. Within a node, the mask changes come after the base values.
    for (const HistoryNode& node : nodes) {
        const Edit& edit = node.edit;
        if (edit.source != agentSource) continue;
        if (!edit.values.empty()) {
            layers.insert(Photo::baseLayerID);
            collect(Photo::baseLayerID, edit.values);
            lastValues = edit.values;
            lastLayer = Photo::baseLayerID;
        }
        if (!edit.maskChanges) continue;
        for (const MaskChange& change : *edit.maskChanges) {
            // An order change touches every layer in its new order rather than one mask.
            if (maskChangeKind(change.kind) == MaskChangeKind::order) {
                if (change.order) layers.insert(change.order->begin(), change.order->end());
            } else {
                layers.insert(change.mask);
            }
            if (change.values && !change.values->empty()) {
                collect(change.mask, *change.values);
                lastValues = *change.values;
            } else {
                // A change without values clears the last values, so the description falls back to
                // that change's label.
                lastValues.clear();
            }
            lastText = changeLabel(change);
            lastLayer = change.mask;
        }
    }

    // With no agent nodes all three stay empty, and so does description. Values win over the
    // label. An unnamed layer is called "图层" when values are shown and left out otherwise.
    auto name = lastLayer ? names.find(*lastLayer) : names.end();
    if (!lastValues.empty())
        description = (name != names.end() ? name->second : std::string("图层")) + " · " + describeValues(lastValues);
    else if (name != names.end())
        description = name->second + " · " + lastText;
    else
        description = lastText;
}

std::vector<HistoryNode> AgentMutationSummary::newNodes(const Photo& from, const Photo& to) {
    return newNodes(from, to, agentSource);
}

std::vector<HistoryNode> AgentMutationSummary::newNodes(const Photo& from, const Photo& to,
                                                        const std::string& source) {
    // Holds views into from's timeline, which outlives this call. A photo without a timeline
    // counts as having no nodes, so every matching node of to is new.
    std::unordered_set<std::string_view> known;
    if (from.timeline)
        for (const HistoryNode& node : *from.timeline) known.insert(node.id);
    std::vector<HistoryNode> added;
    if (to.timeline)
        for (const HistoryNode& node : *to.timeline)
            if (!known.count(node.id) && node.edit.source == source) added.push_back(node);
    return added;
}

}  // namespace quarel
