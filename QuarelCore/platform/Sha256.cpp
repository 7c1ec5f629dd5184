// SHA-256 through OpenSSL's EVP digest interface (hardware-accelerated where
// the processor offers it).
#include "platform/Sha256.hpp"

#include <openssl/evp.h>

#include "platform/Error.hpp"

namespace quarel {

namespace {

[[noreturn]] void digestFailed() {
    throw QuarelError("无法计算 SHA-256 摘要");
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) digestFailed();
    // Each OpenSSL call that does not report 1 becomes a QuarelError through digestFailed().
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // A throwing constructor runs no destructor, so the context is freed here.
        EVP_MD_CTX_free(context_);
        digestFailed();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(context_, data, size) != 1) digestFailed();
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1) digestFailed();
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Two lowercase hex digits per digest byte, high nibble first: SHA-256's 32 bytes give 64
    // characters.
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

}  // namespace quarel
