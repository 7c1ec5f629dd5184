// The adjustment pipeline and its kernels, with the numbers the kernels are
// specified by, on images of a few pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "rendering/ColorKernels.hpp"
#include "rendering/Renderer.hpp"
#include "support/ImageFixtures.hpp"

namespace quarel {
namespace {

using test::flat;
using test::renderAll;

// The straight colour of a one-pixel image after the pipeline.
std::array<float, 4> adjustedPixel(const Renderer& renderer, std::array<double, 4> rgba, const Values& values) {
    Image image = test::imageFrom(1, 1, [rgba](int, int) { return rgba; });
    std::vector<float> p = renderAll(renderer.adjusted(image, values));
    return {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
}

// Angle between the chroma parts (component across the grey axis) of two colours.
double hueRotation(std::array<double, 3> before, std::array<float, 4> after) {
    auto chroma = [](double r, double g, double b) {
        double mean = (r + g + b) / 3;
        return std::array<double, 3>{r - mean, g - mean, b - mean};
    };
    auto a = chroma(before[0], before[1], before[2]), b = chroma(after[0], after[1], after[2]);
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    return std::acos(std::clamp(dot / (na * nb), -1.0, 1.0));
}

TEST(Pipeline, NeutralValuesReturnTheInputItself) {
    Renderer renderer;
    Image image = test::imageFrom(2, 2, flat(0.3, 0.4, 0.5));
    const Values cases[] = {{},
                            {{"rotation", 90}},
                            {{"exposure", 0}, {"contrast", 0}, {"hsl.red.hue", 0}, {"curve.mid", 0}},
                            {{"noise", -5}, {"sharpness", -1}, {"vignette", -3}}};
    for (const Values& values : cases) {
        SCOPED_TRACE(values.size());
        EXPECT_TRUE(renderer.adjusted(image, values).isSameAs(image));
    }
}

TEST(Pipeline, ToneKernelPivotsAtMiddleGreyAndLiftsShadows) {
    Renderer renderer;
    struct Case {
        const char* key;
        double value;
        double grey;    // input grey level (its luminance)
        double factor;  // expected output / input
    };
    // dark = (1 / (1 + 4L))², bright = L / (L + 0.5); at L 0.05 dark is 1 / 1.44,
    // at L 1 dark is 1 / 25 and bright 1 / 1.5.
    const Case cases[] = {
        {"contrast", 100, 0.18, 1.0},
        {"contrast", -100, 0.18, 1.0},
        {"shadows", 100, 0.05, 1.7817974},    // 2^(1.2 / 1.44)
        {"shadows", 100, 1.0, 1.0338307},     // 2^(1.2 / 25)
        {"highlights", -100, 1.0, 0.5743492},  // 2^(−1.2 / 1.5)
        {"blacks", 100, 0.05, 1.2721089},     // 2^(0.5 / 1.44)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.value << " at " << c.grey);
        auto out = adjustedPixel(renderer, {c.grey, c.grey, c.grey, 1}, {{c.key, c.value}});
        EXPECT_NEAR(out[0], c.grey * c.factor, 1e-5);
        EXPECT_NEAR(out[1], out[0], 1e-6);
    }
    // The worked example: full shadows lift a 0.05 grey by about 1.78.
    EXPECT_NEAR(adjustedPixel(renderer, {0.05, 0.05, 0.05, 1}, {{"shadows", 100}})[0] / 0.05, 1.78, 0.005);
    // Contrast brightens what is above the pivot and keeps channel ratios.
    auto bright = adjustedPixel(renderer, {0.6, 0.3, 0.15, 1}, {{"contrast", 100}});
    EXPECT_GT(bright[0], 0.6);
    EXPECT_NEAR(bright[0] / bright[1], 2.0, 1e-5);
    EXPECT_NEAR(bright[1] / bright[2], 2.0, 1e-5);
    // Premultiplied images are adjusted on their straight colour.
    auto translucent = adjustedPixel(renderer, {0.05, 0.05, 0.05, 0.5}, {{"shadows", 100}});
    EXPECT_NEAR(translucent[0], 0.0890899, 1e-5);  // 0.05 × 2^(1.2 / 1.44)
    EXPECT_FLOAT_EQ(translucent[3], 0.5f);
}

TEST(Pipeline, ColourMixerRotatesHueByTheWeightedShift) {
    Renderer renderer;
    struct Case {
        const char* key;
        std::array<double, 3> colour;
        double angle;
    };
    // Red's shift is shared with orange and magenta, whose weights at hue 0
    // are t²(3 − 2t) with t = 1 − 0.083 / 0.14 and 1 − 0.1 / 0.14: 0.3623 and
    // 0.1983, so 0.35 / 1.5606.
    const Case cases[] = {
        {"hsl.green.hue", {0, 1, 0}, 0.35},
        {"hsl.red.hue", {1, 0, 0}, 0.2243},
        {"hsl.aqua.hue", {0, 1, 1}, 0.35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto out = adjustedPixel(renderer, {c.colour[0], c.colour[1], c.colour[2], 1}, {{c.key, 100}});
        EXPECT_NEAR(hueRotation(c.colour, out), c.angle, 1e-3);
    }
    EXPECT_NEAR(0.35 / (1 + kernels::weight(0, 0.083f) + kernels::weight(0, 0.9f)), 0.224, 1e-3);
    EXPECT_NEAR(kernels::weight(0, 0.083f), 0.362, 1e-3);
    EXPECT_NEAR(kernels::weight(0, 0.9f), 0.198, 1e-3);

    // Greys are left exactly as they were, whatever the mixer does.
    Values everything;
    for (const std::string& colour : Parameter::colors())
        for (const char* part : {".hue", ".saturation", ".luminance"}) everything["hsl." + colour + part] = 100;
    for (double grey : {0.0, 0.02, 0.3, 1.0, 2.5}) {
        auto out = adjustedPixel(renderer, {grey, grey, grey, 1}, everything);
        EXPECT_EQ(out[0], float(grey));
        EXPECT_EQ(out[2], float(grey));
    }
    // Saturation and luminance of a pure colour.
    auto desaturated = adjustedPixel(renderer, {0, 1, 0, 1}, {{"hsl.green.saturation", -100}});
    EXPECT_NEAR(desaturated[0], desaturated[1], 1e-4);
    auto lighter = adjustedPixel(renderer, {0, 0.5, 0, 1}, {{"hsl.green.luminance", 100}});
    EXPECT_NEAR(lighter[1], 0.8122524, 1e-5);  // 0.5 × 2^0.7
}

TEST(Pipeline, CurveWorksOnSRGBEncodedLevelsAndContinuesBeyondTheEnds) {
    Renderer renderer;
    struct Case {
        Values values;
        double in;
        double out;
    };
    const Case cases[] = {
        // sRGB-encoded 0.5 to 0.75: ((0.5 + 0.055) / 1.055)^2.4 to ((0.75 + 0.055) / 1.055)^2.4.
        {{{"curve.mid", 100}}, 0.2140411, 0.5225216},
        {{{"curve.black", -100}}, 0.3, 0.3},
        {{{"curve.white", 100}}, 0.7, 0.7},
        // Over range: last + encoded x − 1, then decoded; last is 0.75 here.
        // 1.5 encodes to 1.055 × 1.5^(1 / 2.4) − 0.055 = 1.1941765, giving 0.9441765.
        {{{"curve.white", -100}}, 1.5, 0.8776785},
        // Below range: first + encoded x, first 0.25 here; −0.1 encodes to −0.3491902.
        {{{"curve.black", 100}}, -0.1, -0.0098976},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        auto out = adjustedPixel(renderer, {c.in, c.in, c.in, 1}, c.values);
        EXPECT_NEAR(out[0], c.out, 1e-5);
    }
    EXPECT_NEAR(kernels::linear(0.5f), 0.214, 1e-3);
    EXPECT_NEAR(kernels::linear(0.75f), 0.5225, 1e-4);
    EXPECT_NEAR(kernels::linear(0.75f + kernels::perceptual(1.5f) - 1), 0.8776, 1e-3);

    // With all points at their places the curve is the identity everywhere.
    for (float x : {-0.5f, 0.0f, 0.1f, 0.25f, 0.4f, 0.5f, 0.9f, 1.0f, 1.7f})
        EXPECT_NEAR(kernels::pointCurve(x, {0, 0.25f, 0.5f, 0.75f}, 1), x, 1e-6) << x;
    for (float x : {-2.0f, -0.003f, 0.001f, 0.2f, 0.5f, 3.0f}) EXPECT_NEAR(kernels::linear(kernels::perceptual(x)), x, 1e-5 * (1 + std::abs(x)));
    EXPECT_EQ(kernels::tangent(1, -1), 0);
    EXPECT_EQ(kernels::endpoint(1, 4), 0);  // m = −0.5 turns against the slope
    EXPECT_EQ(kernels::endpoint(1, -5), 3);  // capped at three times the slope
}

TEST(Pipeline, CurveOverAnImageAgreesWithTheFormulaEverywhere) {
    // Images take the curve through a table of it; every value must still
    // match the formula, from below black to far above white.
    Renderer renderer;
    // Control levels 0.075, 0.15, 0.65, 0.75 and 0.95. Each output is its input
    // sRGB-encoded, put through the Hermite curve of those levels (beyond the
    // ends: encoded + 0.075 below black, encoded − 0.05 above white) and decoded.
    const Values values{{"curve.black", 30}, {"curve.shadow", -40}, {"curve.mid", 60}, {"curve.white", -20}};
    struct Case {
        double in;
        double out;
    };
    const Case cases[] = {
        {-0.5, -0.39359436},      // encoded −0.73535698
        {-1e-6, 0.0065698363},    // encoded −0.00001292
        {0, 0.0065714036},        // the black level 0.075, decoded
        {1e-9, 0.0065714036},
        {3e-6, 0.0065714039},     // below the table, on the curve's flat start
        {2e-5, 0.0065714159},
        {1e-4, 0.0065717097},
        {5e-4, 0.0065790255},
        {0.002, 0.006691986},
        {0.0031, 0.0068597092},   // either side of where the encoding's linear part ends
        {0.0032, 0.0068782123},
        {0.01, 0.008377223},
        {0.02, 0.010889453},
        {0.05, 0.019344905},
        {0.1, 0.087149032},
        {0.2, 0.36204877},
        {0.5, 0.51111035},
        {0.77, 0.68994239},
        {0.999, 0.88907136},
        {1.0, 0.89000541},        // the white level 0.95, decoded
        {1.001, 0.8909397},
        {3.0, 2.7886151},         // encoded 1.6124506
        {10, 9.5697505},
        {63.9, 62.621843},        // either side of the table's top, 64
        {64.5, 63.214826},
        {1000, 993.61563},        // encoded 18.705848
    };
    std::vector<double> inputs;
    for (const Case& c : cases) inputs.push_back(c.in);
    for (int i = 0; i < 400; ++i) inputs.push_back(std::pow(10.0, -5 + i * 0.0175));
    const int width = int(inputs.size());
    Image image = test::imageFrom(width, 1, [&](int x, int) {
        return std::array<double, 4>{inputs[x], inputs[x], inputs[x], 1};
    });
    std::vector<float> pixels = renderAll(renderer.adjusted(image, values));
    for (std::size_t x = 0; x < std::size(cases); ++x)
        EXPECT_NEAR(pixels[4 * x], cases[x].out, 1e-6 + 1e-6 * std::abs(cases[x].out)) << cases[x].in;
    // Rising control levels make a rising curve: taken by input, no output
    // falls by more than float rounding.
    std::vector<std::pair<double, float>> byInput;
    for (int x = 0; x < width; ++x) byInput.emplace_back(inputs[x], pixels[4 * x]);
    std::sort(byInput.begin(), byInput.end());
    for (std::size_t i = 1; i < byInput.size(); ++i)
        EXPECT_GE(byInput[i].second, byInput[i - 1].second - 1e-7f * std::abs(byInput[i - 1].second))
            << byInput[i - 1].first << " to " << byInput[i].first;
}

TEST(Pipeline, PlatformFilterStepsUseTheirScaledValues) {
    Renderer renderer;
    const std::array<double, 4> grey{0.2, 0.2, 0.2, 1};
    EXPECT_NEAR(adjustedPixel(renderer, grey, {{"exposure", 1}})[0], 0.4, 1e-6);
    // Temperature warms; tint alone still applies the filter.
    auto warm = adjustedPixel(renderer, grey, {{"temperature", 100}});
    EXPECT_GT(warm[0], warm[2]);
    auto tinted = adjustedPixel(renderer, grey, {{"tint", 10}});
    EXPECT_LT(tinted[1], tinted[0]);
    auto grey3 = adjustedPixel(renderer, {0.6, 0.3, 0.1, 1}, {{"saturation", -100}});
    EXPECT_NEAR(grey3[0], grey3[2], 1e-6);
    auto vivid = adjustedPixel(renderer, {0.5, 0.45, 0.4, 1}, {{"vibrance", 100}});
    EXPECT_GT(vivid[0] - vivid[2], 0.1);

    // Detail steps keep the extent; vignette radius is half the shorter side.
    Image field = Image::solid({0.5f, 0.5f, 0.5f, 1}, {0, 0, 40, 30});
    for (const char* key : {"noise", "sharpness", "vignette"}) {
        SCOPED_TRACE(key);
        Image out = renderer.adjusted(field, {{key, 100}});
        EXPECT_EQ(out.extent(), field.extent());
    }
    std::vector<float> vignetted = renderAll(renderer.adjusted(field, {{"vignette", 50}}));
    EXPECT_NEAR(test::pixelAt(vignetted, 40, 0, 0)[0], 0.25, 1e-3);  // the corner is 1.62 radii out
    EXPECT_NEAR(test::pixelAt(vignetted, 40, 20, 15)[0], 0.5, 1e-3);
    std::vector<float> smoothed = renderAll(renderer.adjusted(field, {{"noise", 100}, {"sharpness", 100}}));
    for (float v : smoothed) ASSERT_NEAR(v, v == 1.0f ? 1.0f : 0.5f, 1e-5);
}

TEST(Pipeline, StepsRunInOrder) {
    Renderer renderer;
    // Exposure before the curve: the curve sees the doubled value.
    auto exposedFirst = adjustedPixel(renderer, {0.107, 0.107, 0.107, 1}, {{"exposure", 1}, {"curve.mid", 100}});
    auto curveOnly = adjustedPixel(renderer, {0.214, 0.214, 0.214, 1}, {{"curve.mid", 100}});
    EXPECT_NEAR(exposedFirst[0], curveOnly[0], 1e-5);
    // An image without pixels stays without pixels through every step.
    for (const Values& values : {Values{{"shadows", 10}}, Values{{"hsl.red.hue", 10}}, Values{{"curve.mid", 10}},
                                 Values{{"exposure", 1}, {"noise", 50}, {"vignette", 20}}}) {
        SCOPED_TRACE(values.begin()->first);
        EXPECT_TRUE(renderer.adjusted(Image(), values).isEmpty());
    }
}

}  // namespace
}  // namespace quarel
