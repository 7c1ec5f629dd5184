// The live mask frame: a frame given the layer's own raster shows what the
// full preview shows (layers above, visibility, rotation); refusals; rasters
// of any size stretched per axis; regions cut to the image; masks lined up
// with the rotated image; a failed update leaving the frame usable.
#include <gtest/gtest.h>

#include <cmath>

#include "history/EditingOperations.hpp"
#include "imaging/engine/HalfFloat.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/raster/BrushRaster.hpp"
#include "platform/Error.hpp"
#include "rendering/InteractiveFrame.hpp"
#include "rendering/LayerCompositing.hpp"
#include "support/ImageFixtures.hpp"
#include "support/LayerEdits.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

constexpr int kWidth = 60;
constexpr int kHeight = 40;

using test::adjust;
using test::create;
using test::paint;
void refine(Photo& photo, const std::string& id, double feather, Values refinements) {
    applyMask(photo, test::maskChange("settings", id, {.feather = feather, .refinements = std::move(refinements)}),
              "user");
}

// A vertical hard stroke at x (normalised), radius 0.2 of the shorter side.
BrushStroke column(double x) {
    std::vector<MaskPoint> points;
    for (int i = 0; i <= 10; ++i) points.push_back({x, i / 10.0});
    return {points, 0.2, 1, 1, "add"};
}

// A grey raster of the given size, white where `white` holds for (x, y) of the
// top-left-origin unit square, black elsewhere.
Image raster(int width, int height, const std::function<bool(double, double)>& white) {
    std::vector<float> grey(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) grey[std::size_t(y) * width + x] = white((x + 0.5) / width, (y + 0.5) / height);
    return Image::fromGrey(grey.data(), width, height, std::size_t(width) * sizeof(float));
}

bool topLeftQuadrant(double x, double y) { return x < 0.5 && y < 0.5; }

std::vector<float> floatsOf(const DisplayBitmap& bitmap) {
    std::vector<float> values(bitmap.pixels.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = floatFromHalf(bitmap.pixels[i]);
    return values;
}

// Largest difference of two bitmaps of one size.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// Red of pixel (x, y), counted from the top-left corner.
float redAt(const DisplayBitmap& bitmap, int x, int y) {
    return floatFromHalf(bitmap.pixels[(std::size_t(y) * bitmap.width + x) * 4]);
}
float maskAt(const MaskBitmap& mask, int x, int y) { return mask.values[std::size_t(y) * mask.width + x] / 65535.0f; }

class InteractiveFrameTest : public testing::Test {
protected:
    test::TempDir folder;
    Renderer worker;
    std::string png = (folder / "photo.png").string();

    void SetUp() override {
        test::writePng(png, kWidth, kHeight, [](int x, int y) {
            return std::array<double, 4>{0.1 + 0.012 * x, 0.15 + 0.015 * y, 0.3, 1};
        });
    }

    // A global look, the painted layer m1 (exposure +1: twice as bright),
    // a range-limited masked layer m2 above it and a global layer g3 on top.
    Photo layered(double rotation = 0) {
        Photo photo(png);
        apply(photo, {{"contrast", 15}, {"rotation", rotation}}, "user", "look");
        create(photo, "m1");
        paint(photo, "m1", column(0.3));
        adjust(photo, "m1", {{"exposure", 1}});
        refine(photo, "m1", 0.05, {});
        create(photo, "m2");
        paint(photo, "m2", column(0.6));
        adjust(photo, "m2", {{"saturation", -60}, {"exposure", -0.5}});
        refine(photo, "m2", 0, {{"lumaMin", 0.45}});
        create(photo, "g3", true);
        adjust(photo, "g3", {{"temperature", 20}});
        return photo;
    }

    // The layer's recorded strokes painted at the frame's size, as the editor would.
    static Image recordedRaster(const Photo& photo, const std::string& id, int width, int height) {
        BrushRaster brush({double(width), double(height)});
        for (const PhotoMask& layer : visibleLayers(photo, {}))
            if (layer.id == id)
                for (const BrushStroke& stroke : layer.strokes) brush.paint(stroke, false);
        return brush.snapshot();
    }
};

TEST_F(InteractiveFrameTest, GivenTheRecordedRasterItShowsWhatThePreviewShows) {
    // Baked pixels are half floats and the range limits of m2 have soft
    // edges 0.05 wide: a few thousandths of difference are expected.
    constexpr float kTolerance = 0.01f;
    struct Case {
        const char* name;
        double rotation;
        Visibility visibility;
    };
    const Case cases[] = {
        {"all layers", 0, {}},
        {"rotated by 90", 90, {}},
        {"painted layer hidden: background and the layers above", 0, {{"m1", false}}},
        {"masked layer above hidden", 0, {{"m2", false}}},
        {"global layer above hidden", 0, {{"g3", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Photo photo = layered(c.rotation);
        InteractiveFrame frame(photo, "m1", worker, 100, c.visibility);
        const InteractiveFrame::Update update = frame.render(recordedRaster(photo, "m1", kWidth, kHeight));
        const DisplayBitmap preview = worker.preview(photo, 100, false, std::nullopt, false, c.visibility);
        ASSERT_EQ(update.image.width, preview.width);
        ASSERT_EQ(update.image.height, preview.height);
        EXPECT_LT(largestDifference(floatsOf(update.image), floatsOf(preview)), kTolerance);
        EXPECT_EQ(frame.maskID, "m1");
        EXPECT_EQ(frame.revision, photo.revision);
    }
}

TEST_F(InteractiveFrameTest, RefusesGlobalOrMissingLayersAndBadEdges) {
    Photo photo = layered();
    struct Case {
        const char* name;
        std::string maskID;
        double edge;
        const char* message;
    };
    const Case cases[] = {
        {"the base layer", Photo::baseLayerID, 100, "请选择一个蒙版图层"},
        {"another global layer", "g3", 100, "请选择一个蒙版图层"},
        {"an unknown layer", "nope", 100, "请选择一个蒙版图层"},
        {"edge 0", "m1", 0, "长边必须在 1 到 100000 像素之间"},
        {"edge above 100000", "m1", 100001, "长边必须在 1 到 100000 像素之间"},
        {"edge not a number", "m1", NAN, "长边必须在 1 到 100000 像素之间"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::refusalOf([&] { InteractiveFrame(photo, c.maskID, worker, c.edge, {}); }), c.message);
    }
}

TEST_F(InteractiveFrameTest, StretchesARasterOfAnySizePerAxisToTheFrame) {
    Photo photo = layered();
    refine(photo, "m1", 0, {});  // no feather: only the stretch softens the quadrant's edge
    // Frames of the photo's size and of half of it (edge 30: 30 × 20).
    for (double edge : {100.0, 30.0}) {
        InteractiveFrame frame(photo, "m1", worker, edge, {{"m2", false}, {"g3", false}});
        const int width = edge < kWidth ? 30 : kWidth, height = edge < kWidth ? 20 : kHeight;
        const DisplayBitmap background = frame.render(raster(7, 5, [](double, double) { return false; })).image;
        const DisplayBitmap foreground = frame.render(raster(7, 5, [](double, double) { return true; })).image;
        ASSERT_EQ(background.width, width);
        ASSERT_EQ(background.height, height);
        EXPECT_NEAR(redAt(foreground, 2, 2) / redAt(background, 2, 2), 2, 0.01);  // exposure +1
        const std::pair<int, int> sizes[] = {{kWidth, kHeight}, {30, 20}, {24, 40}, {120, 10}, {1, 1}};
        for (auto [rasterWidth, rasterHeight] : sizes) {
            SCOPED_TRACE(testing::Message() << "edge " << edge << ", raster " << rasterWidth << " x " << rasterHeight);
            const InteractiveFrame::Update update = frame.render(raster(rasterWidth, rasterHeight, topLeftQuadrant));
            ASSERT_EQ(update.mask.width, width);
            ASSERT_EQ(update.mask.height, height);
            if (rasterWidth == 1) {  // one pixel, black: nothing is selected
                EXPECT_EQ(largestDifference(floatsOf(update.image), floatsOf(background)), 0);
                continue;
            }
            // Bilinear stretching softens the quadrant's edge over at most one
            // raster pixel (four frame pixels here): pixels beyond are checked.
            const int margin = height / 5;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const bool inside = x < width / 2 - margin && y < height / 2 - margin;
                    const bool outside = x >= width / 2 + margin || y >= height / 2 + margin;
                    if (!inside && !outside) continue;
                    ASSERT_NEAR(maskAt(update.mask, x, y), inside ? 1 : 0, 1e-3) << x << ", " << y;
                    const DisplayBitmap& expected = inside ? foreground : background;
                    ASSERT_NEAR(redAt(update.image, x, y), redAt(expected, x, y), 1e-3) << x << ", " << y;
                }
        }
    }
}

TEST_F(InteractiveFrameTest, AHiddenPaintedLayerStillReportsItsSelection) {
    const Photo photo = layered();
    InteractiveFrame frame(photo, "m1", worker, 100, {{"m1", false}, {"m2", false}, {"g3", false}});
    const InteractiveFrame::Update painted = frame.render(raster(kWidth, kHeight, topLeftQuadrant));
    const InteractiveFrame::Update blank = frame.render(raster(kWidth, kHeight, [](double, double) { return false; }));
    EXPECT_EQ(painted.image.pixels, blank.image.pixels);
    EXPECT_NEAR(maskAt(painted.mask, 5, 5), 1, 1e-3);
    EXPECT_NEAR(maskAt(painted.mask, 50, 35), 0, 1e-3);
}

TEST_F(InteractiveFrameTest, ALayerAboveHiddenAtConstructionIsNeverDrawn) {
    Photo photo = layered();
    adjust(photo, "m2", {{"exposure", -3}});  // unmistakable where m2 is drawn
    refine(photo, "m2", 0, {{"lumaMin", 0}});
    const Image all = raster(kWidth, kHeight, [](double, double) { return true; });
    InteractiveFrame hidden(photo, "m1", worker, 100, {{"m2", false}, {"g3", false}});
    InteractiveFrame shown(photo, "m1", worker, 100, {{"g3", false}});
    const DisplayBitmap without = hidden.render(all).image, with = shown.render(all).image;
    // x = 36 lies under m2's stroke (0.6 of the width, radius 8 pixels).
    EXPECT_LT(redAt(with, 36, 20), 0.2f * redAt(without, 36, 20));
    EXPECT_EQ(redAt(with, 5, 20), redAt(without, 5, 20));
}

TEST_F(InteractiveFrameTest, RegionsAreCutToTheImageOrRefused) {
    const Photo photo = layered();
    InteractiveFrame frame(photo, "m1", worker, 100, {});
    const Image painted = raster(kWidth, kHeight, topLeftQuadrant);
    const InteractiveFrame::Update whole = frame.render(painted);

    // Bottom-left origin: y 30.2 to 60.2 is cut to the top ten rows.
    const InteractiveFrame::Region part = frame.renderRegion(painted, Rect{-10.5, 30.2, 30, 30}, false);
    EXPECT_EQ(part.rect, (PixelRect{0, 30, 20, 10}));
    ASSERT_EQ(part.image.width, 20);
    ASSERT_EQ(part.image.height, 10);
    EXPECT_FALSE(part.mask);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(part.image.pixels[(std::size_t(y) * 20 + x) * 4 + k],
                          whole.image.pixels[(std::size_t(y) * kWidth + x) * 4 + k]);

    const Rect refused[] = {
        {100, 0, 10, 10},  // wholly outside
        {60, 0, 5, 5},     // touching the right edge only
        {10, 10, 0, 5},    // empty
        {10, 10, -5, 5},   // negative
        {NAN, 0, 5, 5},
        {0, 0, INFINITY, 5},
        {-1e308, -1e308, 1e308, 1e308},  // far off, ending on the corner
    };
    for (const Rect& region : refused) {
        SCOPED_TRACE(testing::Message() << region.x << ", " << region.y << ", " << region.width << ", "
                                        << region.height);
        EXPECT_EQ(test::refusalOf([&] { frame.renderRegion(painted, region, true); }), "实时预览区域无效");
    }
    // Coordinates far beyond any integer still cut to the image.
    EXPECT_EQ(frame.renderRegion(painted, Rect{-1e300, -1e300, 3e300, 3e300}, false).rect,
              (PixelRect{0, 0, kWidth, kHeight}));
    // A failed update leaves the frame as it was.
    EXPECT_EQ(frame.render(painted).image.pixels, whole.image.pixels);
}

TEST_F(InteractiveFrameTest, WithRotationTheRegionMaskLinesUpWithTheImage) {
    const Photo photo = layered(90);
    InteractiveFrame frame(photo, "m1", worker, 100, {});
    const Image painted = raster(kWidth, kHeight, topLeftQuadrant);
    const InteractiveFrame::Update whole = frame.render(painted);
    ASSERT_EQ(whole.image.width, kHeight);
    ASSERT_EQ(whole.image.height, kWidth);
    ASSERT_EQ(whole.mask.width, kWidth);  // the mask of `render` is not rotated
    ASSERT_EQ(whole.mask.height, kHeight);

    const PixelRect rect{5, 10, 20, 30};
    const InteractiveFrame::Region region = frame.renderRegion(painted, Rect{5, 10, 20, 30}, true);
    ASSERT_EQ(region.rect, rect);
    ASSERT_TRUE(region.mask);
    ASSERT_EQ(region.mask->width, 20);
    ASSERT_EQ(region.mask->height, 30);
    // Counter-clockwise by 90: the unrotated pixel (c, r) (top-left origin)
    // lands on column r, row width − 1 − c of the rotated image.
    const int top = kWidth - rect.maxY();
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x) {
            const int column = rect.x + x, row = top + y;
            const int c = kWidth - 1 - row, r = column;
            ASSERT_NEAR(maskAt(*region.mask, x, y), maskAt(whole.mask, c, r), 1e-3) << x << ", " << y;
            ASSERT_EQ(redAt(region.image, x, y), redAt(whole.image, column, row)) << x << ", " << y;
        }
}

}  // namespace
}  // namespace quarel
