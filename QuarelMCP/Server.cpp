// Requests are answered one at a time, in order; any fault in one becomes its
// error answer and the next line is read as if nothing happened.
#include "Server.hpp"

#include <new>

#include "Exchange.hpp"
#include "ProtocolError.hpp"
#include "platform/Version.hpp"

namespace quarel::mcp {

namespace {

constexpr std::string_view photosUri = "ravelith://photos";
constexpr std::string_view photoUriPrefix = "ravelith://photo/";

std::string errorAnswer(const Json& id, int code, const std::string& message) {
    return compactJson({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

Json initializeResult(const Json& params) {
    std::string version(protocolVersions[0]);
    auto requested = params.find("protocolVersion");
    if (requested != params.end() && requested->is_string())
        for (auto known : protocolVersions)
            if (requested->get<std::string>() == known) version = known;
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", {{"listChanged", false}}}, {"resources", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", "ravelith-mcp"}, {"title", "岚映坊"}, {"version", std::string(versionText)}}},
            {"instructions",
             "岚映坊照片编辑：先 begin 打开调整组，再以返回的 group 和照片当前的 revision 调整，最后 end；"
             "preview 不给 output 时预览图随回答返回。"}};
}

Json resourceList() {
    Json photos = {{"uri", std::string(photosUri)},
                   {"name", "photos"},
                   {"title", "照片列表"},
                   {"description", "资料库中每张照片的简要信息（photos 命令的回答）"},
                   {"mimeType", "application/json"}};
    return {{"resources", Json::array({photos})}};
}

Json resourceTemplateList() {
    Json photo = {{"uriTemplate", std::string(photoUriPrefix) + "{id}"},
                  {"name", "photo"},
                  {"title", "照片"},
                  {"description", "一张照片的照片对象（与 inspect 相同，不含笔触和历史图）"},
                  {"mimeType", "application/json"}};
    return {{"resourceTemplates", Json::array({photo})}};
}

const Json& objectParams(const Json& params, const std::string& method) {
    if (!params.is_object()) throw ProtocolError(code::invalidParams, method + " 缺少 params 对象");
    return params;
}

std::string textMember(const Json& params, const std::string& name) {
    auto it = params.find(name);
    if (it == params.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw ProtocolError(code::invalidParams, "缺少参数：" + name + "（应为非空文本）");
    return *it;
}

}  // namespace

Server::Server(Exchange exchange, bool readOnly) : exchange_(exchange), tools_(std::move(exchange), readOnly) {}

std::string Server::overlongLine() const {
    return errorAnswer(nullptr, code::invalidRequest,
                       "请求过长：单条消息不能超过 " + std::to_string(maxLineBytes >> 20) + " MiB，已丢弃");
}

std::optional<std::string> Server::handleLine(std::string_view line) {
    if (isBlank(line)) return std::nullopt;
    Json message;
    try {
        // Nesting past parseJson's limit is refused here, before any copy recurses into it.
        message = parseJson(line, true);
    } catch (const QuarelError& error) {
        return errorAnswer(nullptr, code::parseError, error.message());
    }
    if (message.is_array()) return errorAnswer(nullptr, code::invalidRequest, "不支持批量请求，请逐条发送");
    if (!message.is_object()) return errorAnswer(nullptr, code::invalidRequest, "请求必须是 JSON 对象");

    auto id = message.find("id");
    const bool hasId = id != message.end();
    if (hasId && !id->is_string() && !id->is_number())
        return errorAnswer(nullptr, code::invalidRequest, "id 必须是文本或数字");
    const Json answerId = hasId ? *id : Json(nullptr);
    auto method = message.find("method");
    if (method == message.end()) {
        // A client's answer to a request of ours: we send none, so there is nothing to do.
        if (message.contains("result") || message.contains("error")) return std::nullopt;
        return hasId ? std::optional(errorAnswer(answerId, code::invalidRequest, "缺少 method")) : std::nullopt;
    }
    if (!hasId) return std::nullopt;  // a notification is never answered
    if (message.value("jsonrpc", Json()) != "2.0")
        return errorAnswer(answerId, code::invalidRequest, "jsonrpc 必须是 \"2.0\"");
    if (!method->is_string()) return errorAnswer(answerId, code::invalidRequest, "method 必须是文本");
    auto params = message.find("params");
    if (params != message.end() && !params->is_object() && !params->is_null())
        return errorAnswer(answerId, code::invalidParams, "params 必须是对象");

    try {
        Json result = dispatch(*method, params == message.end() ? Json(nullptr) : *params);
        return compactJson({{"jsonrpc", "2.0"}, {"id", answerId}, {"result", std::move(result)}});
    } catch (const ProtocolError& error) {
        return errorAnswer(answerId, error.code, error.message());
    } catch (const QuarelError& error) {
        return errorAnswer(answerId, code::internalError, error.message());
    } catch (const std::bad_alloc&) {
        return errorAnswer(answerId, code::internalError, "内存不足，请求未完成");
    } catch (const std::exception& error) {
        return errorAnswer(answerId, code::internalError, std::string("内部错误：") + error.what());
    }
}

Json Server::dispatch(const std::string& method, const Json& params) {
    if (method == "initialize") return initializeResult(objectParams(params, method));
    if (method == "ping") return Json::object();
    if (method == "tools/list") return tools_.list();
    if (method == "tools/call") {
        const Json& call = objectParams(params, method);
        std::string name = textMember(call, "name");
        Json arguments = call.value("arguments", Json::object());
        if (arguments.is_null()) arguments = Json::object();
        if (!arguments.is_object()) throw ProtocolError(code::invalidParams, "arguments 必须是对象");
        return tools_.call(name, arguments);
    }
    if (method == "resources/list") return resourceList();
    if (method == "resources/templates/list") return resourceTemplateList();
    if (method == "resources/read") return readResource(objectParams(params, method));
    throw ProtocolError(code::methodNotFound, "未知方法：" + method);
}

Json Server::readResource(const Json& params) {
    const std::string uri = textMember(params, "uri");
    Json text;
    if (uri == photosUri) {
        Json answer = exchange_({{"command", "photos"}});
        if (!cli::answerIsOk(answer)) throw ProtocolError(code::internalError, refusalOf(answer));
        text = std::move(answer);
    } else if (uri.starts_with(photoUriPrefix) && uri.size() > photoUriPrefix.size() &&
               uri.find_first_of("/?#", photoUriPrefix.size()) == std::string::npos) {
        Json answer = exchange_({{"command", "inspect"}, {"photo", uri.substr(photoUriPrefix.size())}});
        if (!cli::answerIsOk(answer)) throw ProtocolError(code::resourceNotFound, refusalOf(answer));
        text = std::move(answer["photo"]);
    } else {
        throw ProtocolError(code::resourceNotFound, "未知的资源：" + uri);
    }
    Json content = {{"uri", uri}, {"mimeType", "application/json"}, {"text", compactJson(text)}};
    return {{"contents", Json::array({content})}};
}

}  // namespace quarel::mcp
