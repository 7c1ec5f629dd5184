// The command table: one row per command, names as the help text lists them,
// with what each takes and answers.
#include "Commands.hpp"

#include "masks/BrushStroke.hpp"
#include "masks/PhotoMask.hpp"
#include "rendering/ExportFormats.hpp"
#include "rendering/OutputGeometry.hpp"

namespace quarel::app {

namespace {

// Words a Range for option meanings through rangeText. For example, a range from 0 to 0.2 becomes
// "0 to 0.2", so the wording shows the same bounds as the minimum and maximum set beside it.
std::string between(const Range& range) { return rangeText(range.min, range.max); }

// A shared field copied into many rows. CommandSchema names photo positional, so it is left out of
// the unknown-option list. A photo sent to a command without this option gets its own
// extra-argument message. operationFields drops photo, group, revision and source by these exact
// names.
const Field photo{.name = "photo",
                  .kind = Kind::text,
                  .meaning = "the photo's id (the first positional argument)",
                  .required = true};
// Required in the table. For commands that also list source, checkValues waives group and refuses
// it when source is user, and optionsSchema states the same rule as if/then/else. end and batch
// also list group.
const Field group{
    .name = "group", .kind = Kind::text, .meaning = "the open adjustment group's id, from begin", .required = true};
// Only the agent and user texts pass. Any other is refused with the source message followed by
// that text, because notAChoice ends in the full-width colon. The agent default is added only
// after validation, so when group is checked an absent source already counts as the agent's write.
const Field source{.name = "source",
                   .kind = Kind::text,
                   .meaning = "who writes: agent, inside its adjustment group, or user, the person at the editor "
                              "(no group; closes an open agent group first)",
                   .defaultValue = agentSource,
                   .choices = {agentSource, userSource},
                   .notAChoice = "未知的来源："};
// An optional integer in the writing rows. operationFields drops it, so in a batch it appears
// once, on the batch request, not on each operation.
const Field revision{.name = "revision",
                     .kind = Kind::integer,
                     .meaning = "the photo's revision the write expects; refused when it moved"};
// A path kind, so checkValues refuses any text that does not begin with '/'. Whether its folder
// exists, or whether the file is new, is not checked by the validation shown here.
const Field output{
    .name = "output", .kind = Kind::path, .meaning = "a new file to write; its folder must exist", .required = true};
// A flag, so true, false, "true" and "false" all pass, and addDefaults makes an absent or null
// use-view false.
const Field useView{.name = "use-view",
                    .kind = Kind::flag,
                    .meaning = "true applies the photo's layer-view overrides",
                    .defaultValue = false};
// Used by preview and mask-stroke-preview. Its notAChoice is empty, so any other text gets the
// generated list message naming png and jpeg. export uses format(), a separate field with the same
// name whose choices come from exportFormats().
const Field pictureFormat{.name = "format",
                          .kind = Kind::text,
                          .meaning = "the picture's format; jpeg (quality 0.85, no alpha) encodes five times faster",
                          .defaultValue = "png",
                          .choices = {"png", "jpeg"}};
// A required absolute path, shared by mask-import and mask-replace, the two rows that also set
// prepare.
const Field input{.name = "input", .kind = Kind::path, .meaning = "the mask image to read", .required = true};
// The required layer id of the layer-adjust, layer-rename, layer-delete and layer-view rows.
const Field layer{.name = "layer", .kind = Kind::text, .meaning = "the layer's id", .required = true};

// Builds a new catalogue values field for each row that calls it. It is required and carries every
// catalogue key with its range.
Field values() { return catalogueValues("catalogue keys and their values (see parameters)"); }

// The range comes from outputEdgeRange, both in the meaning and as minimum and maximum. With the
// null default, addDefaults adds nothing, so export, reference and mask-export get no long-edge
// unless the client gives one. preview and mask-stroke-preview pass 1600.
Field longEdge(Json defaultValue = nullptr) {
    return {.name = "long-edge",
            .kind = Kind::number,
            .meaning = "the result's long edge in pixels, " + between(outputEdgeRange) + "; never enlarges",
            .defaultValue = std::move(defaultValue),
            .minimum = outputEdgeRange.min,
            .maximum = outputEdgeRange.max};
}

// Required by default, and each row shown calls it without an argument, so every mask() option in
// the table is required.
Field mask(bool required = true) {
    return {.name = "mask", .kind = Kind::text, .meaning = "the mask layer's id", .required = required};
}
// Has the same name as mask() but is not required. mask-stroke and mask-stroke-preview use it, and
// its meaning points to the mask that mask-arm-stroke arms.
const Field armedMask{
    .name = "mask", .kind = Kind::text, .meaning = "the mask layer's id; by default the armed mask"};

// No default unless one is passed. begin and save give defaults, checkpoint and layer-rename pass
// required true, and mask-create, mask-import and layer-create leave it optional without a
// default.
Field name(std::string meaning, bool required = false, Json defaultValue = nullptr) {
    return {.name = "name",
            .kind = Kind::text,
            .meaning = std::move(meaning),
            .required = required,
            .defaultValue = std::move(defaultValue)};
}

// A required number with no minimum or maximum, so the region's schema carries no bounds. The 0 to
// 1 wording exists only in region's meaning.
Field fraction(std::string name, std::string meaning) {
    return {.name = std::move(name), .kind = Kind::number, .meaning = std::move(meaning), .required = true};
}

// An object field, so checkObject refuses keys other than the four and requires all of them. For
// example, {"x":0,"y":0,"width":1} fails as missing region.height. region itself is optional in
// preview and export.
const Field region{.name = "region",
                   .kind = Kind::object,
                   .meaning = "a part of the displayed photo, as fractions 0 to 1 from its top-left corner",
                   .fields = {fraction("x", "left edge"), fraction("y", "top edge"), fraction("width", "width"),
                              fraction("height", "height")}};

// A required number bounded by BrushStroke::unitRange in the schema. It is used for a point's x
// and y and for hardness and opacity.
Field unit(std::string name, std::string meaning) {
    return {.name = std::move(name),
            .kind = Kind::number,
            .meaning = std::move(meaning),
            .required = true,
            .minimum = BrushStroke::unitRange.min,
            .maximum = BrushStroke::unitRange.max};
}

// points is an array of objects, each needing x and y. radius, hardness, opacity and mode are
// required. mode's notAChoice has no colon, so any text other than add or erase gets the brush
// message alone, without the text. maximumPoints appears only in the meaning; no field here bounds
// the number of points.
Field stroke() {
    const Range& radius = BrushStroke::radiusRange;
    return {.name = "stroke",
            .kind = Kind::object,
            .meaning = "one brush stroke (the client's --stroke-file reads it from a file)",
            .required = true,
            .fields = {{.name = "points",
                        .kind = Kind::objects,
                        .meaning = "1 to " + std::to_string(BrushStroke::maximumPoints) + " points, " +
                                   between(BrushStroke::unitRange) + " across and down the unrotated photo",
                        .required = true,
                        .fields = {unit("x", "0 left edge, 1 right edge"), unit("y", "0 top edge, 1 bottom edge")}},
                       {.name = "radius",
                        .kind = Kind::number,
                        .meaning = between(radius) + " of the mask's shorter side",
                        .required = true,
                        .minimum = radius.min,
                        .maximum = radius.max},
                       unit("hardness", "0 soft edge to 1 hard edge"),
                       unit("opacity", between(BrushStroke::unitRange) + ", how far one dab moves a pixel"),
                       {.name = "mode",
                        .kind = Kind::text,
                        .meaning = "paint or erase the mask",
                        .required = true,
                        .choices = {"add", "erase"},
                        .notAChoice = "画笔坐标或参数无效"}}};
}

// Every setting is optional, so {} passes checkObject. refinements is a values kind with one
// number per PhotoMask::refinementRanges entry. checkNested does not look into values kinds, so
// validation only requires refinements to be an object, and its keys and ranges show only in the
// schema.
Field settings() {
    const Range& feather = PhotoMask::featherRange;
    Field refinements{.name = "refinements",
                      .kind = Kind::values,
                      .meaning = "refinement entries merged into the layer's; lumaEnabled and colorEnabled are "
                                 "numbers that switch their range on above 0"};
    for (const auto& [key, range] : PhotoMask::refinementRanges)
        refinements.fields.push_back(
            {.name = std::string(key), .kind = Kind::number, .minimum = range.min, .maximum = range.max});
    return {.name = "settings",
            .kind = Kind::object,
            .meaning = "the mask's settings to change",
            .required = true,
            .fields = {{.name = "name", .kind = Kind::text, .meaning = "the layer's name"},
                       {.name = "enabled", .kind = Kind::boolean, .meaning = "whether the layer takes part in renders"},
                       {.name = "inverted", .kind = Kind::boolean, .meaning = "whether the mask is inverted"},
                       {.name = "feather",
                        .kind = Kind::number,
                        .meaning = "edge softness, " + between(feather) + " of the mask's shorter side",
                        .minimum = feather.min,
                        .maximum = feather.max},
                       refinements}};
}

// `preview`'s unrecorded values: a slider shown where it is dragged before one step records it.
Field draftValues() {
    // A copy of the catalogue values made optional, so preview renders without drafts when it is
    // absent.
    Field field = catalogueValues("photo-wide values shown over the recorded ones for this render only");
    field.required = false;
    return field;
}

// A byLayer field: each layer id maps to an object holding optional values plus every mask setting
// except the name. For example, {"L1":{"feather":0.1}} passes, while {"L1":{"name":"x"}} is
// refused as the unknown setting L1.name. settings() builds new fields on each call, so moving
// them out takes nothing shared.
Field draftLayerValues() {
    Field values = catalogueValues("the layer's values over its recorded ones");
    values.required = false;
    Field field{.name = "layer-values",
                .kind = Kind::byLayer,
                .meaning = "layer id to that layer's values and mask settings (as mask-update takes them), shown "
                           "over the recorded ones for this render only",
                .fields = {values}};
    for (Field& setting : settings().fields)
        if (setting.name != "name") field.fields.push_back(std::move(setting));
    return field;
}

// Its choices are each export format's name followed by that format's aliases, in exportFormats
// order. Any other text gets the unsupported-format message alone. It has no default, so an absent
// format reaches the handler as absent.
Field format() {
    Field field{.name = "format",
                .kind = Kind::text,
                .meaning = "the file format; by default the output's extension says",
                .notAChoice = "不支持的导出格式"};
    for (const ExportFormat& format : exportFormats()) {
        field.choices.push_back(format.name);
        field.choices.insert(field.choices.end(), format.aliases.begin(), format.aliases.end());
    }
    return field;
}

// Its default is the name of the first entry of exportColorSpaces, and its choices are every
// entry's name. Any other text gets the unsupported colour-space message alone.
Field colorSpace() {
    Field field{.name = "color-space",
                .kind = Kind::text,
                .meaning = "the output's colour space",
                .defaultValue = exportColorSpaces().front().name,
                .notAChoice = "不支持的色彩空间"};
    for (const ExportColorSpace& space : exportColorSpaces()) field.choices.push_back(space.name);
    return field;
}

// The meaning is built per format: its name, then its depths joined by commas, then its default,
// with formats joined by semicolons. A format with depths 8 and 16 and default 8 reads "png 8, 16
// (default 8)". The field has no choices or bounds, so depths are not checked against the format
// here.
Field bitDepth() {
    std::string meaning;
    for (const ExportFormat& format : exportFormats()) {
        meaning += (meaning.empty() ? "bits per component: " : "; ") + format.name;
        for (size_t i = 0; i < format.bitDepths.size(); ++i)
            meaning += (i == 0 ? " " : ", ") + std::to_string(format.bitDepths[i]);
        meaning += " (default " + std::to_string(format.defaultBitDepth) + ")";
    }
    return {.name = "bit-depth", .kind = Kind::integer, .meaning = meaning + "; 32 is floating point"};
}

}  // namespace

// Built on the first call and returned by reference, so pointers to rows stay valid for the rest
// of the run. Each row's option order is the order in which checkValues reports missing options
// and throwUnknownOption lists the available ones. readsLibrary is false only for capabilities and
// raw-cameras, and watch alone sets waitsForChange.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {.name = "status",
         .description = "the library, the version and the agent's adjustment groups",
         .answers = "agentGroups",
         .handler = status},
        {.name = "capabilities",
         .description = "the parameter catalogue, export formats and every command's options",
         .answers = "commands",
         .handler = capabilities,
         .readsLibrary = false},
        {.name = "photos", .description = "every photo of the library, in short", .answers = "photos", .handler = photos},
        {.name = "import",
         .description = "preserves photo files and folders as new photos",
         .writes = true,
         .answers = "photos",
         .options = {{.name = "paths",
                      .kind = Kind::texts,
                      .meaning = "absolute paths of photos or folders (the positional arguments)",
                      .required = true}},
         .handler = importPhotos},
        {.name = "inspect",
         .description = "the photo object; full adds strokes and the whole history graph",
         .answers = "photo",
         .options = {photo,
                     {.name = "full",
                      .kind = Kind::boolean,
                      .meaning = "true adds every stroke and the history graph",
                      .defaultValue = false}},
         .handler = inspect},
        {.name = "select",
         .description = "selects the photo and opens it in the editor",
         .writes = true,
         .answers = "selected",
         .options = {photo},
         .handler = select},
        {.name = "begin",
         .description = "opens an adjustment group for the agent",
         .writes = true,
         .answers = "group",
         .options = {photo, name("the name of the group's history record", false, "Agent 调整")},
         .handler = beginGroup},
        {.name = "adjust",
         .description = "sets photo-wide values, as the agent inside its group or as the person",
         .writes = true,
         .answers = "summary",
         .options = {photo, group, revision, source, values()},
         .handler = adjust},
        {.name = "end",
         .description = "closes the agent's group and names what it did",
         .writes = true,
         .answers = "summary",
         .options = {photo, group},
         .handler = endGroup},
        {.name = "undo",
         .description = "takes back the last action",
         .writes = true,
         .answers = "photo",
         .options = {photo},
         .handler = undoStep},
        {.name = "redo",
         .description = "does again the action undone last",
         .writes = true,
         .answers = "photo",
         .options = {photo},
         .handler = redoStep},
        {.name = "preview",
         .description = "renders the photo into a new PNG or JPEG with its histogram, drafts included",
         .answers = "preview",
         .options = {photo,
                     output,
                     longEdge(1600),
                     {.name = "original",
                      .kind = Kind::flag,
                      .meaning = "true shows the unedited source",
                      .defaultValue = false},
                     {.name = "clipping",
                      .kind = Kind::flag,
                      .meaning = "true paints blown highlights red and crushed shadows blue",
                      .defaultValue = false},
                     {.name = "overlay", .kind = Kind::text, .meaning = "a layer whose mask is tinted red over the photo"},
                     {.name = "mask-only",
                      .kind = Kind::flag,
                      .meaning = "with overlay, true shows the mask alone as grey",
                      .defaultValue = false},
                     region,
                     useView,
                     draftValues(),
                     draftLayerValues(),
                     {.name = "draft",
                      .kind = Kind::flag,
                      .meaning = "true renders from the photo's screen-size stand-in (long edge 2560) when it has "
                                 "the detail asked for; queued drafts of a photo give way to its newest",
                      .defaultValue = false},
                     pictureFormat},
         .handler = preview},
        {.name = "export",
         .description = "writes the finished photo to a new JPEG, PNG or TIFF file",
         .answers = "export",
         .options = {photo,
                     output,
                     format(),
                     {.name = "quality",
                      .kind = Kind::number,
                      .meaning = "JPEG quality, " + between(exportQualityRange),
                      .defaultValue = 0.9,
                      .minimum = exportQualityRange.min,
                      .maximum = exportQualityRange.max},
                     longEdge(),
                     bitDepth(),
                     colorSpace(),
                     region,
                     useView},
         .handler = exportPhoto},
        {.name = "reference",
         .description = "renders the unedited source into a new PNG",
         .answers = "reference",
         .options = {photo, output, longEdge()},
         .handler = reference},
        {.name = "mask-create",
         .description = "adds an empty brush mask layer",
         .writes = true,
         .answers = "mask",
         .options = {photo, group, revision, source, name("the layer's name")},
         .handler = maskCreate},
        {.name = "mask-import",
         .description = "adds a masked layer from a mask image",
         .writes = true,
         .answers = "mask",
         .options = {photo, group, revision, source, input, name("the layer's name; by default the file's name")},
         .handler = maskImport,
         .prepare = storeMaskFile},
        {.name = "mask-arm-stroke",
         .description = "arms a mask for the strokes that follow without --mask",
         .writes = true,
         .answers = "armed",
         .options = {photo, mask(), group, revision, source},
         .handler = armStroke},
        {.name = "mask-stroke",
         .description = "paints or erases one stroke on a mask",
         .writes = true,
         .answers = "summary",
         .options = {photo, armedMask, group, revision, source, stroke()},
         .handler = maskStroke},
        {.name = "mask-adjust",
         .description = "sets a mask layer's values",
         .writes = true,
         .answers = "summary",
         .options = {photo, mask(), group, revision, source, values()},
         .handler = maskAdjust},
        {.name = "mask-update",
         .description = "changes a mask's settings",
         .writes = true,
         .answers = "summary",
         .options = {photo, mask(), group, revision, source, settings()},
         .handler = maskUpdate},
        {.name = "mask-export",
         .description = "writes a layer's finished mask to a new grey image",
         .answers = "maskExport",
         .options = {photo, mask(), output, longEdge()},
         .handler = maskExport},
        {.name = "history",
         .description = "the photo's visible line of steps and its records",
         .answers = "history",
         .options = {photo,
                     {.name = "full",
                      .kind = Kind::boolean,
                      .meaning = "true shows every step's changes whole, strokes included",
                      .defaultValue = false}},
         .handler = history},
        {.name = "checkout",
         .description = "moves the cursor to a node of the visible line",
         .writes = true,
         .answers = "photo",
         .options = {photo,
                     {.name = "node",
                      .kind = Kind::text,
                      .meaning = "a node id of the visible line, or root",
                      .required = true}},
         .handler = checkoutNode},
        {.name = "checkpoint",
         .description = "names the cursor node",
         .writes = true,
         .answers = "photo",
         .options = {photo, name("the record's name", true), source},
         .handler = checkpointNode},
        {.name = "batch",
         .description = "several layer and value changes as one all-or-nothing write",
         .writes = true,
         .answers = "summary",
         .options = {photo,
                     group,
                     revision,
                     source,
                     {.name = "operations",
                      .kind = Kind::operations,
                      .meaning = "the operations, in order; each names its command in kind",
                      .required = true}},
         .handler = batch},
        {.name = "mask-delete",
         .description = "deletes a mask layer",
         .writes = true,
         .answers = "summary",
         .options = {photo, mask(), group, revision, source},
         .handler = maskDelete},
        {.name = "mask-replace",
         .description = "replaces a layer's mask with a mask image",
         .writes = true,
         .answers = "mask",
         .options = {photo, mask(), input, group, revision, source},
         .handler = maskReplace,
         .prepare = storeMaskFile},
        {.name = "raw-cameras",
         .description = "the cameras the RAW decoder knows",
         .answers = "cameras",
         .options = {{.name = "search", .kind = Kind::text, .meaning = "a part of the name, any case"}},
         .handler = rawCameras,
         .readsLibrary = false},
        {.name = "project-save",
         .description = "writes the photo as a new project package",
         .answers = "path",
         .options = {photo,
                     {.name = "path",
                      .kind = Kind::path,
                      .meaning = "the new package, ending in .quarel",
                      .required = true}},
         .handler = projectSave},
        {.name = "project-open",
         .description = "loads a project package as a new photo",
         .writes = true,
         .answers = "photo",
         .options = {{.name = "path", .kind = Kind::path, .meaning = "the package to load", .required = true}},
         .handler = projectOpen},
        {.name = "verify-original",
         .description = "checks the managed original against its fingerprint",
         .answers = "verified",
         .options = {photo},
         .handler = verifyOriginal},
        {.name = "layer-create",
         .description = "adds a layer: a global one or an empty brush mask",
         .writes = true,
         .answers = "layer",
         .options = {photo,
                     {.name = "scope",
                      .kind = Kind::text,
                      .meaning = "what the layer covers",
                      .defaultValue = "mask",
                      .choices = {"global", "mask"}},
                     name("the layer's name"),
                     group,
                     revision,
                     source},
         .handler = layerCreate},
        {.name = "layer-adjust",
         .description = "sets a layer's values",
         .writes = true,
         .answers = "summary",
         .options = {photo, layer, values(), group, revision, source},
         .handler = layerAdjust},
        {.name = "layer-rename",
         .description = "renames a layer",
         .writes = true,
         .answers = "summary",
         .options = {photo, layer, name("the new name", true), group, revision, source},
         .handler = layerRename},
        {.name = "layer-delete",
         .description = "deletes a layer",
         .writes = true,
         .answers = "summary",
         .options = {photo, layer, group, revision, source},
         .handler = layerDelete},
        {.name = "layer-order",
         .description = "orders the layers",
         .writes = true,
         .answers = "summary",
         .options = {photo,
                     {.name = "order",
                      .kind = Kind::texts,
                      .meaning = "every layer id, bottom first; the base layer is base-global",
                      .required = true},
                     group,
                     revision,
                     source},
         .handler = layerOrder},
        {.name = "layer-view",
         .description = "shows or hides a layer in renders with use-view, without recording it",
         .writes = true,
         .answers = "view",
         .options = {photo,
                     layer,
                     {.name = "visible", .kind = Kind::boolean, .meaning = "whether the layer shows", .required = true}},
         .handler = layerView},
        {.name = "save",
         .description = "closes an open group, names the cursor and marks it saved",
         .writes = true,
         .answers = "photo",
         .options = {photo, name("the record's name", false, "保存")},
         .handler = save},
        {.name = "close-tab",
         .description = "closes the photo in the editor",
         .writes = true,
         .answers = "openPhotos",
         .options = {photo},
         .handler = closeTab},
        {.name = "watch",
         .description = "answers when a photo's revision differs from the caller's, or when the time is up",
         .answers = "changed",
         .options = {{.name = "revisions",
                      .kind = Kind::revisions,
                      .meaning = "photo id to the revision the caller last saw; a photo on one side only counts as "
                                 "changed, so {} answers at once with every photo's revision",
                      .required = true},
                     {.name = "timeout-ms",
                      .kind = Kind::integer,
                      .meaning = "how long to wait for a change, " + between(watchTimeoutRange) +
                                 " milliseconds; 0 answers at once",
                      .defaultValue = 25000,
                      .minimum = watchTimeoutRange.min,
                      .maximum = watchTimeoutRange.max}},
         .handler = watchRevisions,
         .waitsForChange = true},
        {.name = "mask-stroke-preview",
         .description = "renders a stroke on a mask live, recording nothing",
         .answers = "strokePreview",
         .options = {photo,
                     armedMask,
                     stroke(),
                     output,
                     {.name = "mask-output", .kind = Kind::path, .meaning = "a new PNG for the painted mask itself"},
                     longEdge(1600),
                     useView,
                     pictureFormat},
         .handler = maskStrokePreview},
    };
    return table;
}

// Non-null exactly when the handler variant holds a ChangeMaker. operationsSchema and
// validateOperation admit only such commands as batch operations, and all other alternatives give
// nullptr.
ChangeMaker Command::change() const {
    const ChangeMaker* maker = std::get_if<ChangeMaker>(&handler);
    return maker ? *maker : nullptr;
}

// A ChangeMaker command goes through layerChange with the context. Any other command must hold an
// EditHandler, and std::get throws std::bad_variant_access when it holds another alternative.
Json Command::edit(Context& context) const {
    if (change()) return layerChange(context);
    return std::get<EditHandler>(handler)(context);
}

// Requires the handler to hold a RenderHandler; otherwise std::get throws std::bad_variant_access.
Json Command::render(const RenderJob& job, Renderer& renderer) const {
    return std::get<RenderHandler>(handler)(job, renderer);
}

}  // namespace quarel::app
