// Mask images of masked layers: expansion and feather radii as fractions of
// the shorter side, inner feather, inversion, the luminance and hue ranges
// of the range kernel, and the raster's refusals passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/Error.hpp"
#include "rendering/MaskImages.hpp"
#include "rendering/RangeKernel.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;

// 2000 × 1000, white over x 500..1499 (every row), black elsewhere.
Image band() {
    std::vector<float> grey(2000 * 1000, 0.0f);
    for (int y = 0; y < 1000; ++y)
        for (int x = 500; x < 1500; ++x) grey[std::size_t(y) * 2000 + x] = 1;
    return Image::fromGrey(grey.data(), 2000, 1000, 2000 * sizeof(float));
}

// Grey values along the middle row.
std::vector<float> middleRow(const Image& mask) {
    std::vector<float> pixels(2000 * 4);
    mask.render({0, 500, 2000, 1}, pixels.data(), pixels.size() * sizeof(float));
    std::vector<float> row(2000);
    for (int x = 0; x < 2000; ++x) row[x] = pixels[4 * x];
    return row;
}

PhotoMask layerWith(Values refinements, double feather = 0, bool inverted = false) {
    PhotoMask layer;
    layer.id = "m";
    layer.feather = feather;
    layer.inverted = inverted;
    if (!refinements.empty()) layer.refinements = std::move(refinements);
    return layer;
}

TEST(MaskImages, ExpansionMovesTheEdgeByItsFractionOfTheShorterSide) {
    // Large round elements are polygons within 2 % of the radius: the edge may sit a pixel off.
    for (double expansion : {-0.05, 0.05, 0.1, -0.02}) {
        SCOPED_TRACE(expansion);
        const int radius = int(std::lround(1000 * std::abs(expansion)));
        const int moved = expansion > 0 ? radius : -radius;
        std::vector<float> row = middleRow(finishMask(band(), layerWith({{"expansion", expansion}})));
        int first = int(std::find(row.begin(), row.end(), 1.0f) - row.begin());
        int last = int(std::find(row.rbegin(), row.rend(), 1.0f) - row.rbegin());
        last = 1999 - last;
        EXPECT_NEAR(first, 500 - moved, std::max(1.0, 0.02 * radius));
        EXPECT_NEAR(last, 1499 + moved, std::max(1.0, 0.02 * radius));
        for (float v : row) ASSERT_TRUE(v == 0 || v == 1);  // a hard edge stays hard
    }
    // No expansion keeps the pixels (held as the finished mask's 16-bit planes).
    Image mask = band();
    EXPECT_EQ(test::renderAll(finishMask(mask, layerWith({{"expansion", 0}}))), test::renderAll(mask));
}

TEST(MaskImages, FeatherBlursByItsFractionOfTheShorterSide) {
    // A step blurred by a Gaussian of standard deviation σ = 0.2 × 1000: 0.5 on
    // the edge, Φ(1) ≈ 0.841 one σ inside, Φ(−1) ≈ 0.159 one σ outside.
    std::vector<float> row = middleRow(finishMask(band(), layerWith({}, 0.2)));
    EXPECT_NEAR(row[500], 0.5, 0.01);
    EXPECT_NEAR(row[700], 0.841, 0.02);  // the far edge, 4σ away, takes off only 3e-5
    EXPECT_NEAR(row[300], 0.159, 0.02);

    // Inner feather: the fade stays inside the hard edge.
    std::vector<float> inner = middleRow(finishMask(band(), layerWith({{"innerFeather", 1}}, 0.05)));
    EXPECT_EQ(inner[499], 0);
    EXPECT_EQ(inner[300], 0);
    EXPECT_NEAR(inner[500], 0.5, 0.01);
    EXPECT_NEAR(inner[1000], 1, 1e-3);
    // Without feather, inner feather does nothing.
    Image mask = band();
    EXPECT_EQ(test::renderAll(finishMask(mask, layerWith({{"innerFeather", 1}}))), test::renderAll(mask));
}

TEST(MaskImages, GreyMasksFinishInOnePassAsStepByStep) {
    // A grey mask takes the one-pass whole-image finish; the same mask as
    // colour goes filter by filter. Both must agree for every refinement.
    const int width = 120, height = 90;
    std::vector<float> grey(std::size_t(width) * height), rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float v = ((x - 40) * (x - 40) + (y - 50) * (y - 50) < 400 || (x > 80 && y % 17 < 5)) ? 0.9f : 0.1f;
            grey[std::size_t(y) * width + x] = v;
            rgba.insert(rgba.end(), {v, v, v, 1});
        }
    const Image single = Image::fromGrey(grey.data(), width, height, width * sizeof(float));
    const Image colour = Image::fromRGBA(rgba.data(), width, height, width * 4 * sizeof(float));
    struct Case {
        Values refinements;
        double feather;
        bool inverted;
    };
    const Case cases[] = {
        {{{"expansion", 0.1}}, 0, false},      {{{"expansion", -0.05}}, 0.05, false},
        {{{"expansion", 0.2}}, 0.1, true},     {{{"innerFeather", 1}, {"expansion", 0.1}}, 0.1, false},
        {{}, 0.15, false},                     {{{"expansion", 0.01}}, 0, true},
    };
    for (const Case& c : cases) {
        const PhotoMask layer = layerWith(c.refinements, c.feather, c.inverted);
        const std::vector<float> one = test::renderAll(finishMask(single, layer));
        const std::vector<float> steps = test::renderAll(finishMask(colour, layer));
        ASSERT_EQ(one.size(), steps.size());
        double largest = 0;
        for (std::size_t i = 0; i < one.size(); i += 4) largest = std::max(largest, double(std::abs(one[i] - steps[i])));
        EXPECT_LT(largest, 1e-5) << c.feather;
    }
}

TEST(MaskImages, InversionComesLast) {
    std::vector<float> row = middleRow(finishMask(band(), layerWith({{"expansion", 0.05}}, 0, true)));
    EXPECT_EQ(row[449], 1);
    EXPECT_EQ(row[450], 0);
    EXPECT_EQ(row[1000], 0);
}

// A reference of four opaque pixels given by their perceptual (gamma 1/2.2) colours.
Image reference(const std::vector<std::array<double, 3>>& perceptual) {
    return test::imageFrom(int(perceptual.size()), 1, [&](int x, int) {
        const auto& c = perceptual[x];
        return std::array<double, 4>{std::pow(c[0], 2.2), std::pow(c[1], 2.2), std::pow(c[2], 2.2), 1};
    });
}

std::vector<float> keptBy(const Values& refinements, const Image& ref) {
    Image white = Image::solid({1, 1, 1, 1}, ref.extent());
    std::vector<float> pixels = test::renderAll(rangeMask(white, layerWith(refinements), ref));
    std::vector<float> kept;
    for (std::size_t i = 0; i < pixels.size(); i += 4) kept.push_back(pixels[i]);
    return kept;
}

TEST(MaskImages, RangeLimitsByLuminanceWithSoftEdges) {
    // Perceptual luminance 0.2, 0.5, 0.8 and 0.51 (greys).
    Image greys = reference({{0.2, 0.2, 0.2}, {0.5, 0.5, 0.5}, {0.8, 0.8, 0.8}, {0.51, 0.51, 0.51}});
    struct Case {
        const char* name;
        Values refinements;
        std::vector<float> kept;
    };
    const Case cases[] = {
        {"lower bound", {{"lumaMin", 0.5}}, {0, 0.5f, 1, 0.784f}},  // smoothstep at 0.7 of the soft edge
        {"upper bound", {{"lumaMax", 0.5}}, {1, 0.5f, 0, 0.216f}},
        {"both", {{"lumaMin", 0.1}, {"lumaMax", 0.3}, {"lumaEnabled", 1}}, {1, 0, 0, 0}},
        {"switched off", {{"lumaMin", 0.5}, {"lumaEnabled", 0}}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> kept = keptBy(c.refinements, greys);
        ASSERT_EQ(kept.size(), c.kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i], c.kept[i], 2e-3) << i;
    }
    // Only the bounds and the hue start the kernel; the switches alone do not.
    Image white = Image::solid({1, 1, 1, 1}, greys.extent());
    EXPECT_TRUE(
        rangeMask(white, layerWith({{"lumaEnabled", 1}, {"colorTolerance", 0.3}}), greys).isSameAs(white));
    EXPECT_FALSE(rangeMask(white, layerWith({{"lumaMin", 0.5}, {"lumaEnabled", 0}}), greys).isSameAs(white));
}

TEST(MaskImages, RangeLimitsByHueAndDropsGreys) {
    // Perceptual hue h of (1, 6h, 0) for h below 1/6; then a grey and a blue.
    Image colours =
        reference({{1, 0.3, 0}, {1, 0.48, 0}, {1, 0.6, 0}, {1, 0.72, 0}, {0.5, 0.5, 0.5}, {0, 0, 1}});
    std::vector<float> red = keptBy({{"colorHue", 0}, {"colorTolerance", 0.1}}, colours);
    const float expected[] = {1, 1, 0.5f, 0, 0, 0};  // hues 0.05, 0.08, 0.10, 0.12; grey; 0.667
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(red[i], expected[i], 2e-3) << i;
    EXPECT_EQ(keptBy({{"colorHue", 0}, {"colorEnabled", 0}}, colours), std::vector<float>(6, 1.0f));
    // Default tolerance 0.1; hue wraps around the circle.
    std::vector<float> wrapped = keptBy({{"colorHue", 0.98}}, colours);
    EXPECT_NEAR(wrapped[0], 1, 2e-3);  // 0.07 away
    EXPECT_NEAR(wrapped[2], 0, 2e-3);  // 0.12 away
}

TEST(MaskImages, MaskImagePaintsStrokesOverTheImportedFile) {
    test::TempDir folder;
    test::writePng(folder / "imported.png", 10, 10,
                   [](int x, int) {
                       return std::array<double, 4>{x < 5 ? 1.0 : 0.0, 0, 0, 1};
                   },
                   {8, 1, ""});
    PhotoMask layer = layerWith({});
    layer.imagePath = (folder / "imported.png").string();
    layer.strokes.push_back({{{0.95, 0.05}}, 0.05, 1, 1, "add"});    // top-right pixel
    layer.strokes.push_back({{{0.05, 0.95}}, 0.05, 1, 1, "erase"});  // bottom-left pixel
    std::vector<float> pixels = test::renderAll(maskImage(layer, {20, 20}));
    EXPECT_EQ(test::pixelAt(pixels, 20, 0, 0)[0], 1);
    EXPECT_GT(test::pixelAt(pixels, 20, 19, 1)[0], 0.5f);
    EXPECT_LT(test::pixelAt(pixels, 20, 1, 18)[0], 0.5f);
    EXPECT_EQ(test::pixelAt(pixels, 20, 19, 19)[0], 0);

    layer.imagePath = (folder / "gone.png").string();
    EXPECT_EQ(refusalOf([&] { maskImage(layer, {20, 20}); }), "蒙版文件丢失");
    layer.imagePath.reset();
    EXPECT_EQ(refusalOf([&] { maskImage(layer, {0, 20}); }), "蒙版尺寸无效或过大");
    EXPECT_EQ(refusalOf([&] { refinedMask(layer, Image()); }), "蒙版尺寸无效或过大");
}

}  // namespace
}  // namespace quarel
