// Brush stroke validation, layer scope and the history labels of mask changes.
#include <gtest/gtest.h>

#include <limits>

#include "masks/BrushStroke.hpp"
#include "masks/MaskChange.hpp"
#include "masks/PhotoMask.hpp"
#include "platform/Error.hpp"
#include "records/Photo.hpp"
#include "support/LayerEdits.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::maskChange;
using test::refusalOf;

// A stroke every rule accepts, so each case below changes one field and the result shows the
// effect of that one change.
BrushStroke goodStroke() { return BrushStroke{{MaskPoint{0.5, 0.5}}, 0.05, 0.5, 1, "add"}; }

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// All refusals share one message. The boundaries tested are 1 to 50000 points, radius 0.0001 to
// 0.5, hardness and opacity 0 to 1, points within 0 to 1 on both axes, and mode exactly "add" or
// "erase". NaN and infinity are refused everywhere.
TEST(BrushStrokeValidate, EdgesOfEveryRule) {
    struct Case {
        const char* name;
        void (*change)(BrushStroke&);
        bool valid;
    };
    const Case cases[] = {
        {"as made", [](BrushStroke&) {}, true},
        {"50000 points",
         [](BrushStroke& s) {
             s.points.assign(50'000, MaskPoint{0.2, 0.8});
         },
         true},
        {"50001 points",
         [](BrushStroke& s) {
             // One point past the 50000 limit must fail, while 50000 passes.
             s.points.assign(50'001, MaskPoint{0.2, 0.8});
         },
         false},
        {"no points", [](BrushStroke& s) { s.points.clear(); }, false},
        {"radius 0.5", [](BrushStroke& s) { s.radius = 0.5; }, true},
        {"radius 0.0001", [](BrushStroke& s) { s.radius = 0.0001; }, true},
        {"radius 0.50001", [](BrushStroke& s) { s.radius = 0.50001; }, false},
        {"radius 0.00009", [](BrushStroke& s) { s.radius = 0.00009; }, false},
        {"radius 0", [](BrushStroke& s) { s.radius = 0; }, false},
        {"radius infinite", [](BrushStroke& s) { s.radius = infinity; }, false},
        {"radius NaN", [](BrushStroke& s) { s.radius = nan; }, false},
        {"hardness 0", [](BrushStroke& s) { s.hardness = 0; }, true},
        {"hardness 1", [](BrushStroke& s) { s.hardness = 1; }, true},
        {"hardness 1.0001", [](BrushStroke& s) { s.hardness = 1.0001; }, false},
        {"hardness NaN", [](BrushStroke& s) { s.hardness = nan; }, false},
        {"opacity 0", [](BrushStroke& s) { s.opacity = 0; }, true},
        {"opacity 1", [](BrushStroke& s) { s.opacity = 1; }, true},
        {"opacity 1.0001", [](BrushStroke& s) { s.opacity = 1.0001; }, false},
        {"opacity NaN", [](BrushStroke& s) { s.opacity = nan; }, false},
        {"mode erase", [](BrushStroke& s) { s.mode = "erase"; }, true},
        {"mode Add", [](BrushStroke& s) { s.mode = "Add"; }, false},
        {"mode paint", [](BrushStroke& s) { s.mode = "paint"; }, false},
        {"point (0, 1)",
         [](BrushStroke& s) {
             // Both ends of the coordinate range are inclusive.
             s.points.push_back({0, 1});
         },
         true},
        {"point (1.0000001, 0.5)",
         [](BrushStroke& s) {
             s.points.push_back({1.0000001, 0.5});
         },
         false},
        {"point y infinite",
         [](BrushStroke& s) {
             s.points.push_back({0.5, infinity});
         },
         false},
        {"point x NaN",
         [](BrushStroke& s) {
             s.points.push_back({nan, 0.5});
         },
         false},
        {"point x negative",
         [](BrushStroke& s) {
             s.points.push_back({-0.01, 0.5});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrushStroke stroke = goodStroke();
        // Each case starts from a fresh valid stroke, so changes never build up across cases.
        c.change(stroke);
        if (c.valid) {
            EXPECT_NO_THROW(stroke.validate());
        } else {
            EXPECT_EQ(refusalOf([&] { stroke.validate(); }), "画笔坐标或参数无效");
        }
    }
}

TEST(PhotoMask, OnlyTheExactScopeGlobalIsGlobal) {
    PhotoMask layer;
    layer.id = "L";
    EXPECT_TRUE(layer.enabled);
    EXPECT_FALSE(layer.inverted);
    EXPECT_EQ(layer.feather, 0);
    // The default scope is not global; only the exact lower-case string "global" makes a layer
    // global, as the "Global" check shows.
    EXPECT_FALSE(layer.isGlobal());
    layer.scope = "Global";
    EXPECT_FALSE(layer.isGlobal());
    layer.scope = "global";
    EXPECT_TRUE(layer.isGlobal());
    EXPECT_EQ(Photo::baseLayerID, "base-global");
}

TEST(MaskChange, ConstructorTakesRefinementsBeforeOrder) {
    // Positional order is name, imagePath, stroke, values, enabled, inverted, feather,
    // refinements, then order; swapping the last two arguments would put the values in the wrong
    // fields.
    MaskChange change("settings", "M", "名", "/m.png", goodStroke(), Values{{"exposure", 1}}, false, true,
                      0.1, Values{{"lumaMin", 0.2}}, std::vector<std::string>{"a", "b"});
    EXPECT_EQ(change.kind, "settings");
    EXPECT_EQ(change.mask, "M");
    EXPECT_EQ(change.name, "名");
    EXPECT_EQ(change.imagePath, "/m.png");
    EXPECT_EQ(change.stroke, goodStroke());
    EXPECT_EQ(change.values, (Values{{"exposure", 1}}));
    EXPECT_EQ(change.enabled, false);
    EXPECT_EQ(change.inverted, true);
    EXPECT_EQ(change.feather, 0.1);
    EXPECT_EQ(change.refinements, (Values{{"lumaMin", 0.2}}));
    EXPECT_EQ(change.order, (std::vector<std::string>{"a", "b"}));

    MaskChange bare("delete", "M");
    // The two-argument form leaves every optional field empty; enabled and inverted are tested for
    // being set, not for being true.
    EXPECT_FALSE(bare.name || bare.imagePath || bare.stroke || bare.values || bare.enabled || bare.inverted ||
                 bare.feather || bare.order || bare.refinements);
}

TEST(MaskChange, SummaryTable) {
    BrushStroke erase = goodStroke();
    erase.mode = "erase";
    struct Case {
        MaskChange change;
        const char* label;
    };
    // The label depends on kind and on which fields are set. "create" with an image is an import
    // and without one a brush mask. An erase stroke relabels "stroke", while a missing stroke
    // keeps the drawing label. Unlisted kinds, including "Create", "replace" and "rename", fall
    // back to the settings label.
    const Case cases[] = {
        {MaskChange("create-global", "G", "全局 2", "/x.png"), "新建全局图层"},
        {maskChange("order", "", {.order = std::vector<std::string>{"a"}}), "图层排序"},
        {MaskChange("delete", "M"), "删除图层"},
        {MaskChange("create", "M", "蒙版", "/mask.png"), "导入图片蒙版"},
        {MaskChange("create", "M", "蒙版"), "新建画笔蒙版"},
        {maskChange("stroke", "M", {.stroke = erase}), "擦除蒙版"},
        {maskChange("stroke", "M", {.stroke = goodStroke()}), "绘制蒙版"},
        {MaskChange("stroke", "M"), "绘制蒙版"},
        {maskChange("adjust", "M", {.values = Values{{"exposure", 1}}}), "局部调整"},
        {MaskChange("settings", "M"), "蒙版设置"},
        {MaskChange("replace", "M", {}, "/n.png"), "蒙版设置"},
        {MaskChange("Create", "M"), "蒙版设置"},
        {MaskChange("rename", "M"), "蒙版设置"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.kind);
        EXPECT_EQ(c.change.summary(), c.label);
    }
}

}  // namespace
}  // namespace quarel
