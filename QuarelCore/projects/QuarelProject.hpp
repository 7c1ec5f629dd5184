// Project packages: one photo's record together with its original and every
// mask image its history uses, each fingerprinted, in a folder ending in
// `.quarel`. A package is published whole or not at all, and is verified file
// by file on its way back into a library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records/Photo.hpp"

namespace quarel::QuarelProject {

// Writes the package for `photo` at `to` (a new path ending in `.quarel`, in
// any case) and returns the published folder. The caller's record is left
// as it is; the packaged copy points into the package and has no open group.
// Named so because `export` is a keyword.
std::filesystem::path exportPackage(const Photo& photo, const std::filesystem::path& to);

// Verifies the package at `from`, copies its files read-only into the library
// at `root` (`originals/ID`, `masks/ID`) and returns the new photo record for
// the caller to add to its library. After a failure nothing of it remains.
Photo load(const std::filesystem::path& from, const std::filesystem::path& root);

// The mask image paths the photo's history refers to (linear edits and every
// timeline node), without duplicates, in byte order.
std::vector<std::string> referencedMaskPaths(const Photo& photo);

}  // namespace quarel::QuarelProject
