// The mask images a photo's history refers to, and their remapping.
#include "projects/ProjectMasks.hpp"

#include <set>

#include "projects/QuarelProject.hpp"

namespace quarel::QuarelProject {

namespace {

// Every mask change of the photo, in the linear edits and in the timeline,
// whether the photo is const or not.
template <class P, class Visit>
void forEachMaskChange(P& photo, Visit&& visit) {
    auto visitEdit = [&](auto& edit) {
        if (!edit.maskChanges) return;
        for (auto& change : *edit.maskChanges) visit(change);
    };
    for (auto& edit : photo.edits) visitEdit(edit);
    if (photo.timeline) {
        for (auto& node : *photo.timeline) visitEdit(node.edit);
    }
}

}  // namespace

std::vector<std::string> referencedMaskPaths(const Photo& photo) {
    // std::string compares bytes, and UTF-8 byte order is code point order.
    std::set<std::string> paths;
    forEachMaskChange(photo, [&](const MaskChange& change) {
        if (change.imagePath) paths.insert(*change.imagePath);
    });
    return {paths.begin(), paths.end()};
}

Photo remapMasks(const Photo& photo, const std::map<std::string, std::string>& paths) {
    Photo copy = photo;
    forEachMaskChange(copy, [&](MaskChange& change) {
        if (!change.imagePath) return;
        auto found = paths.find(*change.imagePath);
        if (found != paths.end()) change.imagePath = found->second;
    });
    return copy;
}

}  // namespace quarel::QuarelProject
