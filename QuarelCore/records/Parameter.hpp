// The closed catalogue of adjustment parameters: their keys, display names
// and ranges, the five groups they are listed in, and the check every values
// dictionary passes before it is recorded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarel {

// Adjustment values keyed by parameter key; a missing key counts as 0.
using Values = std::map<std::string, double>;

struct Parameter {
    std::string key;
    std::string name;
    double min = 0;
    double max = 0;
    double initial = 0;

    Parameter(std::string key, std::string name, double min, double max, double initial);

    // Built once on first use, immutable afterwards, safe to read from any thread.
    static const std::vector<Parameter>& light();
    static const std::vector<Parameter>& color();
    static const std::vector<Parameter>& detail();
    static const std::vector<Parameter>& hsl();
    static const std::vector<Parameter>& curve();
    // light, color, detail, hsl, curve in that order: the canonical listing order.
    static const std::vector<Parameter>& all();
    // The eight colour words of the hsl rows, in order.
    static const std::vector<std::string>& colors();

    // The row of `all` with exactly this key, or null.
    static const Parameter* find(std::string_view key);

    // Throws QuarelError "没有调整参数" for an empty dictionary and
    // "参数无效或超出范围：KEY" for the first unknown, non-finite or
    // out-of-range entry. Never alters the values.
    static void validate(const Values& values);

    friend bool operator==(const Parameter&, const Parameter&) = default;
};

}  // namespace quarel
