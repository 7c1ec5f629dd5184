// Source decoding through the renderer: image files with orientation, ICC
// profiles and 16-bit precision, hostile files, the one-entry cache, and
// RAW files (small DNGs) with their decoder version and white balance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "imaging/color/ColorMath.hpp"
#include "imaging/color/ColorSpace.hpp"
#include "imaging/color/ColorTemperature.hpp"
#include "platform/Error.hpp"
#include "rendering/Renderer.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

namespace fs = std::filesystem;
using test::flat;
using test::kNothingThrown;
using test::pixelAt;
using test::refusalOf;
using test::renderAll;

const std::string kDecodeFailure = "无法解码图片；RAW 文件不会使用内嵌预览代替：";

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Working-space values of an sRGB-encoded colour.
Vector3 workingFromSRGB(double r, double g, double b) {
    Matrix3 toWorking = multiply(xyzToDisplayP3(), ColorSpace::sRGB().toXYZ());
    return multiply(toWorking, Vector3{srgbToLinear(r), srgbToLinear(g), srgbToLinear(b)});
}

void expectPixel(const std::array<float, 4>& pixel, const Vector3& rgb, double alpha, double tolerance) {
    EXPECT_NEAR(pixel[0], rgb[0], tolerance);
    EXPECT_NEAR(pixel[1], rgb[1], tolerance);
    EXPECT_NEAR(pixel[2], rgb[2], tolerance);
    EXPECT_NEAR(pixel[3], alpha, 1e-6);
}

class SourceDecoding : public testing::Test {
protected:
    test::TempDir folder;
    Renderer renderer;

    std::string path(const std::string& name) const { return (folder / name).string(); }
};

TEST_F(SourceDecoding, OrientationIsAppliedAndTheExtentStartsAtTheOrigin) {
    // Stored 40 × 20 with a red top-left corner; orientation 6 shows it turned a quarter clockwise.
    auto pattern = [](int x, int y) {
        return x < 8 && y < 8 ? std::array<double, 4>{1, 0, 0, 1} : std::array<double, 4>{0, 0, 1, 1};
    };
    test::writeJpeg(path("turned.jpg"), 40, 20, pattern, 6);
    test::writeJpeg(path("upright.jpg"), 40, 20, pattern, 1);

    Image turned = renderer.source(path("turned.jpg"), 0, 0, 0, std::nullopt);
    ASSERT_EQ(turned.extent(), (PixelRect{0, 0, 20, 40}));
    std::vector<float> pixels = renderAll(turned);
    EXPECT_GT(pixelAt(pixels, 20, 17, 2)[0], 0.8);  // top-right corner is red
    EXPECT_LT(pixelAt(pixels, 20, 2, 2)[0], 0.2);

    Image upright = renderer.source(path("upright.jpg"), 0, 0, 0, std::nullopt);
    EXPECT_EQ(upright.extent(), (PixelRect{0, 0, 40, 20}));
    EXPECT_GT(pixelAt(renderAll(upright), 40, 2, 2)[0], 0.8);
}

TEST_F(SourceDecoding, ProfilesAndSixteenBitPrecisionReachTheWorkingSpace) {
    // A 16-bit value one step from a round number survives only at full precision.
    const double fine = 30001.0 / 65535, half = 32768.0 / 65535;
    auto pattern = [&](int x, int) {
        return x == 0 ? std::array<double, 4>{fine, half, 0.25, 1} : std::array<double, 4>{1, 0, 0, half};
    };
    struct Case {
        const char* name;
        test::PngOptions options;
        Vector3 first;        // expected working values of the first pixel
        Vector3 second;       // of the second, straight colour
    };
    const std::string linearP3 = ColorSpace::extendedLinearDisplayP3().iccProfile();
    ASSERT_FALSE(linearP3.empty());
    const Case cases[] = {
        {"untagged.png", {16, 4, ""}, workingFromSRGB(fine, half, 16384.0 / 65535), workingFromSRGB(1, 0, 0)},
        {"linear-p3.png", {16, 4, linearP3}, {fine, half, 16384.0 / 65535}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writePng(path(c.name), 2, 1, pattern, c.options);
        std::vector<float> pixels = renderAll(renderer.source(path(c.name), 0, 0, 0, std::nullopt));
        expectPixel(pixelAt(pixels, 2, 0, 0), c.first, 1, 2e-6 + 1e-4 * (c.options.iccProfile.empty()));
        Vector3 premultiplied{c.second[0] * half, c.second[1] * half, c.second[2] * half};
        expectPixel(pixelAt(pixels, 2, 1, 0), premultiplied, half, 1e-4);
    }
    EXPECT_NEAR(pixelAt(renderAll(renderer.source(path("linear-p3.png"), 0, 0, 0, std::nullopt)), 2, 0, 0)[0], fine,
                1e-6);

    // CMYK without a profile goes through a generic CMYK profile: no ink and full ink
    // land at opposite ends, opaque (which sample value means no ink is the file's convention).
    test::writeCmykJpeg(path("ink0.jpg"), 4, 4, 0);
    test::writeCmykJpeg(path("ink255.jpg"), 4, 4, 255);
    auto ink0 = pixelAt(renderAll(renderer.source(path("ink0.jpg"), 0, 0, 0, std::nullopt)), 4, 1, 1);
    auto ink255 = pixelAt(renderAll(renderer.source(path("ink255.jpg"), 0, 0, 0, std::nullopt)), 4, 1, 1);
    EXPECT_GT(std::abs(ink0[1] - ink255[1]), 0.7);
    EXPECT_EQ(ink0[3], 1.0f);
    EXPECT_EQ(ink255[3], 1.0f);

    // Grey stays neutral: equal components, the sRGB curve undone.
    test::writePng(path("grey.png"), 1, 1, flat(0.5, 0.5, 0.5), {16, 1, ""});
    std::vector<float> grey = renderAll(renderer.source(path("grey.png"), 0, 0, 0, std::nullopt));
    expectPixel(pixelAt(grey, 1, 0, 0), {srgbToLinear(0.5), srgbToLinear(0.5), srgbToLinear(0.5)}, 1, 1e-5);
}

TEST_F(SourceDecoding, HostileAndBrokenFilesFailWithTheMessageAndPrintNothing) {
    test::writeJpeg(path("whole.jpg"), 64, 64, flat(0.3, 0.6, 0.9));
    std::string jpeg = test::readBytes(path("whole.jpg"));
    test::writeDng(path("whole.dng"));
    std::string dng = test::readBytes(path("whole.dng"));

    // A PNG header claiming 60000 × 60000 pixels (3.6 gigapixels), then nothing.
    std::string bomb("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x02\0\0\0", 29);
    bomb += std::string("\0\0\0\0", 4);
    // A GIF of 28 bytes whose frame claims 10825 × 20736 pixels: fewer than the
    // pixel limit, but 900 MB to decode from nothing.
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 0x49, 0x2a, 0x00, 0x51, 0x00, 0x00, 0x00, 0x2c, 0x00,
                                 0x00, 0x00, 0x00, 0x49, 0x2a, 0x00, 0x51, 0x00, 0x02, 0x01, 0x00, 0x00, 0x3b};
    const std::string gifBomb(reinterpret_cast<const char*>(gif), sizeof gif);

    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), kDecodeFailure + "truncated.jpg"},
        {"noise.png", std::string(5000, '\x5a'), kDecodeFailure + "noise.png"},
        {"empty.tiff", "", kDecodeFailure + "empty.tiff"},
        {"bomb.png", bomb, kDecodeFailure + "bomb.png"},
        {"bomb.gif", gifBomb, kDecodeFailure + "bomb.gif"},
        {"text.jpg", "not an image at all", kDecodeFailure + "text.jpg"},
        {"truncated.dng", dng.substr(0, dng.size() / 3), ""},
        {"garbage.dng", std::string(3000, '\x07'),
         "本机 RAW 解码器不支持此相机、文件或解码版本，未改用内嵌 JPEG：garbage.dng"},
        // A header on which the system's LibRaw crashes.
        {"crash.dng", test::readBytes(QUAREL_SOURCE_DIR "/tests/fuzz/regressions/image/crash-libraw-cfa-pattern.dng"),
         "本机 RAW 解码器不支持此相机、文件或解码版本，未改用内嵌 JPEG：crash.dng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(path(c.name), c.bytes);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        std::string message = refusalOf([&] { renderer.source(path(c.name), 0, 0, 0, std::nullopt); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.message.empty())  // which step of a cut RAW file gives up is the decoder's
            EXPECT_TRUE(message.rfind("本机 RAW 解码器", 0) == 0 || message == kDecodeFailure + c.name) << message;
        else
            EXPECT_EQ(message, c.message);
    }

    // File-system errors pass through naming the file; nothing is cached by a failure.
    EXPECT_NE(refusalOf([&] { renderer.source(path("missing.jpg"), 0, 0, 0, std::nullopt); }).find("missing.jpg"),
              std::string::npos);
    fs::create_directory(path("folder.png"));
    EXPECT_NE(refusalOf([&] { renderer.source(path("folder.png"), 0, 0, 0, std::nullopt); }), kNothingThrown);
}

TEST_F(SourceDecoding, TheOneSizeLimitIsOnPixelsWhateverTheShape) {
    // A strip far wider than any side limit, well within the pixel limit.
    test::writePng(path("strip.png"), 150'000, 10, flat(0.5, 0.25, 0.75), {8, 3, ""});
    EXPECT_EQ(renderer.source(path("strip.png"), 0, 0, 0, std::nullopt).extent(), (PixelRect{0, 0, 150'000, 10}));
    // A header claiming 1,000,000 × 501 pixels, just past the limit, is refused before decoding.
    std::string strip("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x0f\x42\x40\0\0\x01\xf5\x08\x02\0\0\0", 29);
    strip += std::string("\0\0\0\0", 4);
    test::writeBytes(path("long.png"), strip);
    EXPECT_EQ(refusalOf([&] { renderer.source(path("long.png"), 0, 0, 0, std::nullopt); }), kDecodeFailure + "long.png");
}

TEST_F(SourceDecoding, TheCacheHoldsOneDecodeKeyedOnTheFileAndTheArguments) {
    test::writeJpeg(path("a.jpg"), 8, 8, flat(0.5, 0.5, 0.5));
    test::writeJpeg(path("b.jpg"), 8, 8, flat(0.2, 0.2, 0.2));
    Image first = renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt);
    EXPECT_TRUE(renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt).isSameAs(first));
    // The same file reached through other spellings of its path.
    fs::create_symlink(path("a.jpg"), path("link.jpg"));
    EXPECT_TRUE(renderer.source(path("link.jpg"), 0, 0, 0, std::nullopt).isSameAs(first));
    EXPECT_TRUE(renderer.source((folder / "sub" / ".." / "a.jpg").string(), 0, 0, 0, std::nullopt).isSameAs(first));

    // Any decode argument misses, even for a file that does not use it.
    Image tinted = renderer.source(path("a.jpg"), 0, 0, 5, std::nullopt);
    EXPECT_FALSE(tinted.isSameAs(first));
    Image again = renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt);
    EXPECT_FALSE(again.isSameAs(first));  // one entry: the tinted decode replaced it
    EXPECT_TRUE(renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt).isSameAs(again));

    // A new modification time misses.
    struct utimbuf times {1000000000, 1000000000};
    ASSERT_EQ(::utime(path("a.jpg").c_str(), &times), 0);
    Image touched = renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt);
    EXPECT_FALSE(touched.isSameAs(again));

    // A, B, A decodes A twice.
    renderer.source(path("b.jpg"), 0, 0, 0, std::nullopt);
    EXPECT_FALSE(renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt).isSameAs(touched));

    // A failed decode leaves the entry in place.
    Image kept = renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt);
    test::writeBytes(path("bad.png"), "broken");
    EXPECT_EQ(refusalOf([&] { renderer.source(path("bad.png"), 0, 0, 0, std::nullopt); }), kDecodeFailure + "bad.png");
    EXPECT_TRUE(renderer.source(path("a.jpg"), 0, 0, 0, std::nullopt).isSameAs(kept));
}

TEST_F(SourceDecoding, SourceInfoOfAnImageHasExactlyFiveEntries) {
    test::writePng(path("p.png"), 7, 5, flat(0.1, 0.2, 0.3), {8, 3, ""});
    Json info = renderer.sourceInfo(path("p.png"), std::nullopt);
    EXPECT_EQ(info, (Json{{"raw", false},
                          {"width", 7.0},
                          {"height", 5.0},
                          {"workingFormat", "RGBA float32"},
                          {"workingColorSpace", "Extended Linear Display P3"}}));
    EXPECT_TRUE(info["width"].is_number_float());
}

TEST(RawDetection, ExtensionOfThePathAsGivenAnyCase) {
    EXPECT_EQ(Renderer::rawExtensions().size(), 27u);
    struct Case {
        const char* path;
        bool raw;
    };
    for (Case c : {Case{"a.CR3", true}, Case{"/x/b.dng", true}, Case{"c.Nef", true}, Case{"d.3fr", true},
                   Case{"e.jpg", false}, Case{"dng", false}, Case{"f.dng.jpg", false}, Case{"/raw.dng/g.tif", false},
                   Case{"h.", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Renderer::isRaw(c.path), c.raw);
    }
    EXPECT_EQ(Renderer::workingSpace().name, "Extended Linear Display P3");
}

class RawDecoding : public SourceDecoding {
protected:
    const std::string version = RawDecoder::supportedDecoderVersions().front();

    // A DNG whose as-shot white is `kelvin` on the Planckian locus (camera = linear sRGB).
    std::string dngShotAt(const std::string& name, double kelvin) {
        Vector3 white = whiteXYZ(chromaticityOf(WhiteBalance{kelvin, 0}));
        Matrix3 toSRGB;
        invert(ColorSpace::sRGB().toXYZ(), toSRGB);
        Vector3 camera = multiply(toSRGB, white);
        test::DngOptions options;
        options.asShotNeutral = {float(camera[0] / camera[1]), 1.0f, float(camera[2] / camera[1])};
        double brightest = std::max({camera[0], camera[1], camera[2]});
        options.scene = flat(0.3 * camera[0] / brightest, 0.3 * camera[1] / brightest, 0.3 * camera[2] / brightest);
        test::writeDng(path(name), options);
        return path(name);
    }
};

TEST_F(RawDecoding, DecodesLinearlyIntoTheWorkingSpace) {
    test::DngOptions options;
    options.scene = flat(0.1, 0.2, 0.4);
    options.blackLevel = 1024;
    options.whiteLevel = 60000;
    test::writeDng(path("flat.dng"), options);
    Image image = renderer.source(path("flat.dng"), 0, 0, 0, std::nullopt);
    ASSERT_EQ(image.extent(), (PixelRect{0, 0, 64, 48}));
    std::vector<float> pixels = renderAll(image);
    Vector3 expected = multiply(multiply(xyzToDisplayP3(), ColorSpace::sRGB().toXYZ()), Vector3{0.1, 0.2, 0.4});
    expectPixel(pixelAt(pixels, 64, 32, 24), expected, 1, 2e-3);

    // One stop of exposure doubles the linear values.
    std::vector<float> brighter = renderAll(renderer.source(path("flat.dng"), 1, 0, 0, std::nullopt));
    EXPECT_NEAR(pixelAt(brighter, 64, 32, 24)[1] / pixelAt(pixels, 64, 32, 24)[1], 2.0, 1e-3);

    // Orientation of the DNG is applied.
    options.orientation = 6;
    test::writeDng(path("turned.DNG"), options);
    EXPECT_EQ(renderer.source(path("turned.DNG"), 0, 0, 0, std::nullopt).extent(), (PixelRect{0, 0, 48, 64}));
}

TEST_F(RawDecoding, RecordedDecoderVersionIsHonouredExactly) {
    test::writeDng(path("shot.dng"));
    EXPECT_NO_THROW(renderer.source(path("shot.dng"), 0, 0, 0, version));
    struct Case {
        std::optional<std::string> decoder;
        std::string message;
    };
    const Case cases[] = {
        {"9.9", "本机 RAW 解码器不支持此相机、文件或解码版本（记录的解码版本：9.9），未改用内嵌 JPEG：shot.dng"},
        {std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoder.value_or("none"));
        std::string message = refusalOf([&] { renderer.source(path("shot.dng"), 0.5, 0, 0, c.decoder); });
        EXPECT_EQ(message, c.message.empty() ? kNothingThrown : c.message);
        std::string info = refusalOf([&] { renderer.sourceInfo(path("shot.dng"), c.decoder); });
        EXPECT_EQ(info, c.message.empty() ? kNothingThrown : c.message);
    }
    // RAW data under an image extension goes to the image decoder, never to the RAW decoder.
    fs::copy_file(path("shot.dng"), path("raw-inside.jpg"));
    std::string message = refusalOf([&] { renderer.source(path("raw-inside.jpg"), 0, 0, 0, "9.9"); });
    EXPECT_TRUE(message == kNothingThrown || message == kDecodeFailure + "raw-inside.jpg") << message;
    // A file that is not RAW at all, named as one.
    test::writeJpeg(path("photo.nef"), 8, 8, flat(0.5, 0.5, 0.5));
    EXPECT_EQ(refusalOf([&] { renderer.source(path("photo.nef"), 0, 0, 0, std::nullopt); }),
              "本机 RAW 解码器不支持此相机、文件或解码版本，未改用内嵌 JPEG：photo.nef");
}

TEST_F(RawDecoding, FileThatIsMissingIsRefusedAndOneThatCannotBeReadKeepsTheSystemsReason) {
    fs::create_symlink(path("loop.dng"), path("loop.dng"));
    EXPECT_EQ(refusalOf([&] { renderer.sourceInfo(path("missing.dng"), std::nullopt); }),
              "本机 RAW 解码器不支持此相机、文件或解码版本，未改用内嵌 JPEG：missing.dng");
    EXPECT_EQ(refusalOf([&] { renderer.sourceInfo(path("loop.dng"), std::nullopt); }),
              "无法读取文件 " + path("loop.dng") + ": " + std::strerror(ELOOP));
}

TEST_F(RawDecoding, CameraIsTheModelTagAsTheFileStatesIt) {
    // The maker stays in the name, as the file has it.
    test::writeDng(path("canon.dng"), {.make = "Canon", .model = "Canon EOS 5D Mark IV"});
    EXPECT_EQ(renderer.sourceInfo(path("canon.dng"), std::nullopt)["camera"], "Canon EOS 5D Mark IV");
}

TEST_F(RawDecoding, SourceInfoReportsTheDecodingPolicy) {
    test::writeDng(path("info.dng"));
    Json info = renderer.sourceInfo(path("info.dng"), std::nullopt);
    EXPECT_EQ(info.size(), 13u);
    EXPECT_EQ(info["raw"], true);
    EXPECT_EQ(info["decoder"], version);
    EXPECT_EQ(info["supportedDecoders"], Json::array({version}));
    EXPECT_EQ(info["camera"], "RAW");  // the file names no model
    EXPECT_EQ(info["width"], 64.0);
    EXPECT_EQ(info["height"], 48.0);
    EXPECT_EQ(info["nativeWidth"], 64.0);
    EXPECT_EQ(info["nativeHeight"], 48.0);
    EXPECT_EQ(info["workingFormat"], "RGBA float32");
    EXPECT_EQ(info["workingColorSpace"], "Extended Linear Display P3");
    EXPECT_EQ(info["embeddedPreview"], false);
    EXPECT_EQ(info["draft"], false);
    EXPECT_EQ(info["decodeScale"], 1);
    EXPECT_TRUE(info["decodeScale"].is_number_integer());
}

TEST_F(RawDecoding, WhiteBalanceStartsAsShotAndIsClampedTo2000And50000Kelvin) {
    struct Case {
        double asShot;
        double same1, same2;  // temperatures whose sums clamp to one bound
        double inside;        // a temperature that stays inside the range
    };
    const Case cases[] = {{4000, -100, -70, -50}, {48000, 100, 80, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asShot);
        std::string file = dngShotAt("shot-" + std::to_string(int(c.asShot)) + ".dng", c.asShot);
        std::shared_ptr<RawDecoder> decoder = renderer.rawFilter(file, std::nullopt);
        EXPECT_NEAR(1e6 / decoder->neutralTemperature(), 1e6 / c.asShot, 0.2);  // in mired
        EXPECT_NEAR(decoder->neutralTint(), 0, 0.1);
        EXPECT_TRUE(decoder->highlightRecovery());

        // The as-shot white decodes neutral.
        std::vector<float> shot = renderAll(renderer.source(file, 0, 0, 0, std::nullopt));
        auto centre = pixelAt(shot, 64, 32, 24);
        EXPECT_NEAR(centre[0] / centre[1], 1.0, 2e-3);
        EXPECT_NEAR(centre[2] / centre[1], 1.0, 2e-3);

        std::vector<float> one = renderAll(renderer.source(file, 0, c.same1, 0, std::nullopt));
        std::vector<float> two = renderAll(renderer.source(file, 0, c.same2, 0, std::nullopt));
        std::vector<float> three = renderAll(renderer.source(file, 0, c.inside, 0, std::nullopt));
        EXPECT_EQ(one, two);
        EXPECT_NE(one, three);
        // Lower kelvin decodes bluer, higher warmer.
        auto p = pixelAt(one, 64, 32, 24);
        if (c.same1 < 0)
            EXPECT_GT(p[2], p[0]);
        else
            EXPECT_GT(p[0], p[2]);
    }
    // Tint is added unscaled: positive tint decodes greener light as neutral, so the picture turns magenta.
    std::string file = dngShotAt("tint.dng", 5000);
    auto magenta = pixelAt(renderAll(renderer.source(file, 0, 0, 30, std::nullopt)), 64, 32, 24);
    EXPECT_LT(magenta[1], magenta[0]);
    EXPECT_LT(magenta[1], magenta[2]);
}

}  // namespace
}  // namespace quarel
