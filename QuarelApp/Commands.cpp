// The command table: names as the help text lists them.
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
        {"mask-create", layerChange},
        {"mask-arm-stroke", armStroke},
        {"mask-stroke", layerChange},
        {"mask-adjust", layerChange},
        {"mask-update", layerChange},
        {"history", history},
        {"checkout", checkoutNode},
        {"checkpoint", checkpointNode},
        {"batch", batch},
        {"mask-delete", layerChange},
        {"project-save", projectSave},
        {"project-open", projectOpen},
        {"verify-original", verifyOriginal},
        {"layer-create", layerChange},
        {"layer-adjust", layerChange},
        {"layer-rename", layerChange},
        {"layer-delete", layerChange},
        {"layer-order", layerChange},
        {"layer-view", layerView},
        {"save", save},
        {"close-tab", closeTab},
    };
    return table;
}

}  // namespace quarel::app
