// Fuzz target: the client's command line (arguments separated by NUL bytes)
// through withoutDataDir and buildRequest as main() runs them, and the
// request's text as it is written to the inbox. A --stroke-file is given a
// file holding the text that stood for its path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Request.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"

using namespace quarel;

namespace {

const std::string& strokeFile() {
    // Never destroyed, so that the clean-up at exit can still name it.
    static const std::string& path = *new std::string([] {
        char folder[] = "/tmp/quarel-fuzz-client-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        std::string file = std::string(folder) + "/stroke.json";
        std::atexit([] {
            ::unlink(strokeFile().c_str());
            ::rmdir(std::filesystem::path(strokeFile()).parent_path().c_str());
        });
        return file;
    }());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    std::string argument;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(argument);
            argument.clear();
        } else {
            argument += static_cast<char>(data[i]);
        }
    }
    if (size > 0) arguments.push_back(argument);
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != "--stroke-file") continue;
        writeFileAtomically(strokeFile(), arguments[i + 1]);
        arguments[i + 1] = strokeFile();
    }
    try {
        arguments = cli::withoutDataDir(std::move(arguments));
        if (arguments.empty()) return 0;
        compactJson(cli::buildRequest(arguments));
    } catch (const QuarelError&) {
    }
    return 0;
}
