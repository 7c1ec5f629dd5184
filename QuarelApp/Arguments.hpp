// Typed access to the members of a request, with the messages a client sees
// when a member is missing or of the wrong type. A null member counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.hpp"
#include "records/Parameter.hpp"

namespace quarel::app {

class Arguments {
public:
    explicit Arguments(const Json& request) : request_(request) {}

    std::string string(const char* name) const;
    std::optional<std::string> optionalString(const char* name) const;
    std::optional<int64_t> optionalInteger(const char* name) const;
    bool boolean(const char* name) const;
    std::optional<bool> optionalBoolean(const char* name) const;
    // A boolean, or the text "true" or "false" as the client passes options it does not convert.
    bool flag(const char* name) const;
    double number(const char* name) const;
    std::optional<double> optionalNumber(const char* name) const;
    // An object of numbers.
    Values values(const char* name) const;
    std::optional<Values> optionalValues(const char* name) const;
    std::vector<std::string> strings(const char* name) const;
    const Json& object(const char* name) const;
    const Json& array(const char* name) const;
    // The member itself, or null when absent.
    const Json* member(const char* name) const;
    // The whole request.
    const Json& json() const { return request_; }

private:
    const Json& request_;
};

[[noreturn]] void throwMissing(const std::string& name);
[[noreturn]] void throwWrongType(const std::string& name, const char* expected);
Values valuesFrom(const Json& json, const std::string& name);

}  // namespace quarel::app
