// ravelith-mcp: the editor service as a Model Context Protocol server over
// standard input and output, one JSON-RPC message a line. Standard output
// carries protocol messages only; standard error stays silent unless the
// command line itself is wrong.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Exchange.hpp"
#include "LineReader.hpp"
#include "Request.hpp"
#include "Scratch.hpp"
#include "Server.hpp"
#include "Session.hpp"
#include "platform/Error.hpp"
#include "platform/Version.hpp"
#include "storage/Storage.hpp"

namespace {

using namespace quarel;

const char* const usage = "用法：ravelith-mcp [--data-dir 资料库路径] [--read-only]\n";

bool writeLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int serve(bool readOnly) {
    const std::filesystem::path root = Storage::root();
    mcp::removeAbandonedScratch(mcp::scratchBase());
    mcp::Server server(
        [root](const Json& request) {
            Storage::prepare(root);
            return cli::exchange(root, request);
        },
        readOnly);
    mcp::Session session(server, writeLine);
    mcp::LineReader reader(STDIN_FILENO, mcp::maxLineBytes);
    std::string line;
    for (;;) {
        auto status = reader.next(line);
        if (status == mcp::LineReader::Status::end) break;
        bool hostHere = status == mcp::LineReader::Status::overlong ? session.receiveOverlong() : session.receive(line);
        if (!hostHere) break;
    }
    // Calls received before the input ended are still answered.
    session.finish();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A host that closes our output ends the session, not the process by signal.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool readOnly = false;
    try {
        arguments = cli::withoutDataDir(std::move(arguments));
    } catch (const QuarelError& error) {
        std::fprintf(stderr, "%s\n%s", error.what(), usage);
        return 2;
    }
    for (const auto& argument : arguments) {
        if (argument == "--read-only") {
            readOnly = true;
        } else if (argument == "--version") {
            writeLine("ravelith-mcp " + std::string(versionText));
            return 0;
        } else {
            std::fprintf(stderr, "未知参数：%s\n%s", argument.c_str(), usage);
            return 2;
        }
    }
    try {
        return serve(readOnly);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
