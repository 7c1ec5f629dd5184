// Parsing and writing JSON text with the system's conventions.
#include "platform/Json.hpp"

#include "platform/Error.hpp"
#include "platform/JsonReader.hpp"

namespace quarel {

namespace {

[[noreturn]] void refuseNul(std::string_view text, size_t at) {
    throw QuarelError("无效的 JSON：" + textPlace(text, at) + "文本中有空字符");
}

// Before the parser sees the text: it would take a NUL for the end of the
// input, and recurse once per level of nesting. An escaped NUL is refused as
// the raw one is: paths and messages made from the string would end there.
void checkBeforeParsing(std::string_view text) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') refuseNul(text, i);
        if (inString) {
            if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\0') {
                if (text.substr(i + 1, 5) == "u0000") refuseNul(text, i);
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumJsonDepth)
                throw QuarelError("无效的 JSON：" + textPlace(text, i) + "嵌套超过 " + std::to_string(maximumJsonDepth) + " 层");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

}  // namespace

std::string textPlace(std::string_view text, size_t at) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列：";
}

Json parseJson(std::string_view text, bool anyValue) {
    checkBeforeParsing(text);
    Json value;
    try {
        value = Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        // The parser words its refusals in English; our reader finds the same
        // fault and words it as every JSON message here is worded.
        throw QuarelError("无效的 JSON：" + JsonReader::firstFault(text).value_or("无法解析"));
    }
    if (!anyValue && !value.is_object() && !value.is_array())
        throw QuarelError("无效的 JSON：顶层必须是对象或数组");
    return value;
}

std::string compactJson(const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Outside strings JSON text has no "/", so escaping every one is exact.
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::string prettyJson(const Json& value) {
    // Json keeps object members in a sorted map, so the order is by name.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quarel
