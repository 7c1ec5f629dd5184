// Composing a photo's layer stack: visibility, the native layer of RAW
// photos, the stack base, masked layers blended through their masks, the
// input of a layer, the global image, the original view and the mask overlay.
#include <gtest/gtest.h>

#include <cmath>

#include "history/EditingOperations.hpp"
#include "history/ProcessingVersion.hpp"
#include "masks/LayerChanges.hpp"
#include "platform/Error.hpp"
#include "rendering/FinishedMasks.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/OutputGeometry.hpp"
#include "support/ImageFixtures.hpp"
#include "support/LayerEdits.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::kNothingThrown;
using test::refusalOf;

// A hard stroke painting the left half of the image fully.
BrushStroke leftHalf() {
    // Twenty-one points go down one column and twenty-one come back up the other, so the stroke
    // covers the full height between the two columns.
    std::vector<MaskPoint> points;
    for (int i = 0; i <= 20; ++i) points.push_back({0.12, i / 20.0});
    for (int i = 20; i >= 0; --i) points.push_back({0.36, i / 20.0});
    return {points, 0.25, 1, 1, "add"};
}

using test::adjust;
using test::create;
using test::paint;
// Sends a settings change through applyMask as the user, so enabling and disabling is recorded
// like any other edit.
void setEnabled(Photo& photo, const std::string& id, bool enabled) {
    applyMask(photo, test::maskChange("settings", id, {.enabled = enabled}), "user");
}

class Compositing : public testing::Test {
protected:
    test::TempDir folder;
    Renderer renderer;
    std::string png = (folder / "photo.png").string();
    static constexpr int kWidth = 40;
    static constexpr int kHeight = 30;

    void SetUp() override {
        // Red rises 0.01 per column and green 0.01 per row, from 0.2 and 0.3 up to 0.59 and 0.59,
        // so every pixel differs and any shift or rotation shows in comparisons.
        test::writePng(png, kWidth, kHeight, [](int x, int y) {
            return std::array<double, 4>{0.2 + 0.01 * x, 0.3 + 0.01 * y, 0.4, 1};
        });
    }

    // Decodes the fixture with all three numeric arguments at 0 and no decoder choice, the
    // unedited reference for the comparisons.
    Image source() { return renderer.source(png, 0, 0, 0, std::nullopt); }
};

TEST_F(Compositing, VisibilityReplacesEnabledForOneRendering) {
    Photo photo(png);
    create(photo, "m1");
    create(photo, "g1", true);
    setEnabled(photo, "g1", false);
    // The map overrides enabled: m1 is hidden though stored enabled, g1 stays disabled as stored,
    // the unknown id is ignored, and the base layer comes first in the stack.
    std::vector<PhotoMask> shown = visibleLayers(photo, {{"m1", false}, {"unknown", true}});
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].id, Photo::baseLayerID);
    EXPECT_TRUE(shown[0].enabled);
    EXPECT_FALSE(shown[1].enabled);
    EXPECT_FALSE(shown[2].enabled);
    // Visibility true shows g1 even though it is stored disabled.
    EXPECT_TRUE(visibleLayers(photo, {{"g1", true}})[2].enabled);
}

TEST_F(Compositing, NativeLayerIsTheBottomEnabledLayerOfARawPhotoWhenGlobal) {
    Photo photo("/photos/IMG_0001.CR3");
    create(photo, "g1", true);
    create(photo, "m1");
    // The order change puts m1 at the bottom, then the base layer, then g1.
    applyMask(photo, test::maskChange("order", "", {.order = std::vector<std::string>{"m1", Photo::baseLayerID, "g1"}}),
              "user");
    Photo reordered = photo;  // m1 at the bottom
    // A lower-case extension still counts as a RAW file.
    Photo upright("/photos/IMG_0001.cr3");
    create(upright, "g1", true);
    create(upright, "m1");
    struct Case {
        const char* name;
        const Photo* photo;
        Visibility visibility;
        std::optional<std::string> native;
    };
    // A native layer exists only while the bottom layer that counts is global; hidden layers below
    // it are passed over, and a masked layer at the bottom leaves no native layer.
    const Case cases[] = {
        {"base at the bottom", &upright, {}, Photo::baseLayerID},
        {"base hidden: the next global", &upright, {{Photo::baseLayerID, false}}, "g1"},
        {"bottom enabled layer masked", &upright, {{Photo::baseLayerID, false}, {"g1", false}}, std::nullopt},
        {"masked at the bottom", &reordered, {}, std::nullopt},
        {"hidden masked layer below is passed over", &reordered, {{"m1", false}}, Photo::baseLayerID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nativeLayer(*c.photo, c.visibility), c.native);
    }
    Photo jpeg("/photos/IMG_0001.jpg");
    // A JPEG never has a native layer, whatever the stack.
    EXPECT_EQ(nativeLayer(jpeg, {}), std::nullopt);
}

TEST_F(Compositing, NativeLayerLeavesExposureAndWhiteBalanceToTheDecoder) {
    const Values values{{"exposure", 1}, {"temperature", 20}, {"tint", -5}, {"contrast", 10}};
    Photo raw("/photos/a.dng");
    apply(raw, values, "user", "调整");
    PhotoMask base = visibleLayers(raw, {})[0];
    // For the native base layer exposure, temperature and tint read as 0 while contrast is kept;
    // hiding the base removes the native role and gives the stored values back.
    EXPECT_EQ(layerValues(base, raw, {}),
              (Values{{"exposure", 0}, {"temperature", 0}, {"tint", 0}, {"contrast", 10}}));
    EXPECT_EQ(layerValues(base, raw, {{Photo::baseLayerID, false}}), values);
    Photo jpeg("/photos/a.jpg");
    apply(jpeg, values, "user", "调整");
    // In a JPEG the same values stay on the base layer unchanged.
    EXPECT_EQ(layerValues(visibleLayers(jpeg, {})[0], jpeg, {}), values);
}

TEST_F(Compositing, RawExposureGoesIntoTheDecoderOnce) {
    const std::string dng = (folder / "raw.dng").string();
    test::writeDng(dng);
    Photo photo(dng);
    apply(photo, {{"exposure", 1}}, "user", "曝光");
    // Decoding with an exposure of 1 and the photo's decoder choice gives the reference for the
    // finished composite.
    Image decodedBrighter = renderer.source(dng, 1, 0, 0, photo.rawDecoder);
    // The pipeline adds nothing for the native layer: the composite is the decoded source itself.
    EXPECT_TRUE(
        image(renderer, photo, std::nullopt, false, std::nullopt, false, {}).isSameAs(decodedBrighter));
    // Hidden base layer: the masked layer above is not native, so the decoder gets 0.
    create(photo, "m1");
    // The base is hidden and the masked layer above cannot be native, so the stack base is decoded
    // at 0 like a plain source.
    Image neutral = stackBase(renderer, photo, std::nullopt, {{Photo::baseLayerID, false}});
    EXPECT_TRUE(neutral.isSameAs(renderer.source(dng, 0, 0, 0, photo.rawDecoder)));
}

TEST_F(Compositing, JpegExposureRunsThroughThePipeline) {
    Photo photo(png);
    apply(photo, {{"exposure", 1}}, "user", "曝光");
    Image composite = image(renderer, photo, std::nullopt, false, std::nullopt, false, {});
    // For a JPEG the stack base is the plain source, and the exposure is applied afterwards by the
    // adjusted pipeline.
    EXPECT_TRUE(stackBase(renderer, photo, std::nullopt, {}).isSameAs(source()));
    EXPECT_EQ(test::renderAll(composite), test::renderAll(renderer.adjusted(source(), {{"exposure", 1}})));
}

TEST_F(Compositing, MaskedLayerAppliesWhereItsMaskIsWhite) {
    Photo photo(png);
    create(photo, "m1");
    paint(photo, "m1", leftHalf());
    adjust(photo, "m1", {{"exposure", 1}});
    std::vector<float> plain = test::renderAll(source());
    std::vector<float> composite =
        test::renderAll(image(renderer, photo, std::nullopt, false, std::nullopt, false, {}));
    // Top, middle and bottom rows: column 2 lies under the stroke and column 37 outside it.
    for (int y : {0, 15, 29}) {
        SCOPED_TRACE(y);
        auto left = test::pixelAt(composite, kWidth, 2, y), right = test::pixelAt(composite, kWidth, 37, y);
        auto leftBefore = test::pixelAt(plain, kWidth, 2, y),
             rightBefore = test::pixelAt(plain, kWidth, 37, y);
        for (int k = 0; k < 3; ++k) {
            // One stop up doubles the linear values, so inside the mask each channel is twice the
            // source, and outside it stays as it was.
            EXPECT_NEAR(left[k], 2 * leftBefore[k], 1e-5);
            EXPECT_NEAR(right[k], rightBefore[k], 1e-6);
        }
    }
    // applyLayer takes `enabled` as stored; the compositions take the visibility.
    PhotoMask layer = visibleLayers(photo, {})[1];
    layer.enabled = false;
    EXPECT_TRUE(applyLayer(renderer, layer, source(), photo, {}).isSameAs(source()));
    EXPECT_EQ(
        test::renderAll(image(renderer, photo, std::nullopt, false, std::nullopt, false, {{"m1", false}})),
        plain);
}

TEST_F(Compositing, InputImageStopsBelowTheNamedLayer) {
    Photo photo(png);
    apply(photo, {{"exposure", 1}, {"rotation", 90}}, "user", "曝光");
    create(photo, "m1");
    paint(photo, "m1", leftHalf());
    adjust(photo, "m1", {{"exposure", -1}});
    // The base layer's input is the bare source: nothing lies below it and the rotation is not
    // part of it.
    EXPECT_TRUE(inputImage(renderer, photo, Photo::baseLayerID, std::nullopt, {}).isSameAs(source()));
    // The input of m1 is the source after the base layer's one stop up.
    EXPECT_EQ(test::renderAll(inputImage(renderer, photo, "m1", std::nullopt, {})),
              test::renderAll(renderer.adjusted(source(), {{"exposure", 1}})));
    // An unknown id walks every layer; no rotation.
    Image whole = inputImage(renderer, photo, "nothing", std::nullopt, {});
    // The extent stays 40 × 30 in spite of the 90° rotation, so the input image is never rotated.
    EXPECT_EQ(whole.extent(), (PixelRect{0, 0, kWidth, kHeight}));
    EXPECT_EQ(test::pixelAt(test::renderAll(whole), kWidth, 2, 5),
              test::pixelAt(test::renderAll(source()), kWidth, 2, 5));  // +1 then −1 stop
    // A long edge of 20 scales 40 × 30 to 20 × 15.
    EXPECT_EQ(inputImage(renderer, photo, Photo::baseLayerID, 20, {}).extent(), (PixelRect{0, 0, 20, 15}));
}

TEST_F(Compositing, GlobalImageSkipsMaskedLayersAndIgnoresVisibility) {
    Photo photo(png);
    apply(photo, {{"exposure", 1}, {"rotation", 90}}, "user", "曝光");
    create(photo, "m1");
    paint(photo, "m1", leftHalf());
    adjust(photo, "m1", {{"exposure", -1}});
    create(photo, "g1", true);
    adjust(photo, "g1", {{"exposure", 0.5}});
    create(photo, "g2", true);
    adjust(photo, "g2", {{"exposure", 2}});
    setEnabled(photo, "g2", false);
    // m1 is masked and g2 disabled, so only the base layer's +1 and g1's +0.5 are applied, in that
    // order, and the extent stays unrotated.
    Image global = globalImage(renderer, photo, std::nullopt);
    EXPECT_EQ(global.extent(), (PixelRect{0, 0, kWidth, kHeight}));
    EXPECT_EQ(test::renderAll(global),
              test::renderAll(
                  renderer.adjusted(renderer.adjusted(source(), {{"exposure", 1}}), {{"exposure", 0.5}})));
}

TEST_F(Compositing, OriginalIsTheUneditedSourceUnderTheCurrentRotation) {
    Photo photo(png);
    apply(photo, {{"exposure", 1}, {"rotation", 90}}, "user", "曝光");
    // Passing true renders the source without the +1 exposure but still under the 90° rotation, so
    // width and height swap to 30 × 40.
    Image original = image(renderer, photo, std::nullopt, true, std::nullopt, false, {});
    EXPECT_EQ(original.extent(), (PixelRect{0, 0, kHeight, kWidth}));
    EXPECT_EQ(test::renderAll(original), test::renderAll(rotated(source(), 90)));
}

TEST_F(Compositing, OverlayTintsTheMaskOfTheNamedLayerEvenWhenHidden) {
    Photo photo(png);
    apply(photo, {{"rotation", 90}}, "user", "旋转");
    create(photo, "m1");
    paint(photo, "m1", leftHalf());
    adjust(photo, "m1", {{"exposure", 1}});
    setEnabled(photo, "m1", false);
    const std::vector<float> plain = test::renderAll(rotated(source(), 90));

    // Rotated by 90: the source's left half is the bottom half (y down from 20 to 39) of the 30 × 40 result.
    std::vector<float> tinted = test::renderAll(image(renderer, photo, std::nullopt, false, "m1", false, {}));
    // The overlay is drawn though m1 is disabled; pixel (15, 38) of the 30-wide result lies inside
    // the painted area.
    auto inside = test::pixelAt(tinted, kHeight, 15, 38), before = test::pixelAt(plain, kHeight, 15, 38);
    const float tint[3] = {1.0f, 0.15f, 0.1f};
    // The tint is blended in at 40 %: each channel is 0.4 times the tint plus 0.6 times the plain
    // pixel, so red is 0.4 + 0.6 × before.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(inside[k], tint[k] * 0.4f + before[k] * 0.6f, 1e-5);
    // Near the top, outside the mask, the pixel equals the plain one exactly.
    EXPECT_EQ(test::pixelAt(tinted, kHeight, 15, 2), test::pixelAt(plain, kHeight, 15, 2));

    // With a limit of 20 and maskOnly set, only the mask comes back, turned from 30 × 40 and
    // scaled to 15 × 20.
    Image mask = image(renderer, photo, 20, false, "m1", true, {});
    EXPECT_EQ(mask.extent(), (PixelRect{0, 0, 15, 20}));  // rotated and scaled like the photo
    std::vector<float> maskPixels = test::renderAll(mask);
    // Pixel (7, 18) lies in the painted bottom part, with value 1 and full alpha; (7, 1) near the
    // top is 0.
    EXPECT_NEAR(test::pixelAt(maskPixels, 15, 7, 18)[0], 1, 1e-3);
    EXPECT_NEAR(test::pixelAt(maskPixels, 15, 7, 1)[0], 0, 1e-3);
    EXPECT_NEAR(test::pixelAt(maskPixels, 15, 7, 18)[3], 1, 1e-6);

    // No overlay (a global layer, an unknown id, none): maskOnly changes nothing.
    for (std::optional<std::string> overlay :
         {std::optional<std::string>(Photo::baseLayerID), std::optional<std::string>("nothing"),
          std::optional<std::string>()}) {
        SCOPED_TRACE(overlay.value_or("(none)"));
        EXPECT_EQ(test::renderAll(image(renderer, photo, std::nullopt, false, overlay, true, {})), plain);
    }
}

TEST_F(Compositing, FailuresOfTheWholeCompositionArePassedOn) {
    Photo old(png);
    old.processingVersion = 3;
    // The version check's own refusal is taken first, and each entry point below must pass on
    // exactly that text.
    const std::string versionMessage = refusalOf([&] { validateProcessingVersion(old); });
    ASSERT_NE(versionMessage, kNothingThrown);
    EXPECT_EQ(refusalOf([&] { image(renderer, old, std::nullopt, false, std::nullopt, false, {}); }),
              versionMessage);
    EXPECT_EQ(refusalOf([&] { inputImage(renderer, old, "x", std::nullopt, {}); }), versionMessage);
    EXPECT_EQ(refusalOf([&] { globalImage(renderer, old, std::nullopt); }), versionMessage);

    Photo photo(png);
    // The create change names a mask file that does not exist in the folder.
    applyMask(photo, MaskChange("create", "m1", {}, (folder / "gone.png").string()), "user");
    EXPECT_EQ(refusalOf([&] { image(renderer, photo, std::nullopt, false, std::nullopt, false, {}); }),
              "蒙版文件丢失");
    // m1 is hidden here, and the refusal is the long-edge one for a limit of 0.
    EXPECT_EQ(refusalOf([&] {
                  image(renderer, photo, 0, false, std::nullopt, false, {{"m1", false}});
              }),
              "长边必须在 1 到 100000 像素之间");
}

// Renders through a store of finished masks are those without one; a mask
// changed is made anew, the least recently used goes beyond the budget, and
// a mask that cannot be made is refused and not kept.
TEST_F(Compositing, KeptMasksComposeAsMadeOnesAndFollowTheirLayers) {
    // One 40 × 30 mask at two bytes per pixel is 2,400 bytes, the whole budget, so the store holds
    // exactly one mask.
    constexpr std::size_t kOneMask = kWidth * kHeight * sizeof(std::uint16_t);
    Renderer keeping;
    auto store = std::make_shared<FinishedMasks>(kOneMask);
    keeping.keepMasksIn(store);
    auto composite = [&](Renderer& by, const Photo& photo) {
        return test::renderAll(image(by, photo, std::nullopt, false, std::nullopt, false, {}));
    };

    Photo photo(png);
    create(photo, "m1");
    paint(photo, "m1", leftHalf());
    applyMask(photo, test::maskChange("settings", "m1", {.feather = 0.1}), "user");
    adjust(photo, "m1", {{"exposure", 1}});
    // The renderer without a store gives the reference result.
    const std::vector<float> made = composite(renderer, photo);
    // The first render makes and keeps the mask, the second takes it from the store, and both must
    // equal the reference.
    EXPECT_EQ(composite(keeping, photo), made);
    EXPECT_EQ(store->bytes(), kOneMask);
    EXPECT_EQ(composite(keeping, photo), made);

    // A second stroke changes the mask, so the kept one must not be reused; the new mask takes the
    // only place in the budget.
    paint(photo, "m1", {{{0.9, 0.1}, {0.9, 0.9}}, 0.1, 1, 1, "add"});
    const std::vector<float> repainted = composite(renderer, photo);
    EXPECT_NE(repainted, made);
    EXPECT_EQ(composite(keeping, photo), repainted);
    EXPECT_EQ(store->bytes(), kOneMask);  // the first mask went

    const std::string file = (folder / "mask.png").string();
    Photo imported(png);
    applyMask(imported, MaskChange("create", "m2", {}, file), "user");
    adjust(imported, "m2", {{"exposure", 1}});
    // A mask whose file is missing is refused and nothing is added, so the store still holds one
    // mask's bytes.
    EXPECT_EQ(refusalOf([&] { composite(keeping, imported); }), "蒙版文件丢失");
    EXPECT_EQ(store->bytes(), kOneMask);
    // Once the file exists the same layer composes like the store-less renderer, so the earlier
    // failure was not remembered.
    test::writePng(file, kWidth, kHeight, [](int x, int) { return std::array<double, 4>{x < 20 ? 1.0 : 0.0, 0, 0, 1}; });
    EXPECT_EQ(composite(keeping, imported), composite(renderer, imported));
}

}  // namespace
}  // namespace quarel
