// What an acknowledged change can count on: requests handled together are
// answered each with its own result, a change is in library.json before its
// answer exists and is never made twice, whenever the service is killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <random>
#include <thread>

#include "app/ServiceFixture.hpp"
#include "platform/Files.hpp"

namespace quarel::test {
namespace {

// Adds to the service fixture what tests need when they drop requests straight into the inbox and
// read answers from the outbox, and a way to find the running service's process.
class DurabilityTest : public ServiceTest {
protected:
    // Reads the process id from the library's pid file. Any exception from reading or parsing
    // yields 0, which callers take to mean no service to kill.
    pid_t servicePid() {
        try {
            return std::stoi(readFile(library / "pid"));
        } catch (const std::exception&) {
            return 0;
        }
    }
    // Waits for the answer the service writes for a request dropped into the inbox.
    Json answerTo(const std::string& name) {
        const fs::path file = library / "outbox" / name;
        // Gives the service up to thirty seconds. A timeout fails the test with the request's name
        // but does not stop it.
        EXPECT_TRUE(eventually([&] { return fs::exists(file); }, std::chrono::seconds(30))) << name;
        // Checks again instead of trusting the wait, so a timed-out wait returns a null Json
        // rather than reading a file that is not there.
        return fs::exists(file) ? parseJson(readFile(file)) : Json();
    }
    // Adds command and photo to the given members. Members already holding those keys are
    // overwritten.
    Json request(const std::string& command, const std::string& photo, Json members = Json::object()) {
        members["command"] = command;
        members["photo"] = photo;
        return members;
    }
};

TEST_F(DurabilityTest, RequestsWaitingTogetherAreAnsweredEachWithItsOwnResult) {
    std::string photo = importOne();
    std::string group = run({"begin", photo}).at("group");
    // Stopped first, so that the restarted service finds all five requests already waiting.
    stopService();
    // The expectations hold only if the requests are handled in name order. After begin the photo
    // is at revision 1. 01 takes it to 2. 02 is refused for its out-of-range exposure, so it stays
    // at 2. 03 names revision 2 and takes it to 3. 04 also names 2 and is therefore stale. 05 sees
    // revision 3 with two layers.
    const std::pair<std::string, Json> waiting[] = {
        {"01.json", request("adjust", photo, {{"group", group}, {"values", {{"exposure", 0.5}}}})},
        {"02.json", request("adjust", photo, {{"group", group}, {"values", {{"exposure", 9}}}})},
        {"03.json", request("layer-create", photo, {{"group", group}, {"revision", 2}})},
        {"04.json", request("adjust", photo, {{"group", group}, {"revision", 2}, {"values", {{"contrast", 5}}}})},
        {"05.json", request("inspect", photo)},
    };
    for (const auto& [name, text] : waiting) writeFileAtomically(library / "inbox" / name, compactJson(text));
    run({"status"});  // starts the service, which finds them all waiting

    EXPECT_EQ(answerTo("01.json").at("changed"), true);
    EXPECT_EQ(answerTo("02.json").at("error"), "参数无效或超出范围：exposure");
    EXPECT_EQ(answerTo("03.json").at("photo").at("revision"), 3);
    EXPECT_EQ(answerTo("04.json").at("error"), "照片已变化，请重新读取当前版本");
    Json inspected = answerTo("05.json").at("photo");
    EXPECT_EQ(inspected.at("revision"), 3);
    EXPECT_EQ(inspected.at("layers").size(), 2u);
    // A fresh service reloads library.json, so equality shows the inspected state was saved and
    // was not only held in memory.
    stopService();
    EXPECT_EQ(run({"inspect", photo}).at("photo"), inspected);
}

TEST_F(DurabilityTest, LibraryChangesWaitingTogetherKeepEachOthersResults) {
    std::string first = importOne();
    // Saves the first photo to a project file, which 05 later opens as a further photo.
    run({"project-save", first, "--path", (dir / "first.quarel").string()});
    stopService();
    auto plain = [](const std::string& command, Json members) {
        members["command"] = command;
        return members;
    };
    // 01 imports one existing and one missing file. 03 opens a project that does not exist. 04
    // names an unknown photo. 05 opens the saved project as a third photo. 06 lists what all of
    // them left behind.
    const std::pair<std::string, Json> waiting[] = {
        {"01.json", plain("import", {{"paths", Json::array({(pictures / "b.png").string(),
                                                             (pictures / "none.jpg").string()})}})},
        {"02.json", request("select", first)},
        {"03.json", plain("project-open", {{"path", (dir / "none.quarel").string()}})},
        {"04.json", request("close-tab", "NO-SUCH-PHOTO")},
        {"05.json", plain("project-open", {{"path", (dir / "first.quarel").string()}})},
        {"06.json", plain("photos", Json::object())},
    };
    for (const auto& [name, text] : waiting) writeFileAtomically(library / "inbox" / name, compactJson(text));
    run({"status"});

    Json imported = answerTo("01.json");
    EXPECT_EQ(imported.at("photos").size(), 1u);
    EXPECT_EQ(imported.at("failed").size(), 1u);
    EXPECT_EQ(answerTo("02.json").at("selected"), first);
    // A missing "ok" counts as true, so only an explicit false passes.
    EXPECT_EQ(answerTo("03.json").value("ok", true), false);
    EXPECT_EQ(answerTo("04.json").at("error"), "照片不存在：NO-SUCH-PHOTO");
    const std::string opened = answerTo("05.json").at("photo").at("id");
    const Json listed = answerTo("06.json");
    EXPECT_EQ(listed.at("photos").size(), 3u);
    // The photo opened from the project is listed last. Only the selected first photo is open.
    EXPECT_EQ(listed.at("photos").at(2).at("id"), opened);
    EXPECT_EQ(listed.at("openPhotos"), Json::array({first}));
    // The refusals took nothing back from the changes around them.
    stopService();
    EXPECT_EQ(run({"photos"}), listed);
    // One original per photo, three in all. The failed import copied nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(library / "originals"), fs::directory_iterator()), 3);
}

TEST_F(DurabilityTest, AChangeAnsweredBeforeACrashIsAnsweredAgainNotMadeAgain) {
    std::string photo = importOne();
    std::string group = run({"begin", photo}).at("group");
    // The photo now has two layers: its base and this one.
    Json created = run({"layer-create", photo, "--group", group});
    stopService();
    // As if the service died after saving the change and before withdrawing the request.
    Json file = parseJson(readFile(library / "library.json"));
    const Json answer = {{"ok", true}, {"changed", true}, {"layer", created.at("layer")}};
    // The request's name and its recorded answer are put in handledRequests while the same request
    // still waits in the inbox.
    file["handledRequests"] = Json::array({{{"name", "LOST.json"}, {"answer", compactJson(answer)}}});
    writeFileAtomically(library / "library.json", compactJson(file));
    writeFileAtomically(library / "inbox" / "LOST.json",
                        compactJson(request("layer-create", photo, {{"group", group}})));

    run({"status"});
    // The recorded answer comes back unchanged. The layer count below shows the request was not
    // carried out a second time.
    EXPECT_EQ(answerTo("LOST.json"), answer);
    EXPECT_EQ(run({"inspect", photo}).at("photo").at("layers").size(), 2u);
}

TEST_F(DurabilityTest, KilledAtRandomItLosesNoAcknowledgedChangeAndMakesNoneTwice) {
    // Three clients each create six layers, each on its own photo and group, so the clients never
    // contend for one photo.
    constexpr int clients = 3, creates = 6;
    std::vector<std::string> photos, groups;
    for (int c = 0; c < clients; ++c) {
        writeJpeg(pictures / ("p" + std::to_string(c) + ".jpg"), 4 + c, 3, flat(0.1 * c, 0.5, 0.5));
        photos.push_back(importOne("p" + std::to_string(c) + ".jpg"));
        groups.push_back(run({"begin", photos.back()}).at("group"));
    }
    // Each thread decrements this counter when it is done. The kill loop ends when it reaches
    // zero.
    std::atomic<int> running{clients};
    // Each thread writes only its own slot.
    std::vector<int> acknowledged(clients, 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < creates; ++i) {
                // Every one of these must end with ok despite the kills. The check at the end
                // requires all six per client.
                Json answer = run({"layer-create", photos[size_t(c)], "--group", groups[size_t(c)]});
                if (answer.value("ok", false)) ++acknowledged[size_t(c)];
            }
            --running;
        });
    // A fixed seed repeats the same pauses of 50 to 400 ms on every run.
    std::mt19937 random(20261216);
    int kills = 0;
    while (running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(50, 400)(random)));
        // Kills only when the pid file names a process and the signal is delivered. Otherwise the
        // loop just waits again.
        if (pid_t pid = servicePid(); pid > 0 && ::kill(pid, SIGKILL) == 0) {
            ++kills;
            // The next service is started only after the killed one is gone, so the two never
            // overlap.
            EXPECT_TRUE(eventually([&] { return processGone(pid); }));
            run({"status"});  // a new service takes over the waiting requests
        }
    }
    for (auto& thread : threads) thread.join();
    // Without at least one kill the test would show nothing.
    EXPECT_GT(kills, 0);

    // A service launched while another still held the library waits two
    // seconds for it, then serves or leaves; let every such one settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stopService();
    for (int c = 0; c < clients; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(acknowledged[size_t(c)], creates);
        // Six creates plus the base layer make seven layers. Fewer means a lost change; more means
        // one made twice.
        EXPECT_EQ(run({"inspect", photos[size_t(c)]}).at("photo").at("layers").size(), size_t(creates + 1));
    }
}

TEST_F(DurabilityTest, KilledAtEachWriteStepTheChangeIsMadeExactlyOnce) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    // The request file for step n, and below it the answer file, share one name, so each step's
    // result can be found.
    auto inbox = [&](int step) { return (library / "inbox" / ("R" + std::to_string(step) + ".json")).string(); };
    auto outbox = [&](int step) { return (library / "outbox" / ("R" + std::to_string(step) + ".json")).string(); };
    // strace kills the service as it enters the step's system call. Its
    // renames come in this order: the pid file, the library, the answer.
    const std::pair<std::string, std::vector<std::string>> steps[] = {
        {"writing the library", {"-e", "inject=writev:signal=KILL:when=1"}},
        {"flushing the library", {"-e", "inject=fsync:signal=KILL:when=1"}},
        {"renaming the library", {"-e", "inject=rename:signal=KILL:when=2"}},
        {"writing the answer", {"-e", "inject=rename:signal=KILL:when=3"}},
        {"withdrawing the request", {"-P", inbox(4), "-e", "inject=unlink,unlinkat:signal=KILL"}},
    };
    std::string photo = importOne();
    std::string group = run({"begin", photo}).at("group");
    size_t layers = 1;
    for (int n = 0; n < 5; ++n) {
        const auto& [step, injection] = steps[n];
        SCOPED_TRACE(step);
        // The regular service is stopped so that only the traced service, started below, picks up
        // the request.
        stopService();
        writeFileAtomically(inbox(n), compactJson(request("layer-create", photo, {{"group", group}})));
        // Outside, timeout bounds the run at sixty seconds. Its status 124 means strace never met
        // the chosen call.
        std::vector<std::string> arguments = {"60", "strace", "-f", "-qq", "-o", "/dev/null"};
        arguments.insert(arguments.end(), injection.begin(), injection.end());
        arguments.insert(arguments.end(), {service.string(), "--data-dir", library.string()});
        // QUAREL_DATA_DIR is removed, so only --data-dir names the library for the traced service.
        RunResult killed = runProgram("/usr/bin/timeout", arguments, {{"QUAREL_DATA_DIR", std::nullopt}});
        EXPECT_NE(killed.status, 124) << "the step was never reached";

        run({"status"});  // a new service finds what the killed one left
        Json answer = answerTo(fs::path(outbox(n)).filename());
        EXPECT_EQ(answer.value("ok", false), true) << answer;
        // Each step must add exactly one layer, taking the count from 2 up to 6.
        EXPECT_EQ(run({"inspect", photo}).at("photo").at("layers").size(), ++layers);
        // The request must also have been withdrawn from the inbox.
        EXPECT_TRUE(eventually([&] { return !fs::exists(inbox(n)); }));
    }
    // What the killed services left half-written is gone once a service started.
    run({"status"});
    stopService();
    // After a clean start, no .tmp file remains anywhere under the library.
    for (const auto& entry : fs::recursive_directory_iterator(library))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(DurabilityTest, TheSavedLibraryIsWhatTheServiceHeldAfterEveryKindOfChange) {
    std::string first = importOne("a.jpg"), second = importOne("b.png");
    std::string group = run({"begin", first}).at("group");
    // The changes below cover adjust, masks, strokes, a batch, group end, undo, a checkpoint,
    // selection, save, projects and closing a tab.
    run({"adjust", first, "--group", group, "--values", R"({"exposure":0.3})"});
    std::string mask = run({"mask-create", first, "--group", group}).at("mask").at("id");
    run({"mask-stroke", first, "--group", group, "--mask", mask, "--stroke",
         R"({"points":[{"x":0.2,"y":0.2}],"radius":0.1,"hardness":1,"opacity":1,"mode":"add"})"});
    run({"batch", first, "--group", group, "--operations",
         R"([{"kind":"layer-create","scope":"global","as":"$g"},{"kind":"layer-adjust","layer":"$g","values":{"saturation":5}}])"});
    run({"end", first, "--group", group});
    run({"undo", first});
    run({"checkpoint", first, "--name", "看看"});
    run({"select", second});
    run({"save", second});
    run({"project-save", first, "--path", (dir / "first.quarel").string()});
    std::string third = run({"project-open", "--path", (dir / "first.quarel").string()}).at("photo").at("id");
    run({"close-tab", second});

    // Collects the photo listing plus a full inspect of each photo keyed by its id, so that one
    // comparison covers everything.
    auto everything = [&] {
        Json all = run({"photos"});
        for (const auto& photo : {first, second, third}) all[photo] = run({"inspect", photo, "--full", "true"});
        return all;
    };
    const Json held = everything();
    stopService();
    // After the restart the service knows only library.json. Equality means every kind of change
    // reached it.
    EXPECT_EQ(everything(), held);
}

}  // namespace
}  // namespace quarel::test
