// Writers of the imaging tests' image files, on libjpeg, libpng and libtiff.
#include "support/ImageFixtures.hpp"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace quarel::test {

namespace {

// Clamps to 0..1, scales and rounds to the nearest 16-bit sample; lround rounds halves away from
// zero, so 0.5 gives 32767.5 and then 32768.
std::uint16_t sample16(double value) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
}

// Same as sample16 at 8 bits: 0.5 gives 127.5 and then 128.
std::uint8_t sample8(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// Owns a C stream opened for binary writing, throws if the file cannot be created, and closes the
// stream when it leaves scope, including when a library failure throws part way through a write.
struct File {
    explicit File(const std::filesystem::path& path) : handle(std::fopen(path.c_str(), "wb")) {
        if (!handle) throw std::runtime_error("cannot create " + path.string());
    }
    ~File() {
        if (handle) std::fclose(handle);
    }
    std::FILE* handle;
};

// Installed as libjpeg's error_exit, which must not return; throwing turns a libjpeg failure into
// a std::runtime_error for the caller.
[[noreturn]] void jpegFailed(j_common_ptr) { throw std::runtime_error("libjpeg failed"); }

// An APP1 Exif block holding one IFD0 entry: Orientation (SHORT).
std::string exifWithOrientation(int orientation) {
    // The explicit length of 6 keeps the two NUL bytes that end the identifier.
    std::string exif("Exif\0\0", 6);
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0,                  // header, IFD0 at 8
                                  1, 0,                                         // one entry
                                  0x12, 0x01, 3, 0, 1, 0, 0, 0,                 // tag 0x0112, SHORT, count 1
                                  static_cast<unsigned char>(orientation), 0, 0, 0,
                                  0, 0, 0, 0};                                  // no next IFD
    // Only the orientation's low byte is stored, and its high byte is 0, since the entry is
    // little-endian ('I', 'I').
    exif.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    return exif;
}

// A JPEG of `components` samples a pixel, `fill` giving each row, the top one first.
void writeJpegRows(const std::filesystem::path& path, int width, int height, int components, J_COLOR_SPACE space,
                   int quality, const std::string& exif, const std::function<void(int y, JSAMPLE* row)>& fill,
                   const std::string& iccProfile = {}) {
    File file(path);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before jpeg_create_compress, so that creation failures
    // also go to jpegFailed.
    info.err = jpeg_std_error(&errors);
    errors.error_exit = jpegFailed;
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file.handle);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    // jpeg_set_defaults reads in_color_space and input_components, so those must be set before it
    // is called.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Markers can only be written after jpeg_start_compress and before the first scanline.
    if (!exif.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned>(exif.size()));
    if (!iccProfile.empty()) {
        // One APP2 marker: the signature, its number 1 of 1, the profile.
        std::string marker("ICC_PROFILE\0\x01\x01", 14);
        marker += iccProfile;
        jpeg_write_marker(&info, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(marker.data()),
                          static_cast<unsigned>(marker.size()));
    }
    // One buffer of width × components samples, refilled by fill for each row.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
    for (int y = 0; y < height; ++y) {
        fill(y, row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

}  // namespace

void writeJpeg(const std::filesystem::path& path, int width, int height, const Pattern& pattern, int orientation,
               const std::string& iccProfile) {
    // An orientation of 0 or less writes no Exif block at all.
    const std::string exif = orientation > 0 ? exifWithOrientation(orientation) : std::string();
    writeJpegRows(
        path, width, height, 3, JCS_RGB, 98, exif,
        [&](int y, JSAMPLE* row) {
            for (int x = 0; x < width; ++x) {
                auto p = pattern(x, y);
                // The first three pattern components become 8-bit RGB samples; the fourth, alpha,
                // is dropped.
                for (int k = 0; k < 3; ++k) row[3 * x + k] = sample8(p[k]);
            }
        },
        iccProfile);
}

// Every sample of every pixel equals sample, giving a flat CMYK image.
void writeCmykJpeg(const std::filesystem::path& path, int width, int height, std::uint8_t sample) {
    // 75 is libjpeg's default quality.
    writeJpegRows(path, width, height, 4, JCS_CMYK, 75, {},
                  [&](int, JSAMPLE* row) { std::fill(row, row + std::size_t(width) * 4, sample); });
}

void writePng(const std::filesystem::path& path, int width, int height, const Pattern& pattern,
              const PngOptions& options) {
    File file(path);
    // An empty warning callback silences libpng warnings; errors still longjmp back to the setjmp
    // below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                              [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when libpng jumps back after an error. The structs are freed before
    // the throw, and File closes the stream during unwinding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed");
    }
    png_init_io(png, file.handle);
    // Indexed by channel count: 1 is gray, 2 gray with alpha, 3 RGB, 4 RGBA; index 0 is never
    // used.
    const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                         PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, width, height, options.bitDepth, types[options.channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!options.iccProfile.empty())
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(options.iccProfile.data()),
                     static_cast<png_uint_32>(options.iccProfile.size()));
    png_write_info(png, info);
    // Bytes per sample: depth 8 gives 1, depth 16 gives 2.
    const int bytes = options.bitDepth / 8;
    std::vector<png_byte> row(static_cast<std::size_t>(width) * options.channels * bytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto p = pattern(x, y);
            double values[4];
            // For gray images the first pattern component is the gray value and the fourth is
            // alpha.
            if (options.channels <= 2) {
                values[0] = p[0];
                values[1] = p[3];
            } else {
                std::copy(p.begin(), p.end(), values);
            }
            for (int k = 0; k < options.channels; ++k) {
                png_byte* q = row.data() + (static_cast<std::size_t>(x) * options.channels + k) * bytes;
                // PNG stores 16-bit samples big-endian, high byte first: 0.5 becomes 32768,
                // written as 0x80, 0x00.
                if (bytes == 2) {
                    std::uint16_t v = sample16(values[k]);
                    q[0] = static_cast<png_byte>(v >> 8);
                    q[1] = static_cast<png_byte>(v & 0xFF);
                } else {
                    q[0] = sample8(values[k]);
                }
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void writeDng(const std::filesystem::path& path, const DngOptions& o) {
    // A null handler silences libtiff warnings for every later call.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot create " + path.string());
    static const std::array<float, 9> xyzToSRGB{3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                                0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    // An all-zero colorMatrix1 is replaced by the built-in matrix.
    bool zero = std::all_of(o.colorMatrix1.begin(), o.colorMatrix1.end(), [](float v) { return v == 0; });
    std::array<float, 9> matrix = zero ? xyzToSRGB : o.colorMatrix1;
    const unsigned char version[4] = {1, 4, 0, 0};
    const std::uint16_t repeat[2] = {2, 2};
    const unsigned char cfa[4] = {0, 1, 1, 2};  // RGGB
    // A 1×1 repeat, so a single black level covers the whole image.
    const std::uint16_t blackRepeat[2] = {1, 1};
    float black = o.blackLevel;
    std::uint32_t white = o.whiteLevel;
    float neutral[3] = {o.asShotNeutral[0], o.asShotNeutral[1], o.asShotNeutral[2]};

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, o.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, o.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation);
    // One strip holds every row of the uncompressed image.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, o.height);
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfa);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, o.uniqueCameraModel.c_str());
    if (!o.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, o.make.c_str());
    if (!o.model.empty()) TIFFSetField(tif, TIFFTAG_MODEL, o.model.c_str());
    // These tags take their value count before the data: 9 matrix entries, 3 neutral values, 1
    // black level, 1 white level.
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix.data());
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, blackRepeat);
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);

    std::vector<std::uint16_t> row(o.width);
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            // The Bayer lookup matches cfa: even rows alternate 0,1 and odd rows alternate 1,2.
            // For example (1,0) gives 1 and (1,1) gives 2.
            int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            double value = std::clamp(o.scene(x, y)[channel], 0.0, 1.0);
            // Maps the clamped value linearly from black to white: with black 512 and white 16383,
            // 0.5 gives 512 + 7935.5 = 8447.5, which rounds to 8448.
            row[x] = static_cast<std::uint16_t>(std::lround(black + value * (double(white) - black)));
        }
        // When a scanline fails, the file is closed before the throw.
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    TIFFClose(tif);
}

std::vector<float> renderAll(const Image& image) {
    // Renders the whole extent into tightly packed pixels of four floats each; the row stride is
    // given in bytes.
    PixelRect e = image.extent();
    std::vector<float> pixels(static_cast<std::size_t>(e.width) * e.height * 4);
    image.render(e, pixels.data(), static_cast<std::size_t>(e.width) * 4 * sizeof(float));
    return pixels;
}

std::array<float, 4> pixelAt(const std::vector<float>& pixels, int width, int x, int y) {
    // Pixel (x, y) starts at float index (y × width + x) × 4 in that layout.
    const float* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

Image imageFrom(int width, int height, const Pattern& pattern) {
    std::vector<float> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto p = pattern(x, y);
            float* q = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            // Colour is multiplied by alpha: a pattern value of (1, 0.5, 0, 0.5) is stored as
            // (0.5, 0.25, 0, 0.5).
            for (int k = 0; k < 3; ++k) q[k] = float(p[k] * p[3]);
            q[3] = float(p[3]);
        }
    return Image::fromRGBA(pixels.data(), width, height, static_cast<std::size_t>(width) * 4 * sizeof(float));
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened yields an empty string, because no characters are copied and
    // nothing throws.
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quarel::test
