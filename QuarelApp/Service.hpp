// The editor service: one library, requests executed one at a time, the
// library saved after every change before the answer is written.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Arguments.hpp"
#include "platform/Json.hpp"
#include "storage/Library.hpp"

namespace quarel::app {

// What the service keeps besides the library: never part of the history.
struct ServiceState {
    std::map<std::string, std::map<std::string, bool>> layerViews;  // photo -> layer -> visible
    std::map<std::string, std::string> armedMasks;                  // photo -> mask armed for strokes
    std::map<std::string, std::string> agentGroups;                 // photo -> group begun through the client
};

// One request being executed.
struct Context {
    std::filesystem::path root;
    Library& library;
    ServiceState& state;
    const Json& request;
    Arguments args;
    bool changed = false;  // the library must be saved before answering

    // The photo named by the request's `photo` member.
    Photo& photo();
    // Runs `change` on a copy of the request's photo and keeps the copy only
    // when it succeeds; marks the library changed when the photo differs.
    // Returns the photo as it was before.
    Photo update(const std::function<void(Photo&)>& change);
};

using Handler = Json (*)(Context&);

struct Command {
    std::string_view name;
    Handler handler;
};

// Every command the service answers, in help-text order.
const std::vector<Command>& commands();

class Service {
public:
    explicit Service(std::filesystem::path root);

    // The answer to one request's text; never throws.
    Json respond(std::string_view text);

    // Reads inbox/NAME, writes outbox/NAME, removes the request. A request
    // that cannot be read is skipped.
    void handle(const std::string& name);

    // The library as last loaded; loads it when needed.
    Library& library();

private:
    std::filesystem::path root_;
    std::optional<Library> library_;
    ServiceState state_;
};

}  // namespace quarel::app
