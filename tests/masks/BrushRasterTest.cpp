// The brush raster: sizes and refusals, seeding from images and files, dab
// placement along a stroke, the soft and hard brush profiles and their
// compositing, and the snapshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "masks/raster/BrushRaster.hpp"
#include "masks/raster/MaskPixels.hpp"
#include "platform/Error.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

namespace fs = std::filesystem;
using test::refusalOf;

// The pixel at (x, y) in y-up bitmap coordinates.
float at(const BrushRaster& raster, int x, int y) {
    const GreyBitmap& bitmap = raster.bitmap();
    return bitmap.data()[std::size_t(bitmap.height() - 1 - y) * bitmap.width() + x];
}

double total(const BrushRaster& raster) {
    const GreyBitmap& bitmap = raster.bitmap();
    double sum = 0;
    for (int i = 0; i < bitmap.width() * bitmap.height(); ++i) sum += bitmap.data()[i];
    return sum;
}

BrushStroke stroke(std::vector<MaskPoint> points, double radius, double hardness, double opacity,
                   std::string mode = "add") {
    return {std::move(points), radius, hardness, opacity, std::move(mode)};
}

TEST(BrushRaster, SizesAreRoundedAndRefusedByTheirLimits) {
    struct Case {
        Size requested;
        Size made;  // zero: refused
        const char* message;
    };
    const Case cases[] = {
        {{0.4, 10}, {1, 10}, ""},
        {{1.6, 2.5}, {2, 3}, ""},  // halves away from zero
        {{1.49, 3.5}, {1, 4}, ""},
        {{0, 10}, {}, "蒙版尺寸无效或过大"},
        {{-1, 10}, {}, "蒙版尺寸无效或过大"},
        {{100000.0001, 10}, {}, "蒙版尺寸无效或过大"},
        {{INFINITY, 10}, {}, "蒙版尺寸无效或过大"},
        {{10, NAN}, {}, "蒙版尺寸无效或过大"},
        {{100000, 100000}, {}, "蒙版尺寸过大"},
        {{15000, 10000.6}, {}, "蒙版尺寸过大"},  // 150,015,000 pixels after rounding
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested.width << " × " << c.requested.height);
        if (c.made.width == 0) {
            EXPECT_EQ(refusalOf([&] { BrushRaster raster(c.requested); }), c.message);
            continue;
        }
        BrushRaster raster(c.requested);
        EXPECT_EQ(raster.size(), c.made);
        EXPECT_EQ(raster.bitmap().width(), c.made.width);
        EXPECT_EQ(raster.bitmap().bytesPerRow(), c.made.width * 4);
        EXPECT_EQ(total(raster), 0);
    }
}

// Below the raster's pixel limit memory can still run out; the bitmap says
// so with the raster's message instead of handing back nothing.
TEST(GreyBitmap, PixelsNoMachineHoldsAreRefusedAsTooLarge) {
    EXPECT_EQ(refusalOf([] { GreyBitmap::make(INT_MAX, INT_MAX); }), "蒙版尺寸过大");
    EXPECT_EQ(refusalOf([] { GreyBitmap::make(0, 10); }), "蒙版尺寸无效或过大");
}

TEST(BrushRaster, BaseFileThatIsMissingOrNoImageIsRefusedAndOtherFaultsKeepTheirCause) {
    test::TempDir folder;
    test::writeBytes(folder / "not-an-image.png", "no pixels here");
    fs::create_symlink(folder / "loop.png", folder / "loop.png");
    const std::string unreadable = "无法读取文件 " + (folder / "loop.png").string() + ": " + std::strerror(ELOOP);
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {folder / "missing.png", "蒙版文件丢失"},
        {folder / "not-an-image.png" / "mask.png", "蒙版文件丢失"},
        {folder / "not-an-image.png", "蒙版文件丢失"},
        {folder.path(), "蒙版文件丢失"},
        {folder / "loop.png", unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(refusalOf([&] { BrushRaster raster({8, 8}, c.path.string()); }), c.message);
    }
}

TEST(BrushRaster, BaseFileWithoutReadPermissionKeepsTheSystemsReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
    test::TempDir folder;
    test::writePng(folder / "mask.png", 4, 4, test::flat(1, 1, 1));
    fs::permissions(folder / "mask.png", fs::perms::none);
    EXPECT_EQ(refusalOf([&] { BrushRaster raster({8, 8}, (folder / "mask.png").string()); }),
              "无法读取文件 " + (folder / "mask.png").string() + ": " + std::strerror(EACCES));
}

TEST(BrushRaster, SeedIsTheLuminanceOverBlackAtTheRasterSize) {
    // Left half white, right half half-transparent pure green.
    Image base = test::imageFrom(8, 4, [](int x, int) {
        return x < 4 ? std::array<double, 4>{1, 1, 1, 1} : std::array<double, 4>{0, 1, 0, 0.5};
    });
    BrushRaster same({8, 4}, base);
    EXPECT_NEAR(at(same, 0, 0), 1, 1e-6);
    EXPECT_NEAR(at(same, 7, 3), 0.7152 * 0.5, 1e-6);

    // Resampled to another size, values stay within 0 to 1 despite Lanczos ringing.
    BrushRaster larger({32, 16}, base);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            ASSERT_GE(at(larger, x, y), 0);
            ASSERT_LE(at(larger, x, y), 1);
        }
    EXPECT_NEAR(at(larger, 0, 8), 1, 1e-6);
    EXPECT_NEAR(at(larger, 31, 8), 0.7152 * 0.5, 1e-3);

    // An empty base leaves the raster black.
    BrushRaster blank({8, 4}, Image());
    EXPECT_EQ(total(blank), 0);
}

TEST(BrushRaster, SeedFileIsReadWithoutColourManagementTopRowFirst) {
    test::TempDir folder;
    // Grey 16-bit PNG: the top half at 0.5, the bottom half black.
    test::writePng(folder / "mask.png", 6, 4,
                   [](int, int y) {
                       return std::array<double, 4>{y < 2 ? 0.5 : 0.0, 0, 0, 1};
                   },
                   {16, 1, ""});
    BrushRaster raster({6, 4}, (folder / "mask.png").string());
    EXPECT_NEAR(at(raster, 2, 3), 0.5, 1e-4);  // y-up: row 3 is the top row
    EXPECT_NEAR(at(raster, 2, 0), 0, 1e-6);
}

TEST(BrushRaster, DabsAreSpacedAlongEachSegmentEndingOnItsEndPoint) {
    // 1000 × 500, radius 0.01: 5 pixels, spacing 1.5. Hard dabs at opacity 0.5
    // leave 1 − 0.5^k on a pixel inside all k of them.
    struct Case {
        double lengthPixels;
        bool skipFirst;
        int dabs;
    };
    const Case cases[] = {{3, false, 3}, {3, true, 2}, {0, false, 2}, {1, false, 2}, {4.4, false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lengthPixels << " px, skipFirst " << c.skipFirst);
        BrushRaster raster({1000, 500});
        raster.paint(stroke({{0, 0.5}, {c.lengthPixels / 1000, 0.5}}, 0.01, 1, 0.5), c.skipFirst);
        EXPECT_FLOAT_EQ(at(raster, 1, 250), 1 - std::pow(0.5f, c.dabs));
    }
    // The last dab sits on the end point: the paint reaches its radius beyond it and no further.
    BrushRaster raster({1000, 500});
    raster.paint(stroke({{0, 0.5}, {0.003, 0.5}}, 0.01, 1, 1), false);
    EXPECT_GT(at(raster, 7, 250), 0);
    EXPECT_EQ(at(raster, 8, 250), 0);
}

TEST(BrushRaster, OnePointStrokeStampsOneDabUnlessSkipped) {
    BrushRaster raster({100, 100});
    const BrushStroke dot = stroke({{0.5, 0.5}}, 0.1, 1, 1);
    raster.paint(dot, true);
    EXPECT_EQ(total(raster), 0);
    raster.paint(dot, false);
    EXPECT_NEAR(total(raster), std::numbers::pi * 100, 1e-6);  // exact area coverage of a 10-pixel disc
    raster.paint(stroke({}, 0.1, 1, 1), false);                // no points: nothing
    EXPECT_NEAR(total(raster), std::numbers::pi * 100, 1e-6);
}

TEST(BrushRaster, OpacityMovesPixelsTowardsTheTarget) {
    BrushRaster raster({100, 100});
    const BrushStroke half = stroke({{0.5, 0.5}}, 0.1, 1, 0.5);
    raster.paint(half, false);
    EXPECT_EQ(at(raster, 50, 50), 0.5f);
    raster.paint(half, false);
    EXPECT_EQ(at(raster, 50, 50), 0.75f);
    raster.paint(stroke({{0.5, 0.5}}, 0.1, 1, 0.5, "erase"), false);
    EXPECT_EQ(at(raster, 50, 50), 0.375f);
    raster.paint(stroke({{0.5, 0.5}}, 0.1, 1, 1, "paint"), false);  // any mode but "erase" paints
    EXPECT_EQ(at(raster, 50, 50), 1.0f);
    raster.paint(stroke({{0.5, 0.5}}, 0.1, 0.9, 1, "erase"), false);
    EXPECT_EQ(at(raster, 50, 50), 0.0f);  // inside the soft brush's plateau it erases fully
}

TEST(BrushRaster, SoftEdgeFallsLinearlyOverTheEdgeWidth) {
    // Radius 20 pixels centred on the middle of pixel (50, 49) (y up): pixel
    // (50 + d, 49) lies d pixels from the centre.
    struct Case {
        double hardness;
        int distance;
        float value;
    };
    const Case cases[] = {{0, 0, 1},    {0, 5, 0.75f}, {0, 10, 0.5f},  {0, 19, 0.05f},
                          {0, 20, 0},   {0.5, 5, 1},   {0.5, 10, 1},   {0.5, 15, 0.5f},
                          {0.5, 20, 0}, {0.9, 17, 1},  {0.9, 19, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hardness " << c.hardness << " at " << c.distance);
        BrushRaster raster({100, 100});
        raster.paint(stroke({{0.505, 0.505}}, 0.2, c.hardness, 1), false);
        EXPECT_NEAR(at(raster, 50 + c.distance, 49), c.value, 1e-5);
        EXPECT_NEAR(at(raster, 50, 49 - c.distance), c.value, 1e-5);  // round: the same downwards
    }
}

TEST(BrushRaster, SoftDabFollowsTheProfileOnEveryPixel) {
    // The brush skips pixels beyond the disc and shortcuts the plateau; every
    // pixel must still come out as the formula gives it, over a grey background.
    struct Case {
        double radiusPixels, hardness;
        MaskPoint centre;
    };
    const Case cases[] = {{2.5, 0, {0.31, 0.42}},
                          {7.3, 0.3, {0.5037, 0.4981}},
                          {40, 0.8, {0.2, 0.7}},
                          {40, 0.95, {0.013, 0.99}},
                          {25.5, 0.5, {0.77, 0.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radiusPixels << " hardness " << c.hardness);
        BrushRaster raster({160, 100}, Image::solid({0.2f, 0.2f, 0.2f, 1}, {0, 0, 160, 100}));
        const std::vector<float> before(raster.bitmap().data(), raster.bitmap().data() + 160 * 100);
        raster.paint(stroke({c.centre}, c.radiusPixels / 100, c.hardness, 0.7), false);
        const float r = float(c.radiusPixels), e = std::max((1 - float(c.hardness)) * r, 0.000001f);
        const float cx = float(c.centre.x * 160), cy = float((1 - c.centre.y) * 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x) {
                const float ddx = float(x) + 0.5f - cx, ddy = float(y) + 0.5f - cy;
                const float a = std::clamp((r - std::sqrt(ddx * ddx + ddy * ddy)) / e, 0.0f, 1.0f);
                const float pixel = before[std::size_t(99 - y) * 160 + x];
                ASSERT_EQ(at(raster, x, y), pixel + a * (1 - pixel) * 0.7f) << x << ", " << y;
            }
    }
}

TEST(BrushRaster, LargeStrokesPaintedInParallelMatchDabByDab) {
    // A long stroke is painted in bands of rows at once; the same dabs stamped
    // one short segment at a time (each too small to split) must agree bit for bit.
    std::vector<MaskPoint> points;
    for (int i = 0; i < 100; ++i)
        points.push_back({0.1 + 0.008 * i, 0.2 + 0.6 * std::sin(i * 0.1) * std::sin(i * 0.1)});
    for (double hardness : {0.4, 1.0}) {
        SCOPED_TRACE(hardness);
        const BrushStroke whole = stroke(points, 0.05, hardness, 0.6);
        BrushRaster together({1200, 1000});
        together.paint(whole, false);
        BrushRaster apart({1200, 1000});
        apart.paint(stroke({points.front()}, 0.05, hardness, 0.6), false);
        for (std::size_t i = 1; i < points.size(); ++i)
            apart.paint(stroke({points[i - 1], points[i]}, 0.05, hardness, 0.6), true);
        const float* a = together.bitmap().data();
        const float* b = apart.bitmap().data();
        EXPECT_TRUE(std::equal(a, a + 1200 * 1000, b));
        EXPECT_GT(total(together), 1000);
    }
}

TEST(BrushRaster, StrokesPaintedTogetherMatchOneByOne) {
    // All strokes in one pass over bands of rows (taken by the cores as they
    // come) against each stroke painted on its own, in order, erasing too.
    std::vector<BrushStroke> strokes;
    for (int i = 0; i < 12; ++i) {
        std::vector<MaskPoint> points;
        for (int j = 0; j < 30; ++j) points.push_back({0.05 + 0.03 * j, 0.1 + 0.07 * i + 0.02 * std::sin(j * 0.5)});
        BrushStroke s = stroke(points, 0.02 + 0.01 * (i % 4), i % 3 == 0 ? 1.0 : 0.3, 0.8);
        if (i % 5 == 4) s.mode = "erase";
        strokes.push_back(s);
    }
    strokes.push_back({});  // no points: nothing to paint
    BrushRaster together({900, 700});
    together.paint(strokes);
    BrushRaster apart({900, 700});
    for (const BrushStroke& s : strokes) apart.paint(s, false);
    const float* a = together.bitmap().data();
    const float* b = apart.bitmap().data();
    EXPECT_TRUE(std::equal(a, a + 900 * 700, b));
    EXPECT_GT(total(together), 1000);
}

TEST(BrushRaster, TinyRadiusIsRaisedToHalfAPixelAndSupersampled) {
    BrushRaster soft({20, 10});
    soft.paint(stroke({{0.525, 0.55}}, 0.0001, 0.5, 1), false);  // centre of pixel (10, 4) y-up
    // A single sample at the centre would give 1; 4 × 4 samples see the edge.
    float centre = at(soft, 10, 4);
    EXPECT_GT(centre, 0.2f);
    EXPECT_LT(centre, 0.9f);
    EXPECT_NEAR(total(soft), centre, 1e-6);  // a half-pixel radius stays inside its pixel

    BrushRaster hard({20, 10});
    hard.paint(stroke({{0.525, 0.55}}, 0.0001, 1, 1), false);
    EXPECT_NEAR(total(hard), std::numbers::pi * 0.25, 1e-6);
}

TEST(BrushRaster, HardDiscCoversTheExactAreaOfEachPixel) {
    struct Case {
        double r, x0, x1, y0, y1, area;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {1, -2, 2, -2, 2, pi},                            // whole disc
        {1, 0, 2, 0, 2, pi / 4},                          // one quadrant
        {2, -0.5, 0.5, -0.5, 0.5, 1},                     // a square well inside
        {1, 0.5, 2, -2, 2, pi / 3 - std::sqrt(3.0) / 4},  // a circular segment
        {1, 2, 3, 0, 1, 0},                               // outside
        {1, -1, 1, 0.999999, 2, 0},                       // beyond the top (within 1e-8)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << ".." << c.x1 << " × " << c.y0 << ".." << c.y1);
        EXPECT_NEAR(discAreaInRect(c.r, c.x0, c.x1, c.y0, c.y1), c.area, 1e-8);
    }
    // Off-centre discs of many sizes cover π r² in total, every pixel between 0 and 1.
    for (double r : {0.7, 3.3, 17.25, 60.5}) {
        SCOPED_TRACE(r);
        BrushRaster raster({200, 150});
        raster.paint(stroke({{0.4831, 0.5172}}, r / 150, 1, 1), false);
        EXPECT_NEAR(total(raster), std::numbers::pi * r * r, 1e-6 * r * r);
    }
}

TEST(BrushRaster, DabsOffTheBitmapAreClippedWithoutCost) {
    BrushRaster raster({64, 64});
    // Stored strokes are read unchecked: far-off points must neither paint nor hang.
    raster.paint(stroke({{-3, -3}, {5, -2}, {1e12, 1e12}, {NAN, 0.5}}, 0.05, 0.5, 1), false);
    EXPECT_EQ(total(raster), 0);
    // A segment from far away that crosses the bitmap paints where it crosses.
    raster.paint(stroke({{-1e9, 0.5}, {1e9, 0.5}}, 0.05, 1, 1), false);
    EXPECT_GT(at(raster, 32, 32), 0.99f);
}

TEST(BrushRaster, SnapshotIsAnImmutableCopyTopRowFirst) {
    BrushRaster raster({4, 2});
    raster.paint(stroke({{0.125, 0.25}}, 0.01, 1, 1), false);  // pixel (0, 1) y-up: the top-left pixel
    const Image snapshot = raster.snapshot();
    EXPECT_EQ(snapshot.extent(), (PixelRect{0, 0, 4, 2}));
    std::vector<float> pixels = test::renderAll(snapshot);
    const float topLeft = at(raster, 0, 1);
    EXPECT_GT(topLeft, 0);
    EXPECT_EQ(test::pixelAt(pixels, 4, 0, 0), (std::array<float, 4>{topLeft, topLeft, topLeft, 1}));
    raster.paint(stroke({{0.5, 0.5}}, 1, 1, 1), false);
    EXPECT_EQ(test::renderAll(snapshot), pixels);
    // Taken from a raster that is done with, the pixels move without a copy.
    const std::vector<float> painted = test::renderAll(raster.snapshot());
    const Image moved = std::move(raster).snapshot();
    EXPECT_EQ(moved.extent(), (PixelRect{0, 0, 4, 2}));
    EXPECT_EQ(test::renderAll(moved), painted);
}

TEST(MaskPixels, ResizedHitsTheExactSizeAndKeepsAnImageOfThatSize) {
    Image source = test::imageFrom(7, 5, test::flat(0.3, 0.3, 0.3));
    EXPECT_TRUE(MaskPixels::resized(source, {7, 5}).isSameAs(source));
    for (Size to : {Size{1, 1}, Size{3, 11}, Size{6000, 1}, Size{13, 5}}) {
        SCOPED_TRACE(testing::Message() << to.width << " × " << to.height);
        Image scaled = MaskPixels::resized(source, to);
        EXPECT_EQ(scaled.extent(), (PixelRect{0, 0, int(to.width), int(to.height)}));
    }
    Image coverage = MaskPixels::coverage(source.translated(5, -3));
    EXPECT_EQ(coverage.extent(), (PixelRect{0, 0, 7, 5}));
    EXPECT_NEAR(test::pixelAt(test::renderAll(coverage), 7, 3, 2)[0], 0.3, 1e-6);
}

}  // namespace
}  // namespace quarel
