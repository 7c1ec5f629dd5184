// The library file `library.json` in the library root: its record and the
// whole-file load and save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/Photo.hpp"
#include "records/RecordJson.hpp"

namespace quarel {

// A request that changed the library, with the answer it got: saved with
// the change, so a request found again after a crash is answered, not rerun.
struct HandledRequest {
    std::string name;    // the request file's name
    std::string answer;  // compact JSON

    friend bool operator==(const HandledRequest&, const HandledRequest&) = default;
};

struct Library {
    std::vector<Photo> photos;                           // in library order
    std::optional<std::string> selected;                 // kept for the editor, not interpreted
    std::optional<std::vector<std::string>> openPhotos;  // kept for the editor, not interpreted
    std::optional<std::vector<HandledRequest>> handledRequests;  // the latest, oldest first

    friend bool operator==(const Library&, const Library&) = default;
};

Json toJson(const Library& library);
template <>
Library fromJson<Library>(const Json& json, const JsonLocation& at);

// The library file's text: compact JSON. Throws QuarelError on a non-finite number.
std::string encodeLibrary(const Library& library);
// Reads the library file's text; `file` names it in error messages.
Library decodeLibrary(std::string_view text, const std::string& file = {});

}  // namespace quarel

namespace quarel::Storage {

// The library of `root`; an empty library when it has no library.json
// (nothing is written then). Read and decoding failures are thrown and leave
// the file alone.
Library load(const std::filesystem::path& root);
// The same for the current root (`Storage::root()`).
Library load();

// Encodes first, then atomically replaces library.json in `root`, which must
// exist. After a failure the previous file is still complete.
void save(const Library& library, const std::filesystem::path& root);
// The same for the current root (`Storage::root()`).
void save(const Library& library);

}  // namespace quarel::Storage
