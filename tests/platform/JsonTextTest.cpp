// The direct JSON text reader and writer against nlohmann's, which serves as
// the reference for what is valid JSON and how compact text is written.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "platform/Error.hpp"
#include "platform/Json.hpp"
#include "platform/JsonReader.hpp"
#include "platform/JsonWriter.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;

// Builds a Json tree with the reader alone, so that its results can be
// compared with the reference parser's.
Json readTree(JsonReader& reader) {
    switch (reader.peek()) {
        case JsonReader::Kind::object: {
            Json object = Json::object();
            reader.beginObject();
            while (reader.nextMember()) {
                // The member name is copied into a string before its value is read.
                std::string key(reader.key());
                // A repeated key overwrites the earlier value, which keeps the later one as the
                // reference parser does.
                object[key] = readTree(reader);
            }
            return object;
        }
        case JsonReader::Kind::array: {
            Json array = Json::array();
            reader.beginArray();
            while (reader.nextElement()) array.push_back(readTree(reader));
            return array;
        }
        case JsonReader::Kind::string: return Json(std::string(reader.readString()));
        // The number's text goes through the reference parser, so integers and floats come out the
        // same kind in both trees.
        case JsonReader::Kind::number: return Json::parse(reader.readNumber());
        case JsonReader::Kind::boolean: return Json(reader.readBoolean());
        case JsonReader::Kind::null: reader.readNull(); return Json(nullptr);
    }
    return {};
}

Json readWhole(std::string_view text) {
    JsonReader reader(text);
    Json tree = readTree(reader);
    // finish refuses anything after the value, such as the x in "[1]x".
    reader.finish();
    return tree;
}

void writeTree(JsonWriter& writer, const Json& value) {
    if (value.is_object()) {
        writer.beginObject();
        for (const auto& item : value.items()) {
            writer.key(item.key());
            writeTree(writer, item.value());
        }
        writer.endObject();
    } else if (value.is_array()) {
        writer.beginArray();
        for (const auto& element : value) writeTree(writer, element);
        writer.endArray();
    } else if (value.is_string()) {
        writer.string(value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
        writer.boolean(value.get<bool>());
    } else if (value.is_number_float()) {
        writer.number(value.get<double>());
    } else if (value.is_number()) {
        writer.integer(value.get<int64_t>());
    } else {
        writer.null();
    }
}

TEST(JsonText, ReaderAgreesWithTheReferenceParser) {
    // Each text is judged valid or not by Json::accept, not by the order of this list; the reader
    // must agree in every case.
    const char* texts[] = {
        // Valid.
        R"({})",
        R"([])",
        R"("")",
        "0",
        "-0",
        "-12.5e-3",
        "1E+2",
        "true",
        "null",
        R"({"a":{"b":[1,2,{"c":null}]},"d":"e"})",
        " \t\r\n[ 1 , \"x\" ] \n",
        R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00")",
        "\"中文 \xF0\x9F\x98\x80\"",
        R"({"dup":1,"dup":2})",
        // Invalid.
        "",
        " ",
        R"({"a":1,})",
        "[1,]",
        R"({"a" 1})",
        "{,}",
        "[,1]",
        "01",
        "1.",
        ".5",
        "-",
        "1e",
        "+1",
        "[1 2]",
        R"({"a":1}})",
        "[1]]",
        "{\"a\":1",
        "[",
        "\"abc",
        "tru",
        "nul",
        "falsey",
        "NaN",
        "Infinity",
        "\"\x01\"",
        R"("\q")",
        R"("\u12")",
        R"("\uD800")",
        R"("\uDC00x")",
        R"("\uD800\u0041")",
        "\"\xC0\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE4\xB8\"",
        "\"\x80\"",
        "[1]x",
        "{'a':1}",
        "[1,/*c*/2]",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        bool valid = Json::accept(text);
        if (valid) {
            EXPECT_EQ(readWhole(text), Json::parse(text));
        } else {
            EXPECT_THROW(readWhole(text), QuarelError);
        }
        // Skipping is just as strict.
        JsonReader reader(text);
        auto skip = [&] {
            reader.skipValue();
            reader.finish();
        };
        if (valid)
            EXPECT_NO_THROW(skip());
        else
            EXPECT_THROW(skip(), QuarelError);
        // parseJson words the reference parser's refusals with the reader's.
        EXPECT_EQ(JsonReader::firstFault(text).has_value(), !valid);
    }
}

TEST(JsonText, NumbersReadAsTheNearestDouble) {
    auto read = [](const std::string& text) {
        JsonReader reader(text);
        double value = 0;
        std::string_view token;
        EXPECT_TRUE(reader.readDouble(value, token)) << text;
        // The token must cover the whole text, so no character is left unread.
        EXPECT_EQ(token, text);
        return value;
    };
    // The shortest text of any double reads back as that double.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20'000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Random bits give NaN and infinity too, which have no JSON text.
        if (!std::isfinite(value)) continue;
        // On odd iterations, a 53-bit fraction in [0, 1) is scaled by a power of ten from 10^-20
        // to 10^19, covering everyday magnitudes that raw bits seldom hit.
        if (i % 2) value = std::ldexp(static_cast<double>(bits >> 11), -53) * std::pow(10.0, i % 40 - 20);
        char buffer[40];
        // to_chars with no format gives the shortest text that reads back as the same double.
        std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
        ASSERT_EQ(read(text), value) << text;
    }
    for (const char* text :
         {"0", "-0", "0.1", "9007199254740993", "0.30000000000000004", "1e22", "1e23",
          "123456789012345678901234567890", "0.000000000000000000000000001", "4.9e-324",
          "2.2250738585072011e-308", "1e-400", "-1.7976931348623157e308", "100000000000000000000.5"}) {
        EXPECT_EQ(read(text), std::strtod(text, nullptr)) << text;
    }
    EXPECT_TRUE(std::signbit(read("-0.0")));

    JsonReader tooLarge("1e400");
    double value;
    std::string_view token;
    // Overflow is reported by returning false rather than by throwing, and the token is still
    // given. 1e-400, by contrast, reads as zero above.
    EXPECT_FALSE(tooLarge.readDouble(value, token));
    EXPECT_EQ(token, "1e400");
    for (const char* text : {"-", "01x", "1.", ".5", "1e", "+1", "-a"}) {
        JsonReader reader(text);
        // A malformed number may be refused either by readDouble or by finish, so both run in one
        // attempt.
        auto attempt = [&] {
            reader.readDouble(value, token);
            reader.finish();
        };
        EXPECT_THROW(attempt(), QuarelError) << text;
    }
}

TEST(JsonText, SkipsDeepNestingWithoutRecursion) {
    // 200 000 levels would overflow the stack under recursion; skipping must count depth instead.
    std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    JsonReader reader(deep);
    EXPECT_NO_THROW(reader.skipValue());
    EXPECT_NO_THROW(reader.finish());
    std::string unbalanced = std::string(1000, '[') + std::string(999, ']');
    JsonReader broken(unbalanced);
    // One missing ] is found when the input ends.
    EXPECT_THROW(broken.skipValue(), QuarelError);
}

TEST(JsonText, SyntaxErrorsNameFileLineAndColumn) {
    JsonReader reader("{\"a\":\n  [1,,2]}", "/lib/library.json");
    EXPECT_EQ(refusalOf([&] { reader.skipValue(); }), "无法解码 /lib/library.json：第 2 行第 6 列：应为一个值");
}

TEST(JsonText, WriterGivesTheCompactTextOfTheTree) {
    const Json documents[] = {
        Json::parse(R"({"b":[1,-2,{"c":null}],"a":"x/y\"z\\","e":true,"f":false})"),
        Json{{"text", "中文\t\n\r\b\f\x01\x1f\x7f /path/IMG.CR3 \xF0\x9F\x98\x80"}},
        Json{{"n", {0.0, -0.0, 1.0, 0.1, 1.0 / 3, 1e300, -2.5e-300, 123456789.125, 1e21, 4.9e-324}},
             {"i", {0, -1, INT64_MAX, INT64_MIN}}},
        Json::array(),
        Json::object(),
    };
    for (const Json& document : documents) {
        SCOPED_TRACE(document.dump());
        JsonWriter writer;
        writeTree(writer, document);
        std::string text = writer.take();
        // The text must read back as the same tree through both the reference parser and the
        // direct reader.
        EXPECT_EQ(Json::parse(text), document);
        EXPECT_EQ(readWhole(text), document);
        // Byte for byte where the number forms agree (all but large and tiny doubles).
        if (!document.contains("n")) {
            EXPECT_EQ(text, compactJson(document));
        }
    }
}

TEST(JsonText, WriterReplacesInvalidUtf8AndRefusesNonFiniteNumbers) {
    JsonWriter writer;
    writer.beginArray();
    writer.string(
        "a\xFF"
        "b\xE4\xB8");
    writer.endArray();
    EXPECT_EQ(writer.take(),
              "[\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\"]");

    JsonWriter numbers;
    // NaN and infinities have no JSON form and are refused rather than written.
    EXPECT_THROW(numbers.number(std::numeric_limits<double>::quiet_NaN()), QuarelError);
    EXPECT_THROW(numbers.number(-std::numeric_limits<double>::infinity()), QuarelError);
}

TEST(JsonText, WriterHandsLargeTextToItsSinkInPieces) {
    std::string collected;
    size_t pieces = 0;
    // With a sink, text goes out as it is produced instead of being held for take.
    JsonWriter writer([&](std::string_view piece) {
        collected.append(piece);
        ++pieces;
    });
    Json document = Json::array();
    writer.beginArray();
    for (int i = 0; i < 20'000; ++i) {
        std::string text = "item " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), '/');
        document.push_back(text);
        writer.string(text);
    }
    std::string huge(300'000, 'h');
    document.push_back(huge);
    // One string far larger than the rest must pass through whole.
    writer.string(huge);
    writer.endArray();
    // flush hands over what is still buffered, so collected ends with the closing ].
    writer.flush();
    // More than two pieces means the text was not delivered in one piece at the end.
    EXPECT_GT(pieces, 2u);
    EXPECT_EQ(collected, compactJson(document));
}

}  // namespace
}  // namespace quarel
