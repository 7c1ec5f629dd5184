// Quarel: the headless editor service the client launches. One instance per
// library (an exclusive lock in the root); edits are answered in arrival
// order, renders as they finish; it stops after ten idle minutes (renders in
// progress keep it awake) or on SIGTERM, after the requests in hand.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "Inbox.hpp"
#include "LibraryUpkeep.hpp"
#include "Service.hpp"
#include "platform/Files.hpp"
#include "platform/PendingOutputs.hpp"
#include "storage/Storage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarel;

constexpr auto idleLimit = std::chrono::minutes(10);
// Requests taken together under one save when they wait side by side.
constexpr size_t kGroupLimit = 32;

// Waits briefly for an instance that is on its way out to let go.
int lockLibrary(const fs::path& root) {
    int fd = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return -1;
}

bool stopRequested(int signals) {
    signalfd_siginfo info;
    return ::read(signals, &info, sizeof info) == sizeof info;
}

void removePidIfOurs(const fs::path& file) {
    try {
        if (readFile(file) == std::to_string(::getpid())) ::unlink(file.c_str());
    } catch (const std::exception&) {
    }
}

}  // namespace

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int signals = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    if (signals < 0) return 1;

    try {
        const fs::path root = Storage::root();
        Storage::prepare(root);
        int lock = lockLibrary(root);
        if (lock < 0) return 0;  // another instance serves this library

        app::clearLeftovers(root);
        PendingOutputs::recordIn(root / app::pendingOutputs);
        app::Service service(root);
        app::Inbox inbox(root / "inbox");
        const fs::path pidFile = root / "pid";
        writeFileAtomically(pidFile, std::to_string(::getpid()), Durability::unflushed);

        // The idle clock runs only while no render is in progress.
        auto lastActivity = std::chrono::steady_clock::now();
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            auto idle = now - lastActivity;
            auto wait = service.rendering() ? idleLimit : std::max(idleLimit - idle, decltype(idle)::zero());
            if (auto deadline = service.nextDeadline())
                wait = std::min(wait, std::max(*deadline - now, decltype(idle)::zero()));
            auto name = inbox.next(std::chrono::ceil<std::chrono::milliseconds>(wait), signals,
                                   service.renderEventFd());
            service.showAlive();
            for (const auto& done : service.answerWaiting()) inbox.done(done);
            for (const auto& done : service.finished()) {
                inbox.done(done);
                lastActivity = std::chrono::steady_clock::now();
            }
            if (!name) {
                if (stopRequested(signals)) break;
                if (service.rendering() || std::chrono::steady_clock::now() - lastActivity < idleLimit) continue;
                // Idle: withdraw, then answer anything that slipped in meanwhile.
                removePidIfOurs(pidFile);
                auto late = inbox.next(std::chrono::milliseconds(0), signals);
                if (!late) break;
                writeFileAtomically(pidFile, std::to_string(::getpid()), Durability::unflushed);
                name = late;
            }
            std::vector<std::string> group{*name};
            while (group.size() < kGroupLimit) {
                auto waiting = inbox.next(std::chrono::milliseconds(0), signals);
                if (!waiting) break;
                group.push_back(*waiting);
            }
            for (const auto& done : service.handle(group)) inbox.done(done);
            lastActivity = std::chrono::steady_clock::now();
            if (stopRequested(signals)) break;
        }
        // Renders in hand are finished and answered; queued ones wait in the
        // inbox; a waiting watch is answered as it stands, to be asked again.
        service.stopRendering();
        service.answerWaiting(true);
        removePidIfOurs(pidFile);
        ::close(lock);
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
