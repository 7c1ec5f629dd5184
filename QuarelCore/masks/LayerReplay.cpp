// The replay of edits into layers.
#include "masks/LayerReplay.hpp"

#include <algorithm>

#include "history/HistoryIndex.hpp"
#include "masks/MaskChangeKind.hpp"

namespace quarel {

namespace {

PhotoMask* firstLayer(std::vector<PhotoMask>& stack, const std::string& id) {
    for (PhotoMask& layer : stack)
        if (layer.id == id) return &layer;
    return nullptr;
}

void merge(Values& into, const Values& entries) {
    for (const auto& [key, value] : entries) into[key] = value;
}

PhotoMask baseLayer() {
    PhotoMask base;
    base.id = Photo::baseLayerID;
    base.name = "全局";
    base.scope = "global";
    return base;
}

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
    sources.reserve(order.size());
    for (const std::string& id : order) {
        auto found = std::find_if(stack.begin(), stack.end(), [&](const PhotoMask& layer) { return layer.id == id; });
        if (found != stack.end()) sources.push_back(static_cast<std::size_t>(found - stack.begin()));
    }
    std::vector<PhotoMask> reordered;
    reordered.reserve(sources.size());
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

void applyChange(std::vector<PhotoMask>& stack, const MaskChange& change, bool withStrokes) {
    MaskChangeKind kind = maskChangeKind(change.kind);
    switch (kind) {
        case MaskChangeKind::order:
            if (change.order) reorder(stack, *change.order);
            return;
        case MaskChangeKind::create:
        case MaskChangeKind::createGlobal:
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
            stack.erase(stack.begin() + (layer - stack.data()));
            break;
        case MaskChangeKind::replace:
            layer->imagePath = change.imagePath;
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

std::vector<PhotoMask> replay(const Photo& photo, bool withStrokes) {
    std::vector<PhotoMask> stack{baseLayer()};
    for (const Edit* edit : effectiveEditsInPlace(photo)) {
        if (!edit->values.empty())
            if (PhotoMask* base = firstLayer(stack, Photo::baseLayerID)) merge(base->values, edit->values);
        if (edit->maskChanges)
            for (const MaskChange& change : *edit->maskChanges) applyChange(stack, change, withStrokes);
    }
    return stack;
}

}  // namespace

std::vector<PhotoMask> layers(const Photo& photo) {
    return replay(photo, true);
}

std::vector<PhotoMask> masks(const Photo& photo) {
    std::vector<PhotoMask> stack = replay(photo, true);
    std::erase_if(stack, [](const PhotoMask& layer) { return layer.isGlobal(); });
    return stack;
}

std::vector<PhotoMask> layersWithoutStrokes(const Photo& photo) {
    return replay(photo, false);
}

}  // namespace quarel
