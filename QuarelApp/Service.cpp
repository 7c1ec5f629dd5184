// Request dispatch, the save-before-answer rule, render jobs and the answer files.
#include "Service.hpp"

#include <unistd.h>

#include <thread>

#include "Commands.hpp"
#include "LiveFrames.hpp"
#include "RenderWorkers.hpp"
#include "history/Migration.hpp"
#include "platform/Files.hpp"
#include "rendering/Renderer.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

namespace {

Json errorAnswer(const std::exception& error) {
    if (auto* failed = dynamic_cast<const OperationFailed*>(&error))
        return Json{{"ok", false}, {"error", failed->what()}, {"index", failed->index}};
    return Json{{"ok", false}, {"error", error.what()}};
}

Json rendered(const Command& command, const RenderJob& job, Renderer& renderer) {
    try {
        Json answer = command.render(job, renderer);
        answer["ok"] = true;
        return answer;
    } catch (const std::exception& error) {
        return errorAnswer(error);
    }
}

// The answer published whole, then the request withdrawn. When the answer
// cannot be written the request stays; a client waiting for it times out and says so.
void publishAnswer(const fs::path& root, const std::string& name, const Json& answer) {
    try {
        writeFileAtomically(root / "outbox" / name, compactJson(answer));
    } catch (const QuarelError&) {
        return;
    }
    ::unlink((root / "inbox" / name).c_str());
}

}  // namespace

Photo& Context::photo() {
    std::string id = args.string("photo");
    for (auto& photo : library.photos)
        if (photo.id == id) return photo;
    throw QuarelError("照片不存在：" + id);
}

Photo Context::update(const std::function<void(Photo&)>& change) {
    Photo& stored = photo();
    // Bringing an older record up to date is no change of its own.
    Photo before = stored;
    migrate(before);
    Photo working = before;
    change(working);
    if (!(working == before)) {
        stored = std::move(working);
        changed = true;
    }
    return before;
}

const Command* findCommand(std::string_view name) {
    for (const auto& command : commands())
        if (command.name == name) return &command;
    return nullptr;
}

// The request as read and checked, before anything runs.
struct Service::Prepared : CheckedRequest {};

Service::Service(fs::path root)
    : root_(std::move(root)),
      workers_(std::make_unique<RenderWorkers>(std::thread::hardware_concurrency())),
      frames_(std::make_shared<LiveFrames>()) {
    try {
        library_ = Storage::load(root_);
        for (const auto& photo : library_->photos)
            if (photo.group) state_.agentGroups[photo.id] = *photo.group;
    } catch (const QuarelError&) {
        // Answered on the first request; the file stays as it is.
    }
}

Service::~Service() = default;

Library& Service::library() {
    if (!library_) library_ = Storage::load(root_);
    return *library_;
}

Service::Prepared Service::prepare(std::string_view text) { return {readRequest(text)}; }

RenderJob Service::renderJob(const Prepared& prepared) {
    Context context{root_, library(), state_, *prepared.command, Arguments(prepared.request)};
    const Photo& photo = context.photo();
    RenderJob job{root_, photo, {}, {}, prepared.request, frames_};
    if (auto view = state_.layerViews.find(photo.id); view != state_.layerViews.end()) job.view = view->second;
    if (auto armed = state_.armedMasks.find(photo.id); armed != state_.armedMasks.end()) job.armed = armed->second;
    return job;
}

Json Service::answer(Prepared& prepared) {
    Context context{root_, library(), state_, *prepared.command, Arguments(prepared.request)};
    Json answer;
    try {
        answer = prepared.command->handler(context);
    } catch (...) {
        // A failed command may have changed the library in memory before
        // failing; only what is on disk is true.
        if (context.changed) library_.reset();
        throw;
    }
    if (context.changed) {
        try {
            Storage::save(*library_, root_);
        } catch (...) {
            library_.reset();
            throw;
        }
    }
    if (prepared.command->writes) answer["changed"] = context.changed || context.stateChanged;
    answer["ok"] = true;
    return answer;
}

Json Service::respond(std::string_view text) {
    try {
        Prepared prepared = prepare(text);
        if (!prepared.command->render) return answer(prepared);
        RenderJob job = renderJob(prepared);
        if (!renderer_) renderer_ = std::make_shared<Renderer>();
        return rendered(*prepared.command, job, *renderer_);
    } catch (const std::exception& error) {
        return errorAnswer(error);
    }
}

bool Service::handle(const std::string& name) {
    std::string text;
    try {
        text = readFile(root_ / "inbox" / name);
    } catch (const QuarelError&) {
        return true;
    }
    Json reply;
    try {
        Prepared prepared = prepare(text);
        if (prepared.command->render) {
            workers_->submit(name, [job = renderJob(prepared), command = prepared.command, name](Renderer& renderer) {
                publishAnswer(job.root, name, rendered(*command, job, renderer));
            });
            return false;
        }
        reply = answer(prepared);
    } catch (const std::exception& error) {
        reply = errorAnswer(error);
    }
    publishAnswer(root_, name, reply);
    return true;
}

int Service::renderEventFd() const { return workers_->eventFd(); }

std::vector<std::string> Service::finished() { return workers_->finished(); }

bool Service::rendering() const { return workers_->busy(); }

void Service::stopRendering() { workers_->stop(); }

}  // namespace quarel::app
