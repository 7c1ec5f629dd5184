// Validation, no-op detection and recording of layer and mask changes.
#include "masks/LayerChanges.hpp"

#include <algorithm>

#include "history/AdjustmentGroups.hpp"
#include "history/EditingOperations.hpp"
#include "history/Migration.hpp"
#include "masks/LayerLookup.hpp"
#include "masks/LayerReplay.hpp"
#include "masks/MaskChangeKind.hpp"
#include "platform/Error.hpp"
#include "platform/Unicode.hpp"

namespace quarel {

namespace {

std::vector<std::string> layerIDs(const std::vector<PhotoMask>& stack) {
    std::vector<std::string> ids;
    ids.reserve(stack.size());
    for (const PhotoMask& layer : stack) ids.push_back(layer.id);
    return ids;
}

// Takes `ids` by value so that sorting it leaves the caller's list alone. Both lists are sorted
// and compared, so a repeated ID fails even when the sizes match: order {a, a} against layers {a,
// b} has two entries each, but the sorted lists differ. A missing order also fails.
bool isPermutation(const std::optional<std::vector<std::string>>& order, std::vector<std::string> ids) {
    if (!order || order->size() != ids.size()) return false;
    std::vector<std::string> wanted = *order;
    std::sort(wanted.begin(), wanted.end());
    std::sort(ids.begin(), ids.end());
    return wanted == ids;
}

// Each kind must find the stack in a different state. A reorder must name every current layer
// once. A create must bring an ID that is neither the base layer's nor already used. Every other
// kind needs the first layer with that ID to exist. A kind not listed here is refused.
void checkKind(const std::vector<PhotoMask>& stack, const MaskChange& change, MaskChangeKind kind) {
    using enum MaskChangeKind;
    if (kind == order) {
        if (!isPermutation(change.order, layerIDs(stack))) throw QuarelError("图层顺序必须包含所有图层且不能重复");
        return;
    }
    if (kind == create || kind == createGlobal) {
        if (change.mask == Photo::baseLayerID || firstLayer(stack, change.mask)) throw QuarelError("蒙版 ID 已存在");
        return;
    }
    const PhotoMask* layer = firstLayer(stack, change.mask);
    if (!layer) throw QuarelError("蒙版不存在或已撤销");
    switch (kind) {
        case stroke:
            if (layer->isGlobal()) throw QuarelError("全局图层没有可绘制的蒙版");
            if (!change.stroke) throw QuarelError("缺少 stroke");
            change.stroke->validate();
            break;
        case adjust:
            Parameter::validate(change.values.value_or(Values{}));
            // Rotation is allowed only on the base layer; any other layer that carries a
            // "rotation" entry is refused.
            if (change.mask != Photo::baseLayerID && change.values->count("rotation"))
                throw QuarelError("蒙版不支持局部旋转");
            break;
        case remove:
            break;
        case replace:
            if (layer->isGlobal()) throw QuarelError("全局图层不能替换蒙版");
            break;
        case settings:
            // Feather is checked only when the change sets it; an absent feather leaves the
            // layer's value alone.
            if (change.feather && !PhotoMask::featherRange.holds(*change.feather))
                throw QuarelError("羽化范围为 0 到 0.2");
            break;
        default:
            throw QuarelError("不支持的蒙版操作");
    }
}

// Counted in characters as a person sees them, so one emoji or one Chinese
// character is one; stored untrimmed.
void checkName(const std::optional<std::string>& name) {
    // An absent name means no rename. A name that is only whitespace is refused, and the grapheme
    // count applies to the untrimmed text.
    if (!name) return;
    if (trimmingWhitespace(*name).empty() || graphemeClusterCount(*name) > maximumLayerNameLength)
        throw QuarelError("图层名称不能为空，最多 100 个字符");
}

// Linear search of the allowed refinements. The first entry with a matching name decides, and an
// unknown key is refused.
bool isAllowedRefinement(const std::string& key, double value) {
    for (const auto& [name, range] : PhotoMask::refinementRanges)
        if (name == key) return range.holds(value);
    return false;
}

void checkRefinements(const std::vector<PhotoMask>& stack, const MaskChange& change) {
    if (!change.refinements) return;
    for (const auto& [key, value] : *change.refinements)
        if (!isAllowedRefinement(key, value)) throw QuarelError("蒙版修边参数无效");
    // The range is judged on what the layer will hold; the change keeps only its own entries.
    const PhotoMask* layer = firstLayer(stack, change.mask);
    // Example: the layer holds lumaMin 0.2 and lumaMax 0.6, and the change sets lumaMax 0.1. The
    // merged map gives 0.2 > 0.1, so the change is refused. An absent lumaMax counts as 1.
    Values merged = layer && layer->refinements ? *layer->refinements : Values{};
    for (const auto& [key, value] : *change.refinements) merged[key] = value;
    if (merged.empty()) return;
    if (valueOf(merged, "lumaMin") > valueOf(merged, "lumaMax", 1)) throw QuarelError("明度范围的下限不能大于上限");
}

// A key the layer lacks counts as 0, so setting a missing key to 0 records nothing. A change with
// no values is also a no-op.
bool adjustChangesNothing(const PhotoMask& layer, const MaskChange& change) {
    if (!change.values) return true;
    return std::all_of(change.values->begin(), change.values->end(), [&](const auto& entry) {
        auto found = layer.values.find(entry.first);
        return (found == layer.values.end() ? 0.0 : found->second) == entry.second;
    });
}

// Each field the change sets must already equal the layer's. Any refinement key the layer lacks,
// or holds with another value, counts as a change.
bool settingsChangeNothing(const PhotoMask& layer, const MaskChange& change) {
    if (change.name && *change.name != layer.name) return false;
    if (change.enabled && *change.enabled != layer.enabled) return false;
    if (change.inverted && *change.inverted != layer.inverted) return false;
    if (change.feather && *change.feather != layer.feather) return false;
    if (!change.refinements) return true;
    return std::all_of(change.refinements->begin(), change.refinements->end(), [&](const auto& entry) {
        if (!layer.refinements) return false;
        auto found = layer.refinements->find(entry.first);
        return found != layer.refinements->end() && found->second == entry.second;
    });
}

bool changesNothing(const std::vector<PhotoMask>& stack, const MaskChange& change, MaskChangeKind kind) {
    // A reorder is a no-op when it lists the IDs in their current order.
    if (kind == MaskChangeKind::order) return change.order && *change.order == layerIDs(stack);
    // Only these can leave a layer as it was; the rest need no second search of the stack.
    if (kind != MaskChangeKind::adjust && kind != MaskChangeKind::settings) return false;
    const PhotoMask* layer = firstLayer(stack, change.mask);
    if (!layer) return false;
    if (kind == MaskChangeKind::adjust) return adjustChangesNothing(*layer, change);
    if (kind == MaskChangeKind::settings) return settingsChangeNothing(*layer, change);
    return false;
}

// Checks `change` against `stack`, the photo's layers without strokes, and
// records it; returns whether a step was recorded.
bool record(Photo& photo, const std::vector<PhotoMask>& stack, const MaskChange& change, const std::string& source,
            const std::optional<std::string>& groupID, std::optional<int64_t> expectedRevision) {
    // All checks against the layers run before the photo is migrated, and the writer is checked
    // before no-op detection. So a refused writer throws even for a change that would do nothing,
    // and a no-op returns false without committing.
    MaskChangeKind kind = maskChangeKind(change.kind);
    checkKind(stack, change, kind);
    checkName(change.name);
    checkRefinements(stack, change);

    migrate(photo);
    validateWriter(photo, source, groupID, expectedRevision);
    if (changesNothing(stack, change, kind)) return false;

    // Any source other than the agent closes an open adjustment group before the step is
    // committed.
    if (source != agentSource) interrupt(photo);
    Edit edit(source, change.summary(), {});
    // The step carries exactly this one mask change.
    edit.maskChanges = std::vector<MaskChange>{change};
    commit(photo, edit, false);
    return true;
}

void checkRevision(const Photo& photo, std::optional<int64_t> expectedRevision) {
    if (expectedRevision && *expectedRevision != photo.revision)
        throw QuarelError("照片已变化，请重新读取当前版本");
}

}  // namespace

void applyMask(Photo& photo, const MaskChange& change, const std::string& source,
               const std::optional<std::string>& groupID, std::optional<int64_t> expectedRevision) {
    // The revision is checked before any replay, so a stale caller pays for none. `record` also
    // passes it on to the writer check.
    checkRevision(photo, expectedRevision);
    // Strokes play no part in any check, so the cheaper replay serves all of them.
    record(photo, layersWithoutStrokes(photo), change, source, groupID, expectedRevision);
}

// Migration and the stroke-free replay happen once here, and `layers_` is reused for every later
// change in the run.
LayerChangeRun::LayerChangeRun(Photo& photo) : photo_(photo) {
    migrate(photo_);
    layers_ = layersWithoutStrokes(photo_);
}

void LayerChangeRun::applyMask(const MaskChange& change, const std::string& source,
                               const std::optional<std::string>& groupID, std::optional<int64_t> expectedRevision) {
    checkRevision(photo_, expectedRevision);
    // A recorded step is the last edit in force: the layers move over it alone.
    if (record(photo_, layers_, change, source, groupID, expectedRevision))
        replayWithoutStrokes(layers_, photo_.timeline->back().edit);
}

void LayerChangeRun::apply(const Values& adjustments, const std::string& source, const std::string& name,
                           const std::optional<std::string>& groupID, std::optional<int64_t> expectedRevision) {
    // There is no separate revision check here: `expectedRevision` goes to `applyToLayers`, and
    // its result decides whether the new last edit is replayed.
    if (applyToLayers(photo_, layers_, adjustments, source, name, groupID, expectedRevision))
        replayWithoutStrokes(layers_, photo_.timeline->back().edit);
}

}  // namespace quarel
