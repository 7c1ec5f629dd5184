// Placement of a rotated image in a view and the mappings between view
// points and mask points: the worked example, exact sizes under rotation,
// pixel snapping, round trips and the degenerate cases.
#include <gtest/gtest.h>

#include <cmath>

#include "masks/raster/CanvasGeometry.hpp"

namespace quarel {
namespace {

TEST(CanvasGeometry, FitsAndCentresTheWorkedExample) {
    CanvasGeometry g({4000, 3000}, 0, {800, 600}, 0, 2, {0, 0});
    EXPECT_EQ(g.outputSize, (Size{4000, 3000}));
    EXPECT_DOUBLE_EQ(g.scale, 0.2);
    EXPECT_EQ(g.origin, (Point{0, 0}));
    EXPECT_EQ(g.displaySize(), (Size{800, 600}));
    Point centre = g.pointInView({0.5, 0.5});
    EXPECT_DOUBLE_EQ(centre.x, 400);
    EXPECT_DOUBLE_EQ(centre.y, 300);
    std::optional<MaskPoint> back = g.pointInOriginal({400, 300});
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->x, 0.5);
    EXPECT_DOUBLE_EQ(back->y, 0.5);
    EXPECT_EQ(g.sourceCenter(), g.imageCenter());
    EXPECT_EQ(g.centerInView({0, 0, 4000, 3000}), g.imageCenter());
    // The top-left source corner is the top-left of the view (y down).
    EXPECT_EQ(g.pointInView({0, 0}), (Point{0, 0}));
    EXPECT_EQ(g.pointInView({1, 1}), (Point{800, 600}));
}

TEST(CanvasGeometry, QuarterTurnsGiveExactSizes) {
    struct Case {
        double rotation;
        Size output;
    };
    const Case cases[] = {
        {90, {3000, 4000}},  {-90, {3000, 4000}},
        {180, {4000, 3000}}, {270, {3000, 4000}},
        {450, {3000, 4000}}, {45, {std::ceil(7000 / std::sqrt(2.0)), std::ceil(7000 / std::sqrt(2.0))}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        CanvasGeometry g({4000, 3000}, c.rotation, {800, 600}, 0, 1, {0, 0});
        EXPECT_EQ(g.outputSize, c.output);
    }
}

TEST(CanvasGeometry, ZoomAboveOneSnapsTheOriginToDevicePixels) {
    // 4001 × 3001 at scale 0.5 leaves a quarter-point offset that snapping removes.
    CanvasGeometry zoomed({4001, 3001}, 0, {801, 601}, 1, 2, {0.3, 0.1});
    EXPECT_DOUBLE_EQ(zoomed.scale, 0.5);
    EXPECT_EQ(zoomed.origin.x * 2, std::round(zoomed.origin.x * 2));
    EXPECT_EQ(zoomed.origin.y * 2, std::round(zoomed.origin.y * 2));
    EXPECT_NEAR(zoomed.origin.x, 0.3 + (801 - 4001 * 0.5) / 2, 0.25);

    CanvasGeometry fit({4001, 3001}, 0, {801, 601}, 0, 2, {0.3, 0.1});
    EXPECT_DOUBLE_EQ(fit.origin.x, 0.3 + (801 - 4001 * fit.scale) / 2);  // no snapping when fitting

    struct Case {
        double backing;
        double scale;
    };
    for (const Case& c : {Case{0.5, 2}, Case{NAN, 2}, Case{3, 2.0 / 3}}) {
        SCOPED_TRACE(c.backing);
        EXPECT_DOUBLE_EQ(CanvasGeometry({100, 100}, 0, {50, 50}, 2, c.backing, {0, 0}).scale, c.scale);
    }
}

TEST(CanvasGeometry, ViewAndMaskPointsRoundTrip) {
    struct Case {
        double rotation;
        double zoom;
        double backing;
        Point pan;
    };
    const Case cases[] = {{0, 0, 2, {0, 0}},       {90, 0, 1, {10, -5}},    {-30, 1, 2, {3, 7}},
                          {180, 2.5, 1, {-40, 0}}, {33.3, 0.3, 2, {0, 12}}, {270, 0, 1, {0, 0}}};
    // Corners exactly on the edge may fall a rounding error outside under rotation.
    const MaskPoint points[] = {{1e-6, 1e-6}, {0.999999, 0.999999}, {0.25, 0.75}, {0.9, 0.1}, {0.5, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " zoom " << c.zoom);
        CanvasGeometry g({3000, 2000}, c.rotation, {1024, 768}, c.zoom, c.backing, c.pan);
        for (const MaskPoint& p : points) {
            std::optional<MaskPoint> back = g.pointInOriginal(g.pointInView(p));
            ASSERT_TRUE(back) << p.x << ", " << p.y;
            EXPECT_NEAR(back->x, p.x, 1e-9);
            EXPECT_NEAR(back->y, p.y, 1e-9);
        }
    }
}

TEST(CanvasGeometry, QuarterTurnMovesTheTopLeftCornerToTheBottomLeft) {
    // Counter-clockwise in y-up coordinates: the source's top edge becomes its left edge.
    CanvasGeometry g({400, 300}, 90, {300, 400}, 0, 1, {0, 0});
    Point topLeft = g.pointInView({0, 0});
    EXPECT_NEAR(topLeft.x, 0, 1e-9);
    EXPECT_NEAR(topLeft.y, 400, 1e-9);
    Point topRight = g.pointInView({1, 0});
    EXPECT_NEAR(topRight.x, 0, 1e-9);
    EXPECT_NEAR(topRight.y, 0, 1e-9);
}

TEST(CanvasGeometry, PointsOffTheImageOrAtNoScaleMapToNothing) {
    CanvasGeometry g({4000, 3000}, 0, {800, 800}, 0, 1, {0, 0});  // letterboxed: 100 points above and below
    EXPECT_FALSE(g.pointInOriginal({400, 50}));
    EXPECT_FALSE(g.pointInOriginal({-1, 400}));
    EXPECT_TRUE(g.pointInOriginal({400, 100}));
    CanvasGeometry empty({4000, 3000}, 0, {0, 0}, 0, 1, {0, 0});
    EXPECT_EQ(empty.scale, 0);
    EXPECT_FALSE(empty.pointInOriginal({0, 0}));
    EXPECT_EQ(empty.visibleImageRect({0, 0}), Rect{});
    // An empty source never divides by zero.
    CanvasGeometry nothing({0, 0}, 0, {800, 600}, 0, 1, {0, 0});
    EXPECT_EQ(nothing.scale, 600);
}

TEST(CanvasGeometry, VisibleRectIsTheOutputPixelsInTheViewport) {
    CanvasGeometry fit({4000, 3000}, 0, {800, 600}, 0, 1, {0, 0});
    EXPECT_EQ(fit.visibleImageRect({800, 600}), (Rect{0, 0, 4000, 3000}));

    // One device pixel per output pixel, panned right by 100 and down by 50:
    // the centred view shows x 1600..2400 and y-up 1200..1800, moved by the pan.
    CanvasGeometry zoomed({4000, 3000}, 0, {800, 600}, 1, 1, {100, 50});
    Rect seen = zoomed.visibleImageRect({800, 600});
    EXPECT_EQ(seen, (Rect{1500, 1250, 800, 600}));
    EXPECT_EQ(zoomed.centerInView(seen), (Point{400, 300}));

    // Panned off the image: nothing visible.
    CanvasGeometry away({4000, 3000}, 0, {800, 600}, 1, 1, {5000, 0});
    EXPECT_EQ(away.visibleImageRect({800, 600}), Rect{});
}

TEST(CanvasGeometry, PanKeepingHoldsThePointUnderThePointer) {
    const Size viewport{1200, 900};
    CanvasGeometry before({6000, 4000}, 30, viewport, 0, 2, {0, 0});
    const Point pointer{700, 300};
    std::optional<MaskPoint> under = before.pointInOriginal(pointer);
    ASSERT_TRUE(under);
    for (double zoom : {0.5, 1.0, 3.0}) {
        SCOPED_TRACE(zoom);
        const double scale = zoom / 2;
        Point pan = before.panKeeping(pointer, scale, viewport);
        CanvasGeometry after({6000, 4000}, 30, viewport, zoom, 2, pan);
        Point moved = after.pointInView(*under);
        EXPECT_NEAR(moved.x, pointer.x, 0.5);  // snapping moves it by at most half a device pixel
        EXPECT_NEAR(moved.y, pointer.y, 0.5);
    }
    EXPECT_EQ(before.panKeeping(pointer, 0, viewport), (Point{0, 0}));
    EXPECT_EQ(before.panKeeping(pointer, INFINITY, viewport), (Point{0, 0}));
    EXPECT_EQ(before.panKeeping({NAN, 3}, 1, viewport), (Point{0, 0}));
}

}  // namespace
}  // namespace quarel
