// Incremental SHA-256: fed in pieces of any size, finished once, so a file is
// hashed while it streams past and never held whole.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace quarel {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);

    // The digest as 64 lower-case hexadecimal digits; called once, last.
    std::string finishHex();

private:
    evp_md_ctx_st* context_;
};

}  // namespace quarel
