// Tools are derived from the service's command schema, never listed here a
// second time; only what MCP adds is decided here: which commands a
// read-only server offers, and which renders come back as inline pictures.
#include "Tools.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "Exchange.hpp"
#include "ProtocolError.hpp"
#include "platform/Base64.hpp"
#include "platform/Files.hpp"

namespace quarel::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> readOnlyCommands = {
    "status", "capabilities", "photos", "inspect", "history", "raw-cameras", "preview", "reference"};

// Renders whose PNG (at the answer's `path`) is sent back as a picture; the
// option naming the file is `output`, filled in by the server when absent.
constexpr std::array<std::string_view, 3> pictureCommands = {"preview", "reference", "mask-stroke-preview"};
constexpr std::string_view pictureOption = "output";
// Who writes: the service's option for the person's writes.
constexpr std::string_view sourceOption = "source";

// Larger pictures are left out of the answer rather than flood the host.
constexpr size_t maxInlinePicture = 24u << 20;

bool isOneOf(std::string_view name, const auto& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void removeRequired(Json& schema, const std::string& name) {
    auto required = schema.find("required");
    if (required == schema.end()) return;
    required->erase(std::remove(required->begin(), required->end(), Json(name)), required->end());
    if (required->empty()) schema.erase("required");
}

// An agent is the agent: the person's `source` is not offered, so the group
// it would have spared is required again.
void withoutSource(Json& input) {
    Json& properties = input["properties"];
    if (!properties.contains(std::string(sourceOption))) return;
    properties.erase(std::string(sourceOption));
    for (const char* conditional : {"if", "then", "else"}) input.erase(conditional);
    if (properties.contains("group")) input["required"].push_back("group");
}

// A command writes a file of the user's when it takes a path and is not a
// library write: the paths of commands that change nothing are outputs.
bool changesNothing(const Json& command, const Json& schema) {
    if (command.value("writes", true)) return false;
    const Json properties = schema.value("properties", Json::object());
    for (const auto& [name, property] : properties.items())
        if (property.contains("pattern")) return false;
    return true;
}

Json toolOf(const std::string& name, const Json& command, bool readOnly) {
    Json input = command.at("options");
    withoutSource(input);
    if (isOneOf(name, pictureCommands)) {
        removeRequired(input, std::string(pictureOption));
        if (readOnly) {
            input["properties"].erase(std::string(pictureOption));
            removeRequired(input, std::string(pictureOption));
        }
    }
    const std::string answers = command.at("answers");
    Json output = {{"type", "object"},
                   {"properties", {{"ok", {{"type", "boolean"}}}, {answers, Json::object()}}},
                   {"required", {"ok", answers}}};
    Json annotations = {{"readOnlyHint", changesNothing(command, input)}, {"openWorldHint", false}};
    if (annotations["readOnlyHint"] == true) annotations["destructiveHint"] = false;
    return {{"name", name},
            {"description", command.value("description", "")},
            {"inputSchema", std::move(input)},
            {"outputSchema", std::move(output)},
            {"annotations", std::move(annotations)}};
}

Json textContent(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

Json failure(const std::string& message) {
    return {{"content", Json::array({textContent(message)})}, {"isError", true}};
}

// A refused answer as a tool error: its message, then what else the answer
// says to mend the call (a refused value's min and max, the nearest keys, a
// batch operation's index) as JSON, so an agent sees it too.
Json refused(const Json& answer) {
    Json result = failure(refusalOf(answer));
    Json hints = answer;
    hints.erase("ok");
    hints.erase("error");
    if (!hints.empty()) result["content"].push_back(textContent(compactJson(hints)));
    return result;
}

// Removes the server's own file however the call ends.
struct ScratchFile {
    Scratch& scratch;
    std::optional<fs::path> path;
    ~ScratchFile() {
        if (path) scratch.remove(*path);
    }
};

}  // namespace

std::string refusalOf(const Json& answer) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return *error;
    return compactJson(answer);
}

Tools::Tools(Exchange exchange, bool readOnly) : exchange_(std::move(exchange)), readOnly_(readOnly) {}

const Json& Tools::commands() {
    std::lock_guard lock(commandsMutex_);
    if (!commands_) {
        Json answer = exchange_({{"command", "capabilities"}});
        if (!cli::answerIsOk(answer) || !answer.contains("commands") || !answer["commands"].is_object())
            throw ProtocolError(code::internalError, "无法读取命令清单：" + refusalOf(answer));
        commands_ = std::move(answer["commands"]);
    }
    return *commands_;
}

bool Tools::offers(const std::string& name) {
    return commands().contains(name) && (!readOnly_ || isOneOf(name, readOnlyCommands));
}

Json Tools::list() {
    Json tools = Json::array();
    for (const auto& [name, command] : commands().items())
        if (offers(name)) tools.push_back(toolOf(name, command, readOnly_));
    return {{"tools", std::move(tools)}};
}

Json Tools::call(const std::string& name, const Json& arguments) {
    if (!offers(name))
        throw ProtocolError(code::invalidParams,
                            (readOnly_ && commands().contains(name) ? "只读模式下不提供该工具：" : "未知工具：") + name);
    if (arguments.is_object() && arguments.contains(std::string(sourceOption)))
        throw ProtocolError(code::invalidParams, "MCP 工具只以代理身份写入，不接受 source");
    const bool picture = isOneOf(name, pictureCommands);
    const std::string option(pictureOption);
    Json request = arguments;
    request["command"] = name;
    ScratchFile scratchFile{scratch_, std::nullopt};
    if (picture) {
        bool given = request.contains(option) && !request[option].is_null();
        if (given && readOnly_) return failure("只读模式下不写文件：去掉 " + option + "，图片会随回答直接返回");
        if (!given) {
            scratchFile.path = scratch_.newFile(".png");
            request[option] = scratchFile.path->string();
        }
    }

    Json answer;
    try {
        answer = exchange_(request);
    } catch (const QuarelError& error) {
        return failure(error.message());
    }
    if (!cli::answerIsOk(answer)) return refused(answer);

    Json content = Json::array();
    std::optional<Json> image;
    if (picture) {
        Json& rendered = answer[commands().at(name).at("answers").get<std::string>()];
        std::string path = rendered.is_object() ? rendered.value("path", "") : "";
        std::error_code error;
        const auto size = fs::file_size(path, error);
        if (!error && size > maxInlinePicture) {
            content.push_back(textContent("图片过大（" + std::to_string(size) + " 字节），未随回答返回；请用 long-edge 缩小后重试"));
        } else {
            try {
                const bool jpeg = rendered.is_object() && rendered.value("format", "png") == "jpeg";
                image = {{"type", "image"},
                         {"data", base64(readFile(path, maxInlinePicture))},
                         {"mimeType", jpeg ? "image/jpeg" : "image/png"}};
            } catch (const QuarelError& unreadable) {
                content.push_back(textContent(unreadable.message()));
            }
        }
        // The file is gone once read: the answer must not point at it.
        if (scratchFile.path && rendered.is_object()) rendered.erase("path");
    }
    content.insert(content.begin(), textContent(compactJson(answer)));
    if (image) content.push_back(std::move(*image));
    return {{"content", std::move(content)}, {"structuredContent", std::move(answer)}};
}

}  // namespace quarel::mcp
