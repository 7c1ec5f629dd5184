// The renderer itself and source decoding: RAW detection, the RAW decoder's
// configuration, the one-entry source cache and its key, and the
// description of how a file decodes.
#include "rendering/Renderer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "imaging/io/ImageDecoder.hpp"
#include "imaging/io/ImageMetadata.hpp"
#include "imaging/io/MaskFiles.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "records/Date.hpp"
#include "rendering/DraftSources.hpp"

namespace quarel {

namespace {

// RAW white balance moves 35 K per temperature unit from the file's own neutral and is held
// between 2000 K and 50000 K.
constexpr double kMinimumKelvin = 2000;
constexpr double kMaximumKelvin = 50000;
constexpr double kKelvinPerTemperature = 35;

// to_chars writes the shortest form that reads back as the same double, so equal keys mean equal
// values; to_string is used only if that fails.
std::string number(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// Whole seconds go through Date and the nanoseconds are added as a fraction, so edits within the
// same second still change the key.
double referenceSeconds(const struct statx_timestamp& time) {
    return Date::fromUnixSeconds(double(time.tv_sec)).seconds + double(time.tv_nsec) / 1e9;
}

// The path standardised and, when it exists, with symbolic links resolved.
std::string resolvedPath(const std::string& path) {
    std::string standard = standardizedPath(path).string();
    char buffer[PATH_MAX];
    if (::realpath(standard.c_str(), buffer)) return buffer;
    return standard;
}

// The key changes when the file is replaced or rewritten (inode, size, modification and creation
// time) or any decode argument changes; a field statx does not report counts as 0, and a failed
// statx throws naming the caller's path.
std::string cacheKey(const std::string& resolved, double exposure, double temperature, double tint,
                     const std::optional<std::string>& decoder, const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, resolved.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        throwSystemError("无法读取文件属性", path, errno);
    double modified = (info.stx_mask & STATX_MTIME) ? referenceSeconds(info.stx_mtime) : 0;
    double created = (info.stx_mask & STATX_BTIME) ? referenceSeconds(info.stx_btime) : 0;
    unsigned long long inode = (info.stx_mask & STATX_INO) ? info.stx_ino : 0;
    unsigned long long size = (info.stx_mask & STATX_SIZE) ? info.stx_size : 0;
    return resolved + "|" + std::to_string(inode) + "|" + std::to_string(size) + "|" + number(modified) + "|" +
           number(created) + "|" + number(exposure) + "|" + number(temperature) + "|" + number(tint) + "|" +
           decoder.value_or("default");
}

}  // namespace

const std::set<std::string>& Renderer::rawExtensions() {
    static const std::set<std::string> extensions{"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf",
                                                  "orf", "ori", "rw2", "raw", "rwl", "dng", "pef", "ptx", "srw",
                                                  "3fr", "fff", "iiq", "erf", "mos", "mrw", "dcr", "kdc", "x3f"};
    return extensions;
}

const ColorSpace& Renderer::workingSpace() { return ColorSpace::extendedLinearDisplayP3(); }

// The extension includes the dot, so a size below 2 means there is none: "IMG.CR2" gives ".CR2",
// then "cr2".
bool Renderer::isRaw(const std::string& path) {
    std::string extension = std::filesystem::path(fileName(path)).extension().string();
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return rawExtensions().count(extension) > 0;
}

std::shared_ptr<RawDecoder> Renderer::rawFilter(const std::string& path,
                                                const std::optional<std::string>& decoder) const {
    return openRaw(path, path, decoder);
}

std::shared_ptr<RawDecoder> Renderer::openRaw(const std::string& file, const std::string& path,
                                              const std::optional<std::string>& decoder) const {
    // The refusal names the recorded decoder version when there is one and states that the
    // embedded JPEG was not used.
    std::string refusal = "本机 RAW 解码器不支持此相机、文件或解码版本";
    if (decoder) refusal += "（记录的解码版本：" + *decoder + "）";
    refusal += "，未改用内嵌 JPEG：" + excerpt(fileName(path));
    std::shared_ptr<RawDecoder> raw = RawDecoder::open(file, refusal);
    // A recorded version is set explicitly; without one, the decoder keeps whichever it opens
    // with.
    if (decoder) raw->setDecoderVersion(*decoder);  // never another version instead
    raw->setHighlightRecovery(true);
    return raw;
}

Image Renderer::source(const std::string& path, double exposure, double temperature, double tint,
                       const std::optional<std::string>& decoder) {
    const std::string resolved = resolvedPath(path);
    const std::string key = cacheKey(resolved, exposure, temperature, tint, decoder, path);
    if (drafts) {
        DraftSources::StandIn standIn = drafts->source(
            key, draftScale, [&] { return decoded(resolved, path, exposure, temperature, tint, decoder); });
        servedScale = standIn.scale;
        servedFull = standIn.full;
        servedKey = key + "|" + std::to_string(standIn.image.extent().width);
        return standIn.image;
    }
    if (auto hit = cached.find(key); hit != cached.end()) return hit->second;
    Image image = decoded(resolved, path, exposure, temperature, tint, decoder);
    // Assigning a fresh map drops the previous decode, keeping at most one entry.
    cached = {{key, image}};
    return image;
}

namespace {

std::string undecodable(const std::string& path) {
    return "无法解码图片；RAW 文件不会使用内嵌预览代替：" + excerpt(fileName(path));
}

}  // namespace

// For a RAW file, opening the decoder is the check, since it throws the same refusal as decoding;
// other files have only their header checked.
void Renderer::checkSource(const std::string& path) const {
    const std::string resolved = resolvedPath(path);
    if (isRaw(path))
        openRaw(resolved, path, std::nullopt);
    else
        checkImageFile(resolved, undecodable(path));
}

// Any exception from reading the header gives no size instead of an error.
std::optional<Size> Renderer::headerSize(const std::string& path) const {
    if (isRaw(path)) return std::nullopt;
    try {
        const ImageFileHeader header = readImageHeader(resolvedPath(path), "");
        return Size{double(header.width), double(header.height)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Only RAW files use exposure, temperature and tint; other files decode into the working space
// with these ignored.
Image Renderer::decoded(const std::string& resolved, const std::string& path, double exposure, double temperature,
                        double tint, const std::optional<std::string>& decoder) const {
    if (!isRaw(path))
        return decodeImageFile(resolved, ColorHandling::workingSpace, undecodable(path));
    std::shared_ptr<RawDecoder> raw = openRaw(resolved, path, decoder);
    raw->setExposure(static_cast<float>(exposure));
    // Example: a neutral of 5000 K and temperature 100 give 8500 K; a 4000 K neutral and
    // temperature −100 give 500 K, raised to 2000 K.
    double kelvin = raw->neutralTemperature() + temperature * kKelvinPerTemperature;
    kelvin = std::max(std::min(kelvin, kMaximumKelvin), kMinimumKelvin);
    raw->setNeutralTemperature(kelvin);
    // Tint is added to the file's own neutral tint without a limit.
    raw->setNeutralTint(raw->neutralTint() + tint);
    return raw->outputImage();
}

Json Renderer::sourceInfo(const std::string& path, const std::optional<std::string>& decoder) {
    if (isRaw(path)) {
        std::shared_ptr<RawDecoder> raw = rawFilter(path, decoder);
        PixelRect extent = raw->outputImage().extent();
        // The model as the file states it; LibRaw's own name only for a
        // file exiv2 cannot read.
        std::string camera = cameraModelTag(resolvedPath(path)).value_or(raw->cameraModel().value_or(""));
        return Json{{"raw", true},
                    {"decoder", raw->decoderVersion()},
                    {"supportedDecoders", RawDecoder::supportedDecoderVersions()},
                    {"camera", camera.empty() ? "RAW" : camera},
                    {"width", double(extent.width)},
                    {"height", double(extent.height)},
                    {"nativeWidth", double(raw->nativeWidth())},
                    {"nativeHeight", double(raw->nativeHeight())},
                    {"workingFormat", "RGBA float32"},
                    {"workingColorSpace", workingSpace().name},
                    {"embeddedPreview", false},
                    {"draft", false},
                    {"decodeScale", 1}};
    }
    // A non-RAW file's size comes through `source` with neutral arguments, so this reads from and
    // fills the same cache as renders.
    PixelRect extent = source(path, 0, 0, 0, std::nullopt).extent();
    return Json{{"raw", false},
                {"width", double(extent.width)},
                {"height", double(extent.height)},
                {"workingFormat", "RGBA float32"},
                {"workingColorSpace", workingSpace().name}};
}

}  // namespace quarel
