// Request members read with their expected JSON types.
#include "Arguments.hpp"

#include <cmath>

#include "platform/Error.hpp"
#include "platform/Unicode.hpp"

namespace quarel::app {

// Thrown when a required member is absent or null. `name` is the member as the request names it,
// which may be a dotted place such as "stroke.points[0].x".
void throwMissing(const std::string& name) {
    throw QuarelError("缺少参数：" + name);
}

// `expected` is a short type word placed after the member's name, so the client sees both the
// member to fix and what it should hold.
void throwWrongType(const std::string& name, const char* expected) {
    throw QuarelError("参数类型错误：" + name + " 应为" + expected);
}

// Any non-object throws under `name`, and a non-number entry throws under `name.key`, with the key
// passed through excerpt. An empty object gives empty Values. Entries keep their keys as written,
// with no check against a catalogue.
Values valuesFrom(const Json& json, const std::string& name) {
    if (!json.is_object()) throwWrongType(name, "对象");
    Values values;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_number()) throwWrongType(name + "." + excerpt(key), "数值");
        values[key] = value.get<double>();
    }
    return values;
}

// Both an absent member and a JSON null give nullptr, so every accessor below treats an explicit
// null as absent. The pointer points into the request and lives only as long as it does.
const Json* Arguments::member(const char* name) const {
    auto it = request_.find(name);
    if (it == request_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Arguments::string(const char* name) const {
    auto value = optionalString(name);
    if (!value) throwMissing(name);
    return *value;
}

std::optional<std::string> Arguments::optionalString(const char* name) const {
    const Json* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_string()) throwWrongType(name, "文本");
    return value->get<std::string>();
}

std::optional<int64_t> Arguments::optionalInteger(const char* name) const {
    const Json* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_number_integer()) throwWrongType(name, "整数");
    if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX)) throwWrongType(name, "整数");
    return value->get<int64_t>();
}

bool Arguments::boolean(const char* name) const {
    auto value = optionalBoolean(name);
    if (!value) throwMissing(name);
    return *value;
}

std::optional<bool> Arguments::optionalBoolean(const char* name) const {
    const Json* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throwWrongType(name, "布尔值");
    return value->get<bool>();
}

// An absent member gives false instead of throwing. A boolean is returned as it is. The text
// "true" gives true and "false" gives false. Any other value, such as "yes" or 1, throws.
bool Arguments::flag(const char* name) const {
    const Json* value = member(name);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string() && (*value == "true" || *value == "false")) return *value == "true";
    throwWrongType(name, "布尔值");
}

double Arguments::number(const char* name) const {
    auto value = optionalNumber(name);
    if (!value) throwMissing(name);
    return *value;
}

std::optional<double> Arguments::optionalNumber(const char* name) const {
    const Json* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_number()) throwWrongType(name, "数值");
    return value->get<double>();
}

Values Arguments::values(const char* name) const {
    auto values = optionalValues(name);
    if (!values) throwMissing(name);
    return *values;
}

std::optional<Values> Arguments::optionalValues(const char* name) const {
    const Json* value = member(name);
    if (!value) return std::nullopt;
    return valuesFrom(*value, name);
}

// array() first requires an array. Then each item must be a string: one non-string item throws for
// the whole member, with the array-of-text type word. The order of items is kept.
std::vector<std::string> Arguments::strings(const char* name) const {
    const Json& list = array(name);
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) throwWrongType(name, "文本数组");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Unlike the optional accessors, object and array throw when the member is absent. The returned
// reference points into the request.
const Json& Arguments::object(const char* name) const {
    const Json* value = member(name);
    if (!value) throwMissing(name);
    if (!value->is_object()) throwWrongType(name, "对象");
    return *value;
}

const Json& Arguments::array(const char* name) const {
    const Json* value = member(name);
    if (!value) throwMissing(name);
    if (!value->is_array()) throwWrongType(name, "数组");
    return *value;
}

}  // namespace quarel::app
