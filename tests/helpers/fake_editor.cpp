// A stand-in editor application for the client's black-box tests. It keeps
// `pid` in the library root and answers each request in `inbox` according to
// the request's `command`:
//   echo (any other)  {"ok": true, "request": <the request>}
//   fail              {"ok": false, "error": "失败"}
//   string-ok         {"ok": "true"}
//   path              {"ok": true, "path": "/a/b"}
//   photo             {"ok": true, "photo": {"id": "P"}}
//   array-first       [1, 2], then, once the client has taken it, an echo
//   array-only        [1] and nothing more; the request stays in inbox
//   invalid           the text "{nope"
//   silent            nothing; the request stays in inbox
//   slow              an echo after 300 ms
//   held              an echo after 1.5 s, showing it is on it meanwhile:
//                     working/NAME made, refreshed every 100 ms, removed after
//   marked            working/NAME made once, never refreshed; nothing more
// It exits on SIGTERM or after 120 seconds.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <thread>

#include "platform/Files.hpp"
#include "platform/Json.hpp"

namespace fs = std::filesystem;
using namespace quarel;

namespace {

volatile std::sig_atomic_t stopping = 0;
void onTerm(int) { stopping = 1; }

void answer(const fs::path& outbox, const std::string& name, const std::string& text) {
    writeFileAtomically(outbox / name, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Launched through a bundle the root comes as "--data-dir ROOT".
    fs::path root = argv[argc - 1];
    std::signal(SIGTERM, onTerm);
    createDirectories(root / "inbox");
    createDirectories(root / "outbox");
    createDirectories(root / "working");
    writeFileAtomically(root / "pid", std::to_string(::getpid()));

    std::set<std::string> kept;
    auto start = std::chrono::steady_clock::now();
    while (!stopping && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root / "inbox", error)) {
            std::string name = entry.path().filename().string();
            if (name.front() == '.' || entry.path().extension() != ".json" || kept.count(name)) continue;
            Json request;
            try {
                request = parseJson(readFile(entry.path()));
            } catch (const std::exception&) {
                continue;
            }
            std::string command = request.value("command", "");
            fs::path outbox = root / "outbox";
            bool keep = false;
            if (command == "fail") {
                answer(outbox, name, R"({"ok":false,"error":"失败"})");
            } else if (command == "string-ok") {
                answer(outbox, name, R"({"ok":"true"})");
            } else if (command == "path") {
                answer(outbox, name, compactJson(Json{{"ok", true}, {"path", "/a/b"}}));
            } else if (command == "photo") {
                answer(outbox, name, R"({"photo":{"id":"P"},"ok":true})");
            } else if (command == "array-first") {
                answer(outbox, name, "[1,2]");
                while (fs::exists(outbox / name) && !stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                answer(outbox, name, compactJson(Json{{"ok", true}, {"request", request}}));
            } else if (command == "array-only") {
                answer(outbox, name, "[1]");
                keep = true;
            } else if (command == "invalid") {
                answer(outbox, name, "{nope");
            } else if (command == "silent") {
                keep = true;
            } else if (command == "marked") {
                writeFileAtomically(root / "working" / name, "");
                keep = true;
            } else if (command == "held") {
                const fs::path marker = root / "working" / name;
                writeFileAtomically(marker, "");
                for (int i = 0; i < 15 && !stopping; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::utimensat(AT_FDCWD, marker.c_str(), nullptr, 0);
                }
                answer(outbox, name, compactJson(Json{{"ok", true}, {"request", request}}));
                fs::remove(marker, error);
            } else {
                if (command == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
                answer(outbox, name, compactJson(Json{{"ok", true}, {"request", request}}));
            }
            if (keep)
                kept.insert(name);
            else
                fs::remove(entry.path(), error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::remove(root / "pid");
    return 0;
}
