// Export metadata on exiv2: the chosen source entries copied into fresh
// containers, encoded as plain bytes, and written into the exported file,
// plus the `eXIf` chunk that browsers and most tools read in a PNG.
#include "imaging/io/ImageMetadata.hpp"

#include <exiv2/exiv2.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/Error.hpp"

namespace quarel {

namespace {

// Capture tags copied from the source's Exif IFD when present, in this order; the header's count
// of 34 must follow this list.
const char* const kExifKeys[] = {
    "Exif.Photo.ExposureTime",        "Exif.Photo.FNumber",           "Exif.Photo.ExposureProgram",
    "Exif.Photo.ISOSpeedRatings",     "Exif.Photo.SensitivityType",   "Exif.Photo.ISOSpeed",
    "Exif.Photo.DateTimeOriginal",    "Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeOriginal",
    "Exif.Photo.OffsetTimeDigitized", "Exif.Photo.ShutterSpeedValue", "Exif.Photo.ApertureValue",
    "Exif.Photo.BrightnessValue",     "Exif.Photo.ExposureBiasValue", "Exif.Photo.MaxApertureValue",
    "Exif.Photo.SubjectDistance",     "Exif.Photo.MeteringMode",      "Exif.Photo.LightSource",
    "Exif.Photo.Flash",               "Exif.Photo.FocalLength",       "Exif.Photo.UserComment",
    "Exif.Photo.SubSecTimeOriginal",  "Exif.Photo.SubSecTimeDigitized", "Exif.Photo.ExposureMode",
    "Exif.Photo.WhiteBalance",        "Exif.Photo.DigitalZoomRatio",  "Exif.Photo.FocalLengthIn35mmFilm",
    "Exif.Photo.SceneCaptureType",    "Exif.Photo.CameraOwnerName",   "Exif.Photo.BodySerialNumber",
    "Exif.Photo.LensSpecification",   "Exif.Photo.LensMake",          "Exif.Photo.LensModel",
    "Exif.Photo.LensSerialNumber",
};

// IFD0 tags copied likewise, ahead of the Exif ones; the resolution tags here are also read back
// for the export's dots per inch.
const char* const kTiffKeys[] = {
    "Exif.Image.Make",     "Exif.Image.Model",       "Exif.Image.Artist",
    "Exif.Image.Copyright", "Exif.Image.ImageDescription", "Exif.Image.DateTime",
    "Exif.Image.XResolution", "Exif.Image.YResolution", "Exif.Image.ResolutionUnit",
};

// Dropped from the copied IPTC, since the export always states orientation 1 in its Exif.
const char* const kIptcOrientation = "Iptc.Application2.ImageOrientation";

constexpr const char* kWriteFailed = "文件写入失败";

// exiv2 reports through a global log handler; nothing may reach the terminal.
// Its XMP toolkit must be set up once before threads may parse XMP.
void prepareExiv2() {
    // call_once makes the set-up run exactly once even when several threads enter together.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        Exiv2::XmpParser::initialize();
    });
}

// Opened as a plain file, never as a URL.
Exiv2::Image::AutoPtr openImage(const std::string& path) {
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    return Exiv2::ImageFactory::open(io);
}

// Resolution in dots per inch, or nothing when the tag is missing, empty, has a zero denominator
// or gives a value that is not finite and positive; for example 300/1 with perInch 1 gives 300.
std::optional<double> resolution(const Exiv2::ExifData& exif, const char* key, double perInch) {
    auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->count() < 1) return std::nullopt;
    Exiv2::Rational value = found->toRational();
    if (value.second == 0) return std::nullopt;
    double dpi = double(value.first) / value.second * perInch;
    return std::isfinite(dpi) && dpi > 0 ? std::optional<double>(dpi) : std::nullopt;
}

// Checksum over bytes [begin, end) of `bytes`, with its lookup table built once on first use; the
// caller passes the chunk's type and data, not its length field.
std::uint32_t crc32(const std::string& bytes, std::size_t begin, std::size_t end) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = begin; i < end; ++i) c = table[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    // Most significant byte first, as PNG lengths and checksums are stored: 13 becomes 00 00 00
    // 0D.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t readBigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The caller keeps at + 4 within `bytes`; the loop below guarantees at + 12.
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The PNG with one `eXIf` chunk holding `exif`, before the first IDAT (where
// readers look for it); any earlier `eXIf` chunk is dropped.
bool withExifChunk(const std::string& png, const std::string& exif, std::string& out) {
    constexpr std::size_t kSignature = 8;
    // The 8 signature bytes are copied as they are, not compared.
    if (png.size() < kSignature) return false;
    out.assign(png, 0, kSignature);
    // An empty `exif` needs no chunk, yet existing `eXIf` chunks are still dropped.
    bool inserted = exif.empty();
    std::size_t at = kSignature;
    while (at + 12 <= png.size()) {
        std::uint32_t length = readBigEndian(png, at);
        // Checked before `next` is computed so a huge length cannot overflow it: a chunk of length
        // 13 at offset 8 ends at 8 + 12 + 13 = 33.
        if (length > png.size() - at - 12) return false;
        std::string type = png.substr(at + 4, 4);
        std::size_t next = at + 12 + length;
        if (type == "IDAT" && !inserted) {
            std::size_t start = out.size();
            appendBigEndian(out, static_cast<std::uint32_t>(exif.size()));
            out += "eXIf";
            out += exif;
            // The checksum starts after the 4 length bytes, covering "eXIf" and the data.
            appendBigEndian(out, crc32(out, start + 4, out.size()));
            inserted = true;
        }
        if (type != "eXIf") out.append(png, at, next - at);
        at = next;
        if (type == "IEND") break;
    }
    // False when no IDAT came before the new chunk was due, or bytes follow IEND, or the data
    // ended mid-chunk.
    return inserted && at == png.size();
}

bool addExifChunk(const std::string& path, const std::string& exif) {
    std::string png, result;
    {
        std::ifstream in(path, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
        // Only a failure other than reaching the end counts as a read error.
        if (!in.good() && !in.eof()) return false;
    }
    // The file is truncated and rewritten only once the new bytes have been built.
    if (!withExifChunk(png, exif, result)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(result.data(), static_cast<std::streamsize>(result.size()));
    out.close();
    return !out.fail();
}

}  // namespace

std::optional<std::string> cameraModelTag(const std::string& path) {
    prepareExiv2();
    try {
        Exiv2::Image::AutoPtr image = openImage(path);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Model"));
        // A missing model, or one not stored as ASCII, gives an empty string rather than nothing.
        if (found == exif.end() || found->typeId() != Exiv2::asciiString) return std::string();
        std::string model = found->toString();
        // find_last_not_of gives npos for a value of only spaces and NULs, and npos + 1 wraps to
        // 0, so the whole string is erased.
        model.erase(model.find_last_not_of(std::string(" \0", 2)) + 1);
        return model;
    } catch (...) {
        return std::nullopt;
    }
}

ExportMetadata exportMetadata(const std::string& sourcePath, int width, int height, bool sRGB,
                              const std::string& software) {
    prepareExiv2();
    Exiv2::ExifData source;
    Exiv2::IptcData sourceIptc;
    try {
        Exiv2::Image::AutoPtr image = openImage(sourcePath);
        image->readMetadata();
        source = image->exifData();
        sourceIptc = image->iptcData();
    } catch (...) {
        // Not readable as an image: nothing is carried over.
        source.clear();
        sourceIptc.clear();
    }

    ExportMetadata result;
    Exiv2::ExifData exif;
    // Copies each listed key that the source has, skipping the rest, so absent tags are never
    // created.
    auto copyPresent = [&](const auto& keys) {
        for (const char* key : keys) {
            auto found = source.findKey(Exiv2::ExifKey(key));
            if (found != source.end()) exif.add(*found);
        }
    };
    copyPresent(kTiffKeys);
    copyPresent(kExifKeys);
    // Every GPS entry is carried over, whatever its tag.
    for (const Exiv2::Exifdatum& datum : source)
        if (datum.groupName() == "GPSInfo") exif.add(datum);
    exif["Exif.Image.Orientation"] = std::uint16_t(1);
    exif["Exif.Image.Software"] = software;
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
    // 65535 marks the colour space as uncalibrated for any space other than sRGB.
    exif["Exif.Photo.ColorSpace"] = std::uint16_t(sRGB ? 1 : 65535);
    Exiv2::Blob blob;
    // Encoded little-endian into a TIFF structure that writeExportMetadata later decodes again.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    result.exif.assign(blob.begin(), blob.end());

    Exiv2::IptcData iptc;
    for (const Exiv2::Iptcdatum& datum : sourceIptc)
        if (datum.key() != kIptcOrientation) iptc.add(datum);
    // With no datasets left, `result.iptc` stays empty and nothing is written for IPTC.
    if (!iptc.empty()) {
        Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(iptc);
        result.iptc.assign(reinterpret_cast<const char*>(encoded.pData_), encoded.size_);
    }

    auto unit = source.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    // ResolutionUnit 3 means centimetres, so 118.11 dots per centimetre becomes about 300 per
    // inch; any other value is taken as inches.
    const double perInch = unit != source.end() && unit->count() > 0 && unit->toLong() == 3 ? 2.54 : 1.0;
    auto x = resolution(source, "Exif.Image.XResolution", perInch);
    auto y = resolution(source, "Exif.Image.YResolution", perInch);
    // Both axes are needed; otherwise the defaults of 72 remain.
    if (x && y) {
        result.dpiWidth = *x;
        result.dpiHeight = *y;
    }
    return result;
}

void writeExportMetadata(const std::string& path, ImageFileType type, const ExportMetadata& metadata) {
    prepareExiv2();
    try {
        Exiv2::ExifData exif;
        if (!metadata.exif.empty())
            Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(metadata.exif.data()),
                                      static_cast<std::uint32_t>(metadata.exif.size()));
        Exiv2::IptcData iptc;
        // A blob that does not decode fails the write before the file is opened.
        if (!metadata.iptc.empty() &&
            Exiv2::IptcParser::decode(iptc, reinterpret_cast<const Exiv2::byte*>(metadata.iptc.data()),
                                      static_cast<std::uint32_t>(metadata.iptc.size())) != 0)
            throw QuarelError(kWriteFailed);
        // Opened only after both blobs decoded, so bad metadata leaves the file untouched.
        Exiv2::Image::AutoPtr image = openImage(path);
        // Read first: exiv2 writes back only the ICC profile it has read.
        image->readMetadata();
        // A PNG's Exif goes into the standard chunk only: exiv2 reads that
        // too, and a second copy in its text chunk would show every tag twice.
        if (type == ImageFileType::png) exif.clear();
        image->setExifData(exif);
        image->setIptcData(iptc);
        // XMP and the comment are cleared, so only the given Exif and IPTC, plus the ICC profile
        // read above, remain.
        image->clearXmpPacket();
        image->clearXmpData();
        image->clearComment();
        image->writeMetadata();
    } catch (...) {
        throw QuarelError(kWriteFailed);
    }
    // Runs after exiv2 has finished writing: the file is read again whole and rewritten with
    // exactly one `eXIf` chunk.
    if (type == ImageFileType::png && !addExifChunk(path, metadata.exif)) throw QuarelError(kWriteFailed);
}

}  // namespace quarel
