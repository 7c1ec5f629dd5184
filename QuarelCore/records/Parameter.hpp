// The closed catalogue of adjustment parameters: their keys, display names
// and ranges, the five groups they are listed in, and the check every values
// dictionary passes before it is recorded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.hpp"

namespace quarel {

// Adjustment values keyed by parameter key; a missing key counts as 0.
using Values = std::map<std::string, double>;

// The value of `key`, or `missing` when the dictionary has none.
inline double valueOf(const Values& values, const std::string& key, double missing = 0) {
    auto found = values.find(key);
    return found == values.end() ? missing : found->second;
}

// A closed range a number must lie in; NaN lies in none.
struct Range {
    double min = 0;
    double max = 0;

    bool holds(double value) const { return value >= min && value <= max; }
};

struct ParameterGroup;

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
    // The five lists by their group names ("light", "color", "detail", "hsl",
    // "curve"), in the canonical listing order.
    static const std::vector<ParameterGroup>& groups();
    // The rows of every group in that order.
    static const std::vector<Parameter>& all();
    // The eight colour words of the hsl rows, in order.
    static const std::vector<std::string>& colors();

    // The row of `all` with exactly this key, or null.
    static const Parameter* find(std::string_view key);

    // Up to three catalogue keys at most one edit per four letters of `key`
    // away (one to three edits: a letter missing, extra or wrong, or two
    // neighbours swapped; case does not count), nearest first, then in
    // catalogue order.
    static std::vector<std::string> nearest(std::string_view key);

    // Throws QuarelError "没有调整参数" for an empty dictionary and
    // ParameterRefused for the first unknown, non-finite or out-of-range
    // entry. Never alters the values.
    static void validate(const Values& values);

    friend bool operator==(const Parameter&, const Parameter&) = default;
};

struct ParameterGroup {
    std::string name;
    const std::vector<Parameter>& rows;
};

// "参数无效或超出范围：KEY", with what leads to the fix: the row of a key the
// catalogue has, or the keys nearest to one it does not.
class ParameterRefused : public QuarelError {
public:
    explicit ParameterRefused(const std::string& key);

    const Parameter* parameter = nullptr;
    std::vector<std::string> suggestions;  // when `parameter` is null
};

}  // namespace quarel
