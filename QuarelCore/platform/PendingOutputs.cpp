// Records of temporaries as small files named by UUID, each holding the
// temporary's absolute path.
#include "platform/PendingOutputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Uuid.hpp"

namespace quarel::PendingOutputs {

namespace fs = std::filesystem;

namespace {

// Set once at start, before any worker runs.
fs::path recordFolder;

bool isTemporaryName(const fs::path& path) { return path.filename().string().starts_with(".quarel-export-"); }

}  // namespace

void recordIn(const fs::path& folder) { recordFolder = folder; }

void removeRecorded(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // A record cut short by the crash was made before its temporary.
        const bool whole = !entry.path().filename().string().starts_with(".");
        std::string recorded;
        try {
            recorded = readFile(entry.path(), 1 << 16);
        } catch (const QuarelError&) {
        }
        const fs::path temporary = recorded;
        struct stat info{};
        if (whole && temporary.is_absolute() && isTemporaryName(temporary) && ::lstat(temporary.c_str(), &info) == 0) {
            std::error_code ignored;
            fs::remove_all(temporary, ignored);  // a link is removed, not followed
        }
        ::unlink(entry.path().c_str());
    }
}

Record::Record(const fs::path& temporary) {
    if (recordFolder.empty()) return;
    createDirectories(recordFolder);
    file_ = recordFolder / newUUID();
    writeFileAtomically(file_, temporary.string());
}

Record::~Record() {
    if (!file_.empty()) ::unlink(file_.c_str());
}

}  // namespace quarel::PendingOutputs
