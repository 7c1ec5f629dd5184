// Base64 through OpenSSL, already linked for SHA-256.
#include "platform/Base64.hpp"

#include <openssl/evp.h>

#include <climits>

#include "platform/Error.hpp"

namespace quarel {

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length; 4 output bytes per 3 input bytes.
    if (bytes.size() > size_t(INT_MAX) / 4 * 3) throw QuarelError("数据过大，无法编码为 base64");
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

}  // namespace quarel
