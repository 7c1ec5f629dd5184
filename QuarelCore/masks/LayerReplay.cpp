// The replay of edits into layers.
#include "masks/LayerReplay.hpp"

#include <algorithm>

#include "history/HistoryIndex.hpp"
#include "masks/LayerLookup.hpp"
#include "masks/MaskChangeKind.hpp"

namespace quarel {

namespace {

// Later entries win: merging {a: 1} into {a: 0, b: 2} gives {a: 1, b: 2}; keys absent from
// `entries` are kept.
void merge(Values& into, const Values& entries) {
    for (const auto& [key, value] : entries) into[key] = value;
}

// Every replay starts from this layer; its "global" scope is why masks() drops it, and applyEdit
// finds it again by Photo::baseLayerID to merge photo-wide values.
PhotoMask baseLayer() {
    PhotoMask base;
    base.id = Photo::baseLayerID;
    base.name = "全局";
    base.scope = "global";
    return base;
}

// Only "create-global" sets the scope, so a plain "create" layer counts as a mask; a name missing
// from the change falls back to a default for its kind.
PhotoMask createdLayer(const MaskChange& change, MaskChangeKind kind) {
    PhotoMask layer;
    layer.id = change.mask;
    layer.imagePath = change.imagePath;
    if (kind == MaskChangeKind::createGlobal) {
        layer.name = change.name.value_or("全局调整");
        layer.scope = "global";
    } else {
        layer.name = change.name.value_or("蒙版");
    }
    return layer;
}

// Layers are moved, not copied, into their new places; an id named twice
// repeats a copy of the layer. With duplicate ids the first layer is used.
void reorder(std::vector<PhotoMask>& stack, const std::vector<std::string>& order) {
    // Positions are looked up before anything moves: a moved layer loses its id.
    std::vector<std::size_t> sources;
    // Ids with no layer in the stack are skipped, and layers the order never names are left out:
    // [A, B, C] with order [C, A, C] gives sources [2, 0, 2] and the stack [C, A, C], with B
    // dropped.
    sources.reserve(order.size());
    for (const std::string& id : order) {
        if (const PhotoMask* found = firstLayer(stack, id))
            sources.push_back(static_cast<std::size_t>(found - stack.data()));
    }
    std::vector<PhotoMask> reordered;
    reordered.reserve(sources.size());
    // Where each source layer first landed, so a second mention copies the already-moved layer
    // instead of its emptied original.
    std::vector<std::optional<std::size_t>> movedTo(stack.size());
    for (std::size_t source : sources) {
        if (movedTo[source]) {
            reordered.push_back(reordered[*movedTo[source]]);
        } else {
            movedTo[source] = reordered.size();
            reordered.push_back(std::move(stack[source]));
        }
    }
    stack = std::move(reordered);
}

// Kinds that need no existing layer are settled in the first switch; every other kind acts on the
// first layer with the change's id and does nothing when there is none.
void applyChange(std::vector<PhotoMask>& stack, const MaskChange& change, bool withStrokes) {
    MaskChangeKind kind = maskChangeKind(change.kind);
    switch (kind) {
        case MaskChangeKind::order:
            if (change.order) reorder(stack, *change.order);
            return;
        case MaskChangeKind::create:
        case MaskChangeKind::createGlobal:
            // Appended on top without checking the id; a duplicate id stays hidden behind the
            // earlier layer in every later lookup.
            stack.push_back(createdLayer(change, kind));
            return;
        case MaskChangeKind::unknown:
            return;
        default:
            break;
    }
    PhotoMask* layer = firstLayer(stack, change.mask);
    if (!layer) return;
    switch (kind) {
        case MaskChangeKind::stroke:
            if (change.stroke && withStrokes) layer->strokes.push_back(*change.stroke);
            break;
        case MaskChangeKind::adjust:
            if (change.values) merge(layer->values, *change.values);
            break;
        case MaskChangeKind::remove:
            // The pointer becomes an index for the erase; `layer` is not used after it.
            stack.erase(stack.begin() + (layer - stack.data()));
            break;
        case MaskChangeKind::replace:
            layer->imagePath = change.imagePath;
            // A replaced layer starts over from the new image: earlier strokes are discarded, and
            // an absent imagePath leaves the layer with none.
            layer->strokes.clear();
            break;
        case MaskChangeKind::settings:
            if (change.name) layer->name = *change.name;
            if (change.enabled) layer->enabled = *change.enabled;
            if (change.inverted) layer->inverted = *change.inverted;
            if (change.feather) layer->feather = *change.feather;
            if (change.refinements) {
                if (!layer->refinements) layer->refinements.emplace();
                merge(*layer->refinements, *change.refinements);
            }
            break;
        default:
            break;
    }
}

// Replay is bound by memory latency: every edit lives in its own allocations
// across a history of many megabytes. Asking for an edit's change a few
// steps ahead, and for the data that change points to a little later, lets
// those loads overlap instead of waiting one after another.
constexpr std::size_t changeLookahead = 8;
constexpr std::size_t dataLookahead = 4;

// Requests the edit's first MaskChange at every 64 bytes of its size, so it is in memory when
// applyChange reads it; edits without changes cost nothing.
void prefetchChange(const Edit& edit) {
    if (!edit.maskChanges || edit.maskChanges->empty()) return;
    const char* change = reinterpret_cast<const char*>(edit.maskChanges->data());
    for (std::size_t offset = 0; offset < sizeof(MaskChange); offset += 64) __builtin_prefetch(change + offset);
}

void prefetchChangeData(const Edit& edit, bool withStrokes) {
    if (!edit.values.empty()) __builtin_prefetch(&*edit.values.begin());
    if (!edit.maskChanges || edit.maskChanges->empty()) return;
    const MaskChange& change = edit.maskChanges->front();
    __builtin_prefetch(change.mask.data());
    if (change.values && !change.values->empty()) __builtin_prefetch(&*change.values->begin());
    if (change.refinements && !change.refinements->empty()) __builtin_prefetch(&*change.refinements->begin());
    // The count of the shared points, which the copy into the layer increments.
    if (withStrokes && change.stroke) __builtin_prefetch(&change.stroke->points.vector());
}

// Photo-wide values reach the base layer before the edit's layer changes run, and are skipped once
// a change has deleted that layer.
void applyEdit(std::vector<PhotoMask>& stack, const Edit& edit, bool withStrokes) {
    if (!edit.values.empty())
        if (PhotoMask* base = firstLayer(stack, Photo::baseLayerID)) merge(base->values, edit.values);
    if (edit.maskChanges)
        for (const MaskChange& change : *edit.maskChanges) applyChange(stack, change, withStrokes);
}

std::vector<PhotoMask> replay(const Photo& photo, bool withStrokes) {
    std::vector<PhotoMask> stack{baseLayer()};
    std::vector<const Edit*> edits = effectiveEditsInPlace(photo);
    // At step 0, edit 8's first change and edit 4's data are requested while edit 0 is applied;
    // near the end each lookahead stops at the last edit.
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (i + changeLookahead < edits.size()) prefetchChange(*edits[i + changeLookahead]);
        if (i + dataLookahead < edits.size()) prefetchChangeData(*edits[i + dataLookahead], withStrokes);
        applyEdit(stack, *edits[i], withStrokes);
    }
    return stack;
}

}  // namespace

std::vector<PhotoMask> layers(const Photo& photo) {
    return replay(photo, true);
}

std::vector<PhotoMask> masks(const Photo& photo) {
    // The base layer and every "create-global" layer carry the "global" scope and are removed
    // here.
    std::vector<PhotoMask> stack = replay(photo, true);
    std::erase_if(stack, [](const PhotoMask& layer) { return layer.isGlobal(); });
    return stack;
}

std::vector<PhotoMask> layersWithoutStrokes(const Photo& photo) {
    return replay(photo, false);
}

// Matches a full replay only when edits are passed in the order effectiveEditsInPlace gives them.
void replayWithoutStrokes(std::vector<PhotoMask>& stack, const Edit& edit) {
    applyEdit(stack, edit, false);
}

}  // namespace quarel
