// Mask files through the service: importing a file as a new masked layer or
// as the mask of an existing one, writing a layer's finished mask out, and
// the cameras the RAW decoder knows.
#include <algorithm>
#include <cctype>

#include "Commands.hpp"
#include "PhotoView.hpp"
#include "history/EditingOperations.hpp"
#include "imaging/io/RawDecoder.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerReplay.hpp"
#include "platform/Error.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "records/RecordJson.hpp"
#include "rendering/Renderer.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

namespace {

// The chosen file stored in the library's masks folder by the worker step;
// its path as the layer records it. Kept only when the edit is saved.
std::string importedMask(Context& context) {
    std::string stored = context.prepared.at("stored");
    context.discardUnlessSaved.push_back(stored);
    return stored;
}

Json layerAnswer(Context& context, const Photo& before, const std::string& id) {
    const Photo& after = context.photo();
    Json answer = {{"summary", summaryJson(before, after, context.args.string("source"))},
                   {"photo", photoJson(after)}};
    for (const auto& layer : layers(after))
        if (layer.id == id) answer["mask"] = layerJson(layer);
    return answer;
}

Json recordMaskChange(Context& context, const MaskChange& change) {
    auto group = context.args.optionalString("group");
    auto revision = context.args.optionalInteger("revision");
    const std::string source = context.args.string("source");
    Photo before = context.update([&](Photo& photo) { applyMask(photo, change, source, group, revision); });
    return layerAnswer(context, before, change.mask);
}

}  // namespace

Json storeMaskFile(const RenderJob& job, Renderer& renderer) {
    return Json{{"stored", renderer.importMask(Arguments(job.request).string("input"), job.photo, job.root)}};
}

Json maskImport(Context& context) {
    std::string stored = importedMask(context);
    // The photo as it is now: the file was decoded while other requests were answered.
    validateWriter(context.photo(), context.args.string("source"), context.args.optionalString("group"),
                   context.args.optionalInteger("revision"));
    std::string name = context.args.optionalString("name").value_or(
        std::string(leadingGraphemeClusters(fs::path(context.args.string("input")).stem().string(),
                                            maximumLayerNameLength)));
    return recordMaskChange(context, MaskChange("create", newUUID(), name, stored));
}

Json maskReplace(Context& context) {
    std::string stored = importedMask(context);
    std::string mask = context.args.string("mask");
    validateWriter(context.photo(), context.args.string("source"), context.args.optionalString("group"),
                   context.args.optionalInteger("revision"));
    return recordMaskChange(context, MaskChange("replace", mask, {}, stored));
}

Json maskExport(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const std::string output = args.string("output");
    const std::string mask = args.string("mask");
    const ExportedImage written = renderer.exportMask(job.photo, mask, output, args.optionalNumber("long-edge"));
    return Json{{"maskExport", {{"path", output}, {"width", written.width}, {"height", written.height}}}};
}

Json rawCameras(Context& context) {
    auto search = context.args.optionalString("search");
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(search.value_or(""));
    Json cameras = Json::array();
    for (const auto& camera : RawDecoder::supportedCameras())
        if (lower(camera).find(wanted) != std::string::npos) cameras.push_back(camera);
    const size_t count = cameras.size();
    return Json{{"decoder", RawDecoder::supportedDecoderVersions().front()}, {"cameras", std::move(cameras)},
                {"count", count}};
}

}  // namespace quarel::app
