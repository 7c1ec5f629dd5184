// The parameter catalogue's rows and the validation of values dictionaries.
#include "records/Parameter.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "platform/Error.hpp"
#include "platform/Unicode.hpp"

namespace quarel {

// Every catalogue row below is built through this constructor, both from the brace lists and by
// emplace_back in hsl().
Parameter::Parameter(std::string key, std::string name, double min, double max, double initial)
    : key(std::move(key)), name(std::move(name)), min(min), max(max), initial(initial) {}

// Function-local statics: built once on first use, thread-safe by the language.

const std::vector<Parameter>& Parameter::light() {
    // Exposure is the only row whose range is -3 to 3. The second string of each row is its
    // display name.
    static const std::vector<Parameter> rows{
        {"exposure", "曝光", -3, 3, 0},       {"contrast", "对比度", -100, 100, 0},
        {"highlights", "高光", -100, 100, 0}, {"shadows", "阴影", -100, 100, 0},
        {"whites", "白色", -100, 100, 0},     {"blacks", "黑色", -100, 100, 0},
    };
    return rows;
}

const std::vector<Parameter>& Parameter::color() {
    static const std::vector<Parameter> rows{
        {"temperature", "色温", -100, 100, 0},
        {"tint", "色调", -100, 100, 0},
        {"vibrance", "自然饱和度", -100, 100, 0},
        {"saturation", "饱和度", -100, 100, 0},
    };
    return rows;
}

const std::vector<Parameter>& Parameter::detail() {
    static const std::vector<Parameter> rows{
        {"sharpness", "锐化", 0, 100, 0},
        {"noise", "降噪", 0, 100, 0},
        {"vignette", "暗角", 0, 100, 0},
        {"rotation", "旋转", -180, 180, 0},
    };
    return rows;
}

// This order fixes the order of the hsl rows: for each colour in turn, hue, then saturation, then
// luminance. That gives 8 × 3 = 24 rows.
const std::vector<std::string>& Parameter::colors() {
    static const std::vector<std::string> words{"red",  "orange", "yellow", "green",
                                                "aqua", "blue",   "purple", "magenta"};
    return words;
}

const std::vector<Parameter>& Parameter::hsl() {
    // Keys come out as "hsl.<colour>.<property>", for example "hsl.red.hue".
    static const std::vector<Parameter> rows = [] {
        std::vector<Parameter> built;
        for (const std::string& color : colors()) {
            built.emplace_back("hsl." + color + ".hue", "色相", -100, 100, 0);
            built.emplace_back("hsl." + color + ".saturation", "饱和度", -100, 100, 0);
            built.emplace_back("hsl." + color + ".luminance", "明度", -100, 100, 0);
        }
        return built;
    }();
    return rows;
}

const std::vector<Parameter>& Parameter::curve() {
    static const std::vector<Parameter> rows{
        {"curve.black", "黑点", -100, 100, 0}, {"curve.shadow", "暗调", -100, 100, 0},
        {"curve.mid", "中间调", -100, 100, 0}, {"curve.highlight", "亮调", -100, 100, 0},
        {"curve.white", "白点", -100, 100, 0},
    };
    return rows;
}

// Each group holds a reference to another function's static vector. Those vectors live until the
// program exits, so the references never dangle. Building this list first builds all five lists.
const std::vector<ParameterGroup>& Parameter::groups() {
    static const std::vector<ParameterGroup> listed{
        {"light", light()}, {"color", color()}, {"detail", detail()}, {"hsl", hsl()}, {"curve", curve()}};
    return listed;
}

const std::vector<Parameter>& Parameter::all() {
    // The result is 6 + 4 + 4 + 24 + 5 = 43 rows in group order. find, nearest and validate all
    // scan this vector.
    static const std::vector<Parameter> rows = [] {
        std::vector<Parameter> built;
        for (const ParameterGroup& group : groups()) built.insert(built.end(), group.rows.begin(), group.rows.end());
        return built;
    }();
    return rows;
}

// This is a linear scan over the 43 rows. The returned pointer points into a static vector, so it
// stays valid for the life of the program.
const Parameter* Parameter::find(std::string_view key) {
    for (const Parameter& parameter : all())
        if (parameter.key == key) return &parameter;
    return nullptr;
}

namespace {

// Edits between two texts ignoring case, a swap of neighbours counting as one.
size_t editDistance(std::string_view a, std::string_view b) {
    // The cast to unsigned char keeps tolower defined for bytes above 127. Only single bytes are
    // folded, so letters outside ASCII must match byte for byte.
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    // d[i][j] holds the edits between the first i characters of a and the first j characters of b.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    // Turning a prefix into the empty text, or the empty text into a prefix, costs one edit per
    // character.
    std::iota(d[0].begin(), d[0].end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three choices are: drop a[i-1], insert b[j-1], or replace one with the other
            // (free when they match).
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            // Two swapped neighbours count as one edit. For example, "shdaows" against "shadows"
            // gives 1, not 2.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> Parameter::nearest(std::string_view key) {
    // More edits than that offer keys unrelated to a typo.
    const size_t cutoff = std::clamp<size_t>(key.size() / 4, 1, 3);
    std::vector<std::pair<size_t, const Parameter*>> near;
    for (const Parameter& parameter : all()) {
        // Lengths further apart than the cutoff need more edits than it allows.
        const size_t longer = std::max(key.size(), parameter.key.size());
        // Skipping these keys here avoids building the full edit table for them.
        if (longer - std::min(key.size(), parameter.key.size()) > cutoff) continue;
        if (size_t distance = editDistance(key, parameter.key); distance <= cutoff) near.emplace_back(distance, &parameter);
    }
    // stable_sort keeps catalogue order among keys at the same distance.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> keys;
    for (size_t i = 0; i < near.size() && i < 3; ++i) keys.push_back(near[i].second->key);
    return keys;
}

// A known key that fails the check keeps its row, so the caller can show that row's range. Only an
// unknown key gets suggestions.
ParameterRefused::ParameterRefused(const std::string& key)
    : QuarelError("参数无效或超出范围：" + excerpt(key)), parameter(Parameter::find(key)) {
    if (!parameter) suggestions = Parameter::nearest(key);
}

void Parameter::validate(const Values& values) {
    // An empty dictionary is refused before any key is looked at.
    if (values.empty()) throw QuarelError("没有调整参数");
    for (const auto& [key, value] : values) {
        const Parameter* parameter = find(key);
        // The null check comes first, so an unknown key is never dereferenced. isfinite rejects
        // NaN and both infinities. The bounds are inclusive: exposure 3 passes and 3.01 throws.
        // std::map iterates in key order, so the error names the first bad key alphabetically.
        if (!parameter || !std::isfinite(value) || value < parameter->min || value > parameter->max)
            throw ParameterRefused(key);
    }
}

}  // namespace quarel
