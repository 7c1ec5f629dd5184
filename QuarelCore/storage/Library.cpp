// The library record's JSON form and the whole-file load and save.
#include "storage/Library.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/JsonCoding.hpp"
#include "records/RecordFields.hpp"
#include "storage/Storage.hpp"

namespace quarel {

template <class Fields>
void describeFields(Fields& f, HandledRequest& r) {
    f("name", r.name);
    f("answer", r.answer);
}

template <class Fields>
void describeFields(Fields& f, Library& r) {
    f("photos", r.photos);
    f("selected", r.selected);
    f("openPhotos", r.openPhotos);
    f("handledRequests", r.handledRequests);
}

Json toJson(const Library& library) { return encodeJsonTree(library); }

template <>
Library fromJson<Library>(const Json& json, const JsonLocation& at) {
    return decodeJsonTree<Library>(json, at);
}

std::string encodeLibrary(const Library& library) {
    // A rough size keeps the text from being copied as it grows.
    return encodeJsonText(library, library.photos.size() * 32 * 1024);
}

Library decodeLibrary(std::string_view text, const std::string& file) {
    return decodeJsonText<Library>(text, JsonLocation{file, {}});
}

}  // namespace quarel

namespace quarel::Storage {

Library load() { return load(root()); }

void save(const Library& library) { save(library, root()); }

Library load(const std::filesystem::path& root) {
    std::filesystem::path file = root / "library.json";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return Library();
        throwSystemError("无法读取文件", file.string(), errno);
    }
    return decodeLibrary(readFile(file), file.string());
}

void save(const Library& library, const std::filesystem::path& root) {
    // The library is checked whole before the first byte is written; the text
    // then goes to disk as it is produced, never held in memory whole.
    jsoncoding::checkEncodable(library, nullptr);
    AtomicFileWriter file(root / "library.json");
    encodeJsonText(library, [&](std::string_view piece) { file.write(piece); });
    file.commit();
}

}  // namespace quarel::Storage
