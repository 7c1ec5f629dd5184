// Request dispatch, the save-before-answer rule, refusal answers, render jobs and the answer files.
#include "Service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "Commands.hpp"
#include "Inbox.hpp"
#include "LibraryUpkeep.hpp"
#include "LiveFrames.hpp"
#include "RenderWorkers.hpp"
#include "history/Migration.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "records/Parameter.hpp"
#include "rendering/DraftSources.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

namespace {

// What leads from a refusal to its fix, as members of its answer: a refused
// parameter's `min` and `max`, or the catalogue keys nearest to an unknown
// one as `suggestions`; empty for other refusals. A batch's refusal carries
// those of the operation's.
Json refusalHints(const std::exception& error) {
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        return refusalHints(cause);
    }
    auto* refused = dynamic_cast<const ParameterRefused*>(&error);
    if (!refused) return Json::object();
    if (refused->parameter) return Json{{"min", refused->parameter->min}, {"max", refused->parameter->max}};
    return Json{{"suggestions", refused->suggestions}};
}

Json errorAnswer(const std::exception& error) {
    Json answer = {{"ok", false}, {"error", error.what()}};
    if (auto* failed = dynamic_cast<const OperationFailed*>(&error)) answer["index"] = failed->index;
    answer.update(refusalHints(error));
    return answer;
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

// Where a render queues: what a person watches while dragging (a draft
// preview, a stroke's live frame) before the rest, and a draft preview as the
// latest of its photo's, so that a newer one replaces it while it waits.
std::pair<RenderWorkers::Lane, std::string> laneOf(const Command& command, const RenderJob& job) {
    const Arguments args(job.request);
    if (command.name == "mask-stroke-preview") return {RenderWorkers::Lane::draft, {}};
    if (command.name == "preview" && args.flag("draft")) return {RenderWorkers::Lane::draft, job.photo.id};
    return {RenderWorkers::Lane::ordered, {}};
}

// How many changes of the library are recorded with their answers.
constexpr size_t kRecordedRequests = 100;

// How often a held request's marker is refreshed: well within the client's
// patience of a minute, so that a busy moment never looks like a dead service.
constexpr auto kSignOfLife = std::chrono::seconds(5);

// A client gives up by removing its request: what it withdrew before it started is not run.
bool withdrawn(const fs::path& root, const std::string& name) { return !entryExists(root / "inbox" / name); }

// The answer needs no flush: after a power cut the request is still there,
// and a change it made is answered from the library's record.
bool writeAnswer(const fs::path& root, const std::string& name, const Json& answer, SpaceReserve& reserve) {
    reserve.restore();
    const std::string text = compactJson(answer);
    for (bool retry = false;; retry = true) {
        try {
            writeFileAtomically(root / "outbox" / name, text, Durability::unflushed);
            return true;
        } catch (const QuarelError&) {
            // A full disk, most likely: the reserve is there so that the refusal still reaches the client.
            if (retry || !reserve.release()) return false;
        }
    }
}

// The answer published whole, then the request withdrawn. When the answer
// cannot be written the request stays; a client waiting for it times out and says so.
void publishAnswer(const fs::path& root, const std::string& name, const Json& answer, SpaceReserve& reserve) {
    if (writeAnswer(root, name, answer, reserve)) ::unlink((root / "inbox" / name).c_str());
}

void discard(const std::vector<fs::path>& made) {
    for (const auto& path : made) {
        std::error_code error;
        fs::remove_all(path, error);
    }
}

}  // namespace

Photo& Context::photo() {
    std::string id = args.string("photo");
    for (auto& photo : library.photos)
        if (photo.id == id) return photo;
    throw QuarelError("照片不存在：" + excerpt(id));
}

Photo Context::update(const std::function<void(Photo&)>& change) {
    Photo& stored = photo();
    // Bringing an older record up to date is no change of its own.
    Photo before = stored;
    migrate(before);
    Photo working = before;
    change(working);
    if (!(working == before)) {
        replaced.emplace_back(&stored - library.photos.data(), std::exchange(stored, std::move(working)));
        changed = true;
    }
    return before;
}

void Context::updateLibrary(const std::function<void(LibraryEdit&)>& change) {
    LibraryEdit edit{{}, library.selected, library.openPhotos};
    change(edit);
    if (edit.added.empty() && edit.selected == library.selected && edit.openPhotos == library.openPhotos) return;
    if (!libraryBefore) libraryBefore = LibraryBefore{library.photos.size(), library.selected, library.openPhotos};
    library.photos.insert(library.photos.end(), std::make_move_iterator(edit.added.begin()),
                          std::make_move_iterator(edit.added.end()));
    library.selected = std::move(edit.selected);
    library.openPhotos = std::move(edit.openPhotos);
    changed = true;
}

void Context::restore() {
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) library.photos[it->first] = std::move(it->second);
    replaced.clear();
    if (!libraryBefore) return;
    library.photos.erase(library.photos.begin() + static_cast<std::ptrdiff_t>(libraryBefore->photoCount),
                         library.photos.end());
    library.selected = std::move(libraryBefore->selected);
    library.openPhotos = std::move(libraryBefore->openPhotos);
    libraryBefore.reset();
}

const Command* findCommand(std::string_view name) {
    for (const auto& command : commands())
        if (command.name == name) return &command;
    return nullptr;
}

// The request as read and checked, before anything runs, and what its worker step made.
struct Service::Prepared : CheckedRequest {
    Json made = nullptr;
};

// The edits whose worker step is done, waiting to be recorded.
struct Service::PreparedEdits {
    std::mutex mutex;
    std::map<std::string, Prepared> done;
};

Service::Service(fs::path root)
    : root_(std::move(root)),
      workers_(std::make_unique<RenderWorkers>(std::thread::hardware_concurrency())),
      frames_(std::make_shared<LiveFrames>()),
      drafts_(std::make_shared<DraftSources>()),
      reserve_(std::make_shared<SpaceReserve>(root_)),
      preparedEdits_(std::make_shared<PreparedEdits>()) {
    createDirectories(root_ / "working");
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
    if (!library_) {
        writer_.forget();
        library_ = Storage::load(root_);
    }
    return *library_;
}

Service::Prepared Service::prepare(std::string_view text) { return {parseRequest(text)}; }

RenderJob Service::renderJob(const Prepared& prepared) {
    Context context{root_, library(), state_, *prepared.command, Arguments(prepared.request)};
    const Photo& photo = context.photo();
    RenderJob job{root_, photo, {}, {}, prepared.request, frames_, drafts_};
    if (auto view = state_.layerViews.find(photo.id); view != state_.layerViews.end()) job.view = view->second;
    if (auto armed = state_.armedMasks.find(photo.id); armed != state_.armedMasks.end()) job.armed = armed->second;
    return job;
}

Json Service::apply(Prepared& prepared, bool& changed) {
    Library unread;
    Library& library = prepared.command->readsLibrary ? this->library() : unread;
    Context context{root_, library, state_, *prepared.command, Arguments(prepared.request)};
    context.prepared = prepared.made;
    Json answer;
    try {
        answer = prepared.command->edit(context);
    } catch (...) {
        // What the failed command changed goes back; the edits before it stay.
        context.restore();
        discard(context.discardUnlessSaved);
        throw;
    }
    if (prepared.command->writes) answer["changed"] = context.changed || context.stateChanged;
    answer["ok"] = true;
    if (context.changed) {
        changed = true;
        for (const auto& [index, photo] : context.replaced) writer_.changed(photo.id);
    }
    unsaved_.insert(unsaved_.end(), context.discardUnlessSaved.begin(), context.discardUnlessSaved.end());
    return answer;
}

void Service::save() {
    try {
        writer_.save(*library_, root_);
        unsaved_.clear();
    } catch (...) {
        // Only what is on disk is true.
        library_.reset();
        discard(std::exchange(unsaved_, {}));
        throw;
    }
}

std::optional<Json> Service::recordedAnswer(const std::string& name) {
    try {
        const auto& handled = library().handledRequests;
        if (handled)
            for (const auto& request : *handled)
                if (request.name == name) return parseJson(request.answer);
    } catch (const QuarelError&) {
        // An unreadable library is reported by the request itself.
    }
    return std::nullopt;
}

void Service::record(const std::string& name, const Json& answer) {
    auto& handled = library_->handledRequests;
    if (!handled) handled.emplace();
    handled->push_back({name, compactJson(answer)});
    if (handled->size() > kRecordedRequests)
        handled->erase(handled->begin(), handled->end() - static_cast<std::ptrdiff_t>(kRecordedRequests));
}

std::vector<std::string> Service::handle(const std::vector<std::string>& names) {
    std::vector<std::string> answered;
    std::vector<std::pair<std::string, Json>> replies;
    std::optional<size_t> firstChange;
    for (const auto& name : names) {
        RequestFile request = readRequest(root_ / "inbox", name);
        if (request.status != RequestFile::Status::read) {
            if (request.status == RequestFile::Status::tooLarge && isRequestName(name))
                writeAnswer(root_, name, errorAnswer(QuarelError("请求过大")), *reserve_);
            if (request.status != RequestFile::Status::gone) setAside(root_ / "inbox", name);
            answered.push_back(name);
            continue;
        }
        const std::string& text = request.text;
        // Answered before the service stopped short of withdrawing it.
        if (auto recorded = recordedAnswer(name)) {
            replies.emplace_back(name, std::move(*recorded));
            continue;
        }
        Json reply;
        try {
            Prepared prepared = prepare(text);
            if (prepared.command->renders()) {
                auto job = std::make_shared<const RenderJob>(renderJob(prepared));
                const auto [lane, latest] = laneOf(*prepared.command, *job);
                hold(name);
                auto replaced = workers_->submit(
                    name,
                    [job, command = prepared.command, name, reserve = reserve_](Renderer& renderer) {
                        if (withdrawn(job->root, name)) return;
                        publishAnswer(job->root, name, rendered(*command, *job, renderer), *reserve);
                    },
                    lane, latest, [job, command = prepared.command] { return renderMemory(*command, *job); });
                if (replaced) {
                    // A newer draft of the photo waits: the older one would only show a stale picture.
                    publishAnswer(root_, *replaced, Json{{"ok", true}, {"superseded", true}}, *reserve_);
                    release(*replaced);
                    answered.push_back(*replaced);
                }
                continue;
            }
            if (prepared.command->prepare) {
                RenderJob job = renderJob(prepared);
                hold(name);
                workers_->submit(name, [job = std::move(job), prepared, name, reserve = reserve_,
                                        edits = preparedEdits_](Renderer& renderer) mutable {
                    if (withdrawn(job.root, name)) return;
                    try {
                        prepared.made = prepared.command->prepare(job, renderer);
                    } catch (const std::exception& error) {
                        publishAnswer(job.root, name, errorAnswer(error), *reserve);
                        return;
                    }
                    std::lock_guard lock(edits->mutex);
                    edits->done.emplace(name, std::move(prepared));
                });
                continue;
            }
            bool changed = false;
            reply = apply(prepared, changed);
            if (prepared.command->waitsForChange && reply.at("changed").empty()) {
                const auto timeout =
                    std::chrono::milliseconds(Arguments(prepared.request).optionalInteger("timeout-ms").value_or(0));
                if (timeout.count() > 0) {
                    waiting_.push_back({name, prepared.request, std::chrono::steady_clock::now() + timeout});
                    hold(name);
                    continue;
                }
            }
            if (changed) {
                record(name, reply);
                if (!firstChange) firstChange = replies.size();
            }
        } catch (const std::exception& error) {
            reply = errorAnswer(error);
        }
        replies.emplace_back(name, std::move(reply));
    }
    answer(replies, firstChange, answered);
    return answered;
}

void Service::answer(std::vector<std::pair<std::string, Json>>& replies, std::optional<size_t> firstChange,
                     std::vector<std::string>& answered) {
    if (firstChange) {
        try {
            save();
        } catch (const std::exception& error) {
            // Nothing from the first change on was kept, and what came after may have seen it.
            for (size_t i = *firstChange; i < replies.size(); ++i) replies[i].second = errorAnswer(error);
        }
    }
    unsaved_.clear();
    for (const auto& [name, reply] : replies) {
        publishAnswer(root_, name, reply, *reserve_);
        answered.push_back(name);
    }
    if (firstChange) {
        auto woken = answerWaiting();
        answered.insert(answered.end(), woken.begin(), woken.end());
    }
}

std::vector<std::string> Service::answerWaiting(bool all) {
    std::vector<std::string> answered;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(waiting_, [&](const Waiting& waiting) {
        if (withdrawn(root_, waiting.name)) {
            release(waiting.name);
            answered.push_back(waiting.name);
            return true;
        }
        Json reply;
        try {
            Prepared prepared{{waiting.request, findCommand(Arguments(waiting.request).string("command"))}};
            bool changed = false;
            reply = apply(prepared, changed);
            if (reply.at("changed").empty() && !all && now < waiting.deadline) return false;
        } catch (const std::exception& error) {
            reply = errorAnswer(error);
        }
        publishAnswer(root_, waiting.name, reply, *reserve_);
        release(waiting.name);
        answered.push_back(waiting.name);
        return true;
    });
    return answered;
}

std::optional<std::chrono::steady_clock::time_point> Service::nextDeadline() const {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& waiting : waiting_)
        if (!first || waiting.deadline < *first) first = waiting.deadline;
    if (!held_.empty() && (!first || lastSign_ + kSignOfLife < *first)) first = lastSign_ + kSignOfLife;
    return first;
}

void Service::hold(const std::string& name) {
    if (held_.empty()) lastSign_ = std::chrono::steady_clock::now();
    held_.insert(name);
    // Without its marker the request is still answered; its client just waits no longer than for a silent service.
    int fd = ::open((root_ / "working" / name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void Service::release(const std::string& name) {
    if (held_.erase(name)) ::unlink((root_ / "working" / name).c_str());
}

void Service::showAlive() {
    const auto now = std::chrono::steady_clock::now();
    if (held_.empty() || now < lastSign_ + kSignOfLife) return;
    lastSign_ = now;
    // Only touched: a marker removed meanwhile is not made again.
    for (const auto& name : held_) ::utimensat(AT_FDCWD, (root_ / "working" / name).c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

int Service::renderEventFd() const { return workers_->eventFd(); }

std::vector<std::string> Service::finished() {
    auto names = workers_->finished();
    std::vector<std::pair<std::string, Json>> replies;
    std::optional<size_t> firstChange;
    for (const auto& name : names) {
        release(name);
        std::optional<Prepared> prepared;
        {
            std::lock_guard lock(preparedEdits_->mutex);
            if (auto node = preparedEdits_->done.extract(name)) prepared = std::move(node.mapped());
        }
        if (!prepared) continue;
        Json reply;
        try {
            bool changed = false;
            reply = apply(*prepared, changed);
            if (changed) {
                record(name, reply);
                if (!firstChange) firstChange = replies.size();
            }
        } catch (const std::exception& error) {
            reply = errorAnswer(error);
        }
        replies.emplace_back(name, std::move(reply));
    }
    std::vector<std::string> answered;
    answer(replies, firstChange, answered);
    // The prepared edits' names are among the workers' already.
    for (const auto& name : answered)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
}

bool Service::rendering() const { return workers_->busy(); }

void Service::stopRendering() {
    for (const auto& name : workers_->stop()) release(name);
    finished();
}

}  // namespace quarel::app
