// Scaling to a long edge and rotation onto a transparent canvas: exact
// sizes, never enlarging, the edge limits, and where the pixels go.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Error.hpp"
#include "rendering/OutputGeometry.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;

// Builds an opaque mid-grey image of the given size with its extent at the origin; the tests that
// use it check only extents, identity and refusals, so its colour does not matter.
Image blank(int width, int height) {
    return Image::solid({0.5f, 0.5f, 0.5f, 1}, {0, 0, width, height});
}

TEST(OutputGeometry, ResizedHitsExactSizesAndNeverEnlarges) {
    struct Case {
        int width, height;
        double edge;
        int outWidth, outHeight;
        // Set when resized must hand back the input image itself, checked with isSameAs, rather
        // than a rescaled copy.
        bool unchanged;
    };
    // Any edge at or above the long side returns the input, as 6000 and 7000 do on 6000 × 4000.
    // Otherwise the short side scales with it: 2048 on 6000 × 4000 gives 4000 × 2048 / 6000 =
    // 1365.3, expected as 1365. The short side never drops below 1: 3 × 1000 to 10 gives 0.03,
    // expected as 1.
    const Case cases[] = {
        {6000, 4000, 1, 1, 1, false},          {6000, 4000, 6000, 6000, 4000, true},
        {6000, 4000, 7000, 6000, 4000, true},  {6000, 4000, 2048, 2048, 1365, false},
        {4000, 6000, 2048, 1365, 2048, false}, {3, 1000, 10, 1, 10, false},
        {4001, 3001, 1000, 1000, 750, false},  {5, 5, 4.5, 5, 5, false},  // 4.5 → rounded 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " × " << c.height << " to " << c.edge);
        Image input = blank(c.width, c.height);
        Image output = resized(input, c.edge);
        EXPECT_EQ(output.extent(), (PixelRect{0, 0, c.outWidth, c.outHeight}));
        EXPECT_EQ(output.isSameAs(input), c.unchanged);
    }
    Image small = blank(10, 10);
    // With no edge given, nothing is scaled and the input itself comes back.
    EXPECT_TRUE(resized(small, std::nullopt).isSameAs(small));
}

TEST(OutputGeometry, ResizedRefusesEdgesOutsideTheLimitsEvenWhenNothingIsScaled) {
    // The limits are checked before deciding whether to scale, so a 4 × 4 image still refuses
    // these edges.
    for (double edge : {0.0, 0.999, -1.0, 100000.5, double(INFINITY), double(NAN)}) {
        SCOPED_TRACE(edge);
        EXPECT_EQ(refusalOf([&] { resized(blank(4, 4), edge); }), "长边必须在 1 到 100000 像素之间");
    }
    EXPECT_EQ(resized(blank(4, 4), 100000).extent().width, 4);
}

TEST(OutputGeometry, ResizedKeepsFlatAreasFlatUpToTheEdges) {
    // The source extent starts at (7, −3) but the output starts at the origin. For the height, 200
    // × 64 / 300 = 42.67, expected as 43.
    Image scaled = resized(Image::solid({0.25f, 0.5f, 0.75f, 1}, {7, -3, 300, 200}), 64);
    EXPECT_EQ(scaled.extent(), (PixelRect{0, 0, 64, 43}));
    std::vector<float> pixels = test::renderAll(scaled);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 42}, std::pair{30, 20}}) {
        auto p = test::pixelAt(pixels, 64, x, y);
        EXPECT_NEAR(p[0], 0.25, 1e-5);
        EXPECT_NEAR(p[3], 1, 1e-5);
    }
}

TEST(OutputGeometry, RotatedQuarterTurnsAreExactAndCounterClockwise) {
    Image input = blank(4000, 3000);
    // A zero angle returns the input itself. Quarter turns either way swap width and height.
    EXPECT_TRUE(rotated(input, 0).isSameAs(input));
    EXPECT_EQ(rotated(input, 90).extent(), (PixelRect{0, 0, 3000, 4000}));
    EXPECT_EQ(rotated(input, -90).extent(), (PixelRect{0, 0, 3000, 4000}));
    EXPECT_EQ(rotated(input, 180).extent(), (PixelRect{0, 0, 4000, 3000}));

    // Pixel values 1..6 over 3 × 2 (top row first): a quarter turn brings the
    // top-right pixel to the top-left and the top-left to the bottom-left.
    Image numbered = test::imageFrom(3, 2, [](int x, int y) {
        // Values 1/8 to 6/8 stay below 1, so each source pixel is identifiable after the turn.
        double v = (1 + x + 3 * y) / 8.0;
        return std::array<double, 4>{v, v, v, 1};
    });
    std::vector<float> turned = test::renderAll(rotated(numbered, 90));
    // The turned image is 2 wide and 3 tall, with 4 floats per pixel: 24 in all.
    ASSERT_EQ(turned.size(), 2u * 3 * 4);
    EXPECT_NEAR(test::pixelAt(turned, 2, 0, 0)[0], 3 / 8.0, 1e-6);
    EXPECT_NEAR(test::pixelAt(turned, 2, 0, 2)[0], 1 / 8.0, 1e-6);
    // The bottom-left source pixel ends at the bottom-right.
    EXPECT_NEAR(test::pixelAt(turned, 2, 1, 2)[0], 4 / 8.0, 1e-6);
}

TEST(OutputGeometry, RotatedObliquelyLeavesTransparentCorners) {
    Image turned = rotated(Image::solid({1, 1, 1, 1}, {0, 0, 40, 30}), 45);
    // The 45° bounding square has side (40 + 30) / √2 = 49.5, rounded up to 50. Its corners lie
    // outside the turned rectangle and so stay transparent.
    const int side = int(std::ceil(70 / std::sqrt(2.0)));
    EXPECT_EQ(turned.extent(), (PixelRect{0, 0, side, side}));
    std::vector<float> pixels = test::renderAll(turned);
    EXPECT_EQ(test::pixelAt(pixels, side, 0, 0)[3], 0);
    EXPECT_EQ(test::pixelAt(pixels, side, side - 1, side - 1)[3], 0);
    EXPECT_NEAR(test::pixelAt(pixels, side, side / 2, side / 2)[3], 1, 1e-6);
}

}  // namespace
}  // namespace quarel
