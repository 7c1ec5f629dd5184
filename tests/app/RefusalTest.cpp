// Refusals through the real client: a file that can never render is not
// imported, a refused output keeps the system's reason and leaves nothing,
// and an embedded colour profile that cannot be used is ignored alike by
// import, previews and exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "app/ServiceFixture.hpp"
#include "imaging/color/ColorSpace.hpp"
#include "platform/Unicode.hpp"

namespace quarel::test {
namespace {

// Reads the four bytes from `at` as one big-endian value, most significant first. The caller must
// keep `at + 4` within the string. For example, the bytes 00 00 01 2C give 300.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

// Overwrites four bytes in place, most significant first. `operator[]` does not grow the string,
// so it must already hold `at + 4` bytes.
void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

// The CRC of a PNG chunk (CRC-32 of ISO 3309).
std::uint32_t chunkCrc(std::string_view bytes) {
    // Bitwise CRC-32 with the reflected polynomial: the register starts at all ones and is
    // inverted at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The PNG with a header that claims another size, its checksum right.
std::string claimingSize(std::string png, std::uint32_t width, std::uint32_t height) {
    // The 8-byte signature, the 4-byte length and the 4-byte "IHDR" type put the width at 16 and
    // the height at 20.
    putBigEndian32(png, 16, width);  // IHDR's data follows the signature, the length and the type
    putBigEndian32(png, 20, height);
    // The IHDR CRC covers the type and the 13 data bytes, 17 bytes from offset 12, so it sits at
    // 12 + 17 = 29. With it recomputed, the refusal must come from the claimed size, not from a
    // bad checksum.
    putBigEndian32(png, 29, chunkCrc(std::string_view(png).substr(12, 17)));
    return png;
}

// The profile with the type of one of its tags made unknown: lcms opens it but cannot read that tag.
std::string withUnreadableTag(std::string profile, std::string_view tag) {
    // The tag count follows the 128-byte ICC header, and each 12-byte tag entry holds a signature,
    // an offset and a size. So entry i sits at 132 + 12·i; the third tag, for example, is at 156.
    const std::uint32_t count = bigEndian32(profile, 128);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 132 + 12 * std::size_t(i);
        // For each entry with the wanted signature, the first four bytes of its data are replaced.
        // Those bytes are the tag's type, so the lengths and offsets still parse.
        if (std::string_view(profile).substr(entry, 4) == tag)
            profile.replace(bigEndian32(profile, entry + 4), 4, "junk");
    }
    return profile;
}

// The compressed pixels of a PNG, without the metadata before them.
std::string pngPixels(const fs::path& file) {
    std::string bytes = readFile(file);
    // `find` gives npos when there is no IDAT. Clamping it to the size makes `substr` return empty
    // instead of throwing.
    return bytes.substr(std::min(bytes.find("IDAT"), bytes.size()));
}

TEST_F(ServiceTest, ImportRefusesWhatCanNeverRenderAndCopiesNothing) {
    const std::string jpeg = readFile(pictures / "a.jpg"), png = readFile(pictures / "b.png");
    // Every refusal but the raw one is this prefix followed by the file's name.
    const std::string undecodable = "无法解码图片；RAW 文件不会使用内嵌预览代替：";
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } hostile[] = {
        {"bomb.png", claimingSize(png, 100000, 100000), undecodable + "bomb.png"},
        {"cut.jpg", jpeg.substr(0, 20), undecodable + "cut.jpg"},  // ends before the frame header
        {"cut.png", png.substr(0, 24), undecodable + "cut.png"},
        {"empty.png", "", undecodable + "empty.png"},
        {"text.dng", "words, not a raw file",
         "本机 RAW 解码器不支持此相机、文件或解码版本，未改用内嵌 JPEG：text.dng"},
        {"text.jpg", "words, not a picture", undecodable + "text.jpg"},
    };
    fs::create_directory(dir / "hostile");
    // Each file sits in its own folder, so one import sees them all at once.
    for (const auto& file : hostile) writeBytes(dir / "hostile" / file.name, file.bytes);

    Json answer = run({"import", (dir / "hostile").string()});
    EXPECT_TRUE(answer.at("photos").empty()) << answer;
    // Failures are compared by index, so the array's alphabetical order must match the order
    // import reports them in.
    ASSERT_EQ(answer.at("failed").size(), std::size(hostile)) << answer;
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        SCOPED_TRACE(hostile[i].name);
        EXPECT_EQ(answer.at("failed")[i].at("path"), (dir / "hostile" / hostile[i].name).string());
        EXPECT_EQ(answer.at("failed")[i].at("error"), hostile[i].error);
    }
    EXPECT_TRUE(run({"photos"}).at("photos").empty());
    // Nothing may have been copied into the library before the refusal: the originals folder is
    // either missing or empty.
    EXPECT_TRUE(!fs::exists(library / "originals") || fs::is_empty(library / "originals"));
}

TEST_F(ServiceTest, RefusedOutputsKeepTheSystemsReasonAndLeaveNothing) {
    const std::string photo = importOne();
    // A regular file named "file", so that a path going through it fails as "Not a directory".
    writeBytes(dir / "file", "x");
    // A 304-byte name, which is too long for a single name here.
    const std::string longName = std::string(300, 'n') + ".png";
    const struct {
        fs::path output;
        std::string reason;  // empty: whatever this system says
    } outputs[] = {
        {dir / "missing" / "x.png", "No such file or directory"},
        {dir / "file" / "x.png", "Not a directory"},
        {"/proc/x.png", ""},
        {"/sys/x.png", ""},
        {dir / longName, "File name too long"},
    };
    const struct {
        const char* command;
        const char* refusal;
    } commands[] = {{"preview", "文件写入失败"}, {"reference", "文件写入失败"}, {"export", "无法创建导出文件"}};
    // Each output is tried with each command, giving 5 × 3 = 15 refusals.
    for (const auto& output : outputs)
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(command.command) + " " + output.output.string().substr(0, 60));
            const std::string error = refusal({command.command, photo, "--output", output.output.string()});
            // The refusal is the command's text, a space, the excerpted path and ": ". Whatever
            // follows is the system's reason.
            const std::string expected = std::string(command.refusal) + " " + excerpt(output.output.string()) + ": ";
            EXPECT_EQ(error.substr(0, expected.size()), expected);
            // A reason must follow even when its words are not checked.
            EXPECT_GT(error.size(), expected.size());
            if (!output.reason.empty()) {
                EXPECT_EQ(error.substr(expected.size()), output.reason);
            }
            EXPECT_FALSE(entryExists(output.output));
        }
    EXPECT_EQ(refusal({"project-save", photo, "--path", (dir / "missing" / "p.quarel").string()}),
              "路径不是普通文件夹：missing: No such file or directory");
    // No dot-named entry may remain, so no temporary file is left behind by the refused writes.
    for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_NE(entry.path().filename().string()[0], '.');
}

TEST_F(ServiceTest, AJpegBeyondItsFormatsSizeIsRefusedBeforeRendering) {
    // 65600 is just over the 65500 per-side limit that the refusal names. A height of 2 keeps the
    // picture small.
    writePng(pictures / "wide.png", 65600, 2, flat(0.3, 0.6, 0.9), eightBits);
    const std::string photo = importOne("wide.png");
    EXPECT_EQ(refusal({"export", photo, "--output", (dir / "wide.jpg").string()}),
              "JPEG 每边最多 65500 像素，导出图片为 65600 × 2；请用 --long-edge 缩小，或导出为 PNG / TIFF");
    EXPECT_FALSE(fs::exists(dir / "wide.jpg"));
    // `--long-edge 65500` scales the long side down to exactly the limit, so the same photo now
    // exports.
    EXPECT_EQ(run({"export", photo, "--output", (dir / "narrow.jpg").string(), "--long-edge", "65500"})
                  .at("export")
                  .at("width"),
              65500);
}

TEST_F(ServiceTest, AnEmbeddedProfileThatCannotBeUsedIsReadAsSRGB) {
    const std::string profile = ColorSpace::sRGB().iccProfile();
    // At least 200 bytes puts the tag table within reach, so `withUnreadableTag` reads inside the
    // string.
    ASSERT_GT(profile.size(), 200u);
    const struct {
        const char* name;
        std::string profile;
    } damaged[] = {
        {"truncated.jpg", profile.substr(0, profile.size() / 2)},
        {"unreadable-curve.jpg", withUnreadableTag(profile, "rTRC")},
    };
    // The same pixels without any profile: what the damaged ones must show.
    const auto pattern = flat(0.8, 0.5, 0.2);
    writeJpeg(pictures / "plain.jpg", 6, 4, pattern);
    const std::string plain = importOne("plain.jpg");
    // This export is the reference that each damaged file's export must match.
    run({"export", plain, "--output", (dir / "plain.png").string()});
    for (const auto& file : damaged) {
        SCOPED_TRACE(file.name);
        writeJpeg(pictures / file.name, 6, 4, pattern, 0, file.profile);
        const std::string photo = importOne(file.name);
        const fs::path preview = dir / (std::string(file.name) + ".preview.png");
        const fs::path exported = dir / (std::string(file.name) + ".png");
        // A width of 6 shows the 6 × 4 picture rendered at full size, despite the damaged profile.
        EXPECT_EQ(run({"preview", photo, "--output", preview.string()}).at("preview").at("width"), 6);
        EXPECT_EQ(run({"export", photo, "--output", exported.string()}).at("export").at("width"), 6);
        // Bytes before IDAT are skipped, since header chunks may differ. Equal compressed pixels
        // show the profile was treated as absent.
        EXPECT_TRUE(pngPixels(exported) == pngPixels(dir / "plain.png"));
    }
}

}  // namespace
}  // namespace quarel::test
