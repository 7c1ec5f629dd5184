// Temporaries that must not outlive a crash: an export's file and a
// package's staging folder are made beside their target, outside the
// library, where nothing else would ever find them. Each is recorded in a
// folder of the library before it is made, so that the next start removes
// what a killed process left.
#pragma once

#include <filesystem>

namespace quarel::PendingOutputs {

// Where records are kept from now on; until it is called none are.
void recordIn(const std::filesystem::path& folder);

// Removes every temporary recorded in `folder` and the records. Only a
// temporary's own name (".quarel-export-…") is ever removed.
void removeRecorded(const std::filesystem::path& folder);

// The record of one temporary: written and flushed before the temporary is
// made, removed once it is gone or published.
class Record {
public:
    explicit Record(const std::filesystem::path& temporary);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

private:
    std::filesystem::path file_;
};

}  // namespace quarel::PendingOutputs
