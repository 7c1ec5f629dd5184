// Request dispatch, the save-before-answer rule and the answer files.
#include "Service.hpp"

#include <unistd.h>

#include "Commands.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

Photo& Context::photo() {
    std::string id = args.string("photo");
    for (auto& photo : library.photos)
        if (photo.id == id) return photo;
    throw QuarelError("照片不存在：" + id);
}

Photo Context::update(const std::function<void(Photo&)>& change) {
    Photo& stored = photo();
    Photo before = stored;
    Photo working = stored;
    change(working);
    if (!(working == before)) {
        stored = std::move(working);
        changed = true;
    }
    return before;
}

Service::Service(fs::path root) : root_(std::move(root)) {
    try {
        library_ = Storage::load();
        for (const auto& photo : library_->photos)
            if (photo.group) state_.agentGroups[photo.id] = *photo.group;
    } catch (const QuarelError&) {
        // Answered on the first request; the file stays as it is.
    }
}

Library& Service::library() {
    if (!library_) library_ = Storage::load();
    return *library_;
}

Json Service::respond(std::string_view text) {
    try {
        Json request;
        try {
            request = Json::parse(text.begin(), text.end());
        } catch (const Json::exception&) {
            throw QuarelError("请求不是有效的 JSON");
        }
        if (!request.is_object()) throw QuarelError("请求必须是 JSON 对象");
        Arguments top(request);
        std::string name = top.string("command");
        Handler handler = nullptr;
        for (const auto& command : commands())
            if (command.name == name) handler = command.handler;
        if (!handler) throw QuarelError("未知命令：" + name);

        Context context{root_, library(), state_, request, Arguments(request)};
        Json answer;
        try {
            answer = handler(context);
        } catch (...) {
            // A failed command may have changed the library in memory before
            // failing; only what is on disk is true.
            if (context.changed) library_.reset();
            throw;
        }
        if (context.changed) {
            try {
                Storage::save(*library_);
            } catch (...) {
                library_.reset();
                throw;
            }
        }
        answer["ok"] = true;
        return answer;
    } catch (const OperationFailed& error) {
        return Json{{"ok", false}, {"error", error.what()}, {"index", error.index}};
    } catch (const std::exception& error) {
        return Json{{"ok", false}, {"error", error.what()}};
    }
}

void Service::handle(const std::string& name) {
    fs::path requestFile = root_ / "inbox" / name;
    std::string text;
    try {
        text = readFile(requestFile);
    } catch (const QuarelError&) {
        return;
    }
    Json answer = respond(text);
    try {
        writeFileAtomically(root_ / "outbox" / name, compactJson(answer));
    } catch (const QuarelError&) {
        // The request stays; a client waiting for it times out and says so.
        return;
    }
    ::unlink(requestFile.c_str());
}

}  // namespace quarel::app
