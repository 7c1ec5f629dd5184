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

}  // namespace

MaskChange maskCreate(const Arguments& args) { return MaskChange("create", newUUID(), args.optionalString("name")); }

MaskChange layerCreate(const Arguments& args) {
    auto scope = args.optionalString("scope");
    if (scope && *scope != "global" && *scope != "mask") throw QuarelError("scope 只能是 global 或 mask");
    return MaskChange(scope == "global" ? "create-global" : "create", newUUID(), args.optionalString("name"));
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
    Arguments settings(args.object("settings"));
    MaskChange change("settings", args.string("mask"));
    change.name = settings.optionalString("name");
    change.enabled = settings.optionalBoolean("enabled");
    change.inverted = settings.optionalBoolean("inverted");
    change.feather = settings.optionalNumber("feather");
    change.refinements = settings.optionalValues("refinements");
    return change;
}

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
    if (!change.order->empty()) change.mask = change.order->back();
    return change;
}

Json layerChange(Context& context) {
    MaskChange change = context.command.change(context.args);
    auto group = context.args.optionalString("group");
    auto revision = context.args.optionalInteger("revision");
    Photo before = context.update([&](Photo& photo) { applyMask(photo, change, agentSource, group, revision); });
    const Photo& after = context.photo();
    Json answer = {{"summary", summaryJson(before, after)}, {"photo", photoJson(after)}};
    if (change.kind == "create" || change.kind == "create-global") {
        if (auto layer = findLayer(after, change.mask))
            answer[context.command.name == "mask-create" ? "mask" : "layer"] = toJson(*layer);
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
                auto expected = i == 0 ? revision : std::nullopt;
                std::string kind = args.string("kind");
                if (kind == "global") {
                    Values values = args.values("values");
                    apply(photo, values, agentSource, adjustmentName(values), group, expected);
                    continue;
                }
                const Command* command = findCommand(kind);
                if (!command || !command->change) throw QuarelError("不支持的操作：" + kind);
                applyMask(photo, command->change(args), agentSource, group, expected);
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
