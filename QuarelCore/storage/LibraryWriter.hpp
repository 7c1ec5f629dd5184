// Saving a library again and again, as the service does after each change:
// the same file Storage::save writes, but each photo is encoded only when it
// changed since the last save, and the file is written from the pieces.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/Library.hpp"

namespace quarel {

class LibraryWriter {
public:
    // What the last save spent on each step.
    struct Timings {
        std::chrono::nanoseconds encode{}, write{}, flush{}, rename{};
        size_t encodedPhotos = 0;
        size_t bytes = 0;
    };

    // The photo with this id changed since the last save.
    void changed(const std::string& photoID);
    // Every photo is encoded anew at the next save (the library was reloaded).
    void forget();

    // Atomically replaces `root`/library.json, flushed to disk; after a
    // failure the previous file is complete and every photo counts as changed.
    void save(const Library& library, const std::filesystem::path& root);

    const Timings& lastTimings() const { return timings_; }

private:
    struct Piece {
        std::string id;
        std::string text;
        bool stale = true;
    };
    std::vector<Piece> pieces_;  // one per photo, in library order
    Timings timings_;
};

}  // namespace quarel
