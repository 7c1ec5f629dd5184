// The handlers of the service's commands, one small function each.
#pragma once

#include <cstddef>

#include "Service.hpp"
#include "masks/MaskChange.hpp"
#include "platform/Error.hpp"

namespace quarel::app {

// A refusal inside a batch: the core's message and the failing operation.
class OperationFailed : public QuarelError {
public:
    OperationFailed(const std::string& message, size_t index) : QuarelError(message), index(index) {}
    size_t index;
};

Json status(Context&);
Json capabilities(Context&);
Json photos(Context&);
Json importPhotos(Context&);
Json select(Context&);
Json closeTab(Context&);
Json verifyOriginal(Context&);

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

Json layerChange(Context&);  // every mask-* and layer-* command that records a change
Json armStroke(Context&);
Json layerView(Context&);
Json batch(Context&);

Json projectSave(Context&);
Json projectOpen(Context&);

// The change a layer or mask command (or batch operation of that kind) asks for.
MaskChange maskChangeFor(const std::string& command, const Arguments& args);

}  // namespace quarel::app
