// Layer and mask commands, and batches of them: each change goes through the
// core's one validated layer operation as the agent's.
#include "Commands.hpp"
#include "PhotoView.hpp"
#include "history/EditingOperations.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerReplay.hpp"
#include "platform/Error.hpp"
#include "platform/Uuid.hpp"
#include "records/RecordJson.hpp"

namespace quarel::app {

namespace {


std::optional<PhotoMask> findLayer(const Photo& photo, const std::string& id) {
    for (auto& layer : layers(photo))
        if (layer.id == id) return layer;
    return std::nullopt;
}

std::string adjustName(const Values& values) {
    std::string name;
    for (const auto& parameter : Parameter::all())
        if (values.count(parameter.key)) name += (name.empty() ? "" : "、") + parameter.name;
    return name.empty() ? "调整" : name;
}

MaskChange settingsChange(const std::string& mask, const Json& settings) {
    Arguments s(settings);
    MaskChange change("settings", mask);
    change.name = s.optionalString("name");
    change.enabled = s.optionalBoolean("enabled");
    change.inverted = s.optionalBoolean("inverted");
    change.feather = s.optionalNumber("feather");
    change.refinements = s.optionalValues("refinements");
    return change;
}

// Applies one batch operation (or the single command of the same name).
void applyOperation(Photo& photo, const std::string& kind, const Arguments& args,
                    const std::optional<std::string>& group, std::optional<int64_t> revision) {
    if (kind == "global") {
        Values values = args.values("values");
        apply(photo, values, agentSource, adjustName(values), group, revision);
        return;
    }
    applyMask(photo, maskChangeFor(kind, args), agentSource, group, revision);
}

}  // namespace

MaskChange maskChangeFor(const std::string& command, const Arguments& args) {
    if (command == "mask-create") return MaskChange("create", newUUID(), args.optionalString("name"));
    if (command == "layer-create") {
        auto scope = args.optionalString("scope");
        if (scope && *scope != "global" && *scope != "mask") throw QuarelError("scope 只能是 global 或 mask");
        return MaskChange(scope == "global" ? "create-global" : "create", newUUID(), args.optionalString("name"));
    }
    if (command == "mask-stroke") {
        MaskChange change("stroke", args.string("mask"));
        change.stroke = fromJson<BrushStroke>(args.object("stroke"), JsonLocation{"", "stroke"});
        return change;
    }
    if (command == "mask-adjust") return MaskChange("adjust", args.string("mask"), {}, {}, {}, args.values("values"));
    if (command == "layer-adjust") return MaskChange("adjust", args.string("layer"), {}, {}, {}, args.values("values"));
    if (command == "mask-update") return settingsChange(args.string("mask"), args.object("settings"));
    if (command == "layer-rename") {
        MaskChange change("settings", args.string("layer"));
        change.name = args.string("name");
        return change;
    }
    if (command == "mask-delete") return MaskChange("delete", args.string("mask"));
    if (command == "layer-delete") return MaskChange("delete", args.string("layer"));
    if (command == "layer-order") {
        MaskChange change("order", "");
        change.order = args.strings("order");
        if (!change.order->empty()) change.mask = change.order->back();
        return change;
    }
    throw QuarelError("不支持的操作：" + command);
}

Json layerChange(Context& context) {
    std::string command = context.args.string("command");
    MaskChange change = maskChangeFor(command, context.args);
    auto group = context.args.optionalString("group");
    auto revision = context.args.optionalInteger("revision");
    Photo before = context.update([&](Photo& photo) { applyMask(photo, change, agentSource, group, revision); });
    const Photo& after = context.photo();
    Json answer = {{"summary", summaryJson(before, after)}, {"photo", photoJson(after)}};
    if (change.kind == "create" || change.kind == "create-global") {
        if (auto layer = findLayer(after, change.mask))
            answer[command == "mask-create" ? "mask" : "layer"] = toJson(*layer);
    }
    if (change.kind == "delete") {
        auto armed = context.state.armedMasks.find(after.id);
        if (armed != context.state.armedMasks.end() && armed->second == change.mask) context.state.armedMasks.erase(armed);
        auto view = context.state.layerViews.find(after.id);
        if (view != context.state.layerViews.end()) view->second.erase(change.mask);
    }
    return answer;
}

Json armStroke(Context& context) {
    const Photo& photo = context.photo();
    std::string mask = context.args.string("mask");
    validateWriter(photo, agentSource, context.args.optionalString("group"), context.args.optionalInteger("revision"));
    auto layer = findLayer(photo, mask);
    if (!layer) throw QuarelError("蒙版不存在或已撤销");
    if (layer->isGlobal()) throw QuarelError("全局图层没有可绘制的蒙版");
    context.state.armedMasks[photo.id] = mask;
    return Json{{"photo", photoJson(photo)}, {"armed", mask}, {"mask", toJson(*layer)}};
}

Json layerView(Context& context) {
    const Photo& photo = context.photo();
    std::string id = context.args.string("layer");
    auto visible = context.args.optionalBoolean("visible");
    if (!visible) throwMissing("visible");
    if (!findLayer(photo, id)) throw QuarelError("蒙版不存在或已撤销");
    auto& view = context.state.layerViews[photo.id];
    view[id] = *visible;
    return Json{{"photo", photoJson(photo)}, {"view", view}};
}

Json batch(Context& context) {
    const Json& operations = context.args.array("operations");
    auto group = context.args.optionalString("group");
    auto revision = context.args.optionalInteger("revision");
    Photo before = context.update([&](Photo& photo) {
        for (size_t i = 0; i < operations.size(); ++i) {
            try {
                if (!operations[i].is_object()) throw QuarelError("批量操作必须是对象");
                Arguments args(operations[i]);
                // The expected revision is the photo's before the batch.
                applyOperation(photo, args.string("kind"), args, group, i == 0 ? revision : std::nullopt);
            } catch (const QuarelError& error) {
                throw OperationFailed(error.message(), i);
            }
        }
    });
    if (operations.empty()) validateWriter(before, agentSource, group, revision);
    const Photo& after = context.photo();
    return Json{{"summary", summaryJson(before, after)}, {"photo", photoJson(after)},
                {"operations", operations.size()}};
}

}  // namespace quarel::app
