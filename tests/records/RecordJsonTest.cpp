// The JSON form of the records: exact keys, round trips through both the
// Json tree and the direct text coding, and what a refused document reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Error.hpp"
#include "platform/JsonCoding.hpp"
#include "records/RecordFields.hpp"
#include "records/RecordJson.hpp"
#include "support/LayerEdits.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::maskChange;
using test::refusalOf;

// The points include 1/3 and 2/3, which have no short decimal form, so a round trip must keep
// every bit of each double; the mode is passed through as given.
BrushStroke stroke(const char* mode) {
    return BrushStroke{
        {MaskPoint{0, 1}, MaskPoint{0.25, 0.125}, MaskPoint{1.0 / 3, 2.0 / 3}}, 0.05, 0.8, 0.5, mode};
}

// Every field of every record present, with awkward values.
Photo fullPhoto() {
    // Made from blankRecord instead of a path, then every field is set by hand so the round trips
    // cover the whole record.
    Photo photo(blankRecord);
    photo.id = "photo-1";
    // Quotes, a backslash, a slash and non-ASCII text must all be escaped by the text coding and
    // read back exactly.
    photo.path = "/Users/a/照片/IMG \"1\"\\/x.CR3";
    photo.originalPath = "/Volumes/卡/DCIM/IMG_1.CR3";
    photo.originalSHA256 = std::string(64, 'a');
    // 9,007,199,254,740,993 is 2^53 + 1; the nearest double is 2^53, so any reading through a
    // double would come back one short and fail the round trip.
    photo.originalByteCount = 9'007'199'254'740'993;  // beyond a double's integers
    Edit old("user", "旧", Values{{"exposure", -0.5}});
    old.active = false;
    // A negative, fractional date is written and read like any other number.
    old.date = Date{-1.5};
    photo.edits = {old};
    // An empty string in redo must stay an element and not be dropped.
    photo.redo = {"r1", ""};
    photo.revision = -7;
    photo.group = "G";

    Edit masked("agent", "绘制蒙版", {});
    masked.id = "E2";
    // A date with more fractional digits than the text form would show by default; the round trip
    // needs all of them.
    masked.date = Date{7.5e8 + 0.123456789};
    masked.interrupted = true;
    masked.maskChanges = std::vector<MaskChange>{
        MaskChange("create", "M", "蒙版 1", "/masks/m.png"),
        maskChange("stroke", "M", {.stroke = stroke("erase")}),
        maskChange("settings", "M",
                   {.name = "新名",
                    .values = Values{{"exposure", 1e-300}},
                    .enabled = false,
                    .inverted = true,
                    .feather = 0.2,
                    .order = std::vector<std::string>{"base-global", "M"},
                    .refinements = Values{{"lumaMin", 0}, {"lumaMax", 1}}}),
        maskChange("order", "", {.order = std::vector<std::string>{}}),
    };
    // The first node has no parent and carries a dotted value key, which must be kept as one key.
    HistoryNode first(std::nullopt, Edit("user", "调整", Values{{"contrast", 12}, {"hsl.red.hue", -3.25}}));
    first.id = "N1";
    // The second node names N1 as parent, making a two-node chain; cursor, lastEdited and
    // historyHead all point at N2.
    HistoryNode second(std::string("N1"), masked);
    second.id = "N2";
    photo.timeline = std::vector<HistoryNode>{first, second};
    photo.cursor = "N2";
    HistoryRecord record("N1", "保存", "user");
    record.date = Date{123456789.987654321};
    photo.records = std::vector<HistoryRecord>{record};
    photo.preferredChildren = std::map<std::string, std::string>{{"root", "N1"}, {"N1", "N2"}};
    photo.lastEdited = "N2";
    photo.groupStart = "N1";
    photo.processingVersion = 4;
    photo.rawDecoder = "8";
    photo.savedCursor = "N1";
    photo.savedAt = Date{0.1};
    photo.historyVersion = 1;
    photo.historyHead = "N2";
    // The first action starts from an empty position and the second ends at a position without a
    // head, so both present and absent position keys are written and read.
    photo.undoActions = std::vector<HistoryAction>{
        HistoryAction{HistoryPosition{}, HistoryPosition{"N1", "N1"}, false},
        HistoryAction{HistoryPosition{"N1", "N1"}, HistoryPosition{"N2", {}}, true}};
    // Set to an empty vector rather than left absent, so an empty array must be written and come
    // back as present but empty.
    photo.redoActions = std::vector<HistoryAction>{};
    photo.pendingGroupName = "提亮";
    return photo;
}

PhotoMask plainLayer() {
    PhotoMask layer;
    layer.id = "L";
    layer.name = "层";
    return layer;
}

// The keys go into a sorted set, so comparisons ignore the order in which they were written.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

// The value must survive four paths: the Json tree, the direct text coding, parsing that text
// (which must give the same tree), and reading back the compact dump of the tree.
template <class T>
void expectRoundTrips(const T& value) {
    Json tree = toJson(value);
    EXPECT_EQ(fromJson<T>(tree), value);
    std::string text = encodeJsonText(value);
    EXPECT_EQ(decodeJsonText<T>(text), value);
    // Both codings give the same document.
    EXPECT_EQ(parseJson(text), tree);
    EXPECT_EQ(fromJson<T>(parseJson(compactJson(tree))), value);
}

TEST(RecordJson, EveryRecordRoundTrips) {
    Photo photo = fullPhoto();
    expectRoundTrips(photo);
    expectRoundTrips(photo.timeline->at(1));
    expectRoundTrips(photo.timeline->at(1).edit);
    expectRoundTrips(photo.timeline->at(1).edit.maskChanges->at(2));
    expectRoundTrips(stroke("add"));
    expectRoundTrips(MaskPoint{0.1, 0.2});
    expectRoundTrips(photo.records->front());
    expectRoundTrips(photo.undoActions->back());
    expectRoundTrips(HistoryPosition{"c", {}});
    // The layer first round trips with only its defaults, then again with every optional field
    // filled.
    PhotoMask layer = plainLayer();
    expectRoundTrips(layer);
    layer.imagePath = "/m.png";
    layer.strokes = {stroke("add")};
    layer.values = {{"exposure", 1}};
    layer.enabled = false;
    layer.inverted = true;
    layer.feather = 0.1;
    layer.refinements = Values{{"colorHue", 0.5}};
    layer.scope = "global";
    expectRoundTrips(layer);
    // A freshly made photo, with its generated id and default fields, round trips too.
    expectRoundTrips(Photo("/x.jpg"));
}

TEST(RecordJson, WritesExactlyTheKeysPresent) {
    // Absent optionals are left out, not written as null, while the empty edits and redo arrays
    // and a zero revision are still written.
    EXPECT_EQ(keysOf(toJson(Photo("/a/IMG_0001.CR3"))),
              (std::set<std::string>{"id", "path", "edits", "redo", "revision", "processingVersion"}));
    Json fresh = toJson(Photo("/a/IMG_0001.CR3"));
    EXPECT_EQ(fresh["edits"], Json::array());
    EXPECT_EQ(fresh["redo"], Json::array());
    EXPECT_EQ(fresh["revision"], 0);
    EXPECT_EQ(fresh["processingVersion"], 4);

    EXPECT_EQ(toJson(HistoryPosition{}), Json::object());
    EXPECT_EQ(encodeJsonText(HistoryPosition{}), "{}");
    // A delete change carries only its kind and mask; every optional key is left out.
    EXPECT_EQ(toJson(MaskChange("delete", "M")), (Json{{"kind", "delete"}, {"mask", "M"}}));
    // A plain layer always writes strokes, values, enabled, inverted and feather, even at their
    // defaults, and leaves out imagePath, refinements and scope.
    EXPECT_EQ(keysOf(toJson(plainLayer())),
              (std::set<std::string>{"id", "name", "strokes", "values", "enabled", "inverted", "feather"}));
    EXPECT_EQ(keysOf(toJson(stroke("add"))),
              (std::set<std::string>{"points", "radius", "hardness", "opacity", "mode"}));
    // Without mask changes an edit writes no maskChanges key, while interrupted is always written.
    EXPECT_EQ(keysOf(toJson(Edit("user", "n", {}))),
              (std::set<std::string>{"id", "source", "name", "values", "active", "date", "interrupted"}));
    // Field order is kept in the text form.
    EXPECT_EQ(encodeJsonText(HistoryAction{{"a", "b"}, {}, true}),
              R"({"before":{"cursor":"a","head":"b"},"after":{},"replacesLine":true})");
}

TEST(RecordJson, OptionalKeysMissingOrNullReadAsAbsent) {
    // Null on an optional key reads as absent, and an unknown key with nested content is passed
    // over rather than refused; writing back drops both.
    Json change = {{"kind", "stroke"},
                   {"mask", "M"},
                   {"stroke", nullptr},
                   {"values", nullptr},
                   {"unknown", {{"deep", {1, 2, nullptr}}}}};
    // The tree reader and the text reader must agree on the same document.
    for (const MaskChange& read : {fromJson<MaskChange>(change), decodeJsonText<MaskChange>(change.dump())}) {
        EXPECT_EQ(read, MaskChange("stroke", "M"));
        EXPECT_EQ(toJson(read), (Json{{"kind", "stroke"}, {"mask", "M"}}));
    }
    Json edit = toJson(Edit("user", "n", {}));
    Edit read = fromJson<Edit>(edit);
    EXPECT_FALSE(read.maskChanges);
    EXPECT_FALSE(toJson(read).contains("maskChanges"));

    Json layer = toJson(plainLayer());
    // A null scope reads as no scope, and a layer without a scope does not count as global.
    layer["scope"] = nullptr;
    EXPECT_FALSE(fromJson<PhotoMask>(layer).scope);
    EXPECT_FALSE(fromJson<PhotoMask>(layer).isGlobal());

    // Decoding fills nothing in: no history is made for an old photo.
    Json old = {{"id", "P"},     {"path", "/p.jpg"}, {"edits", Json::array()}, {"redo", Json::array()},
                {"revision", 2}, {"cursor", nullptr}};
    // Reading an old photo sets only what is in the document: processingVersion stays absent,
    // where the path constructor would have set 4.
    Photo photo = fromJson<Photo>(old);
    EXPECT_FALSE(photo.timeline || photo.historyVersion || photo.processingVersion || photo.cursor);
    EXPECT_EQ(photo.id, "P");
}

TEST(RecordJson, DatesAndNumbersKeepTheirValues) {
    // The values include negative zero, a tiny fraction, a date before 2001 and 1e300; both
    // codings are checked with exact equality, so any rounding in the text form would fail.
    for (double seconds : {0.0, -0.0, 1e-9, 7.5e8 + 1.0 / 3, -978307200.5, 4.0e9 + 0.000123, 1e300}) {
        SCOPED_TRACE(seconds);
        HistoryRecord record("N", "n", "user");
        record.date = Date{seconds};
        EXPECT_EQ(fromJson<HistoryRecord>(toJson(record)).date.seconds, seconds);
        EXPECT_EQ(decodeJsonText<HistoryRecord>(encodeJsonText(record)).date.seconds, seconds);
    }
    // Whole numbers are accepted where a double is expected and the other way round.
    Json record = toJson(HistoryRecord("N", "n", "user"));
    // A whole number in the JSON is read into the double date.
    record["date"] = 5;
    EXPECT_EQ(fromJson<HistoryRecord>(record).date.seconds, 5);
    Json photo = toJson(Photo("/p"));
    // 3.0 has no fraction, so it is taken for the integer revision by both readers; 3.5 is refused
    // further down.
    photo["revision"] = 3.0;
    EXPECT_EQ(fromJson<Photo>(photo).revision, 3);
    EXPECT_EQ(decodeJsonText<Photo>(photo.dump()).revision, 3);
}

TEST(RecordJson, NonFiniteNumbersAreNotWritten) {
    Photo photo = fullPhoto();
    // NaN in the first node's values is refused by both codings with the same message, which names
    // the record path and the key.
    photo.timeline->at(0).edit.values["contrast"] = std::numeric_limits<double>::quiet_NaN();
    const char* message =
        "无法编码 JSON：timeline[0].edit.values 的键 \"contrast\"：数值不是有限数（NaN 或无穷大）";
    EXPECT_EQ(refusalOf([&] { toJson(photo); }), message);
    EXPECT_EQ(refusalOf([&] { encodeJsonText(photo); }), message);
    BrushStroke bad = stroke("add");
    // Negative infinity in one coordinate of an appended point is refused as well.
    bad.points.push_back({0.5, -std::numeric_limits<double>::infinity()});
    EXPECT_THROW(toJson(bad), QuarelError);
    EXPECT_THROW(encodeJsonText(bad), QuarelError);
}

// A refused document must tell the user where: file, record path, key, expectation.
TEST(RecordJson, BrokenDocumentsReportWhere) {
    // Every case starts from the same valid document and changes one spot in it.
    const Json valid = toJson(fullPhoto());
    struct Case {
        const char* pointer;
        Json value;  // discarded value: the key is removed
        const char* message;
    };
    // A discarded Json marks removal, since null is itself one of the values being tested.
    const Json removed = Json::value_t::discarded;
    // The cases cover a removed required key, null, a fraction, a number beyond the integer range,
    // a string, the wrong container and deep paths through arrays and objects; each message names
    // the path, the key and the expected type.
    const Case cases[] = {
        {"/revision", removed, "photo 的键 \"revision\"：缺少必需的键（应为整数）"},
        {"/id", removed, "photo 的键 \"id\"：缺少必需的键（应为字符串）"},
        {"/edits", removed, "photo 的键 \"edits\"：缺少必需的键（应为数组）"},
        {"/id", nullptr, "photo 的键 \"id\"：应为字符串，实际为 null"},
        {"/revision", 3.5, "photo 的键 \"revision\"：应为整数，实际为数字 3.5"},
        {"/originalByteCount", Json(18446744073709551615ull),
         "photo 的键 \"originalByteCount\"：应为整数，实际为数字 18446744073709551615"},
        {"/revision", "3", "photo 的键 \"revision\"：应为整数，实际为字符串"},
        {"/timeline", Json::object(), "photo 的键 \"timeline\"：应为数组，实际为对象"},
        {"/redo/1", 5, "photo.redo[1]：应为字符串，实际为数字"},
        {"/edits/0/values/exposure", "high",
         "photo.edits[0].values 的键 \"exposure\"：应为数字，实际为字符串"},
        {"/preferredChildren/root", nullptr,
         "photo.preferredChildren 的键 \"root\"：应为字符串，实际为 null"},
        {"/timeline/1/edit/interrupted", removed,
         "photo.timeline[1].edit 的键 \"interrupted\"：缺少必需的键（应为布尔值）"},
        {"/timeline/1/edit/date", "yesterday",
         "photo.timeline[1].edit 的键 \"date\"：应为数字，实际为字符串"},
        {"/timeline/1/edit", Json::array(), "photo.timeline[1] 的键 \"edit\"：应为对象，实际为数组"},
        {"/timeline/1/edit/maskChanges/1/mask", removed,
         "photo.timeline[1].edit.maskChanges[1] 的键 \"mask\"：缺少必需的键（应为字符串）"},
        {"/timeline/1/edit/maskChanges/1/stroke/points/2/x", true,
         "photo.timeline[1].edit.maskChanges[1].stroke.points[2] 的键 \"x\"：应为数字，实际为布尔值"},
        {"/timeline/1/edit/maskChanges/1/stroke/mode", removed,
         "photo.timeline[1].edit.maskChanges[1].stroke 的键 \"mode\"：缺少必需的键（应为字符串）"},
        {"/timeline/1/edit/maskChanges/2/enabled", "no",
         "photo.timeline[1].edit.maskChanges[2] 的键 \"enabled\"：应为布尔值，实际为字符串"},
        {"/undoActions/1/before", Json::array(),
         "photo.undoActions[1] 的键 \"before\"：应为对象，实际为数组"},
        {"/undoActions/1/replacesLine", removed,
         "photo.undoActions[1] 的键 \"replacesLine\"：缺少必需的键（应为布尔值）"},
        {"/records/0/date", removed, "photo.records[0] 的键 \"date\"：缺少必需的键（应为数字）"},
        {"/savedAt", "2024-01-01", "photo 的键 \"savedAt\"：应为数字，实际为字符串"},
        {"", Json::array(), "photo：应为对象，实际为数组"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " " + c.message);
        Json document = valid;
        Json::json_pointer pointer(c.pointer);
        // For removal the last pointer token is erased from its parent object; otherwise the value
        // is written at the pointer, and the empty pointer replaces the whole document.
        if (c.value.is_discarded())
            document.at(pointer.parent_pointer()).erase(pointer.back());
        else
            document[pointer] = c.value;
        // The expected text is the fixed prefix with the file name from the location, then the
        // case's message, which starts at the location's root label.
        std::string expected = std::string("无法解码 manifest.json：") + c.message;
        JsonLocation at{"manifest.json", "photo"};
        EXPECT_EQ(refusalOf([&] { fromJson<Photo>(document, at); }), expected);
        EXPECT_EQ(refusalOf([&] { decodeJsonText<Photo>(document.dump(), at); }), expected);
    }
}

TEST(RecordJson, LayerAndChangeRequiredKeys) {
    Json layer = toJson(plainLayer());
    // strokes is required even though it may be empty.
    layer.erase("strokes");
    EXPECT_THROW(fromJson<PhotoMask>(layer), QuarelError);
    // A change without its mask key is refused, as is a point without y.
    EXPECT_THROW(fromJson<MaskChange>(Json{{"kind", "delete"}}), QuarelError);
    EXPECT_THROW(fromJson<MaskPoint>(Json{{"x", 0.5}}), QuarelError);
    // No range checks when reading: a point outside the image stays as it is.
    Json outside = toJson(stroke("add"));
    // 7.5 lies outside the image's 0 to 1 range and is still read back unchanged.
    outside["points"][0]["x"] = 7.5;
    EXPECT_EQ(fromJson<BrushStroke>(outside).points[0].x, 7.5);
}

}  // namespace
}  // namespace quarel
