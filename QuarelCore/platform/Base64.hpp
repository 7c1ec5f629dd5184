// Standard base64 (RFC 4648, padded, no line breaks), for binary data carried
// inside JSON text.
#pragma once

#include <string>
#include <string_view>

namespace quarel {

std::string base64(std::string_view bytes);

}  // namespace quarel
