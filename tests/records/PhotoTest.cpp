// Construction defaults of the photo and history records.
#include <gtest/gtest.h>

#include "records/Photo.hpp"

namespace quarel {
namespace {

// Canonical 8-4-4-4-12 text with upper-case hexadecimal digits.
bool isNewId(const std::string& id) {
    // An id passes only at exactly 36 characters, with dashes at positions 8, 13, 18 and 23 and an
    // upper-case hex digit everywhere else, so lower-case digits or a missing dash fail.
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST(PhotoRecords, ConstructorsGiveNewIdsAndDefaults) {
    // The clock is read before and after the four constructions, so each constructor's date must
    // fall inside that window.
    Date before = Date::now();
    Photo photo("/Users/a/Pictures/IMG_0001.CR3");
    Edit edit("agent", "提亮", Values{{"exposure", 0.4}});
    HistoryNode node(std::nullopt, edit);
    HistoryRecord record(node.id, "保存", "user");
    Date after = Date::now();

    EXPECT_TRUE(isNewId(photo.id));
    EXPECT_EQ(photo.processingVersion, 4);
    EXPECT_EQ(photo.revision, 0);
    EXPECT_TRUE(photo.edits.empty() && photo.redo.empty());
    // A photo made from a path has none of the history optionals set; they stay empty until
    // something writes them.
    EXPECT_FALSE(photo.timeline || photo.historyVersion || photo.cursor || photo.group || photo.savedAt);

    EXPECT_TRUE(isNewId(edit.id));
    EXPECT_EQ(edit.source, "agent");
    EXPECT_TRUE(edit.active);
    EXPECT_FALSE(edit.interrupted);
    EXPECT_FALSE(edit.maskChanges);
    EXPECT_LE(before, edit.date);
    EXPECT_LE(edit.date, after);

    EXPECT_TRUE(isNewId(node.id));
    EXPECT_FALSE(node.parent);
    EXPECT_EQ(node.edit, edit);

    EXPECT_TRUE(isNewId(record.id));
    EXPECT_EQ(record.node, node.id);
    EXPECT_EQ(record.name, "保存");
    EXPECT_EQ(record.source, "user");
    EXPECT_LE(before, record.date);

    // No processing version without the path constructor.
    EXPECT_FALSE(Photo().processingVersion);
    // Two default constructions must give different ids, so the id is generated on each
    // construction and not fixed.
    EXPECT_NE(Photo().id, Photo().id);
    EXPECT_NE(Edit().id, Edit().id);
}

TEST(PhotoRecords, DatesCountFromTheStartOf2001) {
    // 2001-01-01 is 978307200 s after the Unix epoch; any present time is past 7e8.
    double now = Date::now().seconds;
    EXPECT_GT(now, 7e8);
    EXPECT_LT(now, 3e9);
}

TEST(PhotoRecords, NameIsTheLastPathComponent) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/Users/a/Pictures/IMG_0001.CR3", "IMG_0001.CR3"},
        {"IMG_0002.jpg", "IMG_0002.jpg"},
        {"/a/folder/", "folder"},
        {"/", "/"},
        {"", ""},
        {"/相册/照片 1.heic", "照片 1.heic"},
    };
    // A trailing slash is dropped before the last component is taken, the root alone stays "/", an
    // empty path gives an empty name, and spaces and non-ASCII text pass through unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Photo photo(c.path);
        EXPECT_EQ(photo.name(), c.name);
    }
}

TEST(PhotoRecords, EditIsEmptyWithoutValuesOrMaskChanges) {
    Edit edit("user", "空", {});
    EXPECT_TRUE(edit.isEmpty());
    // An empty but present list of mask changes still leaves the edit empty; only an actual change
    // makes it non-empty.
    edit.maskChanges = std::vector<MaskChange>{};
    EXPECT_TRUE(edit.isEmpty());
    edit.maskChanges->push_back(MaskChange("delete", "M"));
    EXPECT_FALSE(edit.isEmpty());
    // Any value makes the edit non-empty, even one equal to 0.
    EXPECT_FALSE(Edit("user", "x", Values{{"exposure", 0}}).isEmpty());
}

}  // namespace
}  // namespace quarel
