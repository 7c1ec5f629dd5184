// ravelith-web: the person's editor in the browser, served on 127.0.0.1. It
// prints one JSON line with the page's address (the token in it), keeps the
// token in a file only its owner can read, opens the page when a display
// exists, and stops on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AccessToken.hpp"
#include "Exchange.hpp"
#include "Request.hpp"
#include "WebServer.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Process.hpp"
#include "platform/Version.hpp"
#include "storage/Storage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarel;

const char* const usage = "用法：ravelith-web [--data-dir 资料库路径] [--port 端口] [--no-open]\n";

void printLine(const Json& line) {
    const std::string text = compactJson(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The browser is handed a private file that leads to the address, not the
// address itself: the token stays off every command line.
void openPage(const fs::path& root, const std::string& url) {
    if (!environmentValue("DISPLAY") && !environmentValue("WAYLAND_DISPLAY")) return;
    const fs::path opener = root / "web-open.html";
    writeFileAtomically(opener,
                        "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + url +
                            "\"><title>岚映坊</title>",
                        Durability::unflushed, Readers::owner);
    launchDetached("/usr/bin/xdg-open", {opener.string()});
}

int serve(int port, bool open) {
    const fs::path root = Storage::root();
    Storage::prepare(root);
    // Signals are taken by one thread, so that the server's threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string token = web::newAccessToken();
    web::WebServer server([root](const Json& request) { return cli::exchange(root, request); }, root,
                          executablePath().parent_path() / "web", token);
    const int bound = server.bind(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(bound) + "/?token=" + token;
    const fs::path tokenFile = root / "web-token";
    writeFileAtomically(tokenFile, token, Durability::unflushed, Readers::owner);
    printLine({{"ok", true}, {"url", url}});
    if (open) openPage(root, url);

    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    server.serve();
    // serve() also returns when listening fails; the stopper then needs a signal of its own.
    ::pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    for (const fs::path& secret : {tokenFile, root / "web-open.html"}) {
        std::error_code error;
        fs::remove(secret, error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    int port = 0;
    bool open = true;
    try {
        arguments = cli::withoutDataDir(std::move(arguments));
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "--no-open") {
                open = false;
            } else if (arguments[i] == "--port" && i + 1 < arguments.size()) {
                const std::string& text = arguments[++i];
                char* end = nullptr;
                const long value = std::strtol(text.c_str(), &end, 10);
                if (text.empty() || *end != '\0' || value < 0 || value > 65535)
                    throw QuarelError("端口须为 0 到 65535 的整数");
                port = int(value);
            } else if (arguments[i] == "--version") {
                printLine({{"ok", true}, {"version", "ravelith-web " + std::string(versionText)}});
                return 0;
            } else {
                throw QuarelError("未知参数：" + arguments[i]);
            }
        }
    } catch (const QuarelError& error) {
        std::fprintf(stderr, "%s\n%s", error.what(), usage);
        return 2;
    }
    try {
        return serve(port, open);
    } catch (const std::exception& error) {
        printLine({{"ok", false}, {"error", error.what()}});
        return 1;
    }
}
