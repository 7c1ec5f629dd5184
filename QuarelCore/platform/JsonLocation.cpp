// Decoding failures worded with their place in the document.
#include "platform/JsonLocation.hpp"

#include "platform/Error.hpp"

namespace quarel {

JsonLocation JsonLocation::member(std::string_view key) const {
    JsonLocation child{file, path};
    if (!child.path.empty()) child.path += '.';
    child.path += key;
    return child;
}

JsonLocation JsonLocation::element(size_t index) const {
    return JsonLocation{file, path + "[" + std::to_string(index) + "]"};
}

void JsonLocation::fail(std::string_view key, std::string_view problem) const {
    std::string text = "无法解码";
    if (!file.empty()) text += " " + file;
    text += "：";
    if (!path.empty()) text += path + (key.empty() ? "：" : " 的");
    if (!key.empty()) text += "键 \"" + std::string(key) + "\"：";
    text += problem;
    throw QuarelError(text);
}

std::string missingKeyProblem(std::string_view expected) {
    return "缺少必需的键（应为" + std::string(expected) + "）";
}

std::string wrongTypeProblem(std::string_view expected, std::string_view found) {
    // A space sets a Latin word such as null apart from the Chinese before it.
    bool latin = !found.empty() && static_cast<unsigned char>(found.front()) < 0x80;
    return "应为" + std::string(expected) + "，实际为" + (latin ? " " : "") + std::string(found);
}

}  // namespace quarel
