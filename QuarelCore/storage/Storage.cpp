// Library location rules and folder preparation.
#include "storage/Storage.hpp"

#include "platform/Files.hpp"
#include "platform/Process.hpp"

namespace quarel::Storage {

namespace fs = std::filesystem;

fs::path root() {
    // The environment variable wins over the argument; either is made absolute against the working
    // directory at the time of the call.
    if (auto value = environmentValue("QUAREL_DATA_DIR")) return fs::absolute(fs::path(*value));
    auto arguments = processArguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--data-dir") continue;
        if (i + 1 < arguments.size()) return fs::absolute(fs::path(arguments[i + 1]));
        // A trailing --data-dir with no value falls through to the default folder.
        break;
    }
    return userDataDirectory() / "Quarel";
}

void prepare() { prepare(root()); }

void prepare(const fs::path& base) {
    createDirectories(base);
    createDirectories(base / "inbox");
    createDirectories(base / "outbox");
}

}  // namespace quarel::Storage
