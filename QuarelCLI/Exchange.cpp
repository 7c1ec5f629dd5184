// The client's side of the file contract with the editor application:
// pid check, discovery and launch, atomic request, waiting.
#include "Exchange.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <algorithm>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/FolderWatch.hpp"
#include "platform/Process.hpp"
#include "platform/Uuid.hpp"

namespace quarel::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The answer's arrival wakes the wait; this is only how often it looks anyway.
constexpr auto pollInterval = std::chrono::milliseconds(50);
// How long the client waits without a sign of life from the application.
constexpr auto patience = std::chrono::seconds(60);

// The tests shorten the wait through QUAREL_TEST_PATIENCE_MS.
std::chrono::milliseconds patienceToUse() {
    if (auto text = environmentValue("QUAREL_TEST_PATIENCE_MS")) {
        char* end = nullptr;
        long long value = std::strtoll(text->c_str(), &end, 10);
        if (!text->empty() && *end == '\0' && value > 0) return std::chrono::milliseconds(value);
    }
    return patience;
}

// The text is taken as it is: a trailing line break makes it invalid.
std::optional<int> pidFromText(const std::string& text) {
    size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (text.size() <= start || text.size() - start > 10) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

bool applicationIsRunning(const fs::path& root) {
    std::string text;
    try {
        text = readFile(root / "pid");
    } catch (const QuarelError&) {
        return false;
    }
    auto pid = pidFromText(text);
    // kill() with 0 or a negative id probes process groups, not a process.
    return pid && *pid > 0 && processIsAlive(*pid);
}

fs::path findApplication() {
    fs::path executable = executablePath();
    fs::path folder = executable.parent_path();
    std::vector<fs::path> candidates;
    if (executable.string().find(".app/Contents/MacOS/") != std::string::npos)
        candidates.push_back(folder.parent_path().parent_path());
    else
        candidates = {folder / "Ravelith.app", folder / "Quarel.app"};
    for (const auto& bundle : candidates) {
        std::error_code error;
        if (fs::exists(bundle / "Contents/MacOS/Quarel", error)) return bundle;
    }
    throw QuarelError("未找到岚映坊应用，请打开 Ravelith.app，或使用应用内附带的 CLI");
}

void launchApplication(const fs::path& root) {
    fs::path bundle = findApplication();
    if (!launchDetached(bundle / "Contents/MacOS/Quarel", {"--data-dir", root.string()}))
        throw QuarelError("无法启动岚映坊，请手动打开 Ravelith.app");
}

// When the marker was last changed, if it is there.
std::optional<std::pair<time_t, long>> changedAt(const fs::path& marker) {
    struct stat info{};
    if (::stat(marker.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Waits while the application shows it is on the request: its marker is
// made when the request is taken and refreshed while it is queued or
// rendering. Patience runs from the last change seen, on this process's own
// clock; a marker that stops changing is no sign of life.
Json awaitResponse(const fs::path& requestFile, const fs::path& responseFile, const fs::path& marker,
                   FolderWatch& outbox) {
    const auto patience = patienceToUse();
    auto lastSign = Clock::now();
    std::optional<std::pair<time_t, long>> seen;
    for (;;) {
        std::optional<std::string> bytes;
        try {
            bytes = readFile(responseFile);
        } catch (const QuarelError&) {
        }
        if (bytes) {
            ::unlink(responseFile.c_str());
            Json response = parseJson(*bytes);
            if (response.is_object()) return response;
        }
        const auto now = Clock::now();
        if (auto changed = changedAt(marker); changed && changed != seen) {
            seen = changed;
            lastSign = now;
        }
        const auto deadline = lastSign + patience;
        if (now >= deadline) break;
        outbox.wait(std::min(pollInterval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
    // Withdrawn: the application drops a request whose file is gone before it starts on it.
    ::unlink(requestFile.c_str());
    throw QuarelError("等待应用超时，请检查岚映坊是否正在运行；如操作已执行，请先 inspect 再重试");
}

}  // namespace

Json exchange(const fs::path& root, const Json& request) {
    if (!applicationIsRunning(root)) launchApplication(root);

    const std::string name = newUUID() + ".json";
    const fs::path requestFile = root / "inbox" / name;
    // Watching before the request exists, so the answer cannot slip by.
    FolderWatch outbox(root / "outbox");
    // Worth nothing after a crash, so not flushed to disk.
    writeFileAtomically(requestFile, compactJson(request), Durability::unflushed);

    return awaitResponse(requestFile, root / "outbox" / name, root / "working" / name, outbox);
}

bool answerIsOk(const Json& answer) {
    auto ok = answer.find("ok");
    return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace quarel::cli
