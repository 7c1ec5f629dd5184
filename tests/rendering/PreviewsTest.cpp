// Previews: the clipping view's thresholds, the histogram's bins, the
// original/edited rules of previews with histograms, display bitmaps and
// their PNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "history/EditingOperations.hpp"
#include "history/ProcessingVersion.hpp"
#include "imaging/engine/HalfFloat.hpp"
#include "imaging/io/BitmapFiles.hpp"
#include "imaging/io/ImageDecoder.hpp"
#include "platform/Error.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/Previews.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

TEST(ClippingView, PaintsBlownHighlightsAndCrushedShadows) {
    struct Case {
        std::array<double, 4> in;
        std::array<float, 4> out;
    } cases[] = {
        {{1.0, 0.2, 0.1, 1}, {1.0f, 0.1f, 0.05f, 1}},          // red reaches 1
        {{0.2, 0.3, 1.4, 1}, {1.0f, 0.1f, 0.05f, 1}},          // any component beyond white
        {{0.0003, 0.0003, 0.0003, 1}, {0.05f, 0.2f, 1.0f, 1}},  // at the shadow threshold
        {{0.0004, 0.0004, 0.0004, 1}, {0.0004f, 0.0004f, 0.0004f, 1}},
        {{0.5, 0.25, 0.125, 1}, {0.5f, 0.25f, 0.125f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in[0]);
        auto pixels = test::renderAll(clippingView(test::imageFrom(1, 1, test::flat(c.in[0], c.in[1], c.in[2]))));
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(pixels[k], c.out[k]);
    }
    EXPECT_TRUE(clippingView(Image()).isEmpty());
}

TEST(HistogramOf, CountsFractionsOfEachChannelIn128Bins) {
    // Black: all the mass in bin 0; a 100 × 50 image is measured as it is.
    Histogram black = histogramOf(test::imageFrom(100, 50, test::flat(0, 0, 0)));
    ASSERT_EQ(black.bins.size(), 128u);
    EXPECT_DOUBLE_EQ(black.bins[0], 1.0);
    EXPECT_DOUBLE_EQ(black.shadows, 1.0);

    // Left half red 0.5, green 0.25, blue 2.0 (beyond white); right half all 0.75.
    Histogram mixed = histogramOf(test::imageFrom(100, 50, [](int x, int) {
        return x < 50 ? std::array<double, 4>{0.5, 0.25, 2.0, 1} : std::array<double, 4>{0.75, 0.75, 0.75, 1};
    }));
    EXPECT_NEAR(mixed.bins[64], 0.5 / 3, 1e-12);
    EXPECT_NEAR(mixed.bins[32], 0.5 / 3, 1e-12);
    EXPECT_NEAR(mixed.bins[127], 0.5 / 3, 1e-12);
    EXPECT_NEAR(mixed.bins[96], 0.5, 1e-12);
    EXPECT_NEAR(std::accumulate(mixed.bins.begin(), mixed.bins.end(), 0.0), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(mixed.highlights, 0.5);
    EXPECT_DOUBLE_EQ(mixed.shadows, 0.0);

    // A larger image is measured on a copy of at most 400 pixels: the same fractions.
    Histogram large = histogramOf(test::imageFrom(1000, 600, test::flat(0.77, 0.77, 0.77)));
    EXPECT_NEAR(large.bins[98], 1.0, 1e-9);
}

class Previews : public testing::Test {
protected:
    test::TempDir folder;
    Renderer renderer;
    std::string png = (folder / "photo.png").string();

    void SetUp() override {
        test::writePng(png, 60, 40, [](int x, int y) {
            return std::array<double, 4>{0.3 + 0.01 * x, 0.2 + 0.01 * y, 0.4, 1};
        });
    }
    Photo brightened() {
        Photo photo(png);
        apply(photo, {{"exposure", 3}}, "user", "曝光");
        return photo;
    }
};

std::vector<std::uint16_t> pixelsOf(const DisplayBitmap& bitmap) { return bitmap.pixels; }

TEST_F(Previews, DisplayBitmapsKeepOverRangeValuesAtTheRequestedEdge) {
    Photo photo = brightened();
    DisplayBitmap bitmap = renderer.preview(photo, 30, false, std::nullopt, false, {});
    ASSERT_EQ(bitmap.width, 30);
    ASSERT_EQ(bitmap.height, 20);
    ASSERT_EQ(bitmap.pixels.size(), 30u * 20 * 4);
    float brightest = 0;
    for (std::size_t i = 0; i < bitmap.pixels.size(); i += 4)
        brightest = std::max(brightest, floatFromHalf(bitmap.pixels[i]));
    EXPECT_GT(brightest, 1.5f);  // +3 stops leaves white far behind

    DisplayBitmap full = renderer.preview(photo, std::nullopt, false, std::nullopt, false, {});
    EXPECT_EQ(full.width, 60);
    // A region of the full-size image, never enlarged beyond full resolution.
    DisplayBitmap region = renderer.preview(photo, 1600, false, std::nullopt, false, {}, Rect{10.5, 10.5, 20, 10});
    EXPECT_EQ(region.width, 21);
    EXPECT_EQ(region.height, 11);
    EXPECT_EQ(test::refusalOf([&] { renderer.preview(photo, 100, false, std::nullopt, false, {}, Rect{50, 0, 11, 10}); }),
              "区域超出照片边界");
}

TEST_F(Previews, OriginalWithClippingShowsTheOriginalAndTheEditedHistogram) {
    Photo photo = brightened();
    auto [shown, histogram] = renderer.previewWithHistogram(photo, std::nullopt, true, true, {});
    DisplayBitmap original = renderer.preview(photo, std::nullopt, true, std::nullopt, false, {});
    EXPECT_EQ(pixelsOf(shown), pixelsOf(original));  // no clipping colours on the original
    EXPECT_EQ(histogram.bins, renderer.histogram(photo, {}).bins);
    EXPECT_GT(histogram.highlights, 0.5);

    // The edited view with clipping paints the blown highlights red.
    auto [clipped, same] = renderer.previewWithHistogram(photo, std::nullopt, false, true, {});
    EXPECT_EQ(same.bins, histogram.bins);
    EXPECT_EQ(pixelsOf(clipped), pixelsOf(renderer.clippingPreview(photo, 60, {})));
    const std::size_t brightest = clipped.pixels.size() - 4;  // bottom-right: red blown by +3 stops
    EXPECT_FLOAT_EQ(floatFromHalf(clipped.pixels[brightest]), 1.0f);
    EXPECT_NEAR(floatFromHalf(clipped.pixels[brightest + 1]), 0.1f, 1e-3);
}

TEST_F(Previews, AnUnsupportedVersionShowsTheOriginalForBoth) {
    Photo photo = brightened();
    photo.processingVersion = 3;
    const std::string versionMessage = test::refusalOf([&] { validateProcessingVersion(photo); });
    EXPECT_EQ(test::refusalOf([&] { renderer.preview(photo, std::nullopt, false, std::nullopt, false, {}); }),
              versionMessage);
    auto [shown, histogram] = renderer.previewWithHistogram(photo, std::nullopt, true, false, {});
    Photo unedited(png);
    EXPECT_EQ(histogram.bins, renderer.histogram(unedited, {}).bins);
    EXPECT_EQ(histogram.highlights, 0);
}

TEST_F(Previews, MaskBitmapsHoldTheGreyValuesAsTheyAre) {
    MaskBitmap mask = renderer.maskPreview(test::imageFrom(4, 2, [](int x, int) {
        return std::array<double, 4>{x / 3.0, x / 3.0, x / 3.0, 1};
    }));
    ASSERT_EQ(mask.values.size(), 8u);
    EXPECT_EQ(mask.values[0], 0);
    EXPECT_EQ(mask.values[1], 21845);
    EXPECT_EQ(mask.values[3], 65535);
    EXPECT_EQ(test::refusalOf([&] { renderer.maskPreview(Image()); }), "蒙版显示生成失败");
}

// A large blur holds its whole input in memory, computed on the first pixel
// asked for: when no machine could hold it the render fails inside the
// engine, and the user reads the bitmap's own message.
TEST_F(Previews, PngFilesAreSRGBAndNeverReplaceAnything) {
    DisplayBitmap bitmap = renderer.preview(Photo(png), std::nullopt, false, std::nullopt, false, {});
    const auto out = folder / "preview.png";
    writeDisplayPNG(bitmap, out);
    auto back = test::renderAll(decodeImageFile(out.string(), ColorHandling::workingSpace, "unreadable"));
    auto source = test::renderAll(renderer.source(png, 0, 0, 0, std::nullopt));
    ASSERT_EQ(back.size(), source.size());
    for (std::size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], source[i], 0.01) << i;

    EXPECT_THROW(writeDisplayPNG(bitmap, out), QuarelError);
    test::writeBytes(folder / "taken.png", "x");
    EXPECT_THROW(writeMaskPNG(renderer.maskPreview(test::imageFrom(2, 2, test::flat(1, 1, 1))), folder / "taken.png"),
                 QuarelError);
    EXPECT_EQ(test::readBytes(folder / "taken.png"), "x");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 3);  // photo, preview, taken: no temporary files
}

// The file is written as its pixels are computed, on several threads: an
// alpha channel only where some pixel, anywhere, is translucent, and the
// pixels kept either way.
TEST_F(Previews, DisplayPngsHaveAlphaOnlyWhereSomePixelIsTranslucent) {
    struct Case {
        const char* name;
        int x, y;
        double alpha;
        char colourType;  // of the PNG header: 2 RGB, 6 RGBA
    } cases[] = {
        {"opaque", 0, 0, 1.0, 2},
        {"first-translucent", 0, 0, 0.5, 6},
        {"last-transparent", 299, 199, 0.0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = test::imageFrom(300, 200, [&](int x, int y) {
            return std::array<double, 4>{0.2 + 0.002 * x, 0.3, 0.1 + 0.003 * y, x == c.x && y == c.y ? c.alpha : 1};
        });
        const auto out = folder / (std::string(c.name) + ".png");
        writeDisplayPNG(image, out);
        EXPECT_EQ(test::readBytes(out).at(25), c.colourType);
        auto back = test::renderAll(decodeImageFile(out.string(), ColorHandling::workingSpace, "unreadable"));
        auto source = test::renderAll(image);
        ASSERT_EQ(back.size(), source.size());
        for (std::size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], source[i], 0.01) << i;
    }
}

}  // namespace
}  // namespace quarel
