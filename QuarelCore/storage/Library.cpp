// The library file (being written).
#include "storage/Library.hpp"

#include "platform/Error.hpp"

namespace quarel {

Json toJson(const Library&) { throw QuarelError("not yet"); }
template <>
Library fromJson<Library>(const Json&, const JsonLocation&) { throw QuarelError("not yet"); }
std::string encodeLibrary(const Library&) { throw QuarelError("not yet"); }
Library decodeLibrary(std::string_view, const std::string&) { throw QuarelError("not yet"); }

}  // namespace quarel

namespace quarel::Storage {

Library load() { throw QuarelError("not yet"); }
void save(const Library&) { throw QuarelError("not yet"); }

}  // namespace quarel::Storage
