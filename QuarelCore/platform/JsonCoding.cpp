// Failure texts and number parsing shared by the record codings.
#include "platform/JsonCoding.hpp"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform/Error.hpp"

namespace quarel::jsoncoding {

// Collects the links from innermost to outermost, then appends them outermost first after
// base.path. Keys are joined with a dot, with no dot when the text so far is empty, and indices
// are written as "[i]". For base "photos" and links timeline → 12 → edit this gives
// "photos.timeline[12].edit"; with an empty base and a top-level element it gives "[3]".
std::string pathText(const JsonLocation& base, const PathLink* link) {
    std::vector<const PathLink*> chain;
    for (; link; link = link->parent) chain.push_back(link);
    std::string text = base.path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->isIndex) {
            text += "[" + std::to_string((*it)->index) + "]";
        } else {
            if (!text.empty()) text += '.';
            text += (*it)->key;
        }
    }
    return text;
}

// A keyed value is reported at its parent's path, with its key named separately. An array element,
// or the top level when link is null, is reported at its own full path with no key. Both calls
// throw, so the second runs only when the first condition is false.
void failValue(const JsonLocation& base, const PathLink* link, std::string_view problem) {
    if (link && !link->isIndex)
        JsonLocation{base.file, pathText(base, link->parent)}.fail(link->key, problem);
    JsonLocation{base.file, pathText(base, link)}.fail({}, problem);
}

void failMissing(const JsonLocation& base, const PathLink* record, std::string_view key,
                 std::string_view expected) {
    JsonLocation{base.file, pathText(base, record)}.fail(key, missingKeyProblem(expected));
}

// Encoding has no file, so the path starts from an empty base. The message names the enclosing
// path and key, or the element's path, or no place at all for a top-level value.
void failNonFinite(const PathLink* link) {
    std::string text = "无法编码 JSON：";
    if (link && !link->isIndex) {
        std::string path = pathText({}, link->parent);
        if (!path.empty()) text += path + " 的";
        text += "键 \"" + std::string(link->key) + "\"：";
    } else if (link) {
        text += pathText({}, link) + "：";
    }
    text += "数值不是有限数（NaN 或无穷大）";
    throw QuarelError(text);
}

std::string_view kindName(JsonReader::Kind kind) {
    switch (kind) {
        case JsonReader::Kind::object: return "对象";
        case JsonReader::Kind::array: return "数组";
        case JsonReader::Kind::string: return "字符串";
        case JsonReader::Kind::number: return "数字";
        case JsonReader::Kind::boolean: return "布尔值";
        case JsonReader::Kind::null: return "null";
    }
    return "?";
}

std::string_view kindName(const Json& json) {
    if (json.is_object()) return "对象";
    if (json.is_array()) return "数组";
    if (json.is_string()) return "字符串";
    if (json.is_number()) return "数字";
    if (json.is_boolean()) return "布尔值";
    if (json.is_null()) return "null";
    // After the six JSON kinds, the only kind nlohmann::json has left is its binary value.
    return "二进制数据";
}

bool parseNumber(std::string_view text, double& out) {
    auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    if (result.ec == std::errc()) return true;
    // from_chars leaves `out` untouched on out_of_range, so strtod supplies the underflowed result
    // or an infinity, and an infinity is refused.
    if (result.ec != std::errc::result_out_of_range) return false;
    // Too small to represent reads as zero or a subnormal; too large is refused.
    std::string copy(text);
    double value = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}

// Succeeds only when the whole text is an in-range integer. "3.0", "1e3" and "9223372036854775808"
// all return false, so callers can try them again as doubles.
bool parseInt64(std::string_view text, int64_t& out) {
    auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace quarel::jsoncoding
