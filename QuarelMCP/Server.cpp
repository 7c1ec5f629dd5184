// Any fault in a request becomes its error answer and the next line is read
// as if nothing happened.
#include "Server.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "Exchange.hpp"
#include "ProtocolError.hpp"
#include "platform/JsonReader.hpp"
#include "platform/Version.hpp"

namespace quarel::mcp {

namespace {

constexpr std::string_view photosUri = "ravelith://photos";
// A photo URI is this prefix followed directly by the photo's id.
constexpr std::string_view photoUriPrefix = "ravelith://photo/";

// What the service answers, so what waits on a worker; the rest is answered at once.
constexpr std::array<std::string_view, 3> serviceMethods = {"tools/list", "tools/call", "resources/read"};

// Put together around the id's text (see idText).
std::string answerText(std::string_view id, std::string_view member, const Json& value) {
    // The id is spliced in as raw JSON text, so it must already be encoded as idText gives it.
    std::string text = R"({"jsonrpc":"2.0","id":)";
    text.append(id).append(",\"").append(member).append("\":").append(compactJson(value)).append("}");
    return text;
}

std::string errorAnswer(std::string_view id, int code, const std::string& message) {
    return answerText(id, "error", {{"code", code}, {"message", message}});
}

// The text of the number at `path` (member names from the top) in `line`,
// exactly as sent; the last where a name repeats, as for the parsed value.
std::optional<std::string> numberText(std::string_view line, std::initializer_list<std::string_view> path) {
    // A leading UTF-8 byte order mark is skipped so the reader starts at the first JSON token.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    JsonReader reader(line);
    std::optional<std::string> found;
    try {
        // One object level per name: every member is read so a repeated name ends at its last
        // occurrence, and a copy of the reader left at the wanted member's value is resumed for
        // the next name. Example: path {params, requestId} on
        // {"params":{"requestId":18446744073709551616}} gives the text 18446744073709551616.
        for (auto name = path.begin(); name != path.end(); ++name) {
            if (reader.peek() != JsonReader::Kind::object) return std::nullopt;
            const bool last = name + 1 == path.end();
            std::optional<JsonReader> inside;
            reader.beginObject();
            while (reader.nextMember()) {
                if (reader.key() != *name) {
                    reader.skipValue();
                } else if (!last) {
                    inside = reader;
                    reader.skipValue();
                } else if (reader.peek() == JsonReader::Kind::number) {
                    found = std::string(reader.readNumber());
                } else {
                    // A later repetition that is not a number overrides an earlier number, as it
                    // would in the parsed value.
                    found.reset();
                    reader.skipValue();
                }
            }
            if (last) return found;
            if (!inside) return std::nullopt;
            reader = *inside;
        }
    } catch (const QuarelError&) {
    }
    // A reader error or a non-object level yields nothing, and the caller falls back to the parsed
    // value.
    return std::nullopt;
}

// The id as it goes back: a number as sent, which no rounding has touched
// (as a Json value one past 2^64 would come back changed); a string as the
// value it is.
std::string idText(std::string_view line, std::initializer_list<std::string_view> path, const Json& id) {
    if (id.is_number())
        if (auto text = numberText(line, path)) return *text;
    // Strings, and numbers whose text could not be recovered, are encoded from the parsed value.
    return compactJson(id);
}

// What a cancellation names a call by: its id, a string by its value.
std::string idKey(const Json& id, const std::string& text) { return id.is_string() ? compactJson(id) : text; }

// Spaces, tabs and \r only: such a line, or an empty one, gets no answer.
bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

Json initializeResult(const Json& params) {
    // The first known version is the default; a requested version is echoed only when it is one of
    // protocolVersions, so an unknown string gets the first.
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

// read() turns absent params into null, so a method that needs them answers invalidParams for both
// absent and null params.
const Json& objectParams(const Json& params, const std::string& method) {
    if (!params.is_object()) throw ProtocolError(code::invalidParams, method + " 缺少 params 对象");
    return params;
}

std::string textMember(const Json& params, const std::string& name) {
    auto it = params.find(name);
    // Absent, non-text and empty values are all refused with the same message.
    if (it == params.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw ProtocolError(code::invalidParams, "缺少参数：" + name + "（应为非空文本）");
    return *it;
}

// Only an answer is set, so the line is answered at once without a worker.
Incoming sendNow(std::string answer) {
    Incoming incoming;
    incoming.answer = std::move(answer);
    return incoming;
}

}  // namespace

Server::Server(Exchange exchange, bool readOnly) : exchange_(exchange), tools_(std::move(exchange), readOnly) {}

// The shift truncates to whole MiB, e.g. 0x500000 bytes reads 5. The id is null because the line
// was dropped unread.
std::string Server::overlongLine() const {
    return errorAnswer("null", code::invalidRequest,
                       "请求过长：单条消息不能超过 " + std::to_string(maxLineBytes >> 20) + " MiB，已丢弃");
}

// A line becomes nothing, an answer to send now, a cancellation key, or a service call for a
// worker; every refusal before an id is known carries id null.
Incoming Server::read(std::string_view line) {
    if (isBlank(line)) return {};
    Json message;
    try {
        // Nesting past parseJson's limit is refused here, before any copy recurses into it.
        message = parseJson(line, true);
    } catch (const QuarelError& error) {
        return sendNow(errorAnswer("null", code::parseError, error.message()));
    }
    if (message.is_array()) return sendNow(errorAnswer("null", code::invalidRequest, "不支持批量请求，请逐条发送"));
    if (!message.is_object()) return sendNow(errorAnswer("null", code::invalidRequest, "请求必须是 JSON 对象"));

    auto id = message.find("id");
    const bool hasId = id != message.end();
    // An id of null, true, an object or an array is refused and answered with id null.
    if (hasId && !id->is_string() && !id->is_number())
        return sendNow(errorAnswer("null", code::invalidRequest, "id 必须是文本或数字"));
    // Computed once and reused both as the answer's id and, for a number id, as the cancellation
    // key.
    const std::string answerId = hasId ? idText(line, {"id"}, *id) : "null";
    auto method = message.find("method");
    if (method == message.end()) {
        // A client's answer to a request of ours: we send none, so there is nothing to do.
        if (message.contains("result") || message.contains("error")) return {};
        // A message without method that is neither result nor error is refused only when it has an
        // id; otherwise it is dropped.
        if (hasId) return sendNow(errorAnswer(answerId, code::invalidRequest, "缺少 method"));
        return {};
    }
    auto params = message.find("params");
    if (!hasId) {  // a notification is never answered
        // Only notifications/cancelled with an object params yields anything; any other
        // notification, valid or not, is dropped silently.
        if (*method != "notifications/cancelled" || params == message.end() || !params->is_object()) return {};
        auto withdrawn = params->find("requestId");
        if (withdrawn == params->end() || !(withdrawn->is_string() || withdrawn->is_number())) return {};
        Incoming incoming;
        // The key is built as idKey builds a call's, so "1" and 1 name different calls.
        incoming.cancelled = idKey(*withdrawn, idText(line, {"params", "requestId"}, *withdrawn));
        return incoming;
    }
    // The version check applies only to requests with an id; notifications skip it.
    if (message.value("jsonrpc", Json()) != "2.0")
        return sendNow(errorAnswer(answerId, code::invalidRequest, "jsonrpc 必须是 \"2.0\""));
    if (!method->is_string()) return sendNow(errorAnswer(answerId, code::invalidRequest, "method 必须是文本"));
    if (params != message.end() && !params->is_object() && !params->is_null())
        return sendNow(errorAnswer(answerId, code::invalidParams, "params 必须是对象"));

    // Missing params become null, the same as an explicit null, which the check above lets
    // through.
    Call call{answerId, idKey(*id, answerId), *method, params == message.end() ? Json(nullptr) : *params};
    // Methods outside serviceMethods are answered inline here; the three service methods go back
    // as a call for a worker, which later calls answer().
    if (std::find(serviceMethods.begin(), serviceMethods.end(), call.method) == serviceMethods.end())
        return sendNow(answer(call));
    Incoming incoming;
    incoming.call = std::move(call);
    return incoming;
}

// ProtocolError keeps its own code; any other QuarelError or std::exception becomes internalError
// with its message, and running out of memory gets a fixed one.
std::string Server::answer(const Call& call) {
    try {
        return answerText(call.id, "result", dispatch(call.method, call.params));
    } catch (const ProtocolError& error) {
        return errorAnswer(call.id, error.code, error.message());
    } catch (const QuarelError& error) {
        return errorAnswer(call.id, code::internalError, error.message());
    } catch (const std::bad_alloc&) {
        return errorAnswer(call.id, code::internalError, "内存不足，请求未完成");
    } catch (const std::exception& error) {
        return errorAnswer(call.id, code::internalError, std::string("内部错误：") + error.what());
    }
}

// Service calls are answered here on the caller's thread, so this path waits for them instead of
// queueing.
std::optional<std::string> Server::handleLine(std::string_view line) {
    Incoming incoming = read(line);
    if (incoming.call) return answer(*incoming.call);
    return incoming.answer;
}

Json Server::dispatch(const std::string& method, const Json& params) {
    if (method == "initialize") return initializeResult(objectParams(params, method));
    if (method == "ping") return Json::object();
    if (method == "tools/list") return tools_.list();
    if (method == "tools/call") {
        const Json& call = objectParams(params, method);
        std::string name = textMember(call, "name");
        // Absent and null arguments both become an empty object; any other non-object is refused.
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
        // A refused photos list counts as an internal error, but a refused inspect as a missing
        // resource.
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
    // The answer goes back as compact JSON text inside one contents entry.
    Json content = {{"uri", uri}, {"mimeType", "application/json"}, {"text", compactJson(text)}};
    return {{"contents", Json::array({content})}};
}

}  // namespace quarel::mcp
