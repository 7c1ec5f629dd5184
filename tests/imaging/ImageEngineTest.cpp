// The image engine layer: extents and geometry, compositing, kernels,
// filters and rendering, on tiny images whose pixels are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/color/ColorMath.hpp"
#include "imaging/color/ColorTemperature.hpp"
#include "imaging/engine/HalfFloat.hpp"
#include "imaging/engine/Image.hpp"
#include "imaging/ops/Blur.hpp"
#include "imaging/ops/DetailFilters.hpp"
#include "imaging/ops/Morphology.hpp"
#include "imaging/ops/PointFilters.hpp"
#include "imaging/ops/Resampling.hpp"
#include "support/ImageFixtures.hpp"

namespace quarel {
namespace {

using test::flat;
using test::imageFrom;
using test::pixelAt;
using test::renderAll;

// A 4 × 3 image whose pixel (x, y) holds (x, y, 10 x + y) with alpha 1.
Image numbered(int width = 4, int height = 3) {
    // Whatever the comment above says, the crop test shows that the generator's y counts rows from
    // the top. With a height of 3, the generator's y of 2 is the extent's bottom row 0.
    return imageFrom(width, height, [](int x, int y) { return std::array<double, 4>{double(x), double(y), 10.0 * x + y, 1}; });
}

// Sum of red over the image and the count of pixels above `threshold`.
std::pair<double, int> redMass(const Image& image, float threshold) {
    // renderAll gives four floats per pixel, so red is every fourth value starting at 0. The count
    // adds the bool result of each comparison.
    std::vector<float> pixels = renderAll(image);
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        sum += pixels[i];
        count += pixels[i] > threshold;
    }
    return {sum, count};
}

TEST(ImageEngine, ExtentsCropsAndTranslationsKeepPixels) {
    Image image = numbered();
    EXPECT_EQ(image.extent(), (PixelRect{0, 0, 4, 3}));

    // y grows upwards: the crop (1, 0, 2, 1) is the bottom row's second and third pixels.
    Image bottom = image.cropped({1, 0, 2, 1});
    ASSERT_EQ(bottom.extent(), (PixelRect{1, 0, 2, 1}));
    std::vector<float> pixels = renderAll(bottom);
    // The crop's first pixel is x = 1 on the bottom row, which the generator filled at y = 2,
    // giving (1, 2, 12, 1).
    EXPECT_EQ(pixelAt(pixels, 2, 0, 0), (std::array<float, 4>{1, 2, 12, 1}));

    Image moved = image.translated(5, -2);
    EXPECT_EQ(moved.extent(), (PixelRect{5, -2, 4, 3}));
    // Translation moves only the extent, so rendering over the new extent gives the same buffer.
    EXPECT_EQ(renderAll(moved), renderAll(image));

    EXPECT_TRUE(image.cropped({10, 10, 3, 3}).isEmpty());
    // Cropping to the image's own extent returns the image itself, not a new one.
    EXPECT_TRUE(image.cropped(image.extent()).isSameAs(image));

    // Beyond the extent pixels are transparent, or the repeated edge once clamped.
    std::vector<float> wide(6 * 4);
    // The row is rendered from x = -1, one pixel left of the extent, so the first pixel falls
    // outside.
    image.render({-1, 0, 6, 1}, wide.data(), 6 * 4 * sizeof(float));
    EXPECT_EQ(pixelAt(wide, 6, 0, 0), (std::array<float, 4>{0, 0, 0, 0}));
    Image clamped = image.clampedToExtent().cropped({-1, 0, 6, 1});
    EXPECT_EQ(clamped.extent(), (PixelRect{-1, 0, 6, 1}));
    // Once clamped, x = -1 repeats the bottom row's x = 0, which is (0, 2, 2, 1). The last pixel,
    // at x = 4, repeats x = 3, which is (3, 2, 32, 1).
    EXPECT_EQ(pixelAt(renderAll(clamped), 6, 0, 0), (std::array<float, 4>{0, 2, 2, 1}));
    EXPECT_EQ(pixelAt(renderAll(clamped), 6, 5, 0), (std::array<float, 4>{3, 2, 32, 1}));
}

TEST(ImageEngine, GreyRenderingWritesTheFirstComponentIntoPaddedRows) {
    // A row of three values in a stride of four: the padding stays as it was.
    const std::vector<float> values{0.25f, 0.5f, 0.75f};
    // Three grey values in a stride of exactly three floats.
    const Image grey = Image::fromGrey(values.data(), 3, 1, 3 * sizeof(float));
    struct Case {
        const char* name;
        Image image;
        PixelRect rect;
        std::vector<float> expected;
    };
    // The destination row is four floats wide with the last one preset to -1. Every case fills
    // three and must leave the fourth as -1. Outside an unclamped extent the write is 0, and an
    // empty Image writes zeros over the whole rect.
    const Case cases[] = {
        {"grey inside", grey, {0, 0, 3, 1}, {0.25f, 0.5f, 0.75f, -1}},
        {"grey beyond its extent", grey, {1, 0, 3, 1}, {0.5f, 0.75f, 0, -1}},
        {"clamped grey beyond its extent", grey.clampedToExtent(), {1, 0, 3, 1}, {0.5f, 0.75f, 0.75f, -1}},
        {"colour", numbered().cropped({0, 1, 3, 1}), {0, 1, 3, 1}, {0, 1, 2, -1}},
        {"nothing", Image(), {0, 0, 3, 1}, {0, 0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> row(4, -1);
        // For the colour crop only red is written. That red is x, so the row reads 0, 1, 2.
        c.image.render(c.rect, row.data(), 4 * sizeof(float), PixelLayout::grey);
        EXPECT_EQ(row, c.expected);
    }
}

TEST(ImageEngine, QuarterTurnsAreExactAndFourOfThemReturnTheImage) {
    Image image = numbered();
    Image turned = image;
    for (int i = 0; i < 4; ++i) {
        // Each counter-clockwise quarter turn about the origin swaps width and height: 4 × 3
        // becomes 3 × 4, then 4 × 3 again.
        turned = turned.transformed(Affine::rotation(M_PI / 2));
        PixelRect e = turned.extent();
        EXPECT_EQ(e.width, i % 2 == 0 ? 3 : 4);
        EXPECT_EQ(e.height, i % 2 == 0 ? 4 : 3);
        if (i == 0) {  // counter-clockwise: the old bottom-left corner is now the bottom-right one
            std::vector<float> pixels = renderAll(turned);
            // The turned image renders 3 wide and 4 tall, top row first. The pixel at column 2 of
            // buffer row 3, the bottom-right one, holds generator (0, 2), which was the
            // bottom-left pixel before the turn.
            auto corner = pixelAt(pixels, 3, 2, 3);
            EXPECT_NEAR(corner[0], 0, 1e-5);
            EXPECT_NEAR(corner[1], 2, 1e-5);
        }
        // The turn leaves the extent away from the origin. Moving it back lets the next turn, and
        // the final comparison, work on the same place as the original.
        turned = turned.translated(-e.x, -e.y);
    }
    std::vector<float> back = renderAll(turned), original = renderAll(image);
    ASSERT_EQ(back.size(), original.size());
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], original[i], 1e-4) << i;

    // A half-pixel shift averages neighbours.
    std::vector<float> shifted = renderAll(image.translated(0.5, 0).cropped({1, 0, 1, 1}));
    // The pixel at x = 1 samples halfway between the original x = 0 and x = 1, whose reds are 0
    // and 1, giving 0.5.
    EXPECT_NEAR(shifted[0], 0.5, 1e-5);
}

TEST(ImageEngine, CompositingBlendingAndMaskFilters) {
    Image red = Image::solid({1, 0, 0, 0.5f}, {0, 0, 2, 2});
    Image blue = Image::solid({0, 0, 1, 1}, {1, 1, 2, 2});
    // The composite covers the union of the two squares, which is 3 × 3.
    Image over = red.over(blue);
    EXPECT_EQ(over.extent(), (PixelRect{0, 0, 3, 3}));
    std::vector<float> pixels = renderAll(over);  // top row first: (1, 1) is row 1, column 1
    auto both = pixelAt(pixels, 3, 1, 1);
    // Half-transparent red over opaque blue gives 0.5 red and 0.5 blue at alpha 1, so red
    // contributes in proportion to its alpha of 0.5.
    EXPECT_NEAR(both[0], 0.5, 1e-6);
    EXPECT_NEAR(both[2], 0.5, 1e-6);
    EXPECT_NEAR(both[3], 1.0, 1e-6);

    Image foreground = Image::solid({1, 1, 1, 1}, {0, 0, 3, 1});
    Image background = Image::solid({0, 0, 0, 1}, {0, 0, 3, 1});
    std::vector<float> grey{0.0f, 0.25f, 1.0f};
    Image mask = Image::fromGrey(grey.data(), 3, 1, 3 * sizeof(float));
    // The mask weights white against black, so each result equals its mask value: 0, 0.25 and 1.
    // The indices 0, 4 and 8 are the red of the three pixels.
    std::vector<float> blended = renderAll(blendWithMask(foreground, background, mask));
    EXPECT_FLOAT_EQ(blended[0], 0.0f);
    EXPECT_FLOAT_EQ(blended[4], 0.25f);
    EXPECT_FLOAT_EQ(blended[8], 1.0f);

    // Inversion maps 0.25 to 1 - 0.25 = 0.75.
    std::vector<float> inverted = renderAll(colorInvert(mask));
    EXPECT_FLOAT_EQ(inverted[4], 0.75f);
    std::vector<float> other{0.5f, 0.5f, 0.5f};
    // The minimum is taken component by component: 0.25 against 0.5 gives 0.25, and 1 against 0.5
    // gives 0.5. Index 11 is the third pixel's alpha.
    std::vector<float> minimum =
        renderAll(minimumCompositing(mask, Image::fromGrey(other.data(), 3, 1, 3 * sizeof(float))));
    EXPECT_FLOAT_EQ(minimum[4], 0.25f);
    EXPECT_FLOAT_EQ(minimum[8], 0.5f);
    EXPECT_FLOAT_EQ(minimum[11], 1.0f);  // grey images stay opaque

    // Each of the three colour rows holds the same luminance weights, with alpha passed through
    // and no bias. Green comes out as 0.2126 + 0.3576 + 0.01805 = 0.58825.
    Image luminance = colorMatrix(imageFrom(1, 1, flat(1, 0.5, 0.25)), {0.2126f, 0.7152f, 0.0722f, 0},
                                  {0.2126f, 0.7152f, 0.0722f, 0}, {0.2126f, 0.7152f, 0.0722f, 0}, {0, 0, 0, 1},
                                  {0, 0, 0, 0});
    EXPECT_NEAR(renderAll(luminance)[1], 0.2126 + 0.7152 * 0.5 + 0.0722 * 0.25, 1e-6);
    // Each component is limited to 0 to 1, so (1.5, -0.5, 0.5, 1) becomes (1, 0, 0.5, 1).
    std::vector<float> clamped = renderAll(colorClamp(imageFrom(1, 1, flat(1.5, -0.5, 0.5)), {0, 0, 0, 0}, {1, 1, 1, 1}));
    EXPECT_EQ(clamped, (std::vector<float>{1, 0, 0.5f, 1}));
}

TEST(ImageEngine, KernelsSeeTheirPixelPositionYUp) {
    // The callback gets one row at a time: its leftmost x, its y and a pixel count. It writes four
    // floats per pixel. The extent covers x 2 to 4 and rows y 5 and 6.
    Image image = Image::kernel({}, {2, 5, 3, 2}, [](const KernelRow& row) {
        for (int i = 0; i < row.count; ++i) {
            row.out[4 * i] = float(row.x + i);
            row.out[4 * i + 1] = float(row.y);
            row.out[4 * i + 2] = 0;
            row.out[4 * i + 3] = 1;
        }
    });
    std::vector<float> pixels = renderAll(image);
    // Buffer row 0 is extent row y = 6, and its first pixel is at x = 2.
    EXPECT_EQ(pixelAt(pixels, 3, 0, 0)[0], 2);
    EXPECT_EQ(pixelAt(pixels, 3, 0, 0)[1], 6);  // the top row is the higher one
    EXPECT_EQ(pixelAt(pixels, 3, 2, 1)[1], 5);
}

TEST(ImageEngine, HalfFloatRenderingKeepsOverRangeValues) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    // The cases include the largest finite half, 65504, and 1e6, which lies beyond it and maps to
    // infinity. That code is not converted back, because infinity cannot match the float.
    const Case cases[] = {{1.0f, 0x3C00}, {1.5f, 0x3E00}, {-0.25f, 0xB400}, {65504.0f, 0x7BFF},
                          {1e6f, 0x7C00}, {5.960464e-8f, 0x0001}, {0.0f, 0x0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(halfFromFloat(c.value), c.half);
        if (c.half != 0x7C00) {
            EXPECT_FLOAT_EQ(floatFromHalf(c.half), c.value);
        }
    }
    std::vector<std::uint16_t> half(4);
    // One pixel of four halves is 8 bytes of stride. Alpha 1 comes out with the same code as the
    // 1.0 case.
    imageFrom(1, 1, flat(1.5, -0.25, 2)).renderHalf({0, 0, 1, 1}, half.data(), 8);
    EXPECT_EQ(half, (std::vector<std::uint16_t>{0x3E00, 0xB400, 0x4000, 0x3C00}));
}

TEST(ImageEngine, LanczosHitsTheExactTargetSizeAndKeepsFlatAreasFlat) {
    // Reductions of both sides, of one side, deep ones in stages, and enlargements.
    struct Case {
        int width, height, targetWidth, targetHeight;
    };
    // The 6000 × 4000 source is reduced by about 2.9. The 20000 × 10 source is reduced to a single
    // row of 19.
    const Case cases[] = {{600, 400, 300, 200},  {600, 400, 100, 67}, {6000, 4000, 2048, 1365}, {97, 31, 13, 3},
                          {5, 3, 20, 12},        {400, 30, 100, 60},  {20000, 10, 19, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.targetWidth << "x"
                                        << c.targetHeight);
        // A solid source clamped to its extent repeats its colour past the edges, so every tap of
        // the kernel reads 0.6 green.
        Image source = Image::solid({0.3f, 0.6f, 0.9f, 1}, {0, 0, c.width, c.height}).clampedToExtent();
        Image scaled = lanczosScaledTo(source, c.targetWidth, c.targetHeight);
        ASSERT_EQ(scaled.extent(), (PixelRect{0, 0, c.targetWidth, c.targetHeight}));
        // Only the top-left corner, at most 64 × 64, is rendered, which keeps large targets cheap
        // while still covering their edges.
        std::vector<float> pixels = renderAll(scaled.cropped({0, 0, std::min(64, c.targetWidth), std::min(64, c.targetHeight)}));
        for (std::size_t i = 0; i < pixels.size(); i += 4) ASSERT_NEAR(pixels[i + 1], 0.6, 1e-5);
    }
}

TEST(ImageEngine, GaussianBlurHasTheRadiusAsStandardDeviation) {
    for (double sigma : {1.5, 6.0, 40.0}) {
        SCOPED_TRACE(sigma);
        // OR-ing with 1 makes the size odd, so one pixel is the centre. For sigma 1.5: int(18) | 1
        // = 19, with the centre at 9. The image spans about six sigma on each side.
        int size = int(sigma * 12) | 1, centre = size / 2;
        Image impulse = imageFrom(size, size, [centre](int x, int y) {
            double v = (x == centre && y == centre) ? 1 : 0;
            return std::array<double, 4>{v, 0, 0, 1};
        });
        // Clamping repeats the zero border, so almost no mass leaks past the crop. The mass check
        // allows 2e-3.
        Image blurred = gaussianBlur(impulse.clampedToExtent(), sigma).cropped(impulse.extent());
        std::vector<float> pixels = renderAll(blurred);
        double mass = 0, variance = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                double v = pixels[(std::size_t(y) * size + x) * 4];
                mass += v;
                // The spread is measured along x only, as the second moment about the centre
                // column.
                variance += v * (x - centre) * (x - centre);
            }
        EXPECT_NEAR(mass, 1.0, 2e-3);
        EXPECT_NEAR(std::sqrt(variance / mass), sigma, sigma * 0.03);
    }
    // Without clamping the blur spreads beyond the extent.
    Image spread = gaussianBlur(Image::solid({1, 1, 1, 1}, {0, 0, 4, 4}), 2);
    // The unclamped blur's extent must reach at least five pixels past each side of the 4 × 4
    // square, covering -5 to 8 on both axes.
    EXPECT_TRUE(spread.extent().contains({-5, -5, 14, 14}));
}

TEST(ImageEngine, MorphologyUsesARoundElement) {
    // Dilating one lit pixel draws the element itself.
    for (double radius : {1.0, 5.0, 12.5, 40.0, 150.0}) {
        SCOPED_TRACE(radius);
        // The margin of nine pixels keeps the element inside the image. For radius 12.5: 25 + 9 =
        // 34, with the centre at 17.
        int size = int(2 * radius) + 9, centre = size / 2;
        Image dot = imageFrom(size, size, [centre](int x, int y) {
            return std::array<double, 4>{(x == centre && y == centre) ? 1.0 : 0.0, 0, 0, 1};
        });
        auto [mass, lit] = redMass(morphologyMaximum(dot.clampedToExtent(), radius).cropped(dot.extent()), 0.5f);
        double area = M_PI * radius * radius;
        if (radius <= 16) {
            int lattice = 0;  // points of the exact disc
            for (int dy = -int(radius); dy <= int(radius); ++dy)
                for (int dx = -int(radius); dx <= int(radius); ++dx) lattice += dx * dx + dy * dy <= radius * radius;
            EXPECT_EQ(lit, lattice);
        } else {
            // Above radius 16 the lit count only has to come within 4 per cent of the disc's area.
            // For radius 40 that is about 5027 ± 201.
            EXPECT_NEAR(lit, area, area * 0.04);
        }
        // The mass equal to the lit count shows that every pixel is exactly 0 or 1, with no
        // partial values.
        EXPECT_EQ(mass, lit);
    }
    // Erosion of a white square by 3 pixels shrinks each side by 6.
    Image square = imageFrom(30, 30, [](int x, int y) {
        double v = (x >= 5 && x < 25 && y >= 5 && y < 25) ? 1 : 0;
        return std::array<double, 4>{v, v, v, 1};
    });
    // The lit square spans 5 to 24, 20 pixels. Eroding by 3 leaves 8 to 21, which is 14 × 14 =
    // 196.
    EXPECT_EQ(redMass(morphologyMinimum(square.clampedToExtent(), 3).cropped(square.extent()), 0.5f).second, 14 * 14);
    // The same on a one-channel mask, and a large radius, which takes the polygon.
    std::vector<float> grey(100 * 100, 0.0f);
    for (int y = 30; y < 70; ++y)
        for (int x = 30; x < 70; ++x) grey[y * 100 + x] = 1;
    Image mask = Image::fromGrey(grey.data(), 100, 100, 100 * sizeof(float));
    EXPECT_EQ(redMass(morphologyMinimum(mask.clampedToExtent(), 3).cropped(mask.extent()), 0.5f).second, 34 * 34);
    auto [grown, grownCount] = redMass(morphologyMaximum(mask.clampedToExtent(), 20).cropped(mask.extent()), 0.5f);
    // Growing the 40-pixel square by 20 gives an 80 × 80 square, less the part of each corner
    // outside a quarter disc. That is 6400 - (4 - π) × 400 ≈ 6056.6, and it still fits in the
    // 100-pixel mask.
    double rounded = 80.0 * 80 - (4 - M_PI) * 20 * 20;  // the square with quarter discs at its corners
    EXPECT_NEAR(grownCount, rounded, rounded * 0.02);
    EXPECT_EQ(grown, grownCount);
    // A radius below one pixel returns the input image itself.
    EXPECT_TRUE(morphologyMaximum(square, 0.5).isSameAs(square));
}

// A grey image of random values, the same for the same seed.
Image randomGrey(int width, int height, unsigned seed) {
    std::vector<float> values(std::size_t(width) * height);
    // Each value is 16 bits of the next generator state scaled to 0 to 1, so the same seed always
    // gives the same image.
    for (float& v : values) v = float((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF) / 65535;
    return Image::fromGrey(values.data(), width, height, std::size_t(width) * sizeof(float));
}

TEST(ImageEngine, MorphologyIsTheMaximumOverItsElementEverywhere) {
    // The element as the dilation of one lit pixel, then every pixel of a
    // random image against the maximum over that element by brute force:
    // the lines split between cores and overwritten in place must agree
    // with it at every row, edges repeated.
    for (double radius : {9.0, 30.0}) {
        SCOPED_TRACE(radius);
        // For radius 9: int(9.9) = 9, so the size is 2 × 9 + 5 = 23 and the centre is at 11. That
        // leaves room around the whole element.
        const int size = 2 * int(radius * 1.1) + 5, centre = size / 2;
        std::vector<float> dot(std::size_t(size) * size, 0.0f);
        dot[std::size_t(centre) * size + centre] = 1;
        // The dot is not clamped, so the zeros outside its extent add nothing to the element.
        std::vector<float> element =
            renderAll(morphologyMaximum(Image::fromGrey(dot.data(), size, size, size * sizeof(float)), radius)
                          .cropped({0, 0, size, size}));
        std::vector<std::pair<int, int>> offsets;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (element[(std::size_t(y) * size + x) * 4] > 0.5f) offsets.push_back({x - centre, y - centre});
        const int width = 97, height = 83;
        const Image noise = randomGrey(width, height, 7);
        const std::vector<float> in = renderAll(noise);
        for (bool maximum : {true, false}) {
            const Image filtered = maximum ? morphologyMaximum(noise.clampedToExtent(), radius)
                                           : morphologyMinimum(noise.clampedToExtent(), radius);
            const std::vector<float> out = renderAll(filtered.cropped(noise.extent()));
            int wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Starting from 0 for the maximum and 1 for the minimum is neutral, because
                    // every random value lies in 0 to 1. Both filters only pick values, so exact
                    // equality is expected.
                    float expected = maximum ? 0.0f : 1.0f;
                    for (auto [dx, dy] : offsets) {
                        // Clamping the coordinates repeats the edge pixels, matching the filtered
                        // image's clampedToExtent.
                        const float v = pixelAt(in, width, std::clamp(x + dx, 0, width - 1),
                                                std::clamp(y + dy, 0, height - 1))[0];
                        expected = maximum ? std::max(expected, v) : std::min(expected, v);
                    }
                    wrong += pixelAt(out, width, x, y)[0] != expected;
                }
            EXPECT_EQ(wrong, 0) << (maximum ? "dilation" : "erosion");
        }
    }
}

TEST(ImageEngine, LargeBlursTreatRowsAndColumnsAlikeAndKeepFlatAreas) {
    // Sizes that leave a partial group of rows and a partial strip of columns.
    const int width = 70, height = 53;
    const Image noise = randomGrey(width, height, 3);
    const std::vector<float> in = renderAll(noise);
    // The transpose is done in buffer space. Row x of the turned image holds column x of the
    // noise, so it is height wide and width tall.
    std::vector<float> transposed(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) transposed[std::size_t(x) * height + y] = pixelAt(in, width, x, y)[0];
    const Image turned = Image::fromGrey(transposed.data(), height, width, height * sizeof(float));
    for (double sigma : {3.0, 25.0}) {
        SCOPED_TRACE(sigma);
        const std::vector<float> a = renderAll(gaussianBlur(noise.clampedToExtent(), sigma).cropped(noise.extent()));
        const std::vector<float> b = renderAll(gaussianBlur(turned.clampedToExtent(), sigma).cropped(turned.extent()));
        double largest = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                largest = std::max(largest, double(std::abs(pixelAt(a, width, x, y)[0] - pixelAt(b, height, y, x)[0])));
        EXPECT_LT(largest, 1e-5);
        const Image grey = imageFrom(width, height, flat(0.3, 0.3, 0.3));
        const std::vector<float> kept = renderAll(gaussianBlur(grey.clampedToExtent(), sigma).cropped(grey.extent()));
        // A flat grey keeps 0.3 in every colour component; every fourth value is alpha, which
        // stays 1.
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i], i % 4 == 3 ? 1 : 0.3, 1e-5);
    }
}

TEST(ImageEngine, ReductionsAreLanczosThreeOfTheWholeImage) {
    // Against the kernel summed by brute force, edges repeated, for colour
    // and grey images and a reduction of one side only.
    auto lanczos = [](double t) {
        if (t == 0) return 1.0;
        if (std::abs(t) >= 3) return 0.0;
        return 3 * std::sin(M_PI * t) * std::sin(M_PI * t / 3) / (M_PI * M_PI * t * t);
    };
    auto weights = [&](int in, int out, int i) {
        // The scale stretches the kernel for reductions. For 61 to 17 the scale is about 3.588, so
        // output 0 is centred at input 1.294 and reaches about 10.8 pixels each way.
        const double scale = double(in) / out, centre = (i + 0.5) * scale - 0.5;
        std::vector<double> w(in, 0.0);
        double sum = 0;
        // The loop runs one tap past the support on each side. Those extra taps weigh zero.
        for (int k = int(std::floor(centre - 3 * scale)) - 1; k <= int(std::ceil(centre + 3 * scale)) + 1; ++k) {
            const double l = lanczos((k - centre) / scale);
            // Taps before the first pixel or past the last are added onto the edge pixel, which is
            // what clamping to the extent does.
            w[std::clamp(k, 0, in - 1)] += l;
            sum += l;
        }
        // The weights are normalised so they sum to one, which keeps flat areas flat.
        for (double& v : w) v /= sum;
        return w;
    };
    struct Case {
        int width, height, toWidth, toHeight;
    };
    // With a scale of 1 the kernel is zero at every nonzero integer, so the 40-wide side keeps its
    // pixels unchanged.
    for (const Case& c : {Case{61, 47, 17, 13}, Case{40, 30, 40, 11}, Case{300, 9, 7, 2}}) {
        SCOPED_TRACE(c.toWidth);
        const Image colour = imageFrom(c.width, c.height, [](int x, int y) {
            return std::array<double, 4>{std::sin(x * 0.7) * 0.5 + 0.5, (x * y % 11) / 10.0, double(y % 2), 1};
        });
        const std::vector<float> in = renderAll(colour);
        const std::vector<float> out = renderAll(lanczosScaledTo(colour.clampedToExtent(), c.toWidth, c.toHeight));
        ASSERT_EQ(out.size(), std::size_t(c.toWidth) * c.toHeight * 4);
        double largest = 0;
        for (int y = 0; y < c.toHeight; ++y) {
            const std::vector<double> wy = weights(c.height, c.toHeight, y);
            for (int x = 0; x < c.toWidth; ++x) {
                const std::vector<double> wx = weights(c.width, c.toWidth, x);
                for (int k = 0; k < 3; ++k) {
                    double expected = 0;
                    for (int j = 0; j < c.height; ++j)
                        for (int i = 0; i < c.width; ++i)
                            expected += wy[j] * wx[i] * pixelAt(in, c.width, i, j)[k];
                    largest = std::max(largest, std::abs(expected - pixelAt(out, c.toWidth, x, y)[k]));
                }
            }
        }
        EXPECT_LT(largest, 1e-5);
    }
    // A grey image stays one band and reduces alike.
    const Image grey = randomGrey(50, 40, 11);
    const std::vector<float> reduced = renderAll(lanczosScaledTo(grey.clampedToExtent(), 10, 8));
    EXPECT_EQ(reduced.size(), std::size_t(10 * 8 * 4));
}

TEST(ImageEngine, MaskedBlendRunsTheForegroundsStepsInItsPass) {
    // The foreground as per-pixel steps on the background (fused) and as
    // pixels in memory (read as they are) must blend alike, also when the
    // background is itself per-pixel steps on another image.
    const Image base = imageFrom(37, 23, [](int x, int y) {
        // Every third diagonal has alpha 0.5, so alpha handling also takes part in the comparison.
        return std::array<double, 4>{x / 36.0, y / 22.0, 0.5, (x + y) % 3 == 0 ? 0.5 : 1};
    });
    const Image mask = randomGrey(37, 23, 5);
    // The coverage function halves the mask wherever the background's red exceeds 0.25.
    const CoverageFunction half = [](float* m, const float* background, int count) {
        for (int i = 0; i < count; ++i) m[i] *= background[4 * i] > 0.25f ? 0.5f : 1;
    };
    for (const Image& background : {base, exposureAdjust(base, 0.5)}) {
        const Image foreground = colorControlsSaturation(exposureAdjust(background, 1), 1.5);
        // The foreground must be per-pixel steps built on the background, the condition for the
        // fused blend.
        ASSERT_TRUE(foreground.isPerPixelOf(background));
        for (const CoverageFunction& coverage : {CoverageFunction(), half}) {
            const std::vector<float> fused = renderAll(foreground.blendedInto(background, mask, coverage));
            const std::vector<float> read =
                renderAll(foreground.copiedToMemory().blendedInto(background, mask, coverage));
            // Exact equality: fusing the steps into the blend must give the same floats as
            // blending from memory.
            EXPECT_EQ(fused, read);
        }
    }
    // The relation is one-directional: the base is not per-pixel steps on its own exposure
    // adjustment.
    EXPECT_FALSE(base.isPerPixelOf(exposureAdjust(base, 1)));
    // An empty mask returns the background image itself.
    EXPECT_TRUE(exposureAdjust(base, 1).blendedInto(base, Image(), {}).isSameAs(base));
}

TEST(ImageEngine, ColourFiltersBehaveAsDocumented) {
    Image grey = imageFrom(1, 1, flat(0.18, 0.18, 0.18));
    // One stop doubles the value: 0.18 becomes 0.36.
    EXPECT_NEAR(renderAll(exposureAdjust(grey, 1))[0], 0.36, 1e-6);

    // The same white as source and target changes nothing; a bluer source neutral warms.
    std::vector<float> same = renderAll(temperatureAndTint(grey, {5000, 10}, {5000, 10}));
    EXPECT_NEAR(same[0], 0.18, 1e-5);
    EXPECT_NEAR(same[2], 0.18, 1e-5);
    // Going from a 10000 K source to a 6500 K target raises red above blue.
    std::vector<float> warmer = renderAll(temperatureAndTint(grey, {10000, 0}, {6500, 0}));
    EXPECT_GT(warmer[0], warmer[2]);
    // A positive source tint lowers green below both red and blue.
    std::vector<float> magenta = renderAll(temperatureAndTint(grey, {6500, 30}, {6500, 0}));
    EXPECT_LT(magenta[1], magenta[0]);
    EXPECT_LT(magenta[1], magenta[2]);

    Image colour = imageFrom(1, 1, flat(0.6, 0.3, 0.1));
    std::vector<float> none = renderAll(colorControlsSaturation(colour, 0));
    EXPECT_NEAR(none[0], none[1], 1e-6);
    EXPECT_NEAR(none[1], none[2], 1e-6);
    // Vibrance leaves a grey pixel unchanged, since it has no chroma to raise.
    EXPECT_EQ(renderAll(vibrance(grey, 1)), renderAll(grey));
    // Vibrance lifts a muted colour more than a saturated one.
    auto chroma = [](const std::vector<float>& p) { return p[0] - p[2]; };
    Image muted = imageFrom(1, 1, flat(0.5, 0.45, 0.4));
    double mutedGain = chroma(renderAll(vibrance(muted, 1))) / chroma(renderAll(muted));
    double vividGain = chroma(renderAll(vibrance(colour, 1))) / chroma(renderAll(colour));
    EXPECT_GT(mutedGain, vividGain);
    EXPECT_GT(vividGain, 1.0);

    // Vignette: the centre keeps its value, the corners darken.
    Image field = Image::solid({1, 1, 1, 1}, {0, 0, 41, 31});
    std::vector<float> vignetted = renderAll(vignette(field, 1, 15.5));
    // The 41 × 31 field has its centre pixel at (20, 15), and the corner pixel (0, 0) drops to
    // half.
    EXPECT_NEAR(pixelAt(vignetted, 41, 20, 15)[0], 1.0, 1e-3);
    EXPECT_NEAR(pixelAt(vignetted, 41, 0, 0)[0], 0.5, 1e-3);
}

TEST(ImageEngine, DetailFiltersLeaveFlatAreasAloneAndActOnEdges) {
    Image field = Image::solid({0.4f, 0.4f, 0.4f, 1}, {0, 0, 16, 16}).clampedToExtent();
    for (const Image& filtered : {noiseReduction(field, 0.05, 0.4), sharpenLuminance(field, 1)}) {
        std::vector<float> pixels = renderAll(filtered.cropped({0, 0, 16, 16}));
        // The only value allowed to differ from 0.4 is alpha at 1.
        for (float v : pixels) ASSERT_NEAR(v, v == 1.0f ? 1.0f : 0.4f, 1e-5);
    }
    Image edge = imageFrom(16, 4, [](int x, int) {
        double v = x < 8 ? 0.2 : 0.6;
        return std::array<double, 4>{v, v, v, 1};
    });
    std::vector<float> sharpened = renderAll(sharpenLuminance(edge.clampedToExtent(), 1).cropped(edge.extent()));
    // Sharpening overshoots on both sides of the step between x = 7 and x = 8.
    EXPECT_LT(pixelAt(sharpened, 16, 7, 1)[0], 0.2f);
    EXPECT_GT(pixelAt(sharpened, 16, 8, 1)[0], 0.6f);

    // Noise below the level is smoothed; the edge (a step far above it) survives.
    Image noisy = imageFrom(16, 4, [](int x, int y) {
        // A checkerboard of ±0.004 sits on each side of a 0.4 step.
        double v = (x < 8 ? 0.2 : 0.6) + (((x + y) % 2) ? 0.004 : -0.004);
        return std::array<double, 4>{v, v, v, 1};
    });
    std::vector<float> smoothed = renderAll(noiseReduction(noisy.clampedToExtent(), 0.05, 0.4).cropped(noisy.extent()));
    // Far from the step, x = 3 must come within 0.002 of 0.2, so at least half the noise is
    // removed. Next to the step, x = 6 and x = 9 stay on their own sides.
    EXPECT_NEAR(pixelAt(smoothed, 16, 3, 1)[0], 0.2, 0.002);
    EXPECT_LT(pixelAt(smoothed, 16, 6, 1)[0], 0.25);
    EXPECT_GT(pixelAt(smoothed, 16, 9, 1)[0], 0.55);
}

TEST(ImageEngine, WhiteBalanceTemperatureAndTintRoundTrip) {
    struct Case {
        double temperature, tint;
    };
    for (Case c : {Case{2000, 0}, Case{4000, 12}, Case{6500, -20}, Case{10000, 5}, Case{48000, 0}}) {
        SCOPED_TRACE(c.temperature);
        WhiteBalance back = whiteBalanceOf(chromaticityOf(WhiteBalance{c.temperature, c.tint}));
        // Each round trip must keep the temperature within 0.1 per cent and the tint within 0.05.
        EXPECT_NEAR(back.temperature, c.temperature, c.temperature * 1e-3);
        EXPECT_NEAR(back.tint, c.tint, 0.05);
    }
    // D65 sits slightly on the green side of the Planckian locus.
    WhiteBalance d65 = whiteBalanceOf(kD65);
    EXPECT_NEAR(d65.temperature, 6504, 15);
    EXPECT_GT(d65.tint, 5);
}

}  // namespace
}  // namespace quarel
