// ravelith / quarel: the command-line client. Every run prints one JSON value
// (or the version line or help) on standard output and nothing else.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Exchange.hpp"
#include "HelpText.hpp"
#include "Request.hpp"
#include "platform/Error.hpp"
#include "platform/Json.hpp"
#include "storage/Storage.hpp"

namespace {

using namespace quarel;

// Writes by length and flushes at once, so each line is out before whatever follows.
void printLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The data-dir pairs go first, so --version must then be the only argument, while --help counts
// anywhere. The exit status is 0 only when the answer's ok is true.
int run(std::vector<std::string> arguments) {
    arguments = cli::withoutDataDir(std::move(arguments));
    if (arguments.size() == 1 && arguments[0] == "--version") {
        printLine("ravelith " + std::string(versionText) + " (岚映坊; quarel compatible)");
        return 0;
    }
    if (arguments.empty() || std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
        printLine(cli::helpText);
        return 0;
    }
    Storage::prepare();
    Json request = cli::buildRequest(arguments);
    Json answer = cli::exchange(Storage::root(), request);
    printLine(prettyJson(answer));
    return cli::answerIsOk(answer) ? 0 : 1;
}

void printError(const std::string& message) {
    Json error = {{"error", message}, {"ok", false}};
    printLine(compactJson(error));
}

}  // namespace

// Every exception, including a bad --data-dir or option, becomes one compact JSON line with ok
// false and exit status 1.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        printError(error.what());
    } catch (...) {
        printError("未知错误");
    }
    return 1;
}
