// The web server's access rules and page files, without a socket: every
// refusal a careful local server makes, as one table of requests.
#include <gtest/gtest.h>

#include <fstream>

#include "AccessRules.hpp"
#include "PageFiles.hpp"
#include "support/TestSupport.hpp"

namespace quarel::test {
namespace {

using web::AccessRules;
using web::RequestFacts;

// The token is 32 characters, so the cases below can test a wrong token of the same length apart
// from one that is a character short.
const std::string token = "0123456789abcdef0123456789abcdef";

TEST(AccessRules, EveryRequestIsCheckedForHostTokenAndForWritesOriginTypeAndSize) {
    const AccessRules rules(token, 8123);
    // The token sits after another cookie pair, so the check has to find it among several cookies
    // rather than take the whole header.
    const std::string cookie = "theme=dark; ravelith_token=" + token;
    const RequestFacts page{.method = "GET", .path = "/", .host = "127.0.0.1:8123", .cookie = cookie};
    // Turns any facts into a POST and fills in /api/command only when no path was given.
    auto write = [&](RequestFacts facts) {
        facts.method = "POST";
        facts.path = facts.path.empty() ? "/api/command" : facts.path;
        return facts;
    };
    // The reference write, with an Origin that matches the Host, a JSON body and a small length;
    // each refused write below changes one field of it.
    const RequestFacts command = write({.host = "localhost:8123",
                                        .origin = "http://localhost:8123",
                                        .cookie = cookie,
                                        .contentType = "application/json",
                                        .contentLength = "20"});
    // A status of 0 means the request is let through; any other value is the HTTP status of the
    // refusal.
    struct Case {
        const char* what;
        RequestFacts facts;
        int status;
    } cases[] = {
        {"the page with its cookie", page, 0},
        {"a script with the bearer token", {.method = "GET", .path = "/api/events", .host = "127.0.0.1:8123",
                                            .authorization = "Bearer " + token}, 0},
        {"a write from the page", command, 0},
        {"another host name (DNS rebinding)", [&] { auto f = page; f.host = "evil.example:8123"; return f; }(), 403},
        {"another port", [&] { auto f = page; f.host = "127.0.0.1:8124"; return f; }(), 403},
        {"no Host", [&] { auto f = page; f.host.reset(); return f; }(), 403},
        {"no cookie", [&] { auto f = page; f.cookie.reset(); return f; }(), 401},
        {"a wrong token", [&] { auto f = page; f.cookie = "ravelith_token=" + std::string(32, '0'); return f; }(), 401},
        {"a token one digit short", [&] { auto f = page; f.cookie = "ravelith_token=" + token.substr(1); return f; }(), 401},
        {"a cross-origin write", [&] { auto f = command; f.origin = "http://evil.example"; return f; }(), 403},
        {"a write without Origin", [&] { auto f = command; f.origin.reset(); return f; }(), 403},
        {"a form post", [&] { auto f = command; f.contentType = "application/x-www-form-urlencoded"; return f; }(), 415},
        {"a chunked write", [&] { auto f = command; f.transferEncoding = "chunked"; return f; }(), 411},
        {"an oversized command", [&] { auto f = command; f.contentLength = std::to_string((1 << 20) + 1); return f; }(), 413},
        {"a garbled length", [&] { auto f = command; f.contentLength = "12x"; return f; }(), 400},
        {"an upload of raw bytes",
         [&] { auto f = command; f.path = "/api/upload"; f.contentType = "application/octet-stream";
               // A 500 MiB upload passes on /api/upload, while a command one byte past 1 MiB is
               // refused, so the size limit depends on the path.
               f.contentLength = std::to_string(500 << 20); return f; }(), 0},
        {"an upload beyond the limit",
         [&] { auto f = command; f.path = "/api/upload"; f.contentType = "application/octet-stream";
               // One byte past 1 GiB is the first refused upload size.
               f.contentLength = std::to_string((1ull << 30) + 1); return f; }(), 413},
    };
    for (const auto& c : cases) {
        // All cases share one expectation, so the trace names the case that failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rules.check(c.facts).status, c.status);
    }
    // Only the exact token opens; the same token with one more digit does not.
    EXPECT_TRUE(rules.opens(token));
    EXPECT_FALSE(rules.opens(token + "0"));
    // The cookie is expected byte for byte, attributes and their order included.
    EXPECT_EQ(rules.cookie(), "ravelith_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
}

// Beside the page files are a hidden file, a secret outside the folder, a link leading to that
// secret and a link that stays inside.
TEST(PageFiles, OnlyTheFolderOwnFilesAreServed) {
    TempDir dir;
    const fs::path page = dir / "page";
    fs::create_directories(page / "app");
    std::ofstream(page / "index.html") << "<!DOCTYPE html>";
    std::ofstream(page / "app" / "main.js") << "export {};";
    std::ofstream(page / ".hidden") << "x";
    std::ofstream(dir / "secret") << "token";
    fs::create_symlink(dir / "secret", page / "leak.txt");
    fs::create_symlink(page / "app" / "main.js", page / "alias.js");

    // Results are canonical paths, so the inside link is served as the file it points to.
    EXPECT_EQ(web::pageFile(page, "/"), fs::canonical(page / "index.html"));
    EXPECT_EQ(web::pageFile(page, "/app/main.js"), fs::canonical(page / "app" / "main.js"));
    EXPECT_EQ(web::pageFile(page, "/alias.js"), fs::canonical(page / "app" / "main.js"));
    // Each of these yields nothing: climbing out, dot segments even when they land inside, doubled
    // or backslashed separators, hidden names, a link out, a folder, a missing file, and paths
    // without a leading slash.
    for (const char* path : {"/../secret", "/app/../index.html", "/./index.html", "//index.html", "/.hidden",
                             "/leak.txt", "/app", "/missing.js", "/app\\main.js", "index.html", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(web::pageFile(page, path).has_value());
    }
    // A known extension gives its type with a charset; an unknown one gives an empty string.
    EXPECT_EQ(web::pageFileType("x/app.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(web::pageFileType("x/data.bin"), "");
}

}  // namespace
}  // namespace quarel::test
