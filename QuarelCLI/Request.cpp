// Option conversions by option name, whatever the command.
#include "Request.hpp"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"

namespace quarel::cli {

namespace {

// A stroke is a few thousand points; this is far past any real one.
constexpr std::size_t maximumStrokeFileSize = 64u << 20;

// Only two leading dashes mark an option, so a lone argument such as -0.5 counts as positional.
bool startsWithDashes(std::string_view text) { return text.substr(0, 2) == "--"; }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// Accepts an optional sign followed only by ASCII digits before strtoll runs, so "+12" gives 12
// while "", "-", " 5" and "1.0" are refused. ERANGE then refuses a value past long long's range,
// such as 9223372036854775808.
Json integerValue(const std::string& name, const std::string& text) {
    size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool digits = text.size() > start;
    for (size_t i = start; i < text.size() && digits; ++i)
        digits = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!digits) throw QuarelError(name + " 必须是整数");
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') throw QuarelError(name + " 必须是整数");
    return Json(static_cast<int64_t>(value));
}

// Accepted only when strtod consumes the whole text and the result is finite. "0.9" gives 0.9 and
// "0.9x" is refused; "inf", "nan" and "1e400", which overflows to infinity, fail the isfinite
// test.
Json numberValue(const std::string& name, const std::string& text) {
    // strtod would skip leading white space; a number is the whole text.
    bool parsed = !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
    double value = 0;
    if (parsed) {
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        parsed = *end == '\0';
    }
    if (!parsed || !std::isfinite(value)) throw QuarelError("无效数值：" + name);
    return Json(value);
}

}  // namespace

// Searches again after each erase, so every pair goes wherever it stands: {"status", "--data-dir",
// "/lib"} becomes {"status"}. Only the exact argument --data-dir matches.
std::vector<std::string> withoutDataDir(std::vector<std::string> arguments) {
    for (;;) {
        auto it = std::find(arguments.begin(), arguments.end(), "--data-dir");
        if (it == arguments.end()) return arguments;
        if (it + 1 == arguments.end() || startsWithDashes(*(it + 1)))
            throw QuarelError("--data-dir 缺少资料库路径");
        arguments.erase(it, it + 2);
    }
}

// arguments.at(0) throws std::out_of_range on an empty list. An option given twice keeps its last
// value. --stroke-file and --stroke both write "stroke", so the later one wins.
Json buildRequest(const std::vector<std::string>& arguments) {
    Json request = Json::object();
    const std::string& command = arguments.at(0);
    request["command"] = command;
    std::vector<std::string> positional;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!startsWithDashes(argument)) {
            positional.push_back(argument);
            continue;
        }
        // The word after an option is always taken as its value, even when it starts with dashes;
        // only an option in last place lacks one.
        if (i + 1 == arguments.size()) throw QuarelError("选项缺少值：" + excerpt(argument));
        std::string name = argument.substr(2);
        const std::string& value = arguments[++i];
        if (isOneOf(name, {"values", "layer-values", "revisions", "stroke", "settings", "operations", "region", "order"})) {
            request[name] = parseJson(value);
        } else if (name == "stroke-file") {
            request["stroke"] = parseJson(readFile(standardizedPath(value), maximumStrokeFileSize));
        } else if (isOneOf(name, {"output", "input", "path", "mask-output"})) {
            // Only the client knows the folder a relative path was typed in.
            request[name] = standardizedPath(value).string();
        } else if (isOneOf(name, {"full", "visible", "use-view"})) {
            if (value != "true" && value != "false") throw QuarelError(name + " 必须是 true 或 false");
            request[name] = value == "true";
        } else if (isOneOf(name, {"revision", "bit-depth", "timeout-ms"})) {
            request[name] = integerValue(name, value);
        } else if (isOneOf(name, {"quality", "long-edge"})) {
            request[name] = numberValue(name, value);
        } else {
            request[name] = value;
        }
    }
    // Only import takes several positional arguments, each made absolute. For any other command
    // the first positional argument is the photo and the rest are dropped.
    if (command == "import") {
        Json paths = Json::array();
        for (const auto& p : positional) paths.push_back(standardizedPath(p).string());
        request["paths"] = std::move(paths);
    } else if (!positional.empty()) {
        request["photo"] = positional.front();
    }
    return request;
}

}  // namespace quarel::cli
