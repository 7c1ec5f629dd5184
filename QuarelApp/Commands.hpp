// The handlers of the service's commands, one small function each, and the
// changes the layer and mask commands record.
#pragma once

#include "Service.hpp"

namespace quarel::app {

Json status(Context&);
Json capabilities(Context&);
Json photos(Context&);
Json importPhotos(Context&);
Json select(Context&);
Json closeTab(Context&);
Json verifyOriginal(Context&);
Json rawCameras(Context&);
// Answers at once when a photo's revision differs from the caller's (a photo
// on one side only counts); parked by the service otherwise.
Json watchRevisions(Context&);
// How long a watch may wait, in milliseconds.
inline constexpr Range watchTimeoutRange{0, 30000};

Json inspect(Context&);
Json beginGroup(Context&);
Json adjust(Context&);
Json endGroup(Context&);
Json undoStep(Context&);
Json redoStep(Context&);
Json history(Context&);
Json checkoutNode(Context&);
Json checkpointNode(Context&);
Json save(Context&);

// Records the change of the command's row (`Command::change`) as the agent's.
Json layerChange(Context&);
MaskChange maskCreate(const Arguments&);
MaskChange maskStroke(const Arguments&);
MaskChange maskAdjust(const Arguments&);
MaskChange maskUpdate(const Arguments&);
MaskChange maskDelete(const Arguments&);
MaskChange layerCreate(const Arguments&);
MaskChange layerAdjust(const Arguments&);
MaskChange layerRename(const Arguments&);
MaskChange layerDelete(const Arguments&);
MaskChange layerOrder(const Arguments&);
Json armStroke(Context&);
Json layerView(Context&);
Json batch(Context&);
// Decodes, checks and stores the chosen mask file, on a worker, for mask-import and mask-replace.
Json storeMaskFile(const RenderJob&, Renderer&);
Json maskImport(Context&);
Json maskReplace(Context&);

Json projectSave(Context&);
Json projectOpen(Context&);

// Renders, on a worker.
Json preview(const RenderJob&, Renderer&);
Json reference(const RenderJob&, Renderer&);
Json exportPhoto(const RenderJob&, Renderer&);
Json maskExport(const RenderJob&, Renderer&);
Json maskStrokePreview(const RenderJob&, Renderer&);
// What the render will hold at most, as its worker's admission asks: the
// decoded source (from the file's header), the shown image of a preview or
// reference where it is held, and the engine's buffers; exports stream.
std::uint64_t renderMemory(const Command& command, const RenderJob& job);

// A history step's name: the display names of the values it sets, in
// catalogue order ("曝光、对比度", "等" after three).
std::string adjustmentName(const Values& values);

}  // namespace quarel::app
