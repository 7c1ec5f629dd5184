// Parsing and writing JSON text with the system's conventions.
#include "platform/Json.hpp"

#include "platform/Error.hpp"

namespace quarel {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the user only needs what follows.
std::string parserMessage(const std::exception& error) {
    std::string text = error.what();
    if (!text.empty() && text.front() == '[') {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

}  // namespace

Json parseJson(std::string_view text) {
    Json value;
    try {
        value = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        throw QuarelError("无效的 JSON：" + parserMessage(error));
    }
    if (!value.is_object() && !value.is_array())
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
