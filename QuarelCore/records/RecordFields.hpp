// The JSON keys of the photo, history, and layer and mask records, in field
// order: the one description the codings in platform/JsonCoding.hpp work from.
// A std::optional field is an optional key; every other key is required.
#pragma once

#include "masks/BrushStroke.hpp"
#include "masks/MaskChange.hpp"
#include "masks/PhotoMask.hpp"
#include "records/Photo.hpp"

namespace quarel {

// Each describeFields passes every field to f as a JSON key and a non-const reference. That way,
// one description serves both reading and writing, and the keys are visited in the order listed.
template <class Fields>
void describeFields(Fields& f, MaskPoint& r) {
    f("x", r.x);
    f("y", r.y);
}

template <class Fields>
void describeFields(Fields& f, BrushStroke& r) {
    f("points", r.points);
    f("radius", r.radius);
    f("hardness", r.hardness);
    f("opacity", r.opacity);
    f("mode", r.mode);
}

// The values field is required here because its member is not optional.
template <class Fields>
void describeFields(Fields& f, PhotoMask& r) {
    f("id", r.id);
    f("name", r.name);
    f("imagePath", r.imagePath);
    f("strokes", r.strokes);
    f("values", r.values);
    f("enabled", r.enabled);
    f("inverted", r.inverted);
    f("feather", r.feather);
    f("refinements", r.refinements);
    f("scope", r.scope);
}

template <class Fields>
void describeFields(Fields& f, MaskChange& r) {
    f("kind", r.kind);
    f("mask", r.mask);
    f("name", r.name);
    f("imagePath", r.imagePath);
    f("stroke", r.stroke);
    f("values", r.values);
    f("enabled", r.enabled);
    f("inverted", r.inverted);
    f("feather", r.feather);
    f("order", r.order);
    f("refinements", r.refinements);
}

template <class Fields>
void describeFields(Fields& f, Edit& r) {
    f("id", r.id);
    f("source", r.source);
    f("name", r.name);
    f("values", r.values);
    f("active", r.active);
    // Dates are coded as Date values, which RecordJson.hpp writes as seconds since 2001-01-01 UTC.
    f("date", r.date);
    f("interrupted", r.interrupted);
    f("maskChanges", r.maskChanges);
}

template <class Fields>
void describeFields(Fields& f, HistoryNode& r) {
    f("id", r.id);
    f("parent", r.parent);
    // The nested edit is coded by the Edit description above, so every one of its required keys is
    // also required inside each node.
    f("edit", r.edit);
}

template <class Fields>
void describeFields(Fields& f, HistoryRecord& r) {
    f("id", r.id);
    f("node", r.node);
    f("name", r.name);
    f("source", r.source);
    f("date", r.date);
}

// Both members are optional. A position whose cursor and head are both absent encodes as an empty
// object.
template <class Fields>
void describeFields(Fields& f, HistoryPosition& r) {
    f("cursor", r.cursor);
    f("head", r.head);
}

template <class Fields>
void describeFields(Fields& f, HistoryAction& r) {
    f("before", r.before);
    f("after", r.after);
    f("replacesLine", r.replacesLine);
}

// Only id, path, edits, redo and revision are non-optional, so a photo object with just those five
// keys decodes. Every later key may be absent or null.
template <class Fields>
void describeFields(Fields& f, Photo& r) {
    f("id", r.id);
    f("path", r.path);
    f("originalPath", r.originalPath);
    f("originalSHA256", r.originalSHA256);
    f("originalByteCount", r.originalByteCount);
    // edits and redo are required even when they are empty, so an encoded photo always carries
    // both arrays.
    f("edits", r.edits);
    f("redo", r.redo);
    f("revision", r.revision);
    f("group", r.group);
    f("timeline", r.timeline);
    f("cursor", r.cursor);
    f("records", r.records);
    f("preferredChildren", r.preferredChildren);
    f("lastEdited", r.lastEdited);
    f("groupStart", r.groupStart);
    f("processingVersion", r.processingVersion);
    f("rawDecoder", r.rawDecoder);
    f("savedCursor", r.savedCursor);
    f("savedAt", r.savedAt);
    f("historyVersion", r.historyVersion);
    f("historyHead", r.historyHead);
    f("undoActions", r.undoActions);
    f("redoActions", r.redoActions);
    f("pendingGroupName", r.pendingGroupName);
}

}  // namespace quarel
