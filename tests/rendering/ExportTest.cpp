// Exporting the finished photo: the refusals in their order, files that
// never replace anything and leave nothing behind, colours that read back
// through the embedded profile, the crop and scale, and the metadata kept
// and dropped.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <sys/mount.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "support/ImageFixtures.hpp"
#include "history/EditingOperations.hpp"
#include "platform/Error.hpp"
#include "platform/Version.hpp"
#include "records/Photo.hpp"
#include "imaging/io/ImageMetadata.hpp"
#include "imaging/io/TiffWriter.hpp"
#include "rendering/ExportFormats.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/Renderer.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

namespace fs = std::filesystem;

// Walks the folder and its subfolders and returns every entry whose name starts with the export
// prefix; after any export, done or refused, none may remain.
std::vector<std::string> exportLeftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".quarel-export-", 0) == 0)
            names.push_back(entry.path().string());
    return names;
}

// Mutes Exiv2's log before opening so warnings about the test files stay out of the output, then
// reads the metadata and returns its Exif part.
Exiv2::ExifData exifOf(const fs::path& path) {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    return image->exifData();
}

// A missing tag reads as "(absent)", so a missing tag and a present one never compare equal.
std::string valueOf(const Exiv2::ExifData& exif, const std::string& key) {
    auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? "(absent)" : found->toString();
}

// The PNG's chunks in file order: type and contents.
std::vector<std::pair<std::string, std::string>> pngChunks(const std::string& png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // The 8-byte signature is skipped; each chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte CRC, so the next starts 12 + length bytes on, e.g. 33 after a 13-byte IHDR.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::size_t length = 0;
        // The length is big-endian: each byte shifts the earlier ones up by 8 bits.
        for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
        chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

struct FloatTiff {
    int width = 0, height = 0, samples = 0, bits = 0, format = 0;
    std::vector<float> pixels;
    // Samples are interleaved row by row, so a pixel starts at (y × width + x) × samples.
    const float* at(int x, int y) const { return pixels.data() + (std::size_t(y) * width + x) * samples; }
};

FloatTiff readFloatTiff(const fs::path& path) {
    TIFFSetWarningHandler(nullptr);
    FloatTiff t;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return t;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0, format = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    // The defaulted read fills format even when the file has no sample format tag.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    t = {int(w), int(h), spp, bps, format, {}};
    // Pixels are read only for 32-bit floats; for any other file the header fields are filled and
    // pixels stays empty.
    if (bps == 32 && format == SAMPLEFORMAT_IEEEFP) {
        t.pixels.resize(std::size_t(w) * h * spp);
        for (uint32_t row = 0; row < h; ++row)
            TIFFReadScanline(tiff, t.pixels.data() + std::size_t(row) * w * spp, row);
    }
    TIFFClose(tiff);
    return t;
}

using Matrix = std::array<std::array<double, 3>, 3>;

// Row i of the matrix dotted with v gives element i of the result.
std::array<double, 3> times(const Matrix& m, std::array<double, 3> v) {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

class Export : public testing::Test {
protected:
    test::TempDir folder;
    Renderer renderer;
    std::string png = (folder / "photo.png").string();
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;

    void SetUp() override {
        // Smooth, saturated colours: a profile read wrongly shows far above the tolerances.
        test::writePng(png, kWidth, kHeight, [](int x, int y) {
            // u and v run from 0 at one edge to 1 at the other: red goes 0.1 to 0.9 from left to
            // right, blue 0.9 to 0.2, and green 0.2 to 0.8 down the rows.
            double u = x / double(kWidth - 1), v = y / double(kHeight - 1);
            return std::array<double, 4>{0.1 + 0.8 * u, 0.2 + 0.6 * v, 0.9 - 0.7 * u, 1};
        });
    }

    void exportAs(const Photo& photo, const fs::path& to, const std::string& format, int bits,
                  const std::string& space, std::optional<double> edge = std::nullopt,
                  std::optional<Rect> region = std::nullopt, double quality = 0.9) {
        // Passes the arguments through to exportImage in its own order; the last argument is
        // always empty here.
        renderer.exportImage(photo, to.string(), format, quality, edge, bits, space, region, {});
    }

    std::vector<float> finishedPixels(const Photo& photo) {
        // The finished image at full size, with no original view, overlay or visibility change, is
        // the reference the exports are compared with.
        return test::renderAll(image(renderer, photo, std::nullopt, false, std::nullopt, false, {}));
    }
};

TEST_F(Export, RefusalsComeInOrderAndLeaveNothingBehind) {
    const std::string own = "目标已存在或是原图，请另存文件";
    const std::string badFormat = "不支持的导出格式";
    const std::string badQuality = "导出质量必须在 0 到 1 之间";
    const std::string badDepth = "PNG 支持 8 / 16 位；TIFF 支持 8 / 16 位及 32 位浮点；JPEG 支持 8 位";
    const std::string badRegion = "区域超出照片边界";
    // An existing file that is not this export's to replace; it must be refused and left as it
    // was.
    test::writeBytes(folder / "taken.jpg", "not yours");
    struct Case {
        std::string to, format;
        double quality;
        std::optional<double> edge;
        int bits;
        std::string space;
        std::optional<Rect> region;
        std::string message;
    };
    const double nan = std::nan("");
    // Checks run in this order: the target, the format name, the quality, the bit depth for the
    // format, the colour space name, the region, the long edge, and creating the file, so each
    // case fails only at the step it names.
    const Case cases[] = {
        {"sub/../photo.png", "png", 0.9, {}, 8, "srgb", {}, own},
        {"photo.png/.", "png", 0.9, {}, 8, "srgb", {}, own},
        {"taken.jpg", "jpeg", 0.9, {}, 8, "srgb", {}, own},
        {"taken.jpg", "JPG", 2, {}, 12, "rgb", {}, own},  // the target is checked first
        {"out.jpg", "JPG", 0.9, {}, 8, "srgb", {}, badFormat},
        {"out.tif", "tif", 2, {}, 8, "srgb", {}, badFormat},
        {"out.png", "png", 2, {}, 8, "srgb", {}, badQuality},
        {"out.png", "png", nan, {}, 8, "srgb", {}, badQuality},
        {"out.jpg", "jpeg", 0.9, {}, 16, "srgb", {}, badDepth},
        {"out.png", "png", 0.9, {}, 32, "srgb", {}, badDepth},
        {"out.tif", "tiff", 0.9, {}, 12, "srgb", {}, badDepth},
        {"out.tif", "tiff", 0.9, {}, 32, "sRGB", {}, "不支持的色彩空间"},
        {"out.png", "png", 0.9, {}, 8, "srgb", Rect{10, 10, 0, 20}, badRegion},
        {"out.png", "png", 0.9, {}, 8, "srgb", Rect{1, 0, kWidth, kHeight}, badRegion},
        {"out.png", "png", 0.9, {}, 8, "srgb", Rect{nan, 0, 10, 10}, badRegion},
        {"out.png", "png", 0.9, 0.0, 8, "srgb", Rect{0, 0, 10, 10}, "长边必须在 1 到 100000 像素之间"},
        {"missing/out.png", "png", 0.9, {}, 8, "srgb", {},
         "无法创建导出文件 " + (folder / "missing/out.png").string() + ": No such file or directory"},
    };
    // The source bytes are kept so the photo can be checked untouched after every refusal.
    const std::string original = test::readBytes(png);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to + " " + c.format + " " + std::to_string(c.bits));
        const std::string to = (folder.path() / c.to).string();
        EXPECT_EQ(test::refusalOf([&] {
                      renderer.exportImage(Photo(png), to, c.format, c.quality, c.edge, c.bits, c.space, c.region,
                                           {});
                  }),
                  c.message);
        // Only targets that did not exist before are checked; taken.jpg and the photo itself exist
        // on purpose.
        if (c.to.rfind("out", 0) == 0 || c.to.rfind("missing", 0) == 0) {
            EXPECT_FALSE(fs::exists(to));
        }
    }
    EXPECT_EQ(test::readBytes(png), original);
    EXPECT_EQ(test::readBytes(folder / "taken.jpg"), "not yours");
    EXPECT_TRUE(exportLeftovers(folder.path()).empty());
}

TEST(ExportFormats, NamesAreExactAndExtensionsAnyCase) {
    // Format names must match exactly: jpg is another name for jpeg, while upper case, tif and a
    // trailing space find nothing.
    const struct {
        std::string name;
        const char* format;  // null: none
    } names[] = {{"jpeg", "jpeg"}, {"jpg", "jpeg"}, {"png", "png"}, {"tiff", "tiff"},
                 {"JPG", nullptr}, {"tif", nullptr}, {"", nullptr},     {"jpeg ", nullptr}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        const ExportFormat* found = findExportFormat(c.name);
        EXPECT_EQ(found ? found->name : std::string(), c.format ? std::string(c.format) : std::string());
    }
    const struct {
        std::string file;
        const char* format;
    } files[] = {{"/a/b.JPG", "jpeg"}, {"b.jpeg", "jpeg"}, {"b.Png", "png"}, {"b.tif", "tiff"},
                 {"b.TIFF", "tiff"},   {"b.img", nullptr},  {"jpg", nullptr}, {"b.jpg.", nullptr}};
    for (const auto& c : files) {
        SCOPED_TRACE(c.file);
        const ExportFormat* found = exportFormatOf(c.file);
        EXPECT_EQ(found ? found->name : std::string(), c.format ? std::string(c.format) : std::string());
    }
    EXPECT_EQ(findExportColorSpace("p3")->name, "p3");
    // Colour space names are exact as well: "sRGB" finds nothing.
    EXPECT_EQ(findExportColorSpace("sRGB"), nullptr);
}

TEST_F(Export, FileTypeFollowsTheFormatNotTheName) {
    const fs::path out = folder / "out.png";
    // Quality −0 counts as 0, the encoder's lowest.
    exportAs(Photo(png), out, "jpeg", 8, "srgb", std::nullopt, std::nullopt, -0.0);
    // The JPEG marker starts the file whatever the .png name says.
    EXPECT_EQ(test::readBytes(out).substr(0, 3), "\xFF\xD8\xFF");
    exportAs(Photo(png), folder / "out.jpg", "tiff", 16, "srgb");
    // A little-endian TIFF header, although the name ends in .jpg.
    EXPECT_EQ(test::readBytes(folder / "out.jpg").substr(0, 4), std::string("II*\0", 4));
    EXPECT_TRUE(exportLeftovers(folder.path()).empty());
}

// Decoding the written file through its embedded profile gives back the
// finished image's working-space colours. Tolerances: 8-bit steps of an sRGB
// curve are up to 0.005 in linear light, JPEG at quality 1 adds a few steps
// (0.03 near white).
TEST_F(Export, ColoursReadBackThroughTheEmbeddedProfile) {
    struct Case {
        std::string format;
        int bits;
        std::string space;
        float tolerance;
    };
    const Case cases[] = {
        {"jpeg", 8, "p3", 0.04f},      {"png", 8, "p3", 0.01f},       {"png", 16, "prophoto", 1e-3f},
        {"tiff", 16, "srgb", 1e-3f},   {"tiff", 32, "p3", 1e-4f},     {"tiff", 32, "prophoto", 1e-4f},
        {"tiff", 8, "prophoto", 0.02f},
    };
    const Photo photo(png);
    const std::vector<float> expected = finishedPixels(photo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.bits) + " " + c.space);
        // The output name has no extension, so the file type comes from the format argument alone.
        const fs::path out = folder / (c.format + std::to_string(c.bits) + c.space);
        exportAs(photo, out, c.format, c.bits, c.space, std::nullopt, std::nullopt, 1.0);
        // Reading the file back converts through its embedded profile into the working space,
        // where it is compared with the reference.
        const Image back = renderer.source(out.string(), 0, 0, 0, std::nullopt);
        ASSERT_EQ(back.extent(), (PixelRect{0, 0, kWidth, kHeight}));
        const std::vector<float> actual = test::renderAll(back);
        float worst = 0;
        // The worst absolute difference over every channel of every pixel must stay within the
        // case's tolerance.
        for (std::size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(Export, FloatProPhotoTiffHoldsLinearValuesBeyondOne) {
    Photo photo(png);
    // Two stops up multiplies the linear values by four.
    apply(photo, {{"exposure", 2}}, "user", "曝光");
    const fs::path out = folder / "linear.tiff";
    exportAs(photo, out, "tiff", 32, "prophoto");
    const FloatTiff tiff = readFloatTiff(out);
    ASSERT_EQ(tiff.bits, 32);
    ASSERT_EQ(tiff.format, SAMPLEFORMAT_IEEEFP);
    ASSERT_EQ(tiff.width, kWidth);
    // Linear Display P3 → XYZ (D65) → Bradford to D50 → linear ROMM RGB.
    const Matrix p3ToXYZ{{{0.4865709, 0.2656677, 0.1982173}, {0.2289746, 0.6917385, 0.0792869},
                          {0.0, 0.0451134, 1.0439444}}};
    const Matrix bradford{{{1.0478112, 0.0228866, -0.0501270}, {0.0295424, 0.9904844, -0.0170491},
                           {-0.0092345, 0.0150436, 0.7521316}}};
    const Matrix xyzToROMM{{{1.3459433, -0.2556075, -0.0511118}, {-0.5445989, 1.5081673, 0.0205351},
                            {0.0, 0.0, 1.2118128}}};
    const std::vector<float> working = finishedPixels(photo);
    // The top-right corner is the brightest red, the bottom-left the least red, and (80, 60) the
    // middle.
    for (auto [x, y] : {std::pair{kWidth - 1, 0}, std::pair{0, kHeight - 1}, std::pair{80, 60}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        auto w = test::pixelAt(working, kWidth, x, y);
        auto expected = times(xyzToROMM, times(bradford, times(p3ToXYZ, {w[0], w[1], w[2]})));
        // Above 1 the tolerance grows with the value: 2e-3 times the larger of 1 and the expected
        // value.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(tiff.at(x, y)[k], expected[k], 2e-3 * std::max(1.0, std::abs(expected[k])));
    }
    EXPECT_GT(tiff.at(kWidth - 1, 0)[0], 1.5f);  // the bright red corner, four times as bright, is kept
}

TEST_F(Export, RegionCropsOutwardToWholePixelsThenScales) {
    const Photo photo(png);
    const fs::path out = folder / "crop.png";
    // The region 10.5 to 110.5 grows outward to whole pixels 10 to 111, so the file is 101 × 101.
    exportAs(photo, out, "png", 16, "srgb", std::nullopt, Rect{10.5, 10.5, 100, 100});
    const Image back = renderer.source(out.string(), 0, 0, 0, std::nullopt);
    ASSERT_EQ(back.extent(), (PixelRect{0, 0, 101, 101}));
    // Bottom-left origin: the crop starts 10 pixels above the bottom edge.
    const Image finished = image(renderer, photo, std::nullopt, false, std::nullopt, false, {});
    const std::vector<float> expected = test::renderAll(finished.cropped({10, 10, 101, 101}));
    const std::vector<float> actual = test::renderAll(back);
    // The first sample out of tolerance stops the loop and prints its index.
    for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-3) << i;

    // An 80 × 40 region scaled to a long edge of 20 gives 20 × 10.
    exportAs(photo, folder / "scaled.png", "png", 8, "srgb", 20.0, Rect{0, 0, 80, 40});
    EXPECT_EQ(renderer.source((folder / "scaled.png").string(), 0, 0, 0, std::nullopt).extent(),
              (PixelRect{0, 0, 20, 10}));
}

TEST_F(Export, ExifColourSpaceIsSRGBOnlyBelow32Bits) {
    struct Case {
        std::string format;
        int bits;
        std::string space;
        std::string expected;
    };
    // In Exif 1 is the sRGB value and 65535 is Uncalibrated; only files below 32 bits in sRGB are
    // tagged sRGB.
    const Case cases[] = {
        {"jpeg", 8, "srgb", "1"},      {"png", 16, "srgb", "1"},      {"tiff", 32, "srgb", "65535"},
        {"png", 16, "p3", "65535"},    {"tiff", 8, "prophoto", "65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.bits) + " " + c.space);
        const fs::path out = folder / (c.format + std::to_string(c.bits) + c.space);
        // A long edge of 16 turns 160 × 120 into 16 × 12, which the pixel dimension tags must
        // report.
        exportAs(Photo(png), out, c.format, c.bits, c.space, 16.0);
        const Exiv2::ExifData exif = exifOf(out);
        EXPECT_EQ(valueOf(exif, "Exif.Photo.ColorSpace"), c.expected);
        EXPECT_EQ(valueOf(exif, "Exif.Photo.PixelXDimension"), "16");
        EXPECT_EQ(valueOf(exif, "Exif.Photo.PixelYDimension"), "12");
    }
}

TEST_F(Export, UprightPixelsAreTaggedUprightWithTheSoftware) {
    const fs::path jpeg = folder / "turned.jpg";
    // The JPEG is written 40 × 30 with a last argument of 6; the export comes out 30 × 40 and is
    // tagged orientation 1, so the turn is in the pixels.
    test::writeJpeg(jpeg, 40, 30, test::flat(0.5, 0.4, 0.3), 6);
    const fs::path out = folder / "turned.tiff";
    renderer.exportImage(Photo(jpeg.string()), out.string(), "tiff", 0.9, std::nullopt, 16, "srgb", std::nullopt,
                         {});
    const Exiv2::ExifData exif = exifOf(out);
    EXPECT_EQ(valueOf(exif, "Exif.Image.Orientation"), "1");
    // The software tag is the program name followed by versionText.
    EXPECT_EQ(valueOf(exif, "Exif.Image.Software"), "Ravelith " + std::string(versionText));
    EXPECT_EQ(valueOf(exif, "Exif.Photo.PixelXDimension"), "30");
    EXPECT_EQ(valueOf(exif, "Exif.Photo.PixelYDimension"), "40");
    EXPECT_EQ(renderer.source(out.string(), 0, 0, 0, std::nullopt).extent(), (PixelRect{0, 0, 30, 40}));
}

// A real camera file: capture settings survive in every file type; the maker
// note, thumbnail, source orientation and XMP do not. PNG readers that know
// only the standard chunk find the same Exif there.
TEST_F(Export, CanonCaptureSettingsSurviveWithoutTheMakerNote) {
    const fs::path storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    // The test needs an installed sample camera JPEG and is skipped without it.
    if (!fs::exists(storm)) GTEST_SKIP() << "mate-backgrounds is not installed (scripts/install-deps)";
    const Exiv2::ExifData source = exifOf(storm);
    const char* const kept[] = {"Exif.Image.Make",         "Exif.Image.Model",
                                "Exif.Photo.ExposureTime", "Exif.Photo.FNumber",
                                "Exif.Photo.ISOSpeedRatings", "Exif.Photo.DateTimeOriginal"};
    // The source must carry a maker note, or finding none in the output would prove nothing.
    ASSERT_NE(valueOf(source, "Exif.Photo.MakerNote"), "(absent)");
    for (const std::string format : {"jpeg", "png", "tiff"}) {
        SCOPED_TRACE(format);
        const fs::path out = folder / ("storm." + format);
        // Quality 0.8, a long edge of 48, 8-bit sRGB, for each file type in turn.
        renderer.exportImage(Photo(storm.string()), out.string(), format, 0.8, 48.0, 8, "srgb", std::nullopt, {});
        const Exiv2::ExifData exif = exifOf(out);
        for (const char* key : kept) {
            // Each kept key must exist in the source, so two "(absent)" values cannot pass as
            // equal.
            EXPECT_NE(valueOf(source, key), "(absent)") << key;
            EXPECT_EQ(valueOf(exif, key), valueOf(source, key)) << key;
        }
        EXPECT_EQ(valueOf(exif, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(std::count_if(exif.begin(), exif.end(),
                                [](const Exiv2::Exifdatum& d) { return d.key() == "Exif.Image.Model"; }),
                  1);  // one copy of the Exif, whatever the file type
        for (const Exiv2::Exifdatum& datum : exif) {
            EXPECT_NE(datum.key(), "Exif.Photo.MakerNote");
            // Nothing from the maker-note group or the thumbnail group may remain.
            EXPECT_NE(datum.groupName(), "Canon");
            EXPECT_NE(datum.groupName(), "Thumbnail");
        }
        if (format == "png") {
            // Chunks are counted in file order to find the first Exif chunk and the first image
            // data chunk.
            int exifChunks = 0, firstExif = -1, firstData = -1, index = 0;
            for (const auto& [type, contents] : pngChunks(test::readBytes(out))) {
                if (type == "IDAT" && firstData < 0) firstData = index;
                if (type == "eXIf") {
                    ++exifChunks;
                    if (firstExif < 0) firstExif = index;
                    Exiv2::ExifData chunk;
                    // The chunk bytes are decoded on their own, apart from Exiv2's PNG reader, as
                    // a reader that knows only the standard chunk would see them.
                    Exiv2::ExifParser::decode(chunk, reinterpret_cast<const Exiv2::byte*>(contents.data()),
                                              uint32_t(contents.size()));
                    EXPECT_EQ(valueOf(chunk, "Exif.Image.Model"), valueOf(source, "Exif.Image.Model"));
                }
                ++index;
            }
            EXPECT_EQ(exifChunks, 1);
            EXPECT_LT(firstExif, firstData);  // readers look for it before the image data
        }
    }
}

// GPS and IPTC (but its image orientation) travel; other Exif tags and XMP do not.
TEST_F(Export, LocationAndCaptionTravelButNothingElse) {
    const fs::path source = folder / "tagged.jpg";
    test::writeJpeg(source, 32, 24, test::flat(0.5, 0.5, 0.5));
    {
        auto image = Exiv2::ImageFactory::open(source.string());
        Exiv2::ExifData exif;
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2400/100";
        exif["Exif.Image.HostComputer"] = "elsewhere";
        // A stale width of 9999 in the source must be replaced by the exported width of 32.
        exif["Exif.Photo.PixelXDimension"] = uint32_t(9999);
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.Caption"] = "Storm over the bay";
        // IPTC's own orientation is the one IPTC tag that must not travel.
        iptc["Iptc.Application2.ImageOrientation"] = "P";
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.title"] = "not carried";
        image->setExifData(exif);
        image->setIptcData(iptc);
        image->setXmpData(xmp);
        // Writing happens inside the block, so the image handle is released before the export
        // reads the file.
        image->writeMetadata();
    }
    for (const std::string format : {"jpeg", "png", "tiff"}) {
        SCOPED_TRACE(format);
        const fs::path out = folder / ("tagged." + format);
        renderer.exportImage(Photo(source.string()), out.string(), format, 0.9, std::nullopt, 8, "srgb",
                             std::nullopt, {});
        auto image = Exiv2::ImageFactory::open(out.string());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        EXPECT_EQ(valueOf(exif, "Exif.GPSInfo.GPSLatitude"), "48/1 51/1 2400/100");
        EXPECT_EQ(valueOf(exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
        // An ordinary Exif tag outside GPS is dropped.
        EXPECT_EQ(valueOf(exif, "Exif.Image.HostComputer"), "(absent)");
        EXPECT_EQ(valueOf(exif, "Exif.Photo.PixelXDimension"), "32");
        const Exiv2::IptcData& iptc = image->iptcData();
        auto caption = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
        ASSERT_NE(caption, iptc.end());
        EXPECT_EQ(caption->toString(), "Storm over the bay");
        EXPECT_EQ(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.ImageOrientation")), iptc.end());
        EXPECT_TRUE(image->xmpData().empty());
        // Each output carries an ICC profile.
        EXPECT_TRUE(image->iccProfileDefined());
    }
}

// Beyond the classic format's 4 GB a TIFF is a BigTIFF (the threshold
// lowered here): the same pixels, and its 8-byte directories, the Exif and
// GPS ones among them, read back by libtiff.
TEST_F(Export, BigTiffKeepsPixelsAndDirectories) {
    const fs::path source = folder / "tagged.jpg";
    test::writeJpeg(source, 48, 32, [](int x, int y) { return std::array<double, 4>{x / 48.0, y / 32.0, 0.3, 1}; });
    {
        auto image = Exiv2::ImageFactory::open(source.string());
        Exiv2::ExifData exif;
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2400/100";
        exif["Exif.Photo.ExposureTime"] = "1/250";
        exif["Exif.Image.Artist"] = "Someone";
        image->setExifData(exif);
        image->writeMetadata();
    }
    const OutputBitmap bitmap =
        OutputBitmap::make(renderer.source(source.string(), 0, 0, 0, std::nullopt), ColorSpace::sRGB(), 16, true);
    const ExportMetadata metadata = exportMetadata(source.string(), 48, 32, true, "test");
    auto write = [&](const fs::path& path, std::uint64_t bigFrom) {
        std::ofstream(path).close();
        writeTiffFile(path.string(), bitmap, metadata, bigFrom);
    };
    // The normal threshold keeps this small file classic, while a threshold of 1 byte makes any
    // file a BigTIFF.
    write(folder / "classic.tif", kBigTiffFrom);
    write(folder / "big.tif", 1);

    // Reads every scanline into one buffer, so the two files can be compared byte for byte.
    auto rows = [](TIFF* tiff) {
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> row(TIFFScanlineSize(tiff));
        uint32_t height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        for (uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(TIFFReadScanline(tiff, row.data(), y), 1);
            all.insert(all.end(), row.begin(), row.end());
        }
        return all;
    };
    TIFFSetWarningHandler(nullptr);
    // The handles close through TIFFClose on every exit from the test, failed assertions included.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> classic(TIFFOpen((folder / "classic.tif").c_str(), "r"), TIFFClose);
    std::unique_ptr<TIFF, decltype(&TIFFClose)> big(TIFFOpen((folder / "big.tif").c_str(), "r"), TIFFClose);
    ASSERT_TRUE(classic && big);
    EXPECT_FALSE(TIFFIsBigTIFF(classic.get()));
    EXPECT_TRUE(TIFFIsBigTIFF(big.get()));
    EXPECT_EQ(rows(big.get()), rows(classic.get()));
    char* artist = nullptr;
    ASSERT_TRUE(TIFFGetField(big.get(), TIFFTAG_ARTIST, &artist));
    EXPECT_STREQ(artist, "Someone");

    toff_t exifAt = 0, gpsAt = 0;
    ASSERT_TRUE(TIFFGetField(big.get(), TIFFTAG_EXIFIFD, &exifAt));
    ASSERT_TRUE(TIFFGetField(big.get(), TIFFTAG_GPSIFD, &gpsAt));
    // Moves the current directory to the Exif one, then to the GPS one, so each later field read
    // comes from that directory.
    ASSERT_TRUE(TIFFReadEXIFDirectory(big.get(), exifAt));
    float exposure = 0;  // libtiff hands this rational over as a float
    ASSERT_TRUE(TIFFGetField(big.get(), EXIFTAG_EXPOSURETIME, &exposure));
    EXPECT_NEAR(exposure, 1.0 / 250, 1e-7);
    ASSERT_TRUE(TIFFReadGPSDirectory(big.get(), gpsAt));
    char* reference = nullptr;
    ASSERT_TRUE(TIFFGetField(big.get(), GPSTAG_LATITUDEREF, &reference));
    EXPECT_STREQ(reference, "N");
    double* latitude = nullptr;
    ASSERT_TRUE(TIFFGetField(big.get(), GPSTAG_LATITUDE, &latitude));
    // The rationals 48/1, 51/1 and 2400/100 come back as 48, 51 and 24.
    EXPECT_NEAR(latitude[0], 48, 1e-9);
    EXPECT_NEAR(latitude[2], 24, 1e-9);
}

TEST_F(Export, RotatedCornersStayTransparentExceptInJpeg) {
    Photo photo(png);
    // A 30° turn leaves the corners of the canvas outside the turned image.
    apply(photo, {{"rotation", 30}}, "user", "旋转");
    exportAs(photo, folder / "turned.png", "png", 8, "srgb");
    exportAs(photo, folder / "turned.jpg", "jpeg", 8, "srgb", std::nullopt, std::nullopt, 1.0);
    const Image png8 = renderer.source((folder / "turned.png").string(), 0, 0, 0, std::nullopt);
    const Image jpeg = renderer.source((folder / "turned.jpg").string(), 0, 0, 0, std::nullopt);
    const int width = png8.extent().width;
    // PNG keeps the empty corner fully transparent.
    EXPECT_EQ(test::pixelAt(test::renderAll(png8), width, 0, 0)[3], 0.0f);
    auto corner = test::pixelAt(test::renderAll(jpeg), width, 0, 0);
    // JPEG has no alpha, so the corner is opaque and close to black.
    EXPECT_EQ(corner[3], 1.0f);
    EXPECT_LT(std::max({corner[0], corner[1], corner[2]}), 0.01f);
}

// A small tmpfs that the file cannot fit in: the write fails and neither the
// target nor the temporary file remains.
TEST_F(Export, FullDiskLeavesNoFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path disk = folder / "disk";
    fs::create_directory(disk);
    // A 16 KiB tmpfs is mounted over the empty folder.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path path;
        // The destructor unmounts, lazily if busy, at the end of the test body, before the
        // fixture's folder is removed.
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const fs::path noisy = folder / "noisy.png";
    // Per-pixel mixing gives colours that barely compress; 96 × 96 pixels at three 16-bit channels
    // are 55,296 bytes uncompressed, far beyond the 16 KiB disk.
    test::writePng(noisy, 96, 96, [](int x, int y) {
        unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        return std::array<double, 4>{(h & 0xFF) / 255.0, ((h >> 8) & 0xFF) / 255.0, ((h >> 16) & 0xFF) / 255.0, 1};
    });
    for (const std::string format : {"png", "tiff"}) {
        SCOPED_TRACE(format);
        const fs::path out = disk / ("out." + format);
        EXPECT_EQ(test::refusalOf([&] {
                      renderer.exportImage(Photo(noisy.string()), out.string(), format, 0.9, std::nullopt, 16,
                                           "srgb", std::nullopt, {});
                  }),
                  "文件写入失败: No space left on device");  // the fixed text, then the system's reason
        // After each failed export the disk is empty: neither the target nor a temporary file
        // remains.
        EXPECT_TRUE(fs::is_empty(disk));
    }
}

}  // namespace
}  // namespace quarel
