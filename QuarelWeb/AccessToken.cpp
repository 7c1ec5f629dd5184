// Tokens from OpenSSL's random source.
#include "AccessToken.hpp"

#include <openssl/rand.h>

#include "platform/Error.hpp"

namespace quarel::web {

std::string newAccessToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw QuarelError("无法生成访问令牌");
    static const char* const digits = "0123456789abcdef";
    std::string token;
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7", so 16 bytes make 32
    // characters.
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

}  // namespace quarel::web
