// The adjustment pipeline: ten fixed steps, each added to the recipe only
// when its values are not neutral.
#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/ops/DetailFilters.hpp"
#include "imaging/ops/PointFilters.hpp"
#include "rendering/Renderer.hpp"

namespace quarel {

namespace {

// Hue centres of the mixer colours, in the order of Parameter::colors().
constexpr float kHueCentres[8] = {0.0f, 0.083f, 0.167f, 0.333f, 0.5f, 0.667f, 0.75f, 0.9f};

// The temperature slider is an offset from a 6500 K neutral, 35 K per unit: temperature 20 asks
// for 6500 + 35 × 20 = 7200 K against a 6500 K, zero-tint neutral.
constexpr double kNeutralKelvin = 6500;
constexpr double kKelvinPerTemperature = 35;

// True when at least one of the keys gives a value other than 0; the tone kernel is then applied
// with all five, neutral ones included.
bool anyNonZero(const Values& values, std::initializer_list<const char*> keys) {
    return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return valueOf(values, key) != 0; });
}

}  // namespace

// Each step wraps the previous result, so the order here is the order the adjustments take effect;
// the steps with neutral values are left out of the recipe altogether.
Image Renderer::adjusted(const Image& image, const Values& values) const {
    Image current = image;

    if (double exposure = valueOf(values, "exposure"); exposure != 0) current = exposureAdjust(current, exposure);

    double temperature = valueOf(values, "temperature"), tint = valueOf(values, "tint");
    if (temperature != 0 || tint != 0)
        current = temperatureAndTint(current, {kNeutralKelvin + kKelvinPerTemperature * temperature, tint},
                                     {kNeutralKelvin, 0});

    if (anyNonZero(values, {"contrast", "highlights", "shadows", "whites", "blacks"})) {
        ToneArguments arguments{float(valueOf(values, "contrast")), float(valueOf(values, "highlights")),
                                float(valueOf(values, "shadows")), float(valueOf(values, "whites")),
                                float(valueOf(values, "blacks"))};
        current = tone.apply(current, arguments);
    }

    // Saturation −100…100 becomes a factor around 1: −100 → 0 (grey), 0 → 1, 50 → 1.5.
    if (double saturation = valueOf(values, "saturation"); saturation != 0)
        current = colorControlsSaturation(current, saturation / 100 + 1);

    if (double vibranceValue = valueOf(values, "vibrance"); vibranceValue != 0)
        current = vibrance(current, vibranceValue / 100);

    // The mixer runs when any key beginning with "hsl." is nonzero; rfind at position 0 is a
    // prefix test.
    bool mixer = std::any_of(values.begin(), values.end(),
                             [](const auto& entry) { return entry.first.rfind("hsl.", 0) == 0 && entry.second != 0; });
    if (mixer) {
        MixerArguments arguments;
        const std::vector<std::string>& colors = Parameter::colors();
        // The loop stops at the shorter of the argument slots and the colour list, so each slot
        // pairs colors()[i] with kHueCentres[i].
        for (std::size_t i = 0; i < arguments.size() && i < colors.size(); ++i) {
            const std::string prefix = "hsl." + colors[i] + ".";
            // Slider values are divided by 100: hsl.red.hue 50 becomes 0.5.
            arguments[i] = {float(valueOf(values, prefix + "hue") / 100), float(valueOf(values, prefix + "saturation") / 100),
                            float(valueOf(values, prefix + "luminance") / 100), kHueCentres[i]};
        }
        current = hsl.apply(current, arguments);
    }

    // Five control points sit at 0, 0.25, 0.5, 0.75 and 1 and each moves by its value / 400: value
    // 100 on the middle point gives 0.5 + 0.25 = 0.75; on the last, 1.25 is cut to 1; negative
    // results and NaN become 0.
    const std::vector<Parameter>& curveKeys = Parameter::curve();
    bool curved = std::any_of(curveKeys.begin(), curveKeys.end(),
                              [&](const Parameter& p) { return valueOf(values, p.key) != 0; });
    if (curved) {
        float controls[5];
        for (int i = 0; i < 5; ++i) {
            double p = i * 0.25 + valueOf(values, curveKeys[i].key) / 400;
            p = std::min(p, 1.0);
            controls[i] = (p < 0 || std::isnan(p)) ? 0.0f : float(p);
        }
        CurveArguments arguments{{controls[0], controls[1], controls[2], controls[3]}, controls[4]};
        current = curve.apply(current, arguments);
    }

    // The extent is taken from the input, so the detail filters below are cropped back to the
    // source size whatever the earlier steps did to it.
    const PixelRect extent = image.extent();
    // Only positive amounts apply, scaled by 1/2000 (100 → 0.05); the image is clamped to its
    // extent for the filter and cropped back afterwards.
    if (double noise = valueOf(values, "noise"); noise > 0)
        current = noiseReduction(current.clampedToExtent(), noise / 2000, 0.4).cropped(extent);

    if (double sharpness = valueOf(values, "sharpness"); sharpness > 0)
        current = sharpenLuminance(current.clampedToExtent(), sharpness / 100).cropped(extent);

    // The vignette radius is half the shorter side: 4000 × 3000 gives 1500; the amount is value /
    // 50.
    if (double vignetteValue = valueOf(values, "vignette"); vignetteValue > 0) {
        PixelRect e = current.extent();
        current = vignette(current, vignetteValue / 50, std::min(e.width, e.height) / 2.0);
    }
    return current;
}

}  // namespace quarel
