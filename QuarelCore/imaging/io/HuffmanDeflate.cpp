// One dynamic-Huffman block of literals: a length-limited Huffman code from
// the bytes' histogram, its canonical codes, the block header with the code
// lengths coded as RFC 1951 wants, then the bytes through a 64-bit bit buffer.
#include "imaging/io/HuffmanDeflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <queue>
#include <utility>

namespace quarel {

namespace {

static_assert(std::endian::native == std::endian::little, "the bit buffer is stored as little-endian words");

constexpr int kLiterals = 257;  // the 256 byte values and the end of the block
constexpr int kEndOfBlock = 256;
constexpr int kDistances = 2;   // unused, but a complete code of two 1-bit codes
constexpr int kLengthLimit = 15;
constexpr int kLengthCodeLimit = 7;
// The order in which the code-length code's lengths are stored.
constexpr std::array<int, 19> kLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Lengths of a Huffman code for `counts` (0: symbol unused), none above
// `limit`: counts are halved (staying above 0) until the tree is shallow
// enough. At least two symbols get a code, so that the code is complete.
std::vector<int> codeLengths(std::vector<std::uint64_t> counts, int limit) {
    const int n = int(counts.size());
    for (int used = int(std::count_if(counts.begin(), counts.end(), [](auto c) { return c > 0; })), s = 0;
         used < 2 && s < n; ++s)
        if (counts[s] == 0) counts[s] = 1, ++used;
    for (;;) {
        // Nodes: the leaves 0..n-1, then the joined ones; parent of each.
        std::vector<int> parent(2 * n, -1);
        using Weighted = std::pair<std::uint64_t, int>;
        std::priority_queue<Weighted, std::vector<Weighted>, std::greater<>> queue;
        for (int s = 0; s < n; ++s)
            if (counts[s] > 0) queue.push({counts[s], s});
        int next = n;
        while (queue.size() > 1) {
            const Weighted a = queue.top();
            queue.pop();
            const Weighted b = queue.top();
            queue.pop();
            parent[a.second] = parent[b.second] = next;
            queue.push({a.first + b.first, next++});
        }
        std::vector<int> depth(next, 0), lengths(n, 0);
        for (int node = next - 2; node >= 0; --node)
            if (parent[node] >= 0) depth[node] = depth[parent[node]] + 1;
        int deepest = 0;
        for (int s = 0; s < n; ++s)
            if (counts[s] > 0) deepest = std::max(deepest, lengths[s] = depth[s]);
        if (deepest <= limit) return lengths;
        for (std::uint64_t& c : counts)
            if (c > 0) c = std::max<std::uint64_t>(c / 2, 1);
    }
}

struct Code {
    std::uint32_t bits = 0;  // reversed, ready for the LSB-first stream
    int length = 0;
};

// RFC 1951's canonical codes for the lengths.
std::vector<Code> canonical(const std::vector<int>& lengths) {
    std::array<int, kLengthLimit + 2> count{}, next{};
    for (int length : lengths) ++count[length];
    count[0] = 0;
    for (int length = 1, code = 0; length <= kLengthLimit; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<Code> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int length = lengths[s];
        if (length == 0) continue;
        const std::uint32_t code = next[length]++;
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
        codes[s] = {reversed, length};
    }
    return codes;
}

// Bits into a buffer sized beforehand with 8 bytes to spare: each flush
// stores a whole word and moves on by the complete bytes in it.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    // Up to 32 bits at once.
    void put(std::uint32_t bits, int count) {
        buffer_ |= std::uint64_t(bits) << count_;
        count_ += count;
        if (count_ >= 32) flush();
    }
    void putCode(const Code& code) { put(code.bits, code.length); }
    // Three codes of at most 15 bits fit beside the 7 bits a flush leaves.
    void putLiterals(const std::uint8_t* data, std::size_t size, const std::vector<Code>& codes) {
        flush();
        std::size_t i = 0;
        for (; i + 3 <= size; i += 3) {
            for (int k = 0; k < 3; ++k) {
                const Code& c = codes[data[i + k]];
                buffer_ |= std::uint64_t(c.bits) << count_;
                count_ += c.length;
            }
            flush();
        }
        for (; i < size; ++i) putCode(codes[data[i]]);
    }
    // The bytes written, the last one completed with zero bits.
    std::size_t finish() {
        flush();
        if (count_ > 0) {
            *out_++ = std::uint8_t(buffer_);
            ++written_;
        }
        return written_;
    }

private:
    void flush() {
        std::memcpy(out_, &buffer_, 8);
        const int bytes = count_ / 8;
        out_ += bytes;
        written_ += std::size_t(bytes);
        buffer_ = bytes == 8 ? 0 : buffer_ >> (8 * bytes);
        count_ -= 8 * bytes;
    }

    std::uint8_t* out_;
    std::size_t written_ = 0;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

}  // namespace

std::vector<std::uint8_t> huffmanZlib(const std::uint8_t* data, std::size_t size, std::size_t matchesFrom) {
    std::vector<std::uint64_t> counts(kLiterals, 0);
    {
        // Four histograms, so that a run of one byte does not wait on itself.
        std::array<std::array<std::uint64_t, 256>, 4> partial{};
        std::size_t i = 0;
        for (; i + 4 <= size; i += 4)
            for (int k = 0; k < 4; ++k) ++partial[k][data[i + k]];
        for (; i < size; ++i) ++partial[0][data[i]];
        for (int b = 0; b < 256; ++b) counts[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
    }
    counts[kEndOfBlock] = 1;
    const std::vector<int> literalLengths = codeLengths(counts, kLengthLimit);
    std::uint64_t bits = 0;
    for (int s = 0; s < 256; ++s) bits += counts[s] * std::uint64_t(literalLengths[s]);
    if (bits / 8 < matchesFrom) return {};

    // Every literal and distance length, coded with the code-length code (no repeats).
    std::vector<int> allLengths = literalLengths;
    allLengths.insert(allLengths.end(), kDistances, 1);
    std::vector<std::uint64_t> lengthCounts(19, 0);
    for (int length : allLengths) ++lengthCounts[length];
    const std::vector<int> lengthCodeLengths = codeLengths(lengthCounts, kLengthCodeLimit);
    const std::vector<Code> lengthCodes = canonical(lengthCodeLengths);
    const std::vector<Code> literalCodes = canonical(literalLengths);
    int stored = 19;
    while (stored > 4 && lengthCodeLengths[kLengthOrder[stored - 1]] == 0) --stored;

    // The header, the code lengths (at most 7 bits each), the literals and the end, with room to spare.
    constexpr std::size_t kZlibHeader = 2, kBlockHeader = 3 + 19 * 3 + 20, kAdler = 4, kSpare = 16;
    std::vector<std::uint8_t> out(kZlibHeader + kBlockHeader + (allLengths.size() * 7 + bits + kLengthLimit) / 8 +
                                  kAdler + kSpare);
    out[0] = 0x78;  // deflate, 32 KB window
    out[1] = 0x01;  // check bits; no dictionary
    BitWriter writer(out.data() + kZlibHeader);
    writer.put(1, 1);  // the final block
    writer.put(2, 2);  // dynamic Huffman codes
    writer.put(kLiterals - 257, 5);
    writer.put(kDistances - 1, 5);
    writer.put(stored - 4, 4);
    for (int k = 0; k < stored; ++k) writer.put(lengthCodeLengths[kLengthOrder[k]], 3);
    for (int length : allLengths) writer.putCode(lengthCodes[length]);
    writer.putLiterals(data, size, literalCodes);
    writer.putCode(literalCodes[kEndOfBlock]);
    out.resize(kZlibHeader + writer.finish());
    const std::uint32_t adler = libdeflate_adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(adler >> shift));
    return out;
}

}  // namespace quarel
