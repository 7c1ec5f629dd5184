// zlib streams (RFC 1950 around one dynamic-Huffman deflate block) of
// literals only. In the predicted rows of a photo at 16 bits the low bytes
// are noise: matches are so rare that deflate's search for them costs most
// of its time and gains almost nothing over the Huffman coding alone, which
// this does at several times the speed. Any zlib reader inflates the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarel {

// The zlib stream of `data` coded as literals. How many bytes that takes is
// estimated first; below `matchesFrom` the data is so redundant (flat areas)
// that matches are worth searching for, and none is returned (empty).
std::vector<std::uint8_t> huffmanZlib(const std::uint8_t* data, std::size_t size, std::size_t matchesFrom);

}  // namespace quarel
