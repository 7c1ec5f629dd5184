// What a command takes: its options, each with a JSON type, whether it is
// required, its default and meaning. Requests are checked against them before
// a handler runs, and `capabilities` shows them as JSON Schema.
#pragma once

#include <optional>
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
    values,      // an object of numbers with the keys and ranges of `fields`, checked by the core
    object,      // an object with the keys of `fields`
    texts,       // an array of texts
    objects,     // an array of objects with the keys of `fields`
    byLayer,     // an object from layer id to an object with the keys of `fields`
    revisions,   // an object from photo id to an integer
    operations,  // a batch's array of operations
};

struct Field {
    std::string name;
    Kind kind = Kind::text;
    std::string meaning = {};
    bool required = false;
    Json defaultValue = nullptr;            // null: none, or one that depends on other options
    std::vector<std::string> choices = {};  // the texts allowed, when they are few
    // The refusal of any other text, followed by that text when it ends in "："; empty: "NAME 只能是 A 或 B".
    std::string notAChoice = {};
    // The range the core holds a number to, shown in the schema; the core checks it with its own message.
    std::optional<double> minimum = {};
    std::optional<double> maximum = {};
    std::vector<Field> fields = {};  // the keys of an object, of an array's objects or of values
};

// The option `values`: catalogue keys, each with the range the catalogue holds it to.
Field catalogueValues(std::string meaning);

// A range as option meanings word it: "0 to 0.2".
std::string rangeText(double min, double max);

struct Command;

// Throws the first fault of `request` against the command's options: an
// option it does not take, then a missing required one, then a wrong type or
// a text outside the option's choices, then inside a JSON-valued option a key
// it does not take, a missing required key or a text outside its choices.
void validateRequest(const Command& command, const Json& request);

// A request's text read as JSON and checked against the command table: the
// request, with the defaults of the options it leaves out, and its command's
// row. Throws the first fault as QuarelError and touches no library.
struct CheckedRequest {
    Json request;
    const Command* command = nullptr;
};
CheckedRequest parseRequest(std::string_view text);

// A batch operation checked against the options of the command its `kind`
// names (without photo, group and revision; with `as` for those that create a
// layer) and given the defaults of those it leaves out. Returns that command,
// or null for "global" values.
const Command* validateOperation(Json& operation);

// The options as one JSON Schema object.
Json optionsSchema(const Command& command);

}  // namespace quarel::app
