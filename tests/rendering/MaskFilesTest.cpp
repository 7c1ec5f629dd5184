// Mask files in and out of the library: which chosen files are taken and how
// they are stored (size, format, coverage), the mask folder, what an export
// writes for a layer, and that failures leave no file behind. Stored and
// exported files are read back with libpng and libtiff, not with the engine.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <csignal>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include "imaging/io/MaskFiles.hpp"
#include "masks/LayerChanges.hpp"
#include "platform/Error.hpp"
#include "records/Photo.hpp"
#include "rendering/Renderer.hpp"
#include "support/ImageFixtures.hpp"
#include "support/LayerEdits.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

namespace fs = std::filesystem;

// A one-channel mask file as another program reads it.
struct MaskFile {
    int width = 0;
    int height = 0;
    // Bit depth of one sample as the file's header gives it, for example 16 for the stored PNG
    // masks and 32 for float TIFFs.
    int bits = 0;
    // Only readTiff sets this, from the IEEE float sample format, so a PNG always reads as not
    // floating.
    bool floating = false;
    bool metadata = false;  // text, Exif, ICC profile or XMP present
    // PNG samples are scaled to 0..1 by the bit depth's maximum. TIFF values are the raw floats,
    // and they are filled only for 32-bit float files.
    std::vector<double> values;  // top row first

    // Row-major lookup, y times width plus x, so callers keep x below width and y below height.
    double at(int x, int y) const { return values[std::size_t(y) * width + x]; }
};

// Reads only the first sample of each pixel. A file whose colour type is not plain grey is
// reported as carrying metadata, so a test's EXPECT_FALSE(metadata) also rejects colour output.
MaskFile readPng(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path.string());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any read error. The branch frees both structs, closes the file and
    // throws, so the failure surfaces as a test failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("libpng failed");
    }
    png_init_io(png, file);
    // Reads the chunks up to the image data, so width, height and bit depth are known before any
    // row is read.
    png_read_info(png, info);
    MaskFile mask;
    mask.width = int(png_get_image_width(png, info));
    mask.height = int(png_get_image_height(png, info));
    mask.bits = png_get_bit_depth(png, info);
    const bool grey = png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY;
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int y = 0; y < mask.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < mask.width; ++x)
            mask.values.push_back(mask.bits == 16 ? (row[2 * x] << 8 | row[2 * x + 1]) / 65535.0 : row[x] / 255.0);
    }
    // Also reads the chunks after the image data, so text or eXIf placed after it still counts
    // towards metadata.
    png_read_end(png, info);
    png_textp text = nullptr;
    // Any text chunk, or any of the iCCP, eXIf, sRGB or gAMA chunks, marks the file as carrying
    // metadata.
    mask.metadata = !grey || png_get_text(png, info, &text, nullptr) > 0 ||
                    png_get_valid(png, info, PNG_INFO_iCCP | PNG_INFO_eXIf | PNG_INFO_sRGB | PNG_INFO_gAMA);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return mask;
}

MaskFile readTiff(const fs::path& path) {
    // libtiff's warning handler is process-wide, so this silences warnings for every later libtiff
    // call in the test binary.
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) throw std::runtime_error("cannot open " + path.string());
    MaskFile mask;
    uint32_t width = 0, height = 0;
    // TIFFGetField leaves a variable untouched when its tag is absent. A file without those tags
    // therefore reads as unsigned and one-channel.
    uint16_t bits = 0, format = SAMPLEFORMAT_UINT, channels = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
    mask.width = int(width), mask.height = int(height), mask.bits = bits;
    mask.floating = format == SAMPLEFORMAT_IEEEFP;
    uint32_t count = 0;
    void* data = nullptr;
    uint64_t offset = 0;
    // More than one sample per pixel counts as metadata too, just as a non-grey PNG does.
    mask.metadata = channels != 1 || TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) ||
                    TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &data) ||
                    TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset);
    // Sized in floats from the scanline's byte size, plus one for any remainder.
    std::vector<float> row(TIFFScanlineSize(tiff) / sizeof(float) + 1);
    // Only a 32-bit float file fills values. Any other TIFF comes back with an empty vector, which
    // the size checks then catch.
    for (uint32_t y = 0; mask.floating && bits == 32 && y < height; ++y) {
        TIFFReadScanline(tiff, row.data(), y);
        // Keeps the first width floats of each scanline, which is the whole row when there is one
        // sample per pixel.
        mask.values.insert(mask.values.end(), row.begin(), row.begin() + width);
    }
    TIFFClose(tiff);
    return mask;
}

MaskFile readMask(const fs::path& path) {
    // Only the exact extension ".tiff" goes to libtiff. ".tif" and every other name are read as
    // PNG.
    return path.extension() == ".tiff" ? readTiff(path) : readPng(path);
}

// A 32-bit float TIFF of `channels` samples a pixel, every sample `value`.
void writeFloatTiff(const fs::path& path, int width, int height, int channels, float value) {
    // Writes contiguous samples: black-is-zero photometric for one channel, RGB for any other
    // count.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    std::vector<float> row(std::size_t(width) * channels, value);
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), uint32_t(y));
    TIFFClose(tiff);
}

test::PngOptions pngOptions(int bitDepth, int channels) { return {bitDepth, channels, {}}; }

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // Uses the error_code overload, so a folder that does not exist yet yields an empty list
    // instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
}

class MaskFiles : public testing::Test {
protected:
    // Each test gets its own temporary folder holding the photo, the sources and the library.
    test::TempDir folder;
    Renderer renderer;
    // Kept as a member that import reads on each call, so a test may point it elsewhere before
    // importing.
    fs::path library = folder / "library";
    fs::path photoFile = folder / "photo.png";
    // Built from the path during construction, before SetUp writes the 600 × 400 mid-grey file
    // there.
    Photo photo{photoFile.string()};

    void SetUp() override { test::writePng(photoFile, 600, 400, test::flat(0.5, 0.5, 0.5)); }

    // Returns the stored file's path inside the library, which the tests pass on to addLayer or
    // read back.
    std::string import(const fs::path& file) { return renderer.importMask(file.string(), photo, library); }

    // A masked layer on top of the stack whose mask is the file at `imagePath`.
    void addLayer(const std::string& id, const std::string& imagePath) {
        applyMask(photo, MaskChange("create", id, {}, imagePath), "user");
    }
    void change(const std::string& id, std::optional<bool> enabled, std::optional<bool> inverted,
                std::optional<Values> refinements = {}) {
        // The three optionals go unchanged into one "settings" change for layer `id`.
        applyMask(photo,
                  test::maskChange("settings", id,
                                   {.enabled = enabled, .inverted = inverted, .refinements = std::move(refinements)}),
                  "user");
    }
};

// The photo is 600 × 400, a 3:2 aspect. 301 × 200 gives 1.505, which is accepted; 300 × 202 gives
// 1.485, which is refused. A stored mask keeps its own size, so 1200 × 800 stays 1200 × 800.
TEST_F(MaskFiles, TakesMasksOfThePhotosAspectAtTheirOwnSize) {
    struct Case {
        int width, height;
        const char* error;
    } cases[] = {
        {300, 200, nullptr},
        {1200, 800, nullptr},
        {301, 200, nullptr},  // 0.33 % off
        {300, 202, "蒙版宽高比与原图不一致，请按参考图尺寸生成蒙版"},  // 1 % off
        {400, 600, "蒙版宽高比与原图不一致，请按参考图尺寸生成蒙版"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The same source name is rewritten for each case.
        fs::path file = folder / "mask.png";
        test::writePng(file, c.width, c.height, test::flat(1, 1, 1), pngOptions(8, 1));
        if (c.error) {
            EXPECT_EQ(test::refusalOf([&] { import(file); }), c.error);
            continue;
        }
        fs::path stored = import(file);
        EXPECT_EQ(stored.parent_path(), library / "masks");
        MaskFile mask = readMask(stored);
        EXPECT_EQ(mask.width, c.width);
        EXPECT_EQ(mask.height, c.height);
    }
}

// From the expected values, coverage is luminance times alpha. Colour uses the weights 0.2126,
// 0.7152 and 0.0722: (0.2, 0.6, 1) gives 0.0425 + 0.4291 + 0.0722 ≈ 0.5438. White at alpha 0.4 in
// 8 bits gives 102 / 255.
TEST_F(MaskFiles, StoresTheCoverageOneChannelAndDeepSourcesAsFloat) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        const char* extension;
        int bits;
        double value;
        double tolerance;
    };
    const auto png = [](test::Pattern pattern, test::PngOptions options) {
        return [=](const fs::path& file) { test::writePng(file, 30, 20, pattern, options); };
    };
    // Tolerances: one step of the stored 16 bits, or float rounding.
    const double step = 1 / 65535.0;
    const Case cases[] = {
        {"8-bit grey", png(test::flat(0.6, 0, 0), pngOptions(8, 1)), ".png", 16, 153 / 255.0, step},
        {"16-bit grey", png(test::flat(0.3, 0, 0), pngOptions(16, 1)), ".png", 16,
         std::round(0.3 * 65535) / 65535, step},
        {"8-bit colour", png(test::flat(0.2, 0.6, 1), pngOptions(8, 3)), ".png", 16,
         0.2126 * 51 / 255 + 0.7152 * 153 / 255 + 0.0722, step},
        {"transparent white", png(test::flat(1, 1, 1, 0), pngOptions(16, 4)), ".png", 16, 0, step},
        {"half-transparent white", png(test::flat(1, 1, 1, 0.4), pngOptions(8, 2)), ".png", 16,
         102 / 255.0, step},
        {"float grey", [](const fs::path& file) { writeFloatTiff(file, 30, 20, 1, 0.123456f); }, ".tiff", 32,
         0.123456, 1e-7},
        {"float colour", [](const fs::path& file) { writeFloatTiff(file, 30, 20, 3, 0.75f); }, ".tiff", 32, 0.75,
         1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Float sources are written as ".tif", yet they are expected back as ".tiff", which
        // readMask routes to libtiff.
        fs::path file = folder / (std::string("source") + (c.bits == 32 ? ".tif" : ".png"));
        c.write(file);
        fs::path stored = import(file);
        EXPECT_EQ(stored.extension(), c.extension);
        // The stored file's stem is expected to be exactly 36 characters, whatever the source's
        // name.
        EXPECT_EQ(stored.stem().string().size(), 36u);
        MaskFile mask = readMask(stored);
        EXPECT_EQ(mask.bits, c.bits);
        EXPECT_EQ(mask.floating, c.bits == 32);
        EXPECT_FALSE(mask.metadata);
        // 30 × 20 = 600 values: the stored mask keeps the source's size.
        ASSERT_EQ(mask.values.size(), 600u);
        EXPECT_NEAR(mask.at(0, 0), c.value, c.tolerance);
        EXPECT_NEAR(mask.at(29, 19), c.value, c.tolerance);
        // Removed so that the next case writes a fresh source under its own name.
        fs::remove(file);
    }
}

TEST_F(MaskFiles, ComparesAndStoresAnOrientedMaskUpright) {
    // Stored 300 x 200 with its top rows white; orientation 6 turns it
    // clockwise to 200 x 300 with its right half white.
    fs::path file = folder / "portrait.jpg";
    test::writeJpeg(file, 300, 200, [](int, int y) {
        double v = y < 100 ? 1 : 0;
        return std::array<double, 4>{v, v, v, 1};
    }, 6);
    fs::path portrait = folder / "portrait.png";
    test::writePng(portrait, 400, 600, test::flat(0.5, 0.5, 0.5));

    // Upright, the mask is portrait, against the 600 × 400 landscape photo, so it is refused.
    // After the photo is swapped for a 400 × 600 one, the same file is accepted.
    EXPECT_EQ(test::refusalOf([&] { import(file); }), "蒙版宽高比与原图不一致，请按参考图尺寸生成蒙版");
    photo = Photo(portrait.string());
    MaskFile mask = readMask(import(file));
    ASSERT_EQ(mask.width, 200);
    ASSERT_EQ(mask.height, 300);
    // JPEG's own error stays well below 0.05 away from the edge.
    EXPECT_NEAR(mask.at(20, 150), 0, 0.05);
    EXPECT_NEAR(mask.at(180, 150), 1, 0.05);
}

TEST_F(MaskFiles, RefusesUnreadableAndOversizedFilesWithoutStoringAnything) {
    fs::path text = folder / "notes.png";
    test::writeBytes(text, "not an image");
    fs::path truncated = folder / "truncated.png";
    test::writePng(truncated, 300, 200, [](int x, int y) {
        return std::array<double, 4>{(x * 7 + y * 13) % 256 / 255.0, 0, 0, 1};
    }, pngOptions(8, 1));
    std::string bytes = test::readBytes(truncated);
    // Keeping half the bytes cuts the file off partway through its image data.
    test::writeBytes(truncated, bytes.substr(0, bytes.size() / 2));
    // The photo's shape, just over 150 million pixels.
    fs::path huge = folder / "huge.tif";
    {
        TIFF* tiff = TIFFOpen(huge.c_str(), "w");
        // 15001 × 10001 = 150,025,001 pixels. The ratio ≈ 1.49995 matches the photo's, so only the
        // size check can refuse it. Deflate keeps the all-white rows small on disk.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(15001));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(10001));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(256));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_DEFLATE));
        std::vector<uint8_t> row(15001, 255);
        for (uint32_t y = 0; y < 10001; ++y) TIFFWriteScanline(tiff, row.data(), y);
        TIFFClose(tiff);
    }
    const struct {
        fs::path file;
        const char* error;
    } cases[] = {
        {folder / "missing.png", "无法读取蒙版图片"},
        {text, "无法读取蒙版图片"},
        {truncated, "无法读取蒙版图片"},
        {huge, "蒙版图片尺寸无效或过大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename());
        EXPECT_EQ(test::refusalOf([&] { import(c.file); }), c.error);
        // Checked after every case; a masks folder that was never created also counts as empty.
        EXPECT_TRUE(filesIn(library / "masks").empty());
    }
}

TEST_F(MaskFiles, CreatesTheMaskFolderOwnerOnly) {
    fs::path file = folder / "mask.png";
    test::writePng(file, 60, 40, test::flat(1, 1, 1), pngOptions(8, 1));
    // Two levels that do not exist yet, so the import has to create folder/new, the library and
    // its masks folder.
    library = folder / "new" / "library";
    import(file);
    for (const fs::path& created : {folder / "new", library, library / "masks"}) {
        SCOPED_TRACE(created);
        struct stat info {};
        ASSERT_EQ(::stat(created.c_str(), &info), 0);
        // 07777 keeps the setuid, setgid and sticky bits as well, so any of them set would also
        // fail the check.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
}

TEST_F(MaskFiles, AFailedWriteLeavesNoFile) {
    // Noise compresses badly: its PNG outgrows the file size limit below.
    fs::path file = folder / "noise.png";
    // At 16 bits, 600 × 400 samples take 480,000 bytes raw, so a badly compressing image cannot
    // fit under the 64 KB limit.
    test::writePng(file, 600, 400, [](int x, int y) {
        return std::array<double, 4>{((x * 7919 + y * 104729) % 65536) / 65535.0, 0, 0, 1};
    }, pngOptions(16, 1));
    fs::path target = folder / "export.png";
    // Imported before the limit is set, so the layer has a valid stored mask to export later.
    addLayer("m", import(file));
    const std::size_t stored = filesIn(library / "masks").size();

    // Writes beyond 64 KB fail with EFBIG instead of raising SIGXFSZ.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    rlimit small = limit;
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Both calls run under the limit. Reading the source is unaffected, since the limit applies
    // only to writes.
    std::string importError = test::refusalOf([&] { import(file); });
    std::string exportError = test::refusalOf([&] { renderer.exportMask(photo, "m", target.string(), std::nullopt); });
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(importError, "蒙版文件写入失败");
    EXPECT_EQ(exportError, "蒙版文件写入失败");
    EXPECT_EQ(filesIn(library / "masks").size(), stored);
    // The photo, the noise and the library: no export, no temporary file.
    EXPECT_EQ(filesIn(folder.path()).size(), 3u);
}

TEST_F(MaskFiles, ExportsTheMaskAsTheLayerUsesIt) {
    // The photo's left third dark, the rest bright; the mask's top half white.
    test::writePng(photoFile, 600, 400, [](int x, int) {
        double v = x < 200 ? 0.2 : 0.9;
        return std::array<double, 4>{v, v, v, 1};
    });
    fs::path top = folder / "top.png";
    test::writePng(top, 600, 400, [](int, int y) { return std::array<double, 4>{y < 200 ? 1.0 : 0.0, 0, 0, 1}; },
                   pngOptions(8, 1));
    // A global layer with exposure 3, which the luminance limit sees once it is enabled.
    applyMask(photo, MaskChange("create-global", "brighten"), "user");
    applyMask(photo, test::maskChange("adjust", "brighten", {.values = Values{{"exposure", 3}}}), "user");
    addLayer("m", import(top));

    // Refinements only accumulate, so the cases without them come first.
    struct Case {
        const char* name;
        bool inverted;
        std::optional<Values> refinements;
        bool brighten;  // the global layer below, which the luminance limit sees
        std::array<double, 4> expected;  // top left (dark), top right, bottom left (dark), bottom right
    } cases[] = {
        {"as imported", false, {}, false, {1, 1, 0, 0}},
        {"inverted", true, {}, false, {0, 0, 1, 1}},
        {"dark parts left out", false, Values{{"lumaMin", 0.3}}, false, {0, 1, 0, 0}},
        {"limited against the brightened image below", false, {}, true, {1, 1, 0, 0}},
        {"inverted, then limited", true, {}, false, {0, 0, 0, 1}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change("m", {}, c.inverted, c.refinements);
        // Enabled only in the fourth case, so it is also switched off again for the fifth.
        change("brighten", c.brighten, {});
        // A new target for each case, since an existing target is refused.
        fs::path target = folder / ("export" + std::to_string(n++) + ".png");
        renderer.exportMask(photo, "m", target.string(), std::nullopt);
        MaskFile mask = readPng(target);
        EXPECT_EQ(mask.width, 600);
        EXPECT_EQ(mask.height, 400);
        EXPECT_EQ(mask.bits, 16);
        EXPECT_FALSE(mask.metadata);
        // Sample points sit in the centres of the four quadrants: x = 100 is in the dark third, y
        // = 100 in the white top half.
        const double seen[4] = {mask.at(100, 100), mask.at(500, 100), mask.at(100, 300), mask.at(500, 300)};
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(seen[k], c.expected[k], 0.01) << "corner " << k;
    }
}

TEST_F(MaskFiles, ExportOfAnImportedMaskGivesItBack) {
    fs::path ramp = folder / "ramp.png";
    test::writePng(ramp, 600, 400, [](int x, int y) {
        // Every pixel gets its own value, from 0 up to 239999 / 240000, so any shifted or
        // resampled pixel would show.
        double v = (x * 400 + y) / 240000.0;
        return std::array<double, 4>{v, v, v, 1};
    }, pngOptions(16, 1));
    fs::path stored = import(ramp);
    addLayer("m", stored.string());
    fs::path target = folder / "ramp-out.png";
    renderer.exportMask(photo, "m", target.string(), std::nullopt);
    MaskFile in = readPng(stored), out = readPng(target);
    ASSERT_EQ(out.values.size(), in.values.size());
    for (std::size_t i = 0; i < in.values.size(); ++i)
        ASSERT_NEAR(out.values[i], in.values[i], 1 / 65535.0 + 1e-9) << "pixel " << i;
}

TEST_F(MaskFiles, ExportScalesDownToTheLongEdge) {
    fs::path file = folder / "mask.png";
    test::writePng(file, 300, 200, test::flat(1, 1, 1), pngOptions(8, 1));
    addLayer("m", import(file));
    const struct {
        double edge;
        int width, height;
    } cases[] = {{100, 100, 67}, {1, 1, 1}, {600, 600, 400}, {5000, 600, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        fs::path target = folder / ("edge" + std::to_string(int(c.edge)) + ".png");
        renderer.exportMask(photo, "m", target.string(), c.edge);
        MaskFile mask = readPng(target);
        EXPECT_EQ(mask.width, c.width);
        EXPECT_EQ(mask.height, c.height);
    }
}

TEST_F(MaskFiles, ExportRefusalsComeBeforeAnythingRendersAndWriteNothing) {
    fs::path file = folder / "mask.png";
    test::writePng(file, 300, 200, test::flat(1, 1, 1), pngOptions(8, 1));
    addLayer("m", import(file));
    applyMask(photo, MaskChange("create-global", "g"), "user");
    fs::path existing = folder / "existing.png";
    test::writeBytes(existing, "keep");
    fs::path dangling = folder / "dangling.png";
    // A dangling link counts as an existing target; the export must not create nowhere.png through
    // it.
    fs::create_symlink(folder / "nowhere.png", dangling);
    // Without its photo nothing can render: a refusal seen here came first.
    fs::remove(photoFile);

    const struct {
        const char* mask;
        fs::path target;
        const char* error;
    } cases[] = {
        {"base-global", folder / "a.png", "蒙版不存在"},
        {"g", folder / "a.png", "蒙版不存在"},
        {"unknown", folder / "a.png", "蒙版不存在"},
        {"m", existing, "目标文件已存在"},
        {"m", dangling, "目标文件已存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask + (" to " + c.target.filename().string()));
        EXPECT_EQ(test::refusalOf([&] { renderer.exportMask(photo, c.mask, c.target.string(), 100); }), c.error);
    }
    EXPECT_EQ(test::readBytes(existing), "keep");
    EXPECT_FALSE(fs::exists(folder / "a.png"));
    EXPECT_FALSE(fs::exists(folder / "nowhere.png"));
}

// The export's own check comes before rendering; the move that publishes the
// file must not replace one created while it rendered either.
TEST(MaskFileWriter, NeverReplacesAFileThatAppearedMeanwhile) {
    test::TempDir folder;
    fs::path target = folder / "mask.png";
    test::writeBytes(target, "keep");
    // Each format is checked against the same existing file, which must stay as it is, with no
    // temporary file left beside it.
    for (MaskFileFormat format : {MaskFileFormat::grey16Png, MaskFileFormat::greyFloat32Tiff}) {
        // 3 × 2 = 6 samples, matching the width and height passed.
        EXPECT_EQ(test::refusalOf([&] { writeMaskFile(std::vector<float>(6, 0.5f), 3, 2, target.string(), format); }),
                  "目标文件已存在");
        EXPECT_EQ(test::readBytes(target), "keep");
        EXPECT_EQ(filesIn(folder.path()).size(), 1u);
    }
    // The writer does not create missing parent folders. Its refusal ends with the path and the
    // system's error text.
    EXPECT_EQ(test::refusalOf([&] { writeMaskFile({0.5f}, 1, 1, (folder / "missing" / "m.png").string(),
                                          MaskFileFormat::grey16Png); }),
              "无法创建蒙版文件 " + (folder / "missing" / "m.png").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quarel
