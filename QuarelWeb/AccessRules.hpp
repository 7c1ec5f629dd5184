// Who may talk to the editor's local web server: the rules of a careful
// local server, as pure functions of a request's headers, so that every
// route applies them the same way and they can be tested without a socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarel::web {

// The outcome of the checks for one request: 0 lets it through, anything else
// is the status to refuse it with.
struct Verdict {
    int status = 0;
    std::string reason;  // Chinese, for the refusal's body
    bool allowed() const { return status == 0; }
};

struct RequestFacts {
    std::string method = {};
    std::string path = {};
    std::optional<std::string> host = {};
    std::optional<std::string> origin = {};
    std::optional<std::string> cookie = {};
    std::optional<std::string> authorization = {};
    std::optional<std::string> contentType = {};
    std::optional<std::string> contentLength = {};
    std::optional<std::string> transferEncoding = {};
};

class AccessRules {
public:
    static constexpr std::string_view cookieName = "ravelith_token";
    static constexpr std::size_t maximumJsonBody = std::size_t(1) << 20;
    static constexpr std::size_t maximumUpload = std::size_t(1) << 30;

    AccessRules(std::string token, int port) : token_(std::move(token)), port_(port) {}

    // Host first (DNS rebinding), then the token (cookie or bearer), then for
    // a write its origin, its body's type and size.
    Verdict check(const RequestFacts& request) const;
    // The cookie's value when the query's token is the right one.
    bool opens(const std::string& queryToken) const;
    std::string cookie() const;
    // The page's own origin for this request's Host.
    static std::string originOf(const std::string& host) { return "http://" + host; }

private:
    bool hostIsOurs(const std::string& host) const;
    bool tokenMatches(std::string_view given) const;

    const std::string token_;
    const int port_;
};

}  // namespace quarel::web
