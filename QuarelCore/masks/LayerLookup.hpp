// Finding a layer of a stack by id: the first layer with that id, as the
// replay and the checks of layer changes both require.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "masks/PhotoMask.hpp"

namespace quarel {

// Layer ids are mostly UUIDs of one length, which differ in their first
// character nearly always; testing it first spares most full comparisons on
// a path that runs for every change of a long history.
inline bool sameLayerID(const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a.empty() || a.front() == b.front()) && a == b;
}

inline const PhotoMask* firstLayer(const std::vector<PhotoMask>& stack, const std::string& id) {
    for (const PhotoMask& layer : stack)
        if (sameLayerID(layer.id, id)) return &layer;
    return nullptr;
}

inline PhotoMask* firstLayer(std::vector<PhotoMask>& stack, const std::string& id) {
    return const_cast<PhotoMask*>(firstLayer(std::as_const(stack), id));
}

}  // namespace quarel
