// Coding of plain value records to and from JSON, from one description of
// their fields. A record type takes part by declaring, next to itself,
//
//     template <class Fields> void describeFields(Fields& fields, Record& record) {
//         fields("id", record.id);
//         fields("parent", record.parent);  // std::optional: an optional key
//     }
//
// Fields are strings, booleans, int64_t, doubles, Date-like types, vectors
// (SharedVector too, coded as the vector it holds), string-keyed maps, other records and std::optional of any of these. A plain
// field is a required key; a std::optional one is written only when present
// and read as absent when missing or null. Unknown keys are ignored.
//
// Four codings are derived from the description: to and from a Json tree, and
// to and from JSON text directly (JsonWriter, JsonReader) for large files.
// Both readers word their failures alike: file, record path, key, expectation.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Json.hpp"
#include "platform/JsonLocation.hpp"
#include "platform/JsonReader.hpp"
#include "platform/JsonWriter.hpp"
#include "platform/SharedVector.hpp"

namespace quarel::jsoncoding {

// The path of the value being coded, as a chain of links on the stack; it is
// turned into text only when something fails.
struct PathLink {
    // Links live on the stack of the coding call that made them, so a chain is valid only during
    // that call; pathText turns it into text when a failure needs it.
    const PathLink* parent = nullptr;
    std::string_view key;  // member name, unless isIndex
    // Position within the enclosing array, meaningful only when isIndex is set.
    size_t index = 0;
    bool isIndex = false;
};

std::string pathText(const JsonLocation& base, const PathLink* link);
// A value of the wrong type: reported at its enclosing record with its key.
[[noreturn]] void failValue(const JsonLocation& base, const PathLink* link, std::string_view problem);
[[noreturn]] void failMissing(const JsonLocation& base, const PathLink* record, std::string_view key,
                              std::string_view expected);
[[noreturn]] void failNonFinite(const PathLink* link);
std::string_view kindName(JsonReader::Kind kind);
std::string_view kindName(const Json& json);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsSharedVector : std::false_type {};
template <class T>
struct IsSharedVector<SharedVector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// Accepts any field and does nothing; it exists so the Record concept can test whether
// describeFields(probe, record) compiles for a type.
struct FieldProbe {
    template <class T>
    void operator()(std::string_view, T&) {}
};
template <class T>
concept Record = requires(FieldProbe& probe, T& record) {
    describeFields(probe, record);
};

// Date-like: a struct holding only `double seconds`, written as that number.
template <class T>
concept Seconds = requires(T value) {
    { value.seconds } -> std::same_as<double&>;
}
&&!Record<T>;

// Records decoded from files are built without fresh ids or clocks.
template <class T>
T blank() {
    // Types that declare a BlankTag are built through the tag constructor, and all others are
    // value-initialised. Every decoder starts records, elements, map entries and optional contents
    // from this.
    if constexpr (requires { typename T::BlankTag; })
        return T(typename T::BlankTag());
    else
        return T{};
}

template <class T>
std::string_view expectedName() {
    // The tests run in order, and bool is an integral type, so bool must be tested before
    // is_integral. Maps and records both fall through to "对象".
    if constexpr (std::is_same_v<T, std::string>)
        return "字符串";
    else if constexpr (std::is_same_v<T, bool>)
        return "布尔值";
    else if constexpr (std::is_integral_v<T>)
        return "整数";
    else if constexpr (std::is_floating_point_v<T> || Seconds<T>)
        return "数字";
    else if constexpr (IsVector<T>::value || IsSharedVector<T>::value)
        return "数组";
    else
        return "对象";
}

// A whole number within int64_t, given as a double.
inline bool wholeInt64(double value, int64_t& out) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well. -2^63 is allowed, and 2^63, one past INT64_MAX, is excluded.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;
    // Fractions are refused: 3.0 gives 3, while 3.5 returns false and leaves out unset.
    if (std::trunc(value) != value) return false;
    out = static_cast<int64_t>(value);
    return true;
}
bool parseNumber(std::string_view text, double& out);
bool parseInt64(std::string_view text, int64_t& out);

// ---- To a Json tree --------------------------------------------------------

template <class T>
Json encodeTree(const T& value, const PathLink* link);

// Fills `object` one field at a time as describeFields walks the record; `record` is that record's
// path and the parent of each field's link.
struct TreeEncoder {
    Json& object;
    const PathLink* record;
    template <class T>
    void operator()(std::string_view key, const T& field) {
        PathLink link{record, key};
        if constexpr (IsOptional<T>::value) {
            // An empty optional leaves no key at all rather than writing null.
            if (field) object[std::string(key)] = encodeTree(*field, &link);
        } else {
            object[std::string(key)] = encodeTree(field, &link);
        }
    }
};

template <class T>
Json encodeTree(const T& value, const PathLink* link) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return Json(value);
    } else if constexpr (std::is_integral_v<T>) {
        // Every integer type is stored in the tree as int64_t.
        return Json(static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        // A non-finite double has no JSON form, so encoding throws with the field's path.
        if (!std::isfinite(value)) failNonFinite(link);
        return Json(static_cast<double>(value));
    } else if constexpr (Seconds<T>) {
        // A Date-like value is written as its bare seconds number, keeping the same link so that a
        // failure names the field itself.
        return encodeTree(value.seconds, link);
    } else if constexpr (IsSharedVector<T>::value) {
        return encodeTree(value.vector(), link);
    } else if constexpr (IsVector<T>::value) {
        Json array = Json::array();
        for (size_t i = 0; i < value.size(); ++i) {
            // Each element gets a link carrying its index, so a non-finite double inside is
            // reported as, for example, "values[2]".
            PathLink element{link, {}, i, true};
            array.push_back(encodeTree(value[i], &element));
        }
        return array;
    } else if constexpr (IsMap<T>::value) {
        Json object = Json::object();
        for (const auto& [key, entry] : value) {
            PathLink member{link, key};
            object[key] = encodeTree(entry, &member);
        }
        return object;
    } else {
        static_assert(Record<T>, "no JSON coding for this type");
        Json object = Json::object();
        TreeEncoder encoder{object, link};
        // describeFields takes a non-const record, but TreeEncoder only reads through const
        // references, so the cast leads to no writes.
        describeFields(encoder, const_cast<T&>(value));
        return object;
    }
}

// ---- From a Json tree ------------------------------------------------------

template <class T>
void decodeTree(const Json& json, T& out, const JsonLocation& base, const PathLink* link);

// Looks up each described field by name; keys that the description does not mention are never
// visited, which is how unknown keys are ignored.
struct TreeDecoder {
    const Json& object;
    const JsonLocation& base;
    const PathLink* record;
    template <class T>
    void operator()(std::string_view key, T& field) {
        auto found = object.find(key);
        bool absent = found == object.end();
        PathLink link{record, key};
        if constexpr (IsOptional<T>::value) {
            // For an optional field, a missing key and an explicit null are treated alike.
            if (absent || found->is_null()) {
                field.reset();
            } else {
                // The contained value is built blank and then decoded in place, so a record inside
                // an optional is filled from a fresh state.
                field.emplace(blank<typename T::value_type>());
                decodeTree(*found, *field, base, &link);
            }
        } else {
            // Reported at the record with the key and the expected kind, for example
            // "缺少必需的键（应为字符串）".
            if (absent) failMissing(base, record, key, expectedName<T>());
            decodeTree(*found, field, base, &link);
        }
    }
};

template <class T>
void decodeTree(const Json& json, T& out, const JsonLocation& base, const PathLink* link) {
    // Reports, at this value's own link, what T expects and what kind was found. failValue throws,
    // so each read below runs only on a matching kind.
    auto wrongType = [&] { failValue(base, link, wrongTypeProblem(expectedName<T>(), kindName(json))); };
    if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string()) wrongType();
        out = json.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) wrongType();
        out = json.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!json.is_number()) wrongType();
        int64_t value = 0;
        // Three shapes are accepted: an unsigned integer (how the parser holds non-negative ones)
        // up to INT64_MAX, a signed integer, or a float with no fraction inside int64_t range,
        // which wholeInt64 also stores in value.
        bool whole = json.is_number_unsigned()
                         ? json.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)
                         : json.is_number_integer() || wholeInt64(json.get<double>(), value);
        if (!whole) failValue(base, link, wrongTypeProblem(expectedName<T>(), "数字 " + json.dump()));
        // For a float, value already holds wholeInt64's result; the other shapes are read here. So
        // 2.0 gives 2, while 2.5 fails as "应为整数，实际为数字 2.5".
        if (!json.is_number_float()) value = json.get<int64_t>();
        out = static_cast<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!json.is_number()) wrongType();
        out = json.get<double>();
    } else if constexpr (Seconds<T>) {
        decodeTree(json, out.seconds, base, link);
    } else if constexpr (IsSharedVector<T>::value) {
        // Decoded as a plain vector and then assigned, so the SharedVector's contents are replaced
        // whole.
        std::vector<typename T::value_type> items;
        decodeTree(json, items, base, link);
        out = std::move(items);
    } else if constexpr (IsVector<T>::value) {
        if (!json.is_array()) wrongType();
        out.clear();
        // Each element is appended blank first and decoded in place, so its link carries its index
        // for messages.
        out.reserve(json.size());
        for (size_t i = 0; i < json.size(); ++i) {
            PathLink element{link, {}, i, true};
            out.push_back(blank<typename T::value_type>());
            decodeTree(json[i], out.back(), base, &element);
        }
    } else if constexpr (IsMap<T>::value) {
        if (!json.is_object()) wrongType();
        out.clear();
        for (const auto& [key, entry] : json.items()) {
            PathLink member{link, key};
            // out was cleared above, so each key gets a fresh blank entry that is then decoded in
            // place.
            auto& slot = out[key];
            slot = blank<typename T::mapped_type>();
            decodeTree(entry, slot, base, &member);
        }
    } else {
        static_assert(Record<T>, "no JSON coding for this type");
        if (!json.is_object()) wrongType();
        TreeDecoder decoder{json, base, link};
        describeFields(decoder, out);
    }
}

// ---- To text ---------------------------------------------------------------

template <class T>
void writeText(JsonWriter& writer, const T& value, const PathLink* link);

// Streams the fields in description order. A present optional writes its key and then its value;
// an absent one writes nothing.
struct TextEncoder {
    JsonWriter& writer;
    const PathLink* record;
    template <class T>
    void operator()(std::string_view key, const T& field) {
        PathLink link{record, key};
        if constexpr (IsOptional<T>::value) {
            if (!field) return;
            writer.plainKey(key);
            writeText(writer, *field, &link);
        } else {
            // Field names go through plainKey, while map keys, which come from the data, go
            // through key.
            writer.plainKey(key);
            writeText(writer, field, &link);
        }
    }
};

template <class T>
void writeText(JsonWriter& writer, const T& value, const PathLink* link) {
    if constexpr (std::is_same_v<T, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_integral_v<T>) {
        writer.integer(static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) failNonFinite(link);
        writer.number(value);
    } else if constexpr (Seconds<T>) {
        writeText(writer, value.seconds, link);
    } else if constexpr (IsSharedVector<T>::value) {
        writeText(writer, value.vector(), link);
    } else if constexpr (IsVector<T>::value) {
        writer.beginArray();
        for (size_t i = 0; i < value.size(); ++i) {
            PathLink element{link, {}, i, true};
            writeText(writer, value[i], &element);
        }
        writer.endArray();
    } else if constexpr (IsMap<T>::value) {
        writer.beginObject();
        for (const auto& [key, entry] : value) {
            PathLink member{link, key};
            writer.key(key);
            writeText(writer, entry, &member);
        }
        writer.endObject();
    } else {
        static_assert(Record<T>, "no JSON coding for this type");
        writer.beginObject();
        TextEncoder encoder{writer, link};
        // The same reasoning as in encodeTree applies: TextEncoder only reads the fields, so the
        // const_cast causes no writes.
        describeFields(encoder, const_cast<T&>(value));
        writer.endObject();
    }
}

// ---- Encodability ----------------------------------------------------------

// Throws what encoding would throw (a non-finite number), without encoding,
// so that a streamed write can refuse before anything is written.
template <class T>
void checkEncodable(const T& value, const PathLink* link);

// Walks the same structure as writeText without producing output. Only doubles can fail, whether
// they stand alone or sit inside Date-like values, containers or records.
struct EncodableCheck {
    const PathLink* record;
    template <class T>
    void operator()(std::string_view key, const T& field) {
        PathLink link{record, key};
        if constexpr (IsOptional<T>::value) {
            if (field) checkEncodable(*field, &link);
        } else {
            checkEncodable(field, &link);
        }
    }
};

template <class T>
void checkEncodable(const T& value, const PathLink* link) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) failNonFinite(link);
    } else if constexpr (Seconds<T>) {
        checkEncodable(value.seconds, link);
    } else if constexpr (IsSharedVector<T>::value) {
        checkEncodable(value.vector(), link);
    } else if constexpr (IsVector<T>::value) {
        for (size_t i = 0; i < value.size(); ++i) {
            PathLink element{link, {}, i, true};
            checkEncodable(value[i], &element);
        }
    } else if constexpr (IsMap<T>::value) {
        for (const auto& [key, entry] : value) {
            PathLink member{link, key};
            checkEncodable(entry, &member);
        }
    } else if constexpr (Record<T>) {
        // Strings, booleans and integers reach none of these branches and pass without a check.
        EncodableCheck check{link};
        describeFields(check, const_cast<T&>(value));
    }
}

// ---- From text -------------------------------------------------------------

template <class T>
void readText(JsonReader& reader, T& out, const JsonLocation& base, const PathLink* link);

template <class T>
void readField(JsonReader& reader, T& field, const JsonLocation& base, const PathLink* link) {
    if constexpr (IsOptional<T>::value) {
        if (reader.peek() == JsonReader::Kind::null) {
            reader.readNull();
            field.reset();
        } else {
            field.emplace(blank<typename T::value_type>());
            readText(reader, *field, base, link);
        }
    } else {
        readText(reader, field, base, link);
    }
}

// Most names differ in length or first letter; test those before the bytes.
inline bool sameKey(std::string_view name, std::string_view key) {
    // When both names are empty their sizes match and the first-letter test is skipped, because
    // there is no first byte to read.
    return name.size() == key.size() && (key.empty() || name[0] == key[0]) &&
           std::memcmp(name.data(), key.data(), key.size()) == 0;
}

// Reads the member whose name is `key` into the field of that name.
struct TextMemberReader {
    JsonReader& reader;
    const JsonLocation& base;
    const PathLink* record;
    std::string_view key;
    uint64_t& seen;
    // Counts fields in description order, giving each one the bit it owns in `seen`.
    unsigned index = 0;
    bool matched = false;
    template <class T>
    void operator()(std::string_view name, T& field) {
        unsigned bit = index++;
        // Once a field has taken this member the remaining fields are passed over, but index still
        // advances so the bits keep matching positions.
        if (matched || !sameKey(name, key)) return;
        matched = true;
        // Bit i marks that the i-th described field appeared. A key repeated in the text is read
        // again into the same field.
        seen |= uint64_t{1} << bit;
        PathLink link{record, name};
        readField(reader, field, base, &link);
    }
};

// A second pass over the description after all members are read. The same counting gives each
// field the same bit, so describeFields must list the fields in the same order on every call.
struct RequiredKeyCheck {
    const JsonLocation& base;
    const PathLink* record;
    uint64_t seen;
    unsigned index = 0;
    template <class T>
    void operator()(std::string_view name, T&) {
        unsigned bit = index++;
        if constexpr (!IsOptional<T>::value) {
            // Only non-optional fields can be missing; optional fields are excluded at compile
            // time.
            if (!(seen & (uint64_t{1} << bit))) failMissing(base, record, name, expectedName<T>());
        }
    }
};

template <class T>
void readText(JsonReader& reader, T& out, const JsonLocation& base, const PathLink* link) {
    // The kind is peeked before anything is read, so a mismatch is reported with the value's path
    // rather than as a syntax error.
    JsonReader::Kind kind = reader.peek();
    auto expectKind = [&](JsonReader::Kind wanted) {
        if (kind != wanted) failValue(base, link, wrongTypeProblem(expectedName<T>(), kindName(kind)));
    };
    if constexpr (std::is_same_v<T, std::string>) {
        expectKind(JsonReader::Kind::string);
        out.assign(reader.readString());
    } else if constexpr (std::is_same_v<T, bool>) {
        expectKind(JsonReader::Kind::boolean);
        out = reader.readBoolean();
    } else if constexpr (std::is_integral_v<T>) {
        expectKind(JsonReader::Kind::number);
        std::string_view text = reader.readNumber();
        int64_t value = 0;
        // Exact integers take the from_chars path. Forms like "3.0" or "1e3" are read as doubles
        // and accepted when whole, so 1e3 gives 1000. "9223372036854775808" fails both ways: as a
        // double it is 2^63, which wholeInt64 excludes.
        if (!parseInt64(text, value)) {
            double number = 0;
            if (!parseNumber(text, number) || !wholeInt64(number, value))
                failValue(base, link, wrongTypeProblem(expectedName<T>(), "数字 " + std::string(text)));
        }
        out = static_cast<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        expectKind(JsonReader::Kind::number);
        std::string_view text;
        // readDouble returns false when the literal's value is too large for a double; the literal
        // is quoted in the message.
        if (!reader.readDouble(out, text)) failValue(base, link, "数值超出范围：" + std::string(text));
    } else if constexpr (Seconds<T>) {
        readText(reader, out.seconds, base, link);
    } else if constexpr (IsSharedVector<T>::value) {
        // Read into a plain vector and then assigned, as in decodeTree.
        std::vector<typename T::value_type> items;
        readText(reader, items, base, link);
        out = std::move(items);
    } else if constexpr (IsVector<T>::value) {
        expectKind(JsonReader::Kind::array);
        out.clear();
        reader.beginArray();
        // nextElement is true while another element follows, so i is the element's index in the
        // text.
        for (size_t i = 0; reader.nextElement(); ++i) {
            PathLink element{link, {}, i, true};
            out.push_back(blank<typename T::value_type>());
            readText(reader, out.back(), base, &element);
        }
    } else if constexpr (IsMap<T>::value) {
        expectKind(JsonReader::Kind::object);
        out.clear();
        reader.beginObject();
        while (reader.nextMember()) {
            std::string key(reader.key());
            PathLink member{link, key};
            // The insert is hinted at end. A key repeated in the text finds the existing entry and
            // is read into it again.
            auto slot = out.try_emplace(out.end(), key, blank<typename T::mapped_type>());
            readText(reader, slot->second, base, &member);
        }
    } else {
        static_assert(Record<T>, "no JSON coding for this type");
        expectKind(JsonReader::Kind::object);
        reader.beginObject();
        // Starts empty for each record, with one bit per described field.
        uint64_t seen = 0;
        while (reader.nextMember()) {
            // reader.key() is passed before any value is read, and matching compares it before the
            // member's value is parsed.
            TextMemberReader member{reader, base, link, reader.key(), seen};
            describeFields(member, out);
            // A member that no field claimed is skipped whole, nested containers included.
            if (!member.matched) reader.skipValue();
        }
        RequiredKeyCheck check{base, link, seen};
        describeFields(check, out);
    }
}

}  // namespace quarel::jsoncoding

namespace quarel {

// Whole-value entry points.
template <class T>
Json encodeJsonTree(const T& value) {
    // Top-level values have a null link, so a failure message carries no path beyond the value
    // itself.
    return jsoncoding::encodeTree(value, nullptr);
}

template <class T>
T decodeJsonTree(const Json& json, const JsonLocation& at = {}) {
    // The value is filled in place starting from blank; a failure throws QuarelError and nothing
    // is returned.
    T value = jsoncoding::blank<T>();
    jsoncoding::decodeTree(json, value, at, nullptr);
    return value;
}

template <class T>
std::string encodeJsonText(const T& value, size_t expectedSize = 0) {
    JsonWriter writer(expectedSize);
    jsoncoding::writeText(writer, value, nullptr);
    return writer.take();
}

// Checks the whole value first, then hands its text to `sink` in pieces:
// nothing reaches the sink when the value cannot be encoded.
template <class T>
void encodeJsonText(const T& value, const std::function<void(std::string_view)>& sink) {
    // Runs the whole check before the writer exists, so a non-finite double throws before the sink
    // receives anything. Without it, writeText's own check would throw partway through the text.
    jsoncoding::checkEncodable(value, nullptr);
    JsonWriter writer(sink);
    jsoncoding::writeText(writer, value, nullptr);
    writer.flush();
}

// `at.file` names the text in syntax errors too.
template <class T>
T decodeJsonText(std::string_view text, const JsonLocation& at = {}) {
    JsonReader reader(text, at.file);
    T value = jsoncoding::blank<T>();
    jsoncoding::readText(reader, value, at, nullptr);
    // Anything but whitespace after the value is refused as a syntax error, so "{} x" fails.
    reader.finish();
    return value;
}

}  // namespace quarel
