// The command table: one row per command, names as the help text lists them,
// with what each takes and answers.
#include "Commands.hpp"

namespace quarel::app {

namespace {

const Field photo{"photo", Kind::text, "the photo's id (the first positional argument)", true};
const Field group{"group", Kind::text, "the open adjustment group's id, from begin", true};
const Field revision{"revision", Kind::integer, "the photo's revision the write expects; refused when it moved"};
const Field values{"values", Kind::values, "catalogue keys and their values (see parameters)", true};
const Field output{"output", Kind::path, "a new file to write; its folder must exist", true};
const Field longEdge{"long-edge", Kind::number, "the result's long edge in pixels, 1 to 100000; never enlarges"};
const Field useView{"use-view", Kind::flag, "true applies the photo's layer-view overrides", false, false};
const Field input{"input", Kind::path, "the mask image to read", true};

Field mask(bool required = true) { return {"mask", Kind::text, "the mask layer's id", required}; }
const Field layer{"layer", Kind::text, "the layer's id", true};
Field name(std::string meaning, bool required = false, Json defaultValue = nullptr) {
    return {"name", Kind::text, std::move(meaning), required, std::move(defaultValue)};
}

const Field region{"region",
                   Kind::object,
                   "a part of the displayed photo, as fractions 0 to 1 from its top-left corner",
                   false,
                   nullptr,
                   {},
                   {{"x", Kind::number, "left edge", true},
                    {"y", Kind::number, "top edge", true},
                    {"width", Kind::number, "width", true},
                    {"height", Kind::number, "height", true}}};

const Field stroke{"stroke",
                   Kind::object,
                   "one brush stroke (the client's --stroke-file reads it from a file)",
                   true,
                   nullptr,
                   {},
                   {{"points",
                     Kind::objects,
                     "1 to 50000 points, 0 to 1 across and down the unrotated photo",
                     true,
                     nullptr,
                     {},
                     {{"x", Kind::number, "0 left edge, 1 right edge", true},
                      {"y", Kind::number, "0 top edge, 1 bottom edge", true}}},
                    {"radius", Kind::number, "0.0001 to 0.5 of the mask's shorter side", true},
                    {"hardness", Kind::number, "0 soft edge to 1 hard edge", true},
                    {"opacity", Kind::number, "0 to 1, how far one dab moves a pixel", true},
                    {"mode", Kind::text, "paint or erase the mask", true, nullptr, {"add", "erase"}}}};

const Field settings{"settings",
                     Kind::object,
                     "the mask's settings to change",
                     true,
                     nullptr,
                     {},
                     {{"name", Kind::text, "the layer's name"},
                      {"enabled", Kind::boolean, "whether the layer takes part in renders"},
                      {"inverted", Kind::boolean, "whether the mask is inverted"},
                      {"feather", Kind::number, "edge softness, 0 to 1"},
                      {"refinements", Kind::values,
                       "expansion, innerFeather, lumaMin, lumaMax, lumaEnabled, colorHue, colorTolerance, "
                       "colorEnabled"}}};

}  // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"status", "the library, the version and the agent's adjustment groups", false, "agentGroups", {}, status},
        {"capabilities", "the parameter catalogue, export formats and every command's options", false, "commands",
         {}, capabilities, nullptr, nullptr, false},
        {"photos", "every photo of the library, in short", false, "photos", {}, photos},
        {"import", "preserves photo files and folders as new photos", true, "photos",
         {{"paths", Kind::texts, "absolute paths of photos or folders (the positional arguments)", true}},
         importPhotos},
        {"inspect", "the photo object; full adds strokes and the whole history graph", false, "photo",
         {photo, {"full", Kind::boolean, "true adds every stroke and the history graph", false, false}}, inspect},
        {"select", "selects the photo and opens it in the editor", true, "selected", {photo}, select},
        {"begin", "opens an adjustment group for the agent", true, "group",
         {photo, name("the name of the group's history record", false, "Agent 调整")}, beginGroup},
        {"adjust", "sets photo-wide values inside the agent's group", true, "summary", {photo, group, revision, values},
         adjust},
        {"end", "closes the agent's group and names what it did", true, "summary", {photo, group}, endGroup},
        {"undo", "takes back the last action", true, "photo", {photo}, undoStep},
        {"redo", "does again the action undone last", true, "photo", {photo}, redoStep},
        {"preview", "renders the photo into a new PNG with its histogram", false, "preview",
         {photo,
          output,
          {"long-edge", Kind::number, "the result's long edge in pixels, 1 to 100000; never enlarges", false, 1600},
          {"original", Kind::flag, "true shows the unedited source", false, false},
          {"clipping", Kind::flag, "true paints blown highlights red and crushed shadows blue", false, false},
          {"overlay", Kind::text, "a layer whose mask is tinted red over the photo"},
          {"mask-only", Kind::flag, "with overlay, true shows the mask alone as grey", false, false},
          region,
          useView},
         nullptr, nullptr, preview},
        {"export", "writes the finished photo to a new JPEG, PNG or TIFF file", false, "export",
         {photo,
          output,
          {"format", Kind::text, "the file format; by default the output's extension says", false, nullptr,
           {"jpeg", "png", "tiff"}},
          {"quality", Kind::number, "JPEG quality, 0 to 1", false, 0.9},
          longEdge,
          {"bit-depth", Kind::integer, "bits per component: 8 for JPEG, 16 by default for PNG and TIFF, 32 for TIFF"},
          {"color-space", Kind::text, "the output's colour space", false, "srgb", {"srgb", "p3", "prophoto"}},
          region,
          useView},
         nullptr, nullptr, exportPhoto},
        {"reference", "renders the unedited source into a new PNG", false, "reference", {photo, output, longEdge},
         nullptr, nullptr, reference},
        {"mask-create", "adds an empty brush mask layer", true, "mask", {photo, group, revision, name("the layer's name")},
         layerChange, maskCreate},
        {"mask-import", "adds a masked layer from a mask image", true, "mask",
         {photo, group, revision, input, name("the layer's name; by default the file's name")}, maskImport},
        {"mask-arm-stroke", "arms a mask for the strokes that follow without --mask", true, "armed",
         {photo, mask(), group, revision}, armStroke},
        {"mask-stroke", "paints or erases one stroke on a mask", true, "summary",
         {photo, {"mask", Kind::text, "the mask layer's id; by default the armed mask"}, group, revision, stroke},
         layerChange, maskStroke},
        {"mask-adjust", "sets a mask layer's values", true, "summary", {photo, mask(), group, revision, values},
         layerChange, maskAdjust},
        {"mask-update", "changes a mask's settings", true, "summary", {photo, mask(), group, revision, settings},
         layerChange, maskUpdate},
        {"mask-export", "writes a layer's finished mask to a new grey image", false, "maskExport",
         {photo, mask(), output, longEdge}, nullptr, nullptr, maskExport},
        {"history", "the photo's visible line of steps and its records", false, "history",
         {photo, {"full", Kind::boolean, "true shows every step's changes whole, strokes included", false, false}},
         history},
        {"checkout", "moves the cursor to a node of the visible line", true, "photo",
         {photo, {"node", Kind::text, "a node id of the visible line, or root", true}}, checkoutNode},
        {"checkpoint", "names the cursor node", true, "photo", {photo, name("the record's name", true)},
         checkpointNode},
        {"batch", "several layer and value changes as one all-or-nothing write", true, "summary",
         {photo, group, revision,
          {"operations", Kind::operations, "the operations, in order; each names its command in kind", true}},
         batch},
        {"mask-delete", "deletes a mask layer", true, "summary", {photo, mask(), group, revision}, layerChange,
         maskDelete},
        {"mask-replace", "replaces a layer's mask with a mask image", true, "mask",
         {photo, mask(), input, group, revision}, maskReplace},
        {"raw-cameras", "the cameras the RAW decoder knows", false, "cameras",
         {{"search", Kind::text, "a part of the name, any case"}}, rawCameras, nullptr, nullptr, false},
        {"project-save", "writes the photo as a new project package", false, "path",
         {photo, {"path", Kind::path, "the new package, ending in .quarel", true}}, projectSave},
        {"project-open", "loads a project package as a new photo", true, "photo",
         {{"path", Kind::path, "the package to load", true}}, projectOpen},
        {"verify-original", "checks the managed original against its fingerprint", false, "verified", {photo},
         verifyOriginal},
        {"layer-create", "adds a layer: a global one or an empty brush mask", true, "layer",
         {photo,
          {"scope", Kind::text, "what the layer covers", false, "mask", {"global", "mask"}},
          name("the layer's name"),
          group,
          revision},
         layerChange, layerCreate},
        {"layer-adjust", "sets a layer's values", true, "summary", {photo, layer, values, group, revision},
         layerChange, layerAdjust},
        {"layer-rename", "renames a layer", true, "summary", {photo, layer, name("the new name", true), group, revision},
         layerChange, layerRename},
        {"layer-delete", "deletes a layer", true, "summary", {photo, layer, group, revision}, layerChange,
         layerDelete},
        {"layer-order", "orders the layers", true, "summary",
         {photo,
          {"order", Kind::texts, "every layer id, bottom first; the base layer is base-global", true},
          group,
          revision},
         layerChange, layerOrder},
        {"layer-view", "shows or hides a layer in renders with use-view, without recording it", true, "view",
         {photo, layer, {"visible", Kind::boolean, "whether the layer shows", true}}, layerView},
        {"save", "closes an open group, names the cursor and marks it saved", true, "photo",
         {photo, name("the record's name", false, "保存")}, save},
        {"close-tab", "closes the photo in the editor", true, "openPhotos", {photo}, closeTab},
        {"mask-stroke-preview", "renders a stroke on a mask live, recording nothing", false, "strokePreview",
         {photo,
          {"mask", Kind::text, "the mask layer's id; by default the armed mask"},
          stroke,
          output,
          {"mask-output", Kind::path, "a new PNG for the painted mask itself"},
          {"long-edge", Kind::number, "the result's long edge in pixels, 1 to 100000; never enlarges", false, 1600},
          useView},
         nullptr, nullptr, maskStrokePreview},
    };
    return table;
}

}  // namespace quarel::app
