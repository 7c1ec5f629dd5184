// The editor service: one library, edits executed one at a time in arrival
// order with the library saved after every change before the answer is
// written; renders run beside them on workers of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Arguments.hpp"
#include "CommandSchema.hpp"
#include "masks/MaskChange.hpp"
#include "platform/Error.hpp"
#include "platform/Json.hpp"
#include "storage/Library.hpp"
#include "storage/LibraryWriter.hpp"

namespace quarel {
class DraftSources;
class Renderer;
}

namespace quarel::app {

using LayerView = std::map<std::string, bool>;  // layer -> visible

// What the service keeps besides the library: never part of the history.
struct ServiceState {
    std::map<std::string, LayerView> layerViews;       // photo -> layer overrides
    std::map<std::string, std::string> armedMasks;     // photo -> mask armed for strokes
    std::map<std::string, std::string> agentGroups;    // photo -> group begun through the client
};

struct Command;
struct LiveFrames;

// What a change of the library as a whole may do: add photos after the
// others, and move the editor's selection and tabs.
struct LibraryEdit {
    std::vector<Photo> added;
    std::optional<std::string> selected;
    std::optional<std::vector<std::string>> openPhotos;
};

// One edit request being executed.
struct Context {
    const std::filesystem::path& root;
    Library& library;
    ServiceState& state;
    const Command& command;
    Arguments args;
    bool changed = false;       // the library must be saved before answering
    bool stateChanged = false;  // the service's own state (armed masks, layer views) changed
    // Files and folders the command made that only the saved library names:
    // removed when the command fails or the library cannot be saved.
    std::vector<std::filesystem::path> discardUnlessSaved = {};
    // What update() and updateLibrary() replaced, put back by restore().
    std::vector<std::pair<size_t, Photo>> replaced = {};
    struct LibraryBefore {
        size_t photoCount;
        std::optional<std::string> selected;
        std::optional<std::vector<std::string>> openPhotos;
    };
    std::optional<LibraryBefore> libraryBefore = {};
    // What the command's worker step made (`Command::prepare`), for the edit to record.
    Json prepared = nullptr;

    // The photo named by the request's `photo` member.
    Photo& photo();
    // Runs `change` on a copy of the request's photo and keeps the copy only
    // when it succeeds; marks the library changed when the photo differs from
    // the stored one brought up to date. Returns that photo as it was before.
    Photo update(const std::function<void(Photo&)>& change);
    // The same for the library as a whole: `change` starts from the selection
    // and tabs as they are, with nothing added.
    void updateLibrary(const std::function<void(LibraryEdit&)>& change);
    // Puts back what update() and updateLibrary() kept: the command failed after them.
    void restore();
};

// One render request: what it needs, copied when the request was read, so
// that edits arriving meanwhile neither wait for it nor change what it shows.
struct RenderJob {
    std::filesystem::path root;
    Photo photo;
    LayerView view;                    // the photo's layer-view overrides
    std::optional<std::string> armed;  // the mask armed for strokes, if any
    Json request;
    std::shared_ptr<LiveFrames> frames;  // the service's live mask frames, shared by its workers
    std::shared_ptr<DraftSources> drafts;  // the service's draft stand-ins, shared likewise
};

using EditHandler = Json (*)(Context&);
using RenderHandler = Json (*)(const RenderJob&, Renderer&);
// The slow part of an edit, such as decoding a file, done on a worker.
using PrepareHandler = Json (*)(const RenderJob&, Renderer&);
// The change a layer or mask command records; a batch operation of the same kind records the same.
using ChangeMaker = MaskChange (*)(const Arguments&);

// One row per command: what it is for, whether it writes, the key of what it
// answers, the options it takes and what runs it: an edit, a layer change
// recorded through the one layer-change handler (in a batch too) or a render
// on a worker. A row that reads no library is answered without loading it,
// so even while library.json cannot be read.
struct Command {
    std::string_view name;
    std::string description;
    bool writes = false;
    std::string answers;
    std::vector<Field> options = {};
    std::variant<EditHandler, ChangeMaker, RenderHandler> handler;
    bool readsLibrary = true;
    // The edit's answer waits, parked, while its `changed` is empty, until
    // the library changes or the request's `timeout-ms` is up.
    bool waitsForChange = false;
    // Run first on a render worker, so that other requests are answered
    // meanwhile; the edit then records its result (`Context::prepared`) in
    // order on the main loop, checking the photo as it is by then.
    PrepareHandler prepare = nullptr;

    bool renders() const { return std::holds_alternative<RenderHandler>(handler); }
    // The row's change, or null when it records none.
    ChangeMaker change() const;
    Json edit(Context& context) const;
    Json render(const RenderJob& job, Renderer& renderer) const;
};

// Every command the service answers, in help-text order.
const std::vector<Command>& commands();
const Command* findCommand(std::string_view name);

class RenderWorkers;
class SpaceReserve;

class Service {
public:
    explicit Service(std::filesystem::path root);
    ~Service();

    // Reads the named inbox requests and answers each into outbox/NAME,
    // removing the request. Edits run in order on the library in memory and
    // one save then holds all their changes, before any answer of the group
    // is published; a refusal answers its own request only. Returns the names
    // answered (a request that cannot be read counts as answered); renders are
    // queued instead, and `finished` reports them when their answers are out.
    std::vector<std::string> handle(const std::vector<std::string>& names);

    // Readable when a queued render has finished.
    int renderEventFd() const;
    // Names of the requests whose renders finished since the last call; the
    // edits prepared on a worker among them are recorded and answered first.
    std::vector<std::string> finished();
    // Whether a render is queued or running.
    bool rendering() const;
    // Waits for the renders running now; queued ones are dropped, their
    // requests left in the inbox for the next start.
    void stopRendering();

    // Answers the parked requests that wait for a change (`watch`) when it
    // has come or their time is up, or all of them when `all`; returns their names.
    std::vector<std::string> answerWaiting(bool all = false);
    // When the main loop must act next: the first parked request's time is
    // up or the held requests' markers are due, if any is parked or held.
    std::optional<std::chrono::steady_clock::time_point> nextDeadline() const;

    // Refreshes the markers of the requests held beyond their group (queued
    // or running on a worker, parked) when they are due: a client keeps
    // waiting while its request's marker, working/NAME, stays fresh.
    void showAlive();

    // The library as last loaded; loads it when needed.
    Library& library();

    // What the last save of the library spent on each step.
    const LibraryWriter::Timings& saveTimings() const { return writer_.lastTimings(); }

private:
    struct Prepared;
    Prepared prepare(std::string_view text);
    RenderJob renderJob(const Prepared& prepared);
    // Runs an edit on the library in memory; `changed` tells whether it needs saving.
    Json apply(Prepared& prepared, bool& changed);
    void save();
    // Saves the group's changes from `firstChange` on, then publishes every reply.
    void answer(std::vector<std::pair<std::string, Json>>& replies, std::optional<size_t> firstChange,
                std::vector<std::string>& answered);
    // The recorded answer of a request that changed the library before.
    std::optional<Json> recordedAnswer(const std::string& name);
    void record(const std::string& name, const Json& answer);
    // The marker of a held request, made when the service takes it and removed once it is answered.
    void hold(const std::string& name);
    void release(const std::string& name);

    // A request parked until its answer changes.
    struct Waiting {
        std::string name;
        Json request;
        std::chrono::steady_clock::time_point deadline;
    };

    std::filesystem::path root_;
    std::vector<Waiting> waiting_;
    std::set<std::string> held_;
    std::chrono::steady_clock::time_point lastSign_;
    std::optional<Library> library_;
    LibraryWriter writer_;
    std::vector<std::filesystem::path> unsaved_;  // made by the edits the next save holds
    ServiceState state_;
    std::unique_ptr<RenderWorkers> workers_;
    std::shared_ptr<LiveFrames> frames_;
    std::shared_ptr<DraftSources> drafts_;
    std::shared_ptr<SpaceReserve> reserve_;  // shared with the render workers' answers
    struct PreparedEdits;
    std::shared_ptr<PreparedEdits> preparedEdits_;  // filled by the workers, recorded by `finished`
};

// A refusal inside a batch: the core's message and the failing operation.
class OperationFailed : public QuarelError {
public:
    OperationFailed(const std::string& message, size_t index) : QuarelError(message), index(index) {}
    size_t index;
};

}  // namespace quarel::app
