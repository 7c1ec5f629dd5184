// Layer and mask commands, and batches of them: each change goes through the
// core's one validated layer operation, as the agent's or the person's.
#include <exception>
#include <map>
#include <set>

#include "Commands.hpp"
#include "PhotoView.hpp"
#include "history/EditingOperations.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerReplay.hpp"
#include "platform/Error.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "records/RecordJson.hpp"

namespace quarel::app {

namespace {

// Returns a copy of the layer, found by a linear search.
std::optional<PhotoMask> findLayer(const Photo& photo, const std::string& id) {
    for (auto& layer : layers(photo))
        if (layer.id == id) return layer;
    return std::nullopt;
}

}  // namespace

// The id is made here, before the change is applied, so layerChange can later find the new layer
// through `change.mask`.
MaskChange maskCreate(const Arguments& args) { return MaskChange("create", newUUID(), args.optionalString("name")); }

MaskChange layerCreate(const Arguments& args) {
    // Only the scope "global" picks "create-global"; any other value creates an ordinary mask
    // layer.
    return MaskChange(args.string("scope") == "global" ? "create-global" : "create", newUUID(),
                      args.optionalString("name"));
}

MaskChange maskStroke(const Arguments& args) {
    MaskChange change("stroke", args.string("mask"));
    change.stroke = fromJson<BrushStroke>(args.object("stroke"), JsonLocation{"", "stroke"});
    return change;
}

MaskChange maskAdjust(const Arguments& args) {
    return MaskChange("adjust", args.string("mask"), {}, {}, {}, args.values("values"));
}

MaskChange layerAdjust(const Arguments& args) {
    return MaskChange("adjust", args.string("layer"), {}, {}, {}, args.values("values"));
}

MaskChange maskUpdate(const Arguments& args) {
    // Fields absent from the nested settings object stay as empty optionals.
    Arguments settings(args.object("settings"));
    MaskChange change("settings", args.string("mask"));
    change.name = settings.optionalString("name");
    change.enabled = settings.optionalBoolean("enabled");
    change.inverted = settings.optionalBoolean("inverted");
    change.feather = settings.optionalNumber("feather");
    change.refinements = settings.optionalValues("refinements");
    return change;
}

// Uses the same "settings" kind as maskUpdate, with only the name set, and here the name is
// required.
MaskChange layerRename(const Arguments& args) {
    MaskChange change("settings", args.string("layer"));
    change.name = args.string("name");
    return change;
}

MaskChange maskDelete(const Arguments& args) { return MaskChange("delete", args.string("mask")); }

MaskChange layerDelete(const Arguments& args) { return MaskChange("delete", args.string("layer")); }

MaskChange layerOrder(const Arguments& args) {
    MaskChange change("order", "");
    change.order = args.strings("order");
    // The change's mask is the last id of the order; for example, [a, b, c] gives c. An empty
    // order leaves it as "".
    if (!change.order->empty()) change.mask = change.order->back();
    return change;
}

namespace {

// A stroke without --mask goes to the mask armed for its photo.
Json withArmedMask(const Json& request, const Command& command, const ServiceState& state, const std::string& photo) {
    // Only mask-stroke rows without an explicit "mask" member are filled in; the request is
    // copied, never changed in place.
    if (command.change() != maskStroke || Arguments(request).member("mask")) return request;
    auto armed = state.armedMasks.find(photo);
    if (armed == state.armedMasks.end()) return request;
    Json armedRequest = request;
    armedRequest["mask"] = armed->second;
    return armedRequest;
}

// What the service keeps about layers that are gone: the armed mask and view overrides.
void forgetDeletedLayers(Context& context, const Photo& photo) {
    std::set<std::string> present;
    for (const auto& layer : layers(photo)) present.insert(layer.id);
    auto armed = context.state.armedMasks.find(photo.id);
    // stateChanged is raised only when the armed mask is dropped.
    if (armed != context.state.armedMasks.end() && !present.count(armed->second)) {
        context.state.armedMasks.erase(armed);
        context.stateChanged = true;
    }
    auto view = context.state.layerViews.find(photo.id);
    if (view == context.state.layerViews.end()) return;
    // A photo's view map is kept even when every entry is erased.
    std::erase_if(view->second, [&](const auto& entry) { return !present.count(entry.first); });
}

// `$name` references of a batch: the layers its earlier operations created.
class References {
public:
    // The operation with every layer it names through a reference replaced by the layer's id.
    Json resolved(const Json& operation) const {
        // Resolves the string members "mask" and "layer" and each string entry of "order"; any
        // other member is left as it is.
        Json out = operation;
        for (const char* key : {"mask", "layer"})
            if (auto it = out.find(key); it != out.end() && it->is_string()) *it = id(it->get<std::string>());
        if (auto it = out.find("order"); it != out.end() && it->is_array())
            for (auto& entry : *it)
                if (entry.is_string()) entry = id(entry.get<std::string>());
        return out;
    }
    void add(const std::string& name, const std::string& layer) {
        // A name bound twice throws, and its first binding stays.
        if (!names_.emplace(name, layer).second) throw QuarelError("图层引用重复：" + excerpt(name));
    }
    const std::map<std::string, std::string>& names() const { return names_; }

private:
    std::string id(const std::string& text) const {
        // Text without a leading '$' is a plain layer id and passes through unchanged.
        if (!text.starts_with('$')) return text;
        auto found = names_.find(text);
        if (found == names_.end()) throw QuarelError("未知的图层引用：" + excerpt(text));
        return found->second;
    }
    std::map<std::string, std::string> names_;
};

}  // namespace

Json layerChange(Context& context) {
    const std::string photoID = context.photo().id;
    // The armed mask is filled in before the row's change function builds the MaskChange, so that
    // function already sees a "mask" member.
    const Json request = withArmedMask(context.args.json(), context.command, context.state, photoID);
    MaskChange change = context.command.change()(Arguments(request));
    auto group = context.args.optionalString("group");
    auto revision = context.args.optionalInteger("revision");
    const std::string source = context.args.string("source");
    Photo before = context.update([&](Photo& photo) { applyMask(photo, change, source, group, revision); });
    const Photo& after = context.photo();
    Json answer = {{"summary", summaryJson(before, after, source)}, {"photo", photoJson(after)}};
    // For mask-create the new layer is answered under "mask", otherwise under "layer"; it is left
    // out when the new layer cannot be found afterwards.
    if (change.kind == "create" || change.kind == "create-global") {
        if (auto layer = findLayer(after, change.mask))
            answer[context.command.name == "mask-create" ? "mask" : "layer"] = layerJson(*layer);
    }
    if (change.kind == "delete") forgetDeletedLayers(context, after);
    return answer;
}

Json armStroke(Context& context) {
    const Photo& photo = context.photo();
    std::string mask = context.args.string("mask");
    // Arming leaves the photo unchanged but must pass the same writer, group and revision check as
    // a write.
    validateWriter(photo, context.args.string("source"), context.args.optionalString("group"),
                   context.args.optionalInteger("revision"));
    auto layer = findLayer(photo, mask);
    if (!layer) throw QuarelError("蒙版不存在或已撤销");
    if (layer->isGlobal()) throw QuarelError("全局图层没有可绘制的蒙版");
    // try_emplace and then assigning gives stateChanged; for example, arming "m1" again when "m1"
    // is already armed leaves it false.
    auto [armed, added] = context.state.armedMasks.try_emplace(photo.id, mask);
    context.stateChanged = added || armed->second != mask;
    armed->second = mask;
    return Json{{"photo", photoJson(photo)}, {"armed", mask}, {"mask", layerJson(*layer)}};
}

Json layerView(Context& context) {
    const Photo& photo = context.photo();
    std::string id = context.args.string("layer");
    const bool visible = context.args.boolean("visible");
    if (!findLayer(photo, id)) throw QuarelError("蒙版不存在或已撤销");
    // Creates an empty view map for the photo when it has none.
    auto& view = context.state.layerViews[photo.id];
    auto [entry, added] = view.try_emplace(id, visible);
    context.stateChanged = added || entry->second != visible;
    entry->second = visible;
    return Json{{"photo", photoJson(photo)}, {"view", view}};
}

Json batch(Context& context) {
    const Json& operations = context.args.array("operations");
    auto group = context.args.optionalString("group");
    auto revision = context.args.optionalInteger("revision");
    const std::string source = context.args.string("source");
    References references;
    // Every operation runs inside a single update over one LayerChangeRun.
    Photo before = context.update([&](Photo& photo) {
        LayerChangeRun run(photo);
        for (size_t i = 0; i < operations.size(); ++i) {
            try {
                Json operation = operations[i];
                // A null command marks a plain value adjustment. Validation runs before references
                // are resolved, so "$name" values reach it as text.
                const Command* command = validateOperation(operation);
                operation = references.resolved(operation);
                Arguments args(operation);
                const auto as = args.optionalString("as");
                // An alias must be "$" followed by at least one character: both "$" and "a" are
                // refused.
                if (as && (!as->starts_with('$') || as->size() == 1))
                    throw QuarelError("图层引用必须以 $ 开头：" + excerpt(*as));
                // The expected revision is the photo's before the batch.
                auto expected = i == 0 ? revision : std::nullopt;
                if (!command) {
                    Values values = args.values("values");
                    run.apply(values, source, adjustmentName(values), group, expected);
                    continue;
                }
                MaskChange change =
                    command->change()(Arguments(withArmedMask(operation, *command, context.state, photo.id)));
                run.applyMask(change, source, group, expected);
                // The alias is bound only after the change has applied, to `change.mask`, which is
                // the new id for a create.
                if (as) references.add(*as, change.mask);
            } catch (const QuarelError& error) {
                // The refusal itself rides along for what its answer carries besides the message.
                std::throw_with_nested(OperationFailed(error.message(), i));
            }
        }
    });
    // An empty batch changes nothing, so the writer and revision are checked here to refuse it as
    // a write would be refused.
    if (operations.empty()) validateWriter(before, source, group, revision);
    const Photo& after = context.photo();
    // Run after every batch, since any of its operations may have deleted a layer.
    forgetDeletedLayers(context, after);
    Json answer = {{"summary", summaryJson(before, after, source)}, {"photo", photoJson(after)},
                   {"operations", operations.size()}};
    // "layers" maps each alias to its id and appears only when some operation used "as".
    if (!references.names().empty()) answer["layers"] = references.names();
    return answer;
}

}  // namespace quarel::app
