// The literal coder's zlib streams, inflated by zlib itself: every byte
// distribution it may meet (none, one value, noise, skewed beyond the code's
// 15-bit limit) comes back exactly, and redundant data is left to a coder
// that finds matches.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/io/HuffmanDeflate.hpp"

namespace quarel {
namespace {

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& stream, std::size_t size) {
    std::vector<std::uint8_t> out(size + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
    out.resize(length);
    return out;
}

TEST(HuffmanDeflate, ZlibInflatesEveryDistributionExactly) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(1 << 20), skewed(1 << 20), predictedPhoto(1 << 20);
    for (auto& b : noise) b = std::uint8_t(random());
    // Counts halving from byte to byte: a plain Huffman code would be 30 bits deep.
    std::geometric_distribution<int> halving(0.5);
    for (auto& b : skewed) b = std::uint8_t(std::min(halving(random), 255));
    // 16-bit differences of a noisy photo: small high bytes, random low ones.
    std::normal_distribution<double> difference(0, 300);
    for (std::size_t i = 0; i + 1 < predictedPhoto.size(); i += 2) {
        const auto d = std::uint16_t(std::lround(difference(random)));
        predictedPhoto[i] = std::uint8_t(d), predictedPhoto[i + 1] = std::uint8_t(d >> 8);
    }
    const std::vector<std::vector<std::uint8_t>> cases = {
        {}, {42}, std::vector<std::uint8_t>(5000, 9), {0, 255, 0, 255, 1}, noise, skewed, predictedPhoto};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<std::uint8_t>& data = cases[c];
        const std::vector<std::uint8_t> stream = huffmanZlib(data.data(), data.size(), 0);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(inflated(stream, data.size()), data);
    }
    // Noise grows by no more than a tenth of a per cent and the header.
    EXPECT_LE(huffmanZlib(noise.data(), noise.size(), 0).size(), noise.size() * 1001 / 1000 + 400);
    // The photo's differences shrink: their high bytes hold little.
    EXPECT_LT(huffmanZlib(predictedPhoto.data(), predictedPhoto.size(), 0).size(), predictedPhoto.size() * 4 / 5);
}

TEST(HuffmanDeflate, RedundantDataIsLeftToMatches) {
    const std::vector<std::uint8_t> flat(1 << 16, 0);
    EXPECT_TRUE(huffmanZlib(flat.data(), flat.size(), flat.size() / 3).empty());
    std::vector<std::uint8_t> noise(1 << 16);
    std::mt19937 random(3);
    for (auto& b : noise) b = std::uint8_t(random());
    EXPECT_FALSE(huffmanZlib(noise.data(), noise.size(), noise.size() / 3).empty());
}

}  // namespace
}  // namespace quarel
