// Deterministic generation of libraries shaped like an editor's real ones.
#include "library_generator.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace quarel::bench {

namespace {

// Builds one photo record. Every random field is drawn from random_ in a fixed order, so the same
// shape and index always yield the same photo, and reordering or adding a draw changes everything
// drawn after it.
class Generator {
public:
    // Seed example: with shape seed 1 and index 2, the engine starts from 1 × 1,000,003 + 2 =
    // 1,000,005.
    Generator(const LibraryShape& shape, size_t index)
        : shape_(shape), random_(shape.seed * 1'000'003 + index), index_(index) {}

    Photo photo() {
        Photo photo(blankRecord);
        photo.id = uuid();
        char name[64];
        std::snprintf(name, sizeof name, "IMG_%04zu.CR3", index_);
        photo.path = "/home/editor/.local/share/Quarel/originals/" + uuid() + "/" + name;
        photo.originalPath = std::string("/home/editor/Pictures/2024/Trip to the coast/") + name;
        photo.originalSHA256 = hex(64);
        // The byte count falls between 20,000,000 and 49,999,999.
        photo.originalByteCount = static_cast<int64_t>(20'000'000 + random_() % 30'000'000);
        photo.processingVersion = Photo::currentProcessingVersion;
        photo.rawDecoder = "8";
        photo.historyVersion = 1;

        // A main line with one side branch left behind by an undo and a new edit.
        std::vector<HistoryNode> timeline;
        std::map<std::string, std::string> preferred;
        std::optional<std::string> parent;
        // With 30 nodes per photo the branch point is 20.
        size_t branchAt = shape_.nodesPerPhoto * 2 / 3;
        std::optional<std::string> branchParent;
        std::vector<std::string> layers = {Photo::baseLayerID};
        for (size_t i = 0; i < shape_.nodesPerPhoto; ++i) {
            // At the branch point the current parent is remembered. Two nodes later the parent is
            // reset to it, so nodes 20 and 21 become a side branch and node 22 hangs off node 19.
            if (i == branchAt) branchParent = parent;
            if (i == branchAt + 2) parent = branchParent;  // two nodes abandoned
            HistoryNode node(blankRecord);
            node.id = uuid();
            node.parent = parent;
            node.edit = edit(i, layers);
            // Each parent (the first node uses "root") maps to its latest child. At the branch
            // point, node 22 overwrites node 20 as node 19's preferred child.
            preferred[parent.value_or("root")] = node.id;
            parent = node.id;
            timeline.push_back(std::move(node));
        }
        // Cursor, head and last edit all point at the final node of the main line.
        photo.cursor = parent;
        photo.historyHead = parent;
        photo.lastEdited = parent;
        photo.savedCursor = timeline[timeline.size() / 2].id;
        photo.savedAt = Date{7.5e8 + static_cast<double>(random_() % 1'000'000) / 7.0};
        photo.preferredChildren = std::move(preferred);

        std::vector<HistoryRecord> records;
        // At most three records, at the quarter points of the timeline: with 12 nodes, nodes 3, 6
        // and 9.
        for (size_t i = 0; i < 3 && i < timeline.size(); ++i) {
            HistoryRecord record(blankRecord);
            record.id = uuid();
            record.node = timeline[timeline.size() * (i + 1) / 4].id;
            record.name = i == 0 ? "保存" : "智能体调整 " + std::to_string(i);
            record.source = i == 0 ? "user" : "agent";
            record.date = date();
            records.push_back(std::move(record));
        }
        photo.records = std::move(records);

        std::vector<HistoryAction> undo;
        for (size_t i = 1; i < timeline.size(); ++i) {
            // There is one undo action per consecutive pair of nodes. The flag is true only for
            // the step into node branchAt + 2, the one whose parent was reset.
            undo.push_back(HistoryAction{HistoryPosition{timeline[i - 1].id, timeline[i - 1].id},
                                         HistoryPosition{timeline[i].id, timeline[i].id}, i == branchAt + 2});
        }
        photo.undoActions = std::move(undo);
        // A single redo action, from the last node back to the first, with no second id.
        photo.redoActions = std::vector<HistoryAction>{
            HistoryAction{HistoryPosition{timeline.back().id, timeline.back().id},
                          HistoryPosition{timeline.front().id, std::nullopt}, false}};
        photo.revision = static_cast<int64_t>(timeline.size() + 3);
        // Photos 0, 10, 20 and so on get a pending group that starts at the second-to-last node.
        if (index_ % 10 == 0) {
            photo.group = uuid();
            photo.groupStart = timeline[timeline.size() - 2].id;
            photo.pendingGroupName = "提亮人像";
        }
        photo.timeline = std::move(timeline);
        return photo;
    }

private:
    // i % 4 chooses the change: 1 creates a layer (masked when i % 8 is 1, global when it is 5), 2
    // adjusts or refines the newest layer, and 3 strokes it. Remainder 0, or no layer beyond the
    // base one, falls through to photo-wide values.
    Edit edit(size_t i, std::vector<std::string>& layers) {
        Edit edit(blankRecord);
        edit.id = uuid();
        edit.source = i % 3 == 0 ? "agent" : "user";
        edit.date = date();
        MaskChange change;
        // Every fourth step is a brush stroke on the newest masked layer.
        if (i % 4 == 3 && layers.size() > 1) {
            change = MaskChange("stroke", layers.back());
            change.stroke = stroke();
        } else if (i % 4 == 1) {
            std::string id = uuid();
            change = MaskChange(i % 8 == 1 ? "create" : "create-global", id, "蒙版 " + std::to_string(i));
            // The new id is appended here, so later steps in the same photo target it.
            layers.push_back(id);
        } else if (i % 4 == 2 && layers.size() > 1) {
            // i % 8 equal to 2 gives an adjust with two values. Equal to 6, it gives settings with
            // luma refinements and a feather below 0.2.
            change = MaskChange(i % 8 == 2 ? "adjust" : "settings", layers.back());
            if (change.kind == "adjust")
                change.values = values(2);
            else
                change.refinements = Values{{"lumaEnabled", 1}, {"lumaMin", uniform()}, {"lumaMax", 1}};
            if (change.kind == "settings") change.feather = uniform() * 0.2;
        } else {
            edit.values = values(1 + random_() % 4);
            edit.name = "调整";
            return edit;
        }
        edit.name = change.summary();
        edit.maskChanges = std::vector<MaskChange>{std::move(change)};
        return edit;
    }

    BrushStroke stroke() {
        BrushStroke stroke;
        double x = uniform(), y = uniform();
        // A random walk: each point moves at most 0.01 on each axis from the last and is clamped
        // to [0, 1].
        for (size_t p = 0; p < shape_.pointsPerStroke; ++p) {
            x = std::clamp(x + (uniform() - 0.5) * 0.02, 0.0, 1.0);
            y = std::clamp(y + (uniform() - 0.5) * 0.02, 0.0, 1.0);
            stroke.points.push_back(MaskPoint{x, y});
        }
        stroke.radius = 0.01 + uniform() * 0.1;
        stroke.hardness = uniform();
        stroke.opacity = 0.5 + uniform() / 2;
        // About one stroke in five erases.
        stroke.mode = random_() % 5 == 0 ? "erase" : "add";
        return stroke;
    }

    Values values(size_t count) {
        const auto& all = Parameter::all();
        Values values;
        for (size_t k = 0; k < count; ++k) {
            const Parameter& parameter = all[random_() % all.size()];
            // Each value is uniform within the parameter's range. A key drawn twice keeps its last
            // value, so fewer than `count` keys can result.
            values[parameter.key] = parameter.min + uniform() * (parameter.max - parameter.min);
        }
        return values;
    }

    double uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
    Date date() { return Date{7.4e8 + uniform() * 1e7}; }

    std::string hex(size_t digits, bool upper = false) {
        static constexpr char lower[] = "0123456789abcdef", upperDigits[] = "0123456789ABCDEF";
        std::string text;
        for (size_t i = 0; i < digits; ++i) text += (upper ? upperDigits : lower)[random_() % 16];
        return text;
    }

    std::string uuid() {
        std::string h = hex(32, true);
        // The 32 uppercase hex digits are split 8-4-4-4-12.
        return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
               h.substr(20);
    }

    // Held by reference, so the shape must outlive the generator.
    const LibraryShape& shape_;
    std::mt19937_64 random_;
    size_t index_;
};

}  // namespace

// A fresh generator per photo makes each photo depend only on the shape and its index, not on the
// photos before it.
Photo generatePhoto(const LibraryShape& shape, size_t index) { return Generator(shape, index).photo(); }

Library generateLibrary(const LibraryShape& shape) {
    Library library;
    for (size_t i = 0; i < shape.photos; ++i) library.photos.push_back(generatePhoto(shape, i));
    // The first photo is selected and at most the first three are open. An empty library leaves
    // both fields untouched.
    if (!library.photos.empty()) {
        library.selected = library.photos.front().id;
        std::vector<std::string> open;
        for (size_t i = 0; i < library.photos.size() && i < 3; ++i) open.push_back(library.photos[i].id);
        library.openPhotos = std::move(open);
    }
    return library;
}

}  // namespace quarel::bench
