// TIFF files on libtiff in one pass. libvips computes the bitmap's rows in
// order; each strip is predicted and deflated on a thread of its own while
// the render goes on (Huffman-coded literals for a photo's noisy bytes,
// libdeflate's search for matches where they abound), and written raw in order. The Exif and GPS directories
// go right after the header, copied entry by entry from the structure exiv2
// encoded (so every value keeps its exact bytes), which the main directory
// then points to: nothing rewrites the file afterwards.
#include "imaging/io/TiffWriter.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/internal/OutputBitmapState.hpp"
#include "imaging/io/HuffmanDeflate.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

constexpr const char* kWriteFailed = "文件写入失败";
constexpr std::size_t kStripBytes = std::size_t(1) << 20;
constexpr std::size_t kStripsInFlight = 4;
// libdeflate's level 4 compresses 16-bit photos within a few per cent of
// zlib's default at several times its speed.
constexpr int kDeflateLevel = 4;

// With the system's reason where there is one; without the file's name: it is a temporary one of ours.
[[noreturn]] void writeFailed(int error) {
    if (error != 0) throwSystemError(kWriteFailed, "", error);
    throw QuarelError(kWriteFailed);
}

// ---- Exif directories as exiv2 encodes them: little-endian classic TIFF ----

constexpr std::uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005;
constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4;

struct Directory;
struct Entry {
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0;
    std::string value;  // the value's bytes, however long
    std::shared_ptr<Directory> child;
};
struct Directory {
    std::vector<Entry> entries;
};

std::size_t typeSize(std::uint16_t type) {
    static const std::size_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(sizes) ? sizes[type] : 0;
}

std::uint32_t little(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putLittle(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool isPointer(std::uint16_t tag) { return tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer; }

// Entries that do not fit the structure are left out, never read beyond it.
std::shared_ptr<Directory> readDirectory(const std::string& blob, std::uint32_t offset, int depth) {
    if (depth > 2 || offset < 8 || std::size_t(offset) + 2 > blob.size()) return nullptr;
    auto directory = std::make_shared<Directory>();
    const std::uint32_t count = little(blob, offset, 2);
    if (std::size_t(offset) + 2 + std::size_t(count) * 12 > blob.size()) return nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = offset + 2 + std::size_t(i) * 12;
        Entry entry;
        entry.tag = std::uint16_t(little(blob, at, 2));
        entry.type = std::uint16_t(little(blob, at + 2, 2));
        entry.count = little(blob, at + 4, 4);
        const std::size_t size = typeSize(entry.type) * entry.count;
        if (size == 0 || size / typeSize(entry.type) != entry.count) continue;
        if (size <= 4) {
            entry.value = blob.substr(at + 8, size);
        } else {
            const std::uint32_t from = little(blob, at + 8, 4);
            if (from > blob.size() || size > blob.size() - from) continue;
            entry.value = blob.substr(from, size);
        }
        if (isPointer(entry.tag)) {
            entry.child = entry.count == 1 && entry.type == kLong ? readDirectory(blob, little(entry.value, 0, 4), depth + 1)
                                                                  : nullptr;
            if (!entry.child) continue;
        }
        directory->entries.push_back(std::move(entry));
    }
    std::ranges::sort(directory->entries, {}, &Entry::tag);
    return directory;
}

// Appends `directory` (and the directories it points to) to `block`, which
// starts at file offset `base`; returns the directory's offset. BigTIFF
// entries have 8-byte counts and values.
std::uint64_t appendDirectory(const Directory& directory, std::uint64_t base, std::string& block, bool big) {
    const int countWidth = big ? 8 : 2, fieldWidth = big ? 8 : 4, entryWidth = big ? 20 : 12;
    const std::size_t start = block.size();
    const std::size_t n = directory.entries.size();
    block.resize(start + countWidth + n * entryWidth + fieldWidth, '\0');  // the next-directory offset stays 0
    putLittle(block, start, n, countWidth);
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& entry = directory.entries[i];
        const std::size_t at = start + countWidth + i * entryWidth;
        putLittle(block, at, entry.tag, 2);
        putLittle(block, at + 2, entry.type, 2);
        putLittle(block, at + 4, entry.count, fieldWidth);
        const std::size_t field = at + 4 + fieldWidth;
        if (entry.child) {
            putLittle(block, field, appendDirectory(*entry.child, base, block, big), fieldWidth);
        } else if (entry.value.size() <= std::size_t(fieldWidth)) {
            std::memcpy(block.data() + field, entry.value.data(), entry.value.size());
        } else {
            putLittle(block, field, base + block.size(), fieldWidth);
            block += entry.value;
            if (block.size() % 2) block.push_back('\0');  // offsets stay on word boundaries
        }
    }
    return base + start;
}

// ---- pixels ----

// Each row's samples less the one a pixel before (libtiff's predictor 2),
// and for floats first split into byte planes, the most significant first
// (predictor 3), as readers undo them. In place: backwards, each sample is
// changed after the one after it has read it.
void predictRows(std::uint8_t* rows, std::size_t count, std::size_t rowBytes, int samples, int bytesPerSample,
                 bool isFloat) {
    const std::size_t n = rowBytes / bytesPerSample;
    std::vector<std::uint8_t> planes(isFloat ? rowBytes : 0);
    for (std::size_t row = 0; row < count; ++row) {
        std::uint8_t* target = rows + row * rowBytes;
        if (isFloat) {
            for (int b = 0; b < bytesPerSample; ++b) {
                std::uint8_t* plane = planes.data() + std::size_t(bytesPerSample - 1 - b) * n;
                for (std::size_t i = 0; i < n; ++i) plane[i] = target[i * bytesPerSample + b];
            }
            for (int i = 0; i < samples; ++i) target[i] = planes[i];
            for (std::size_t i = samples; i < rowBytes; ++i) target[i] = std::uint8_t(planes[i] - planes[i - samples]);
        } else if (bytesPerSample == 2) {
            auto* t = reinterpret_cast<std::uint16_t*>(target);
            for (std::size_t i = n; i-- > std::size_t(samples);) t[i] = std::uint16_t(t[i] - t[i - samples]);
        } else {
            for (std::size_t i = n; i-- > std::size_t(samples);) target[i] = std::uint8_t(target[i] - target[i - samples]);
        }
    }
}

std::vector<std::uint8_t> deflated(std::vector<std::uint8_t> predicted, std::size_t rowBytes, int samples,
                                   int bytesPerSample, bool isFloat) {
    predictRows(predicted.data(), predicted.size() / rowBytes, rowBytes, samples, bytesPerSample, isFloat);
    // A photo's noise leaves few matches: its bytes' Huffman code alone, unless that is already below a third.
    if (std::vector<std::uint8_t> coded = huffmanZlib(predicted.data(), predicted.size(), predicted.size() / 3);
        !coded.empty())
        return coded;
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(kDeflateLevel), libdeflate_free_compressor);
    if (!compressor) return {};
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), predicted.size()));
    out.resize(libdeflate_zlib_compress(compressor.get(), predicted.data(), predicted.size(), out.data(), out.size()));
    return out;
}

// Rows arrive in order from libvips' writer thread; full strips go to their
// own threads, at most a few at once, and are written in order.
struct StripWriter {
    TIFF* tiff;
    std::size_t rowBytes;
    std::size_t rowsPerStrip;
    int samples;
    int bytesPerSample;
    bool isFloat;
    std::vector<std::uint8_t> strip;
    std::deque<std::future<std::vector<std::uint8_t>>> pending;
    std::uint32_t written = 0;
    bool failed = false;
    int error = 0;  // the system's, at the first failed write

    void writeOldest() {
        std::vector<std::uint8_t> data = pending.front().get();
        pending.pop_front();
        const auto size = static_cast<tmsize_t>(data.size());
        errno = 0;
        if (data.empty() || TIFFWriteRawStrip(tiff, written++, data.data(), size) != size) {
            if (!failed) error = errno;
            failed = true;
        }
    }

    void submit() {
        if (strip.empty()) return;
        pending.push_back(std::async(std::launch::async,
                                     [this, rows = std::move(strip)]() mutable {
                                         return deflated(std::move(rows), rowBytes, samples, bytesPerSample, isFloat);
                                     }));
        strip = {};
        strip.reserve(rowBytes * rowsPerStrip);
        while (pending.size() >= kStripsInFlight && !failed) writeOldest();
    }

    void finish() {
        submit();
        while (!pending.empty()) writeOldest();
    }

    // Called by libvips, so nothing may be thrown through it.
    static int rows(VipsRegion* region, VipsRect* area, void* self) {
        auto& writer = *static_cast<StripWriter*>(self);
        try {
            for (int y = area->top; y < area->top + area->height && !writer.failed; ++y) {
                const auto* row = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, y));
                writer.strip.insert(writer.strip.end(), row, row + writer.rowBytes);
                if (writer.strip.size() >= writer.rowBytes * writer.rowsPerStrip) writer.submit();
            }
        } catch (...) {
            writer.failed = true;
        }
        return writer.failed ? -1 : 0;
    }
};

int silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The Exif structure's IFD0 text tags and orientation, in the main directory.
void setMainTags(TIFF* tiff, const Directory& ifd0) {
    for (const Entry& entry : ifd0.entries) {
        if (entry.tag == TIFFTAG_ORIENTATION && entry.type == kShort && entry.count == 1) {
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, int(little(entry.value, 0, 2)));
        } else if (entry.type == kAscii && !entry.child && TIFFFieldWithTag(tiff, entry.tag) &&
                   TIFFFieldDataType(TIFFFieldWithTag(tiff, entry.tag)) == TIFF_ASCII) {
            const std::string text = entry.value.substr(0, entry.value.find('\0'));
            TIFFSetField(tiff, entry.tag, text.c_str());
        }
    }
}

}  // namespace

void writeTiffFile(const std::string& path, const OutputBitmap& bitmap, const ExportMetadata& metadata,
                   std::uint64_t bigFrom) {
    const OutputBitmap::State& state = *bitmap.state();
    state.flags->renderFailed = false;
    VipsImage* image = state.pixels.get_image();
    const int width = image->Xsize, height = image->Ysize, samples = image->Bands;
    const bool isFloat = image->BandFmt == VIPS_FORMAT_FLOAT;
    const int bytesPerSample = int(vips_format_sizeof(image->BandFmt));
    const std::size_t rowBytes = std::size_t(width) * samples * bytesPerSample;
    const bool big = rowBytes * std::size_t(height) >= bigFrom;

    const int fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd < 0) writeFailed(errno);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        ::close(fd);
        throw QuarelError(kWriteFailed);
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, silent, nullptr);
    TIFF* tiff = TIFFFdOpenExt(fd, path.c_str(), big ? "w8l" : "wl", options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        ::close(fd);
        throw QuarelError(kWriteFailed);
    }
    // Closed (with its descriptor) on every way out.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> owner(tiff, TIFFClose);

    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bytesPerSample * 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (samples == 4) {
        const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, alpha);
    }
    const std::size_t rowsPerStrip = std::clamp<std::size_t>(kStripBytes / rowBytes, 1, std::size_t(height));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rowsPerStrip));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, isFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, metadata.dpiWidth);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, metadata.dpiHeight);
    const void* profile = nullptr;
    std::size_t profileSize = 0;
    if (!vips_image_get_blob(image, VIPS_META_ICC_NAME, &profile, &profileSize) && profileSize > 0)
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(profileSize), profile);
    if (!metadata.iptc.empty()) {
        // Readers take it as whole 32-bit words.
        std::string iptc = metadata.iptc;
        iptc.resize((iptc.size() + 3) / 4 * 4, '\0');
        const TIFFField* field = TIFFFieldWithTag(tiff, TIFFTAG_RICHTIFFIPTC);
        const bool words = field && TIFFFieldDataType(field) == TIFF_LONG;
        TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, std::uint32_t(words ? iptc.size() / 4 : iptc.size()), iptc.data());
    }

    // The Exif and GPS directories, placed right after the header that libtiff has just written.
    if (metadata.exif.size() >= 8 && metadata.exif.compare(0, 4, std::string("II*\0", 4)) == 0) {
        if (auto ifd0 = readDirectory(metadata.exif, little(metadata.exif, 4, 4), 0)) {
            setMainTags(tiff, *ifd0);
            struct stat info{};
            errno = 0;
            if (::fstat(fd, &info) != 0 || info.st_size != (big ? 16 : 8)) writeFailed(errno);
            const std::uint64_t base = std::uint64_t(info.st_size);
            std::string block;
            for (const Entry& entry : ifd0->entries) {
                if (!entry.child || (entry.tag != kExifPointer && entry.tag != kGpsPointer)) continue;
                const std::uint64_t at = appendDirectory(*entry.child, base, block, big);
                TIFFSetField(tiff, entry.tag == kExifPointer ? TIFFTAG_EXIFIFD : TIFFTAG_GPSIFD, at);
            }
            errno = 0;
            if (::pwrite(fd, block.data(), block.size(), off_t(base)) != ssize_t(block.size())) writeFailed(errno);
        }
    }

    StripWriter writer{tiff, rowBytes, rowsPerStrip, samples, bytesPerSample, isFloat, {}, {}, 0, false};
    writer.strip.reserve(rowBytes * rowsPerStrip);
    const int sunk = vips_sink_disc(image, StripWriter::rows, &writer);
    try {
        if (sunk == 0) writer.finish();
    } catch (...) {
        writer.failed = true;
    }
    if (sunk != 0) {
        vips_error_clear();
        if (state.flags->renderFailed) throwImageFailure();
        writeFailed(writer.error);
    }
    if (writer.failed) writeFailed(writer.error);
    errno = 0;
    if (!TIFFWriteDirectory(tiff)) writeFailed(errno);
}

}  // namespace quarel
