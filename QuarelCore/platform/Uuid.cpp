// Random UUIDs from the kernel's generator.
#include "platform/Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/Error.hpp"

namespace quarel {

// Fills 16 bytes from the kernel's random generator, stamps the version and variant bits and
// prints them as five hyphenated groups of upper-case hex.
std::string newUUID() {
    uint8_t b[16];
    size_t have = 0;
    // getrandom may return fewer bytes than asked for, so the loop asks again for the rest. An
    // interrupted call is simply retried.
    while (have < sizeof b) {
        ssize_t n = getrandom(b + have, sizeof b - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystemError("无法生成随机数", "", errno);
        }
        have += static_cast<size_t>(n);
    }
    // Version 4 goes in the high nibble of byte 6, and the variant bits 10 go in the top of byte
    // 8: for example 0xA7 becomes 0x47 and 0xF3 becomes 0xB3.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    // That is 32 hex digits plus four hyphens, leaving out the terminator that snprintf wrote into
    // the 37th byte.
    return std::string(text, 36);
}

}  // namespace quarel
