// The command table: one row per command, names as the help text lists them.
#include "Commands.hpp"

namespace quarel::app {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"status", status},
        {"capabilities", capabilities},
        {"photos", photos},
        {"import", importPhotos},
        {"inspect", inspect},
        {"select", select},
        {"begin", beginGroup},
        {"adjust", adjust},
        {"end", endGroup},
        {"undo", undoStep},
        {"redo", redoStep},
        {"preview", nullptr, nullptr, preview},
        {"export", nullptr, nullptr, exportPhoto},
        {"reference", nullptr, nullptr, reference},
        {"mask-create", layerChange, maskCreate},
        {"mask-import", maskImport},
        {"mask-arm-stroke", armStroke},
        {"mask-stroke", layerChange, maskStroke},
        {"mask-adjust", layerChange, maskAdjust},
        {"mask-update", layerChange, maskUpdate},
        {"mask-export", nullptr, nullptr, maskExport},
        {"history", history},
        {"checkout", checkoutNode},
        {"checkpoint", checkpointNode},
        {"batch", batch},
        {"mask-delete", layerChange, maskDelete},
        {"mask-replace", maskReplace},
        {"raw-cameras", rawCameras},
        {"project-save", projectSave},
        {"project-open", projectOpen},
        {"verify-original", verifyOriginal},
        {"layer-create", layerChange, layerCreate},
        {"layer-adjust", layerChange, layerAdjust},
        {"layer-rename", layerChange, layerRename},
        {"layer-delete", layerChange, layerDelete},
        {"layer-order", layerChange, layerOrder},
        {"layer-view", layerView},
        {"save", save},
        {"close-tab", closeTab},
        {"mask-stroke-preview", nullptr, nullptr, maskStrokePreview},
    };
    return table;
}

}  // namespace quarel::app
