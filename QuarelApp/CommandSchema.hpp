// What a command takes: its options, each with a JSON type, whether it is
// required, its default and meaning. Requests are checked against them before
// a handler runs, and `capabilities` shows them as JSON Schema.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.hpp"

namespace quarel::app {

enum class Kind {
    text,
    path,        // text holding an absolute path: the one place paths are checked
    integer,
    number,
    boolean,
    flag,        // a boolean, or the text "true" or "false"
    values,      // an object of numbers, keys checked by the catalogue
    object,      // an object with the keys of `fields`
    texts,       // an array of texts
    objects,     // an array of objects with the keys of `fields`
    operations,  // a batch's array of operations
};

struct Field {
    std::string name;
    Kind kind = Kind::text;
    std::string meaning;
    bool required = false;
    Json defaultValue = nullptr;       // null: none, or one that depends on other options
    std::vector<std::string> choices = {};  // the texts allowed, when they are few
    std::vector<Field> fields = {};         // the keys of an object, or of an array's objects
};

struct Command;

// Throws the first fault of `request` against the command's options: an
// option it does not take, then a missing required one, then a wrong type,
// then an unknown key inside a JSON-valued option.
void validateRequest(const Command& command, const Json& request);

// A request's text read as JSON and checked against the command table: the
// request and its command's row. Throws the first fault as QuarelError and
// touches no library.
struct CheckedRequest {
    Json request;
    const Command* command = nullptr;
};
CheckedRequest parseRequest(std::string_view text);

// A batch operation against the options of the command its `kind` names
// (without photo, group and revision; with `as` for those that create a
// layer). Returns that command, or null for "global" values.
const Command* validateOperation(const Json& operation);

// The options as one JSON Schema object.
Json optionsSchema(const Command& command);

}  // namespace quarel::app
