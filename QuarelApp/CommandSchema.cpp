// Requests checked against the command table's options, and the options as
// JSON Schema. Nested objects are checked for the keys they may and must hold
// and their choices: their values are decoded, with the core's own messages
// and ranges, by the handlers.
#include "CommandSchema.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "Arguments.hpp"
#include "Service.hpp"
#include "platform/Error.hpp"
#include "platform/Unicode.hpp"

namespace quarel::app {

namespace {

// Members the client fills from positional arguments, not from options.
bool isPositional(const std::string& name) { return name == "photo" || name == "paths"; }

// A linear search by name that returns the first match, or nullptr. Callers read nullptr as "this
// key is not taken".
const Field* findField(const std::vector<Field>& fields, const std::string& name) {
    for (const auto& field : fields)
        if (field.name == name) return &field;
    return nullptr;
}

// Gives the type word for throwWrongType. Several kinds share one word: values, object, byLayer
// and revisions all read as object. The final return covers a value outside the enum.
const char* typeName(Kind kind) {
    switch (kind) {
        case Kind::integer: return "整数";
        case Kind::number: return "数值";
        case Kind::boolean:
        case Kind::flag: return "布尔值";
        case Kind::values:
        case Kind::object:
        case Kind::byLayer:
        case Kind::revisions: return "对象";
        case Kind::texts: return "文本数组";
        case Kind::objects:
        case Kind::operations: return "数组";
        case Kind::text:
        case Kind::path: return "文本";
    }
    return "文本";
}

// Same rule as Arguments::optionalInteger, so a value accepted here also reads there.
bool isInteger(const Json& value) {
    return value.is_number_integer() && !(value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX));
}

// A shallow type check. flag takes a boolean or the two texts. revisions needs every value of the
// object to be an integer, so {"a": 3} passes and {"a": "3"} fails. texts needs every item to be a
// string. objects and operations only check for an array: checkNested looks into objects' items,
// and operations' items are not looked into here.
bool hasType(Kind kind, const Json& value) {
    switch (kind) {
        case Kind::text:
        case Kind::path: return value.is_string();
        case Kind::integer: return isInteger(value);
        case Kind::number: return value.is_number();
        case Kind::boolean: return value.is_boolean();
        case Kind::flag: return value.is_boolean() || value == "true" || value == "false";
        case Kind::values:
        case Kind::object:
        case Kind::byLayer: return value.is_object();
        case Kind::revisions:
            return value.is_object() && std::all_of(value.begin(), value.end(), isInteger);
        case Kind::texts:
            return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
        case Kind::objects:
        case Kind::operations: return value.is_array();
    }
    return false;
}

// Refuses a text outside the field's choices; `name` is how the request names the member.
void checkChoice(const Field& field, const Json& value, const std::string& name) {
    // Fields without choices pass, and so do non-string values, whose type is left to hasType.
    if (field.choices.empty() || !value.is_string()) return;
    if (std::find(field.choices.begin(), field.choices.end(), value.get<std::string>()) != field.choices.end()) return;
    // Three messages are possible. A notAChoice ending in the full-width colon gets the refused
    // text appended. Any other non-empty notAChoice is used alone. Otherwise a list is built: for
    // choices add, erase, x the loop gives "add、erase 或 x", with the first item bare, the last
    // after the "or" joiner and the rest after the enumeration comma. Two choices give "png 或
    // jpeg".
    if (field.notAChoice.ends_with("：")) throw QuarelError(field.notAChoice + excerpt(value.get<std::string>()));
    if (!field.notAChoice.empty()) throw QuarelError(field.notAChoice);
    std::string allowed;
    for (size_t i = 0; i < field.choices.size(); ++i)
        allowed += (i == 0 ? "" : i + 1 == field.choices.size() ? " 或 " : "、") + field.choices[i];
    throw QuarelError(name + " 只能是 " + allowed);
}

void checkObject(const std::vector<Field>& fields, const Json& object, const std::string& option,
                 const std::string& at);

// Inside one member's value, where its fields fix them. `option` is the
// request's member and `at` the place inside it ("points[0]"), empty at its top.
void checkNested(const Field& field, const Json& value, const std::string& option, const std::string& at) {
    // Recurses only when the value has its kind's JSON type. For byLayer, each layer's entry must
    // itself be an object and is placed as "layer-values.L1". For objects, items that are not
    // objects are skipped, and each object is placed by index: option "stroke", at "points", item
    // 0 and key x give "stroke.points[0].x".
    if (field.kind == Kind::object && value.is_object()) checkObject(field.fields, value, option, at);
    if (field.kind == Kind::byLayer && value.is_object())
        for (const auto& [layer, entry] : value.items()) {
            const std::string place = at.empty() ? layer : at + "." + layer;
            if (!entry.is_object()) throwWrongType(option + "." + place, "对象");
            checkObject(field.fields, entry, option, place);
        }
    if (field.kind == Kind::objects && value.is_array())
        for (size_t i = 0; i < value.size(); ++i)
            if (value[i].is_object())
                checkObject(field.fields, value[i], option, at + "[" + std::to_string(i) + "]");
}

// Keys it does not take, then missing keys, then choices, depth first.
void checkObject(const std::vector<Field>& fields, const Json& object, const std::string& option,
                 const std::string& at) {
    // `place` joins keys inside the option: with at "points[0]" and key "x" it gives
    // "points[0].x", and at the top it gives just "x". Unknown keys are reported without the
    // option prefix, while missing keys and choices get "option." in front.
    auto place = [&](const std::string& key) { return at.empty() ? key : at + "." + key; };
    for (const auto& [key, value] : object.items())
        if (!findField(fields, key)) throw QuarelError("未知的设置项：" + excerpt(place(key)));
    for (const auto& field : fields) {
        auto it = object.find(field.name);
        // Nested values get no hasType check. Only unknown keys, missing required keys, choices
        // and deeper objects are checked here, and a null value passes the last loop because
        // checkChoice and checkNested ignore it.
        if (field.required && (it == object.end() || it->is_null())) throwMissing(option + "." + place(field.name));
    }
    for (const auto& field : fields) {
        auto it = object.find(field.name);
        if (it == object.end()) continue;
        checkChoice(field, *it, option + "." + place(field.name));
        checkNested(field, *it, option, place(field.name));
    }
}

// Lists what a client can pass as flags, each with "--", in table order, skipping the positional
// photo and paths. When nothing is left, a word for none replaces the list.
[[noreturn]] void throwUnknownOption(const std::string& name, const std::vector<Field>& options) {
    std::string offered;
    for (const auto& option : options) {
        if (isPositional(option.name)) continue;
        offered += (offered.empty() ? "--" : "、--") + option.name;
    }
    throw QuarelError("未知选项：" + excerpt(name) + "（可用：" + (offered.empty() ? "无" : offered) + "）");
}

// A missing group gets a hint added to open one with begin first.
[[noreturn]] void throwMissingOption(const std::string& name) {
    if (name == "group") throwMissing("group（先用 begin 开始一个调整组）");
    throwMissing(name);
}

// The person writes outside the agent's groups: a write with source "user" needs no group and takes none.
bool isPersonsWrite(const Json& object) {
    auto source = object.find("source");
    return source != object.end() && *source == userSource;
}

// Missing, then wrong types and choices, then what is inside; a null member counts as absent.
void checkValues(const std::vector<Field>& fields, const Json& object) {
    // Who writes decides what else is required, so a mistyped source is named first.
    if (const Field* source = findField(fields, "source")) {
        // Source is checked for type and choice before the required loop, because isPersonsWrite
        // reads it. A source of 5 or "robot" is therefore named here, not reported as a missing
        // group.
        auto it = object.find(source->name);
        if (it != object.end() && !it->is_null()) {
            if (!hasType(source->kind, *it)) throwWrongType(source->name, typeName(source->kind));
            checkChoice(*source, *it, source->name);
        }
    }
    // Defaults are added only after validation, so an absent source counts as not the person's,
    // and group is then required by its field. With source user, group is waived, and refused when
    // present and not null.
    const bool byPerson = isPersonsWrite(object);
    for (const auto& field : fields) {
        auto it = object.find(field.name);
        const bool absent = it == object.end() || it->is_null();
        if (field.required && absent && !(byPerson && field.name == "group")) throwMissingOption(field.name);
        if (byPerson && field.name == "group" && !absent)
            throw QuarelError("以用户身份（--source user）写入不属于任何调整组，请去掉 --group");
    }
    for (const auto& field : fields) {
        auto it = object.find(field.name);
        if (it == object.end() || it->is_null()) continue;
        if (!hasType(field.kind, *it)) throwWrongType(field.name, typeName(field.kind));
        // hasType has already made a path field a string. It must also start with '/', so
        // "photos/a.jpg" is refused with the value quoted.
        if (field.kind == Kind::path && !it->get<std::string>().starts_with('/'))
            throw QuarelError("路径必须是绝对路径：" + excerpt(it->get<std::string>()));
        checkChoice(field, *it, field.name);
    }
    // Nested objects are checked last, after every top-level member has its type. A nested fault
    // therefore never hides a top-level one. Absent members are skipped, and null ones reach
    // checkNested, which does nothing for null.
    for (const auto& field : fields)
        if (auto it = object.find(field.name); it != object.end()) checkNested(field, *it, field.name, "");
}

// Gives the members left out, or null, the defaults of their fields.
void addDefaults(const std::vector<Field>& fields, Json& object) {
    // A field whose default is null gets nothing added. A member that has a value keeps it, and a
    // null member is replaced by the default.
    for (const auto& field : fields) {
        if (field.defaultValue.is_null()) continue;
        auto it = object.find(field.name);
        if (it == object.end() || it->is_null()) object[field.name] = field.defaultValue;
    }
}

// A batch operation of kind "global": kind may only be "global", and catalogue values are
// required. It is built once and kept static.
const std::vector<Field>& globalOperation() {
    static const std::vector<Field> fields = {
        {.name = "kind", .kind = Kind::text, .meaning = "photo-wide values", .required = true, .choices = {"global"}},
        catalogueValues("catalogue keys and their values")};
    return fields;
}

// The fields a batch operation of `command` may carry.
std::vector<Field> operationFields(const Command& command) {
    // The operation drops photo, group, revision and source, which the batch request carries once
    // for the whole write. It adds a required kind whose one choice is the command's own name. For
    // mask-create and layer-create it also adds an optional `as`.
    std::vector<Field> fields = {{.name = "kind",
                                  .kind = Kind::text,
                                  .meaning = "the command this operation runs",
                                  .required = true,
                                  .choices = {std::string(command.name)}}};
    if (command.name == "mask-create" || command.name == "layer-create")
        fields.push_back({.name = "as",
                          .kind = Kind::text,
                          .meaning = "a name beginning with $ by which later operations of the batch name the new layer"});
    for (const auto& option : command.options)
        if (option.name != "photo" && option.name != "group" && option.name != "revision" && option.name != "source")
            fields.push_back(option);
    return fields;
}

Json fieldSchema(const Field& field);

// Each field becomes a property. additionalProperties false matches checkObject's refusal of
// unknown keys. required is left out when no field needs it.
Json objectSchema(const std::vector<Field>& fields) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& field : fields) {
        properties[field.name] = fieldSchema(field);
        if (field.required) required.push_back(field.name);
    }
    Json schema = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// One object schema for "global", plus one for each command whose change() is non-null, all under
// oneOf. Each is told apart by its kind's single-choice enum.
Json operationsSchema() {
    Json kinds = Json::array();
    kinds.push_back(objectSchema(globalOperation()));
    for (const auto& command : commands())
        if (command.change()) kinds.push_back(objectSchema(operationFields(command)));
    return {{"type", "array"}, {"items", {{"oneOf", kinds}}}};
}

Json fieldSchema(const Field& field) {
    Json schema;
    switch (field.kind) {
        case Kind::text: schema = {{"type", "string"}}; break;
        case Kind::path: schema = {{"type", "string"}, {"pattern", "^/"}}; break;
        case Kind::integer: schema = {{"type", "integer"}}; break;
        case Kind::number: schema = {{"type", "number"}}; break;
        case Kind::boolean: schema = {{"type", "boolean"}}; break;
        // An enum of the two booleans and the two texts, the same values hasType accepts for flag.
        case Kind::flag: schema = {{"enum", {true, false, "true", "false"}}}; break;
        // values kinds list their fields' keys with minimum and maximum, although hasType itself
        // only requires an object for them.
        case Kind::values: schema = objectSchema(field.fields); break;
        case Kind::object: schema = objectSchema(field.fields); break;
        case Kind::texts: schema = {{"type", "array"}, {"items", {{"type", "string"}}}}; break;
        case Kind::objects: schema = {{"type", "array"}, {"items", objectSchema(field.fields)}}; break;
        case Kind::byLayer: schema = {{"type", "object"}, {"additionalProperties", objectSchema(field.fields)}}; break;
        case Kind::revisions: schema = {{"type", "object"}, {"additionalProperties", {{"type", "integer"}}}}; break;
        case Kind::operations: schema = operationsSchema(); break;
    }
    // Choices become an enum over the type. Minimum, maximum, default and meaning are added the
    // same way for every kind.
    if (!field.choices.empty()) schema["enum"] = field.choices;
    if (field.minimum) schema["minimum"] = *field.minimum;
    if (field.maximum) schema["maximum"] = *field.maximum;
    if (!field.defaultValue.is_null()) schema["default"] = field.defaultValue;
    if (!field.meaning.empty()) schema["description"] = field.meaning;
    return schema;
}

}  // namespace

// Adds one number field per catalogue parameter: its key as the name, its name as the meaning, and
// its range as minimum and maximum for the schema. The result is required; callers that want it
// optional clear that flag.
Field catalogueValues(std::string meaning) {
    Field values{.name = "values", .kind = Kind::values, .meaning = std::move(meaning), .required = true};
    for (const Parameter& parameter : Parameter::all())
        values.fields.push_back({.name = parameter.key,
                                 .kind = Kind::number,
                                 .meaning = parameter.name,
                                 .minimum = parameter.min,
                                 .maximum = parameter.max});
    return values;
}

// Each bound is written in fixed notation by std::to_chars with no precision given, which yields
// the shortest digits that read back to the same double. For example, 0 and 0.2 give "0 to 0.2".
std::string rangeText(double min, double max) {
    auto text = [](double value) {
        char digits[32];
        auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr;
        return std::string(digits, end);
    };
    return text(min) + " to " + text(max);
}

// Unknown members are checked first, and "command" is always allowed. A string photo sent to a
// command without a photo option gets the extra-argument message quoting the value, since the
// client fills photo from a positional argument. Any other unknown name throws with the list of
// options.
void validateRequest(const Command& command, const Json& request) {
    for (const auto& [name, value] : request.items()) {
        if (name == "command" || findField(command.options, name)) continue;
        if (name == "photo" && value.is_string()) throw QuarelError("多余的参数：" + excerpt(value.get<std::string>()) + "（该命令不带照片）");
        throwUnknownOption(name, command.options);
    }
    checkValues(command.options, request);
}

// Steps run in this order: parse, where any parse error becomes one generic message; must be an
// object; command must be a known string; validation; defaults. Defaults come last so the checks
// see only what the client sent.
CheckedRequest parseRequest(std::string_view text) {
    CheckedRequest checked;
    try {
        checked.request = parseJson(text, true);
    } catch (const QuarelError&) {
        throw QuarelError("请求不是有效的 JSON");
    }
    if (!checked.request.is_object()) throw QuarelError("请求必须是 JSON 对象");
    std::string name = Arguments(checked.request).string("command");
    checked.command = findCommand(name);
    if (!checked.command) throw QuarelError("未知命令：" + excerpt(name));
    validateRequest(*checked.command, checked.request);
    addDefaults(checked.command->options, checked.request);
    return checked;
}

// Accepts only an object with a text kind that is "global" or a command whose change() is
// non-null. Its keys are checked against that kind's fields before checkValues. Defaults are added
// to the operation in place, and the result is null for "global".
const Command* validateOperation(Json& operation) {
    if (!operation.is_object()) throw QuarelError("批量操作必须是对象");
    Arguments args(operation);
    const std::string kind = args.string("kind");
    const Command* command = kind == "global" ? nullptr : findCommand(kind);
    if (kind != "global" && (!command || !command->change())) throw QuarelError("不支持的操作：" + excerpt(kind));
    const std::vector<Field> fields = command ? operationFields(*command) : globalOperation();
    for (const auto& [name, value] : operation.items())
        if (!findField(fields, name)) throw QuarelError("未知的设置项：" + excerpt(name));
    checkValues(fields, operation);
    addDefaults(fields, operation);
    return command;
}

// Returns the plain object schema unless the command lists both source and group. In that case
// group leaves required and is tied to source by if/then/else, matching checkValues. source "user"
// forbids group. Any other or absent source fails the if, so else requires group.
Json optionsSchema(const Command& command) {
    Json schema = objectSchema(command.options);
    if (!findField(command.options, "source") || !findField(command.options, "group")) return schema;
    // The group is the agent's: required unless the person writes, and refused then.
    Json& required = schema["required"];
    required.erase(std::remove(required.begin(), required.end(), Json("group")), required.end());
    schema["if"] = {{"properties", {{"source", {{"const", userSource}}}}}, {"required", {"source"}}};
    schema["then"] = {{"not", {{"required", {"group"}}}}};
    schema["else"] = {{"required", {"group"}}};
    return schema;
}

}  // namespace quarel::app
