// The library file from cached photo texts: the library without its photos is
// encoded whole (it is small), and the photos' texts go between its brackets.
#include "storage/LibraryWriter.hpp"

#include "platform/Files.hpp"
#include "platform/JsonCoding.hpp"
#include "records/RecordFields.hpp"

namespace quarel {

namespace {

using Clock = std::chrono::steady_clock;

// The encoder writes the photos first: `{"photos":[` opens every library text.
constexpr std::string_view photosOpening = R"({"photos":[)";

}  // namespace

// Only cached pieces carrying this id are marked; an id with no piece does nothing, and the mark
// forces a re-encode even when the slot still holds the same photo.
void LibraryWriter::changed(const std::string& photoID) {
    for (auto& piece : pieces_)
        if (piece.id == photoID) piece.stale = true;
}

void LibraryWriter::forget() { pieces_.clear(); }

// Pieces are matched to photos by position: slot i is reused only when it is not stale and still
// holds photos[i]'s id. Example: cached [a,b] and library now [c,a,b] means slot 0 (a vs c), slot
// 1 (b vs a) and the new stale slot 2 are all encoded, three in all.
void LibraryWriter::save(const Library& library, const std::filesystem::path& root) {
    timings_ = {};
    auto start = Clock::now();
    pieces_.resize(library.photos.size());
    try {
        for (size_t i = 0; i < library.photos.size(); ++i) {
            const Photo& photo = library.photos[i];
            Piece& piece = pieces_[i];
            if (!piece.stale && piece.id == photo.id) continue;
            piece.text = encodeJsonText(photo, piece.text.size());
            piece.id = photo.id;
            piece.stale = false;
            ++timings_.encodedPhotos;
        }
    } catch (...) {
        // Clearing the cache makes every photo count as changed at the next save, as after a
        // failed write.
        forget();
        throw;
    }
    Library shell;
    shell.selected = library.selected;
    shell.openPhotos = library.openPhotos;
    shell.handledRequests = library.handledRequests;
    // The shell's photos are empty, so its text is the opening, then ] and the other members;
    // cutting the opening off leaves the tail that closes the array, e.g. {"photos":[]} leaves ]}.
    const std::string rest = encodeLibrary(shell);
    std::vector<std::string_view> parts;
    parts.reserve(2 * pieces_.size() + 2);
    parts.push_back(photosOpening);
    for (size_t i = 0; i < pieces_.size(); ++i) {
        if (i > 0) parts.push_back(",");
        parts.push_back(pieces_[i].text);
    }
    parts.push_back(std::string_view(rest).substr(photosOpening.size()));
    for (auto part : parts) timings_.bytes += part.size();
    timings_.encode = Clock::now() - start;

    try {
        start = Clock::now();
        AtomicFileWriter file(root / "library.json");
        file.write(parts);
        timings_.write = Clock::now() - start;
        start = Clock::now();
        file.flush();
        timings_.flush = Clock::now() - start;
        start = Clock::now();
        file.commit();
        timings_.rename = Clock::now() - start;
    } catch (...) {
        forget();
        throw;
    }
}

}  // namespace quarel
