// A photo's layer stack, derived on every read by replaying the layer
// changes and photo-wide values of its effective edits over the base layer.
// Nothing is cached: undo, redo and checkout change the result by
// themselves. Never fails; changes to missing layers are skipped.
#pragma once

#include <vector>

#include "masks/PhotoMask.hpp"
#include "records/Photo.hpp"

namespace quarel {

// Bottom layer first.
std::vector<PhotoMask> layers(const Photo& photo);

// layers() without the global layers, order kept.
std::vector<PhotoMask> masks(const Photo& photo);

// layers() with every `strokes` list left empty: the same ids, order, names,
// values and settings at a fraction of the cost, for checks that never look
// at strokes.
std::vector<PhotoMask> layersWithoutStrokes(const Photo& photo);

// Brings `stack`, from layersWithoutStrokes, forward over one more edit in
// force, as a replay that reached it would: for a run of changes that
// replays the history once.
void replayWithoutStrokes(std::vector<PhotoMask>& stack, const Edit& edit);

}  // namespace quarel
