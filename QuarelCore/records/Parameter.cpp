// The parameter catalogue's rows and the validation of values dictionaries.
#include "records/Parameter.hpp"

#include <cmath>

#include "platform/Error.hpp"
#include "platform/Unicode.hpp"

namespace quarel {

Parameter::Parameter(std::string key, std::string name, double min, double max, double initial)
    : key(std::move(key)), name(std::move(name)), min(min), max(max), initial(initial) {}

// Function-local statics: built once on first use, thread-safe by the language.

const std::vector<Parameter>& Parameter::light() {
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

const std::vector<std::string>& Parameter::colors() {
    static const std::vector<std::string> words{"red",  "orange", "yellow", "green",
                                                "aqua", "blue",   "purple", "magenta"};
    return words;
}

const std::vector<Parameter>& Parameter::hsl() {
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

const std::vector<Parameter>& Parameter::all() {
    static const std::vector<Parameter> rows = [] {
        std::vector<Parameter> built;
        for (const auto* group : {&light(), &color(), &detail(), &hsl(), &curve()})
            built.insert(built.end(), group->begin(), group->end());
        return built;
    }();
    return rows;
}

const Parameter* Parameter::find(std::string_view key) {
    for (const Parameter& parameter : all())
        if (parameter.key == key) return &parameter;
    return nullptr;
}

void Parameter::validate(const Values& values) {
    if (values.empty()) throw QuarelError("没有调整参数");
    for (const auto& [key, value] : values) {
        const Parameter* parameter = find(key);
        if (!parameter || !std::isfinite(value) || value < parameter->min || value > parameter->max)
            throw QuarelError("参数无效或超出范围：" + excerpt(key));
    }
}

}  // namespace quarel
