// What an agent's latest steps changed: the parameters and layers touched
// and a one-line description such as "全局 · 曝光 0.40、对比度 10".
// Computed on demand from history nodes and layer lists; never stored.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "masks/PhotoMask.hpp"
#include "records/Photo.hpp"

namespace quarel {

struct AgentMutationSummary {
    std::set<std::string> parameters;                            // every key set, on any layer
    std::set<std::string> layers;                                // every layer id touched
    std::map<std::string, std::set<std::string>> parameterLayers;  // layer id -> keys set on it
    std::string description;                                     // empty when nothing to describe

    // Only nodes whose edit's source is "agent" count. `currentLayers` and
    // `previousLayers` are the layer lists after and before the steps; they
    // supply the layer names, so a deleted layer keeps its last name.
    AgentMutationSummary(const std::vector<HistoryNode>& nodes, const std::vector<PhotoMask>& currentLayers,
                         const std::vector<PhotoMask>& previousLayers);

    // The agent's nodes in `to`'s timeline that `from`'s timeline lacks, in timeline order.
    static std::vector<HistoryNode> newNodes(const Photo& from, const Photo& to);
    // The same for the steps of another writer.
    static std::vector<HistoryNode> newNodes(const Photo& from, const Photo& to, const std::string& source);
};

}  // namespace quarel
