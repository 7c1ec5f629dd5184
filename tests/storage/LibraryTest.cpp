// The library file: loading a root with or without library.json, the
// decoding rules at file level, and saves that fail leaving the old file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "storage/Library.hpp"
#include "support/LayerEdits.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;

namespace fs = std::filesystem;

// Each test gets a fresh temporary directory as its library root. The helpers point at that root's
// library.json, write raw text into it, and list what the directory holds, so a test can check
// that a load or a failed save left no extra files behind.
class LibraryFile : public ::testing::Test {
protected:
    fs::path file() const { return root_ / "library.json"; }
    // Plants the exact text of a case, such as invalid JSON or invalid UTF-8, without going
    // through Storage::save.
    void writeText(const std::string& text) { writeFileAtomically(file(), text); }
    // Gives bare file names in whatever order the directory yields them; the tests only compare
    // the result with an empty list or a one-name list, so the order never matters.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_.path()))
            names.push_back(entry.path().filename());
        return names;
    }

    // Builds a record that reaches the nested parts of the format: one history node whose edit
    // holds a value and a brush-stroke mask change, a cursor on that node, and a fractional
    // saved-at date that the equality checks require to come back exactly.
    static Photo photo(const std::string& id) {
        Photo photo("/Users/a/Pictures/" + id + ".CR3");
        photo.id = id;
        Edit edit("agent", "提亮", Values{{"exposure", 0.4}});
        edit.maskChanges = std::vector<MaskChange>{
            test::maskChange("stroke", "M",
                             {.stroke = BrushStroke{{MaskPoint{0.1, 0.2}, MaskPoint{0.3, 0.4}}, 0.05, 1, 1, "add"}})};
        photo.timeline = std::vector<HistoryNode>{HistoryNode(std::nullopt, edit)};
        // The cursor is the id of the node just built, so it always names an existing node.
        photo.cursor = photo.timeline->front().id;
        photo.savedAt = Date{7.5e8 + 0.25};
        return photo;
    }

    test::TempDir root_;
};

TEST_F(LibraryFile, MissingFileLoadsEmptyAndWritesNothing) {
    EXPECT_EQ(Storage::load(root_.path()), Library());
    EXPECT_TRUE(entries().empty());

    // Unset selected and openPhotos are left out of the document rather than written as null.
    Storage::save(Library(), root_.path());
    EXPECT_EQ(readFile(file()), R"({"photos":[]})");
    EXPECT_EQ(entries(), std::vector<std::string>{"library.json"});
}

TEST_F(LibraryFile, SavedLibraryLoadsBackEqual) {
    Library library;
    library.photos = {photo("P1"), photo("P2")};
    // Non-ASCII text, a quote and a backslash, so the round trip covers string escaping.
    library.photos[1].path = "/相册/a\"b\\c/IMG.jpg";
    library.selected = "P2";
    library.openPhotos = std::vector<std::string>{"P2", "P1"};
    Storage::save(library, root_.path());
    EXPECT_EQ(Storage::load(root_.path()), library);

    // Compact, and the same document the Json tree form gives.
    std::string text = readFile(file());
    // The file has no newline or space, and none of the stored strings contains one, so any match
    // would have to come from formatting.
    EXPECT_EQ(text.find_first_of("\n "), std::string::npos);
    EXPECT_EQ(parseJson(text), toJson(library));
    EXPECT_EQ(fromJson<Library>(parseJson(text)), library);

    // Large enough to be written in many pieces.
    for (int i = 0; i < 24; ++i) {
        // 24 photos, each with 5000 extra stroke points, push the file above 4u << 20 = 4,194,304
        // bytes.
        Photo large = photo("L" + std::to_string(i));
        auto& points = large.timeline->front().edit.maskChanges->front().stroke->points;
        for (int p = 0; p < 5000; ++p) points.push_back(MaskPoint{p / 5000.0, 1.0 / (p + 1)});
        library.photos.push_back(large);
    }
    Storage::save(library, root_.path());
    EXPECT_GT(fs::file_size(file()), 4u << 20);
    EXPECT_EQ(Storage::load(root_.path()), library);
    // Even after the large save, library.json is the only entry in the root.
    EXPECT_EQ(entries(), std::vector<std::string>{"library.json"});
}

TEST_F(LibraryFile, FileContentsDecideWhatLoads) {
    // Every refusal starts with the file's path and then names either a JSON path or a line and
    // column.
    const std::string where = "无法解码 " + file().string() + "：";
    struct Case {
        const char* text;
        std::string error;  // empty: loads
        std::optional<std::string> selected;
        std::optional<std::vector<std::string>> openPhotos;
    };
    // The loading cases show that surrounding spaces, unknown keys such as "window", and nulls for
    // optional keys are accepted. The columns count characters: in {"photos":[]} x the
    // 13-character object is followed by a space at 14, and the x sits at 15. In {"photos":[],
    // "selected":"\xC3"} the position given is 27, the string's opening quote, while the bad byte
    // is at 28.
    const Case cases[] = {
        {R"({"photos":[]})", "", {}, {}},
        {R"({"photos":[],"selected":null,"openPhotos":null})", "", {}, {}},
        {R"( {"window":{"x":[1,{}]},"photos":[],"selected":"P","openPhotos":["P","Q"]} )", "", "P",
         std::vector<std::string>{"P", "Q"}},
        {R"({})", where + "键 \"photos\"：缺少必需的键（应为数组）", {}, {}},
        {R"({"photos":null})", where + "键 \"photos\"：应为数组，实际为 null", {}, {}},
        {R"({"photos":[],"selected":7})", where + "键 \"selected\"：应为字符串，实际为数字", {}, {}},
        {R"({"photos":[],"openPhotos":["P",null]})",
         where + "openPhotos[1]：应为字符串，实际为 null",
         {},
         {}},
        {R"({"photos":[{"id":"P"}]})", where + "photos[0] 的键 \"path\"：缺少必需的键（应为字符串）", {}, {}},
        {R"([{"photos":[]}])", where + "应为对象，实际为数组", {}, {}},
        {"", where + "第 1 行第 1 列：文本意外结束，应为一个值", {}, {}},
        {"{\"photos\":[]} x", where + "第 1 行第 15 列：值之后有多余的内容", {}, {}},
        {"{\"photos\":[],\n\"selected\":\"P\",}", where + "第 2 行第 16 列：应为成员名（字符串）", {}, {}},
        {"{\"photos\":[], \"selected\":\"\xC3\"}", where + "第 1 行第 27 列：字符串不是有效的 UTF-8", {}, {}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's text; writeText replaces the file on each pass.
        SCOPED_TRACE(c.text);
        writeText(c.text);
        if (c.error.empty()) {
            Library library = Storage::load(root_.path());
            // None of the accepted texts has photos, so only selected and openPhotos distinguish
            // them.
            EXPECT_TRUE(library.photos.empty());
            EXPECT_EQ(library.selected, c.selected);
            EXPECT_EQ(library.openPhotos, c.openPhotos);
            continue;
        }
        // refusalOf runs the load and returns its refusal message, which is compared in full.
        EXPECT_EQ(refusalOf([&] { Storage::load(root_.path()); }), c.error);
        EXPECT_EQ(readFile(file()), c.text);  // left untouched
    }
}

TEST_F(LibraryFile, DeepDecodingErrorsNameTheRecordPath) {
    Library library;
    library.photos = {photo("P1"), photo("P2")};
    // Starts from a valid encoded document and removes a single required nested key, so the error
    // has to name the full path into photos[1].
    Json document = toJson(library);
    document["photos"][1]["timeline"][0]["edit"].erase("interrupted");
    writeText(compactJson(document));
    EXPECT_EQ(refusalOf([&] { Storage::load(root_.path()); }),
              "无法解码 " + file().string() +
                  "：photos[1].timeline[0].edit 的键 \"interrupted\"：缺少必需的键（应为布尔值）");
}

TEST_F(LibraryFile, FailedSaveLeavesThePreviousFileWhole) {
    Library library;
    library.photos = {photo("P1")};
    Storage::save(library, root_.path());
    const std::string before = readFile(file());

    // JSON has no encoding for NaN or infinity, so each save is refused before the file on disk
    // changes.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Library broken = library;
        // The bad value goes in the second photo, so the message's path shows the index photos[1].
        broken.photos.push_back(photo("P2"));
        broken.photos[1].timeline->front().edit.values["exposure"] = bad;
        EXPECT_EQ(refusalOf([&] { Storage::save(broken, root_.path()); }),
                  "无法编码 JSON：photos[1].timeline[0].edit.values 的键 \"exposure\"："
                  "数值不是有限数（NaN 或无穷大）");
        EXPECT_EQ(readFile(file()), before);
        EXPECT_EQ(entries(), std::vector<std::string>{"library.json"});  // no temporary file left
    }
}

TEST_F(LibraryFile, SaveNeedsAnExistingRootAndLoadReportsUnreadableFiles) {
    fs::path missing = root_ / "not-yet";
    // A missing root loads as empty, just like a missing file, but saving into it throws and does
    // not create the directory.
    EXPECT_EQ(Storage::load(missing), Library());
    EXPECT_THROW(Storage::save(Library(), missing), QuarelError);
    EXPECT_FALSE(fs::exists(missing));

    // With a directory standing where library.json should be, both load and save throw, and the
    // directory is left in place.
    fs::create_directory(file());
    EXPECT_THROW(Storage::load(root_.path()), QuarelError);
    EXPECT_THROW(Storage::save(Library(), root_.path()), QuarelError);
    EXPECT_TRUE(fs::is_directory(file()));
}

}  // namespace
}  // namespace quarel
