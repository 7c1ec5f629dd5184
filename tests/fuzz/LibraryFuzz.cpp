// Fuzz target: bytes decoded as library.json is (Storage::load reads the file
// whole and hands it to decodeLibrary), then what every writer does with a
// photo (migrate, which never fails), and the library saved and read back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "history/Migration.hpp"
#include "platform/Error.hpp"
#include "storage/Library.hpp"

using namespace quarel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Library library;
    try {
        library = decodeLibrary(text, "library.json");
    } catch (const QuarelError&) {
        return 0;
    }
    // A decoded library holds only finite numbers, so it always encodes.
    const std::string encoded = encodeLibrary(library);
    if (!(decodeLibrary(encoded) == library)) std::abort();
    for (Photo photo : library.photos) migrate(photo);
    return 0;
}
