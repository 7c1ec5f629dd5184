// Saves that re-encode only the photos said to have changed write the same
// bytes as a whole save, and a failed save trusts none of its cached texts.
#include <gtest/gtest.h>

#include "history/EditingOperations.hpp"
#include "platform/Files.hpp"
#include "storage/LibraryWriter.hpp"
#include "support/LayerEdits.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

namespace fs = std::filesystem;

Library threePhotos() {
    Library library;
    for (const char* name : {"a", "b", "c"}) {
        Photo photo(std::string("/photos/") + name + ".jpg");
        apply(photo, {{"exposure", 0.25}}, "user", "曝光");
        library.photos.push_back(photo);
    }
    return library;
}

TEST(LibraryWriter, WritesWhatAWholeSaveWritesAfterEveryKindOfChange) {
    test::TempDir root;
    Library library = threePhotos();
    LibraryWriter writer;
    auto savedAsWhole = [&] {
        writer.save(library, root.path());
        return readFile(root / "library.json") == encodeLibrary(library);
    };
    EXPECT_TRUE(savedAsWhole());
    EXPECT_EQ(writer.lastTimings().encodedPhotos, 3u);

    Photo& second = library.photos[1];
    test::create(second, "M");
    test::paint(second, "M", BrushStroke{{MaskPoint{0.1, 0.2}, MaskPoint{0.3, 0.4}}, 0.05, 1, 1, "add"});
    writer.changed(second.id);
    EXPECT_TRUE(savedAsWhole());
    EXPECT_EQ(writer.lastTimings().encodedPhotos, 1u);

    library.photos.push_back(Photo("/photos/d.jpg"));
    library.selected = library.photos[3].id;
    library.openPhotos = std::vector<std::string>{library.photos[0].id, library.photos[3].id};
    library.handledRequests = std::vector<HandledRequest>{{"R.json", R"({"ok":true})"}};
    EXPECT_TRUE(savedAsWhole());
    EXPECT_EQ(writer.lastTimings().encodedPhotos, 1u);

    EXPECT_TRUE(savedAsWhole());
    EXPECT_EQ(writer.lastTimings().encodedPhotos, 0u);
    EXPECT_EQ(decodeLibrary(readFile(root / "library.json")), library);
}

TEST(LibraryWriter, AFailedSaveTrustsNoCachedText) {
    test::TempDir root;
    Library library = threePhotos();
    LibraryWriter writer;
    writer.save(library, root.path());

    // The change is encoded, the save fails, and the caller goes back to what is on disk.
    apply(library.photos[0], {{"exposure", 1}}, "user", "曝光");
    writer.changed(library.photos[0].id);
    EXPECT_THROW(writer.save(library, root / "missing"), QuarelError);
    library = Storage::load(root.path());
    apply(library.photos[2], {{"contrast", 5}}, "user", "对比度");
    writer.changed(library.photos[2].id);
    writer.save(library, root.path());
    EXPECT_EQ(readFile(root / "library.json"), encodeLibrary(library));
}

}  // namespace
}  // namespace quarel
