// The access rules: Host, token in constant time, origin, body type and size.
#include "AccessRules.hpp"

#include <openssl/crypto.h>

#include <charconv>
#include <cstdint>

namespace quarel::web {

namespace {

// Strips only spaces and tabs from both ends, so " abc\t" becomes "abc"; other whitespace stays.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of `name` among the request's cookies.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
    // Pairs are split on ';' and trimmed, and the first pair whose trimmed name equals `name`
    // wins; a pair without '=' is skipped. For example, "x=1; ravelith_token = abc" yields "abc".
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = trimmed(header.substr(0, end));
        // With no ';' left, the rest becomes empty, so the loop ends after this last pair.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name)
            return trimmed(pair.substr(equals + 1));
    }
    return std::nullopt;
}

// An absent value never matches; substr clamps, so a value shorter than the prefix just compares
// unequal.
bool startsWith(const std::optional<std::string>& value, std::string_view prefix) {
    return value && std::string_view(*value).substr(0, prefix.size()) == prefix;
}

}  // namespace

bool AccessRules::hostIsOurs(const std::string& host) const {
    const std::string port = ":" + std::to_string(port_);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool AccessRules::tokenMatches(std::string_view given) const {
    // The size is compared first because CRYPTO_memcmp reads a fixed length; its time does not
    // depend on where the bytes differ.
    return given.size() == token_.size() && CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
}

bool AccessRules::opens(const std::string& queryToken) const { return tokenMatches(queryToken); }

std::string AccessRules::cookie() const {
    return std::string(cookieName) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/";
}

Verdict AccessRules::check(const RequestFacts& request) const {
    if (!request.host || !hostIsOurs(*request.host)) return {403, "只接受本机地址的请求"};
    bool known = false;
    if (request.cookie)
        if (auto value = cookieValue(*request.cookie, cookieName)) known = tokenMatches(*value);
    // The bearer is tried only when the cookie is missing or wrong; substr(7) skips the 7
    // characters of "Bearer ".
    if (!known && startsWith(request.authorization, "Bearer "))
        known = tokenMatches(trimmed(std::string_view(*request.authorization).substr(7)));
    if (!known) return {401, "缺少或错误的访问令牌，请用 ravelith-web 打印的地址打开"};
    if (request.method == "GET" || request.method == "HEAD") return {};

    if (!request.origin || *request.origin != originOf(*request.host)) return {403, "只接受本页面发出的修改"};
    const bool upload = request.path == "/api/upload";
    if (request.transferEncoding) return {411, "请求须注明内容长度"};
    std::uint64_t length = 0;
    if (request.contentLength) {
        const std::string& text = *request.contentLength;
        // The whole text must parse: "12a", "-1" or an overflowing number all give 400. An absent
        // Content-Length counts as 0.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error != std::errc() || end != text.data() + text.size()) return {400, "内容长度无效"};
    }
    if (length > (upload ? maximumUpload : maximumJsonBody)) return {413, "请求内容过大"};
    // A prefix match, so "application/json; charset=utf-8" passes.
    const bool typed = upload ? startsWith(request.contentType, "application/octet-stream")
                              : startsWith(request.contentType, "application/json");
    if (!typed) return {415, upload ? "上传须为原始文件内容" : "请求须为 JSON"};
    return {};
}

}  // namespace quarel::web
