// Where the library lives and its fixed folders.
#pragma once

#include <filesystem>

namespace quarel::Storage {

// QUAREL_DATA_DIR, else the value after the first --data-dir among the
// process arguments, else "Quarel" in the user's data folder. Worked out
// afresh on every call.
std::filesystem::path root();

// Creates the root, inbox and outbox (with missing parents) as octal 700;
// existing folders keep their permissions.
void prepare(const std::filesystem::path& root);
// The same for the current root.
void prepare();

}  // namespace quarel::Storage
