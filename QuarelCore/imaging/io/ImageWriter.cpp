// JPEG and PNG files on libvips savers (TIFF files in TiffWriter): an lcms
// float transform out of the working space as a per-pixel kernel, rounding
// to integers where the file wants them, and the bit depth read back from the file's own header (libtiff for
// TIFF, the header bytes for PNG and JPEG). Integer files of matrix-shaper
// profiles take the same transform in two parts: its matrix, read from lcms,
// then the output's tone curve from a table (within 2e-7 of lcms's, far
// below one step of 16 bits), which spares a power function per sample.
#include "imaging/io/ImageWriter.hpp"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "imaging/engine/FastMath.hpp"
#include "imaging/internal/IccProfiles.hpp"
#include "imaging/internal/OutputBitmapState.hpp"
#include "imaging/internal/VipsSupport.hpp"
#include "imaging/io/TiffWriter.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

constexpr int kChunk = 256;  // pixels converted per lcms call

struct Conversion {
    IccProfile working;
    IccProfile output;
    IccTransform transform;
    // The split transform for integer files; no curves: lcms whole.
    std::array<float, 9> matrix{};
    std::array<std::shared_ptr<const fast::FunctionTable>, 3> curves;
    std::array<std::function<float(float)>, 3> exactCurves;
    bool alpha = true;
    bool integer = true;
    float maximum = 255;  // sample value of 1.0 in the file
    std::shared_ptr<OutputBitmapFlags> flags = std::make_shared<OutputBitmapFlags>();
};

// Clipped to 0..1; NaN becomes 0.
inline float unit(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// The matrix, clipping and the tone curves of integer files, on planes.
QUAREL_VECTOR_CLONES void splitTransform(const Conversion& c, const float* rgb, float* converted, int n) {
    alignas(32) float planes[3][kChunk];
    const std::array<float, 9>& m = c.matrix;
    for (int i = 0; i < n; ++i) {
        const float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        for (int k = 0; k < 3; ++k) planes[k][i] = unit(m[3 * k] * r + m[3 * k + 1] * g + m[3 * k + 2] * b);
    }
    for (int k = 0; k < 3; ++k) {
        const std::function<float(float)>& exact = c.exactCurves[k];
        c.curves[k]->apply(planes[k], n, [&exact](float x) { return exact(x); });
    }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) converted[3 * i + k] = planes[k][i];
}

void convertRow(const Conversion& c, const float* in, float* out, int count) {
    const int bands = c.alpha ? 4 : 3;
    float rgb[3 * kChunk], converted[3 * kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const float* p = in + 4 * start;
        for (int i = 0; i < n; ++i) {
            // Without alpha the premultiplied colour is the colour over black.
            float a = p[4 * i + 3], inverse = !c.alpha ? 1.0f : a > 0 ? 1 / a : 0.0f;
            for (int k = 0; k < 3; ++k) rgb[3 * i + k] = p[4 * i + k] * inverse;
        }
        if (c.curves[0])
            splitTransform(c, rgb, converted, n);
        else
            cmsDoTransform(c.transform.get(), rgb, converted, static_cast<cmsUInt32Number>(n));
        float* q = out + bands * start;
        for (int i = 0; i < n; ++i, q += bands) {
            float a = p[4 * i + 3];
            if (c.alpha && !(a >= 1) && !c.flags->translucent.load(std::memory_order_relaxed))
                c.flags->translucent.store(true, std::memory_order_relaxed);
            if (c.integer) {
                // Rounded here: the cast to the file's integer type truncates.
                for (int k = 0; k < 3; ++k) q[k] = std::floor(unit(converted[3 * i + k]) * c.maximum + 0.5f);
                if (c.alpha) q[3] = std::floor(unit(a) * c.maximum + 0.5f);
            } else {
                for (int k = 0; k < 3; ++k) q[k] = converted[3 * i + k];
                if (c.alpha) q[3] = a;
            }
        }
    }
}

// Every metadata field a loader attached travels down a pipeline into saved
// files; none of the source's may reach an export.
void removeMetadata(vips::VImage& image) {
    gchar** fields = vips_image_get_fields(image.get_image());
    for (gchar** field = fields; field && *field; ++field) vips_image_remove(image.get_image(), *field);
    g_strfreev(fields);
}

// The working space's profile as it reads back from ICC bytes, as the
// source conversion uses it, so that a round trip is exact.
IccProfile workingProfile() {
    static const std::string bytes = IccProfile::of(ColorSpace::extendedLinearDisplayP3()).bytes();
    return IccProfile::fromBytes(bytes.data(), bytes.size());
}

// The transform into `space` as its matrix into the space's linear variant
// and the inverse of its tone curves; false for profiles that are not
// matrix-shapers.
bool splitInto(Conversion& c, const ColorSpace& space) {
    const std::string linearBytes = space.extendedLinear().iccProfile();
    const IccProfile linear = IccProfile::fromBytes(linearBytes.data(), linearBytes.size());
    if (!linear) return false;
    IccTransform toLinear(cmsCreateTransform(c.working.handle(), TYPE_RGB_FLT, linear.handle(), TYPE_RGB_FLT,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!toLinear) return false;
    // A matrix sends 0 to 0 and each unit colour to its column.
    const float inputs[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float columns[4][3];
    cmsDoTransform(toLinear.get(), inputs, columns, 4);
    for (int k = 0; k < 3; ++k) {
        if (std::abs(columns[0][k]) > 1e-6f) return false;
        for (int j = 0; j < 3; ++j) c.matrix[3 * k + j] = columns[j + 1][k];
    }
    const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int k = 0; k < 3; ++k) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(c.output.handle(), tags[k]));
        if (!curve) return false;
        std::shared_ptr<cmsToneCurve> inverse(cmsReverseToneCurve(curve), cmsFreeToneCurve);
        if (!inverse) return false;
        c.exactCurves[k] = [inverse](float x) { return cmsEvalToneCurveFloat(inverse.get(), x); };
        c.curves[k] = std::make_shared<const fast::FunctionTable>(c.exactCurves[k], -16, 0);
    }
    return true;
}

// The system's reason that libvips recorded for a failed call ("unix error: …"), or nothing.
std::string systemReason(const std::string& errors) {
    const std::string marker = "unix error: ";
    const std::size_t at = errors.rfind(marker);
    if (at == std::string::npos) return {};
    const std::size_t start = at + marker.size();
    return errors.substr(start, errors.find('\n', start) - start);
}

}  // namespace

OutputBitmap OutputBitmap::make(const Image& image, const ColorSpace& space, int bitDepth, bool alpha) {
    if (image.isEmpty() || (bitDepth != 8 && bitDepth != 16 && bitDepth != 32)) throwImageFailure();
    ensureVips();
    const std::string profile = space.iccProfile();
    auto c = std::make_shared<Conversion>();
    c->working = workingProfile();
    c->output = IccProfile::fromBytes(profile.data(), profile.size());
    if (!c->working || !c->output) throwImageFailure();
    // Relative colorimetric between matrix-shaper profiles: the D50 white of
    // ProPhoto is reached by lcms's Bradford adaptation; float transforms keep
    // values outside 0..1.
    c->transform.reset(cmsCreateTransform(c->working.handle(), TYPE_RGB_FLT, c->output.handle(), TYPE_RGB_FLT,
                                          INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!c->transform) throwImageFailure();
    c->alpha = alpha;
    c->integer = bitDepth != 32;
    if (c->integer && !splitInto(*c, space)) c->curves = {};
    c->maximum = bitDepth == 16 ? 65535.0f : bitDepth == 8 ? 255.0f : 1.0f;

    return vipsCall([&] {
        const PixelRect extent = image.extent();
        vips::VImage source = placed(image, extent);
        vips::VImage pixels = generatedImage(
            {source}, extent.width, extent.height, alpha ? 4 : 3,
            [c](VipsRegion* out, VipsRegion* const* in) {
                const VipsRect& r = out->valid;
                if (vips_region_prepare(in[0], &r)) {
                    c->flags->renderFailed = true;
                    return false;
                }
                for (int j = 0; j < r.height; ++j)
                    convertRow(*c, reinterpret_cast<const float*>(VIPS_REGION_ADDR(in[0], r.left, r.top + j)),
                               reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j)), r.width);
                return true;
            });
        // Float is not tagged scRGB: savers would turn that into sRGB.
        VipsInterpretation interpretation = bitDepth == 8    ? VIPS_INTERPRETATION_sRGB
                                             : bitDepth == 16 ? VIPS_INTERPRETATION_RGB16
                                                              : VIPS_INTERPRETATION_MULTIBAND;
        if (bitDepth != 32) pixels = pixels.cast(bitDepth == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
        pixels = pixels.copy(vips::VImage::option()->set("interpretation", interpretation));
        removeMetadata(pixels);
        vips_image_set_blob_copy(pixels.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
        return OutputBitmap(std::make_shared<State>(State{pixels, c->flags}));
    });
}

int OutputBitmap::width() const { return state_->pixels.width(); }

int OutputBitmap::height() const { return state_->pixels.height(); }

OutputBitmap OutputBitmap::computed() const {
    state_->flags->translucent = false;
    return vipsCall([&] {
        return OutputBitmap(std::make_shared<State>(State{state_->pixels.copy_memory(), state_->flags}));
    });
}

bool OutputBitmap::translucent() const { return state_->flags->translucent; }

OutputBitmap OutputBitmap::withoutAlpha() const {
    if (state_->pixels.bands() != 4) return *this;
    return vipsCall([&] {
        vips::VImage colour = state_->pixels.extract_band(0, vips::VImage::option()->set("n", 3));
        return OutputBitmap(std::make_shared<State>(State{colour, state_->flags}));
    });
}

void writeImageFile(const std::string& path, ImageFileType type, const OutputBitmap& bitmap, double quality,
                    double dpiWidth, double dpiHeight) {
    if (type == ImageFileType::tiff) {
        ExportMetadata resolution;
        resolution.dpiWidth = dpiWidth;
        resolution.dpiHeight = dpiHeight;
        writeTiffFile(path, bitmap, resolution);
        return;
    }
    const OutputBitmap::State& state = *bitmap.state();
    state.flags->renderFailed = false;
    constexpr double kMillimetresPerInch = 25.4;
    try {
        vips::VImage out = state.pixels.copy(vips::VImage::option()
                                                 ->set("xres", dpiWidth / kMillimetresPerInch)
                                                 ->set("yres", dpiHeight / kMillimetresPerInch));
        out.set(VIPS_META_RESOLUTION_UNIT, "in");
        switch (type) {
        case ImageFileType::jpeg:
            // libjpeg itself treats a quality below 1 as 1.
            out.jpegsave(path.c_str(),
                         vips::VImage::option()->set("Q", std::clamp(int(std::lround(quality * 100)), 1, 100)));
            break;
        case ImageFileType::png:
            out.pngsave(path.c_str(), vips::VImage::option()->set("bitdepth", out.format() == VIPS_FORMAT_USHORT ? 16 : 8));
            break;
        case ImageFileType::tiff:
            break;
        }
    } catch (const vips::VError&) {
        // The saver fails alike whether our pixels or the file failed it.
        if (state.flags->renderFailed) throwImageFailure();
        const std::string reason = systemReason(vips_error_buffer());
        vips_error_clear();
        // Without the file's name: it is a temporary one of ours.
        throw QuarelError(reason.empty() ? "文件写入失败" : "文件写入失败: " + reason);
    }
}

namespace {

int silentTiffExt(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int tiffBits(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return 0;
    TIFFOpenOptionsSetErrorHandlerExtR(options, silentTiffExt, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, silentTiffExt, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tiff) return 0;
    uint16_t bits = 0;
    if (!TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits)) bits = 0;
    TIFFClose(tiff);
    return bits;
}

// The sample precision of the first frame header (any SOF marker).
int jpegBits(std::ifstream& file) {
    file.seekg(2);
    for (;;) {
        int c = file.get();
        if (c != 0xFF) return 0;
        int marker = file.get();
        while (marker == 0xFF) marker = file.get();
        if (marker < 0 || marker == 0xD9 || marker == 0xDA) return 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        unsigned char length[2];
        if (!file.read(reinterpret_cast<char*>(length), 2)) return 0;
        int size = length[0] << 8 | length[1];
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            int precision = file.get();
            return precision < 0 ? 0 : precision;
        }
        if (size < 2) return 0;
        file.seekg(size - 2, std::ios::cur);
    }
}

}  // namespace

int bitsPerComponent(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char head[26] = {};
    if (!file.read(reinterpret_cast<char*>(head), 4)) return 0;
    if (head[0] == 0xFF && head[1] == 0xD8) return jpegBits(file);
    // 42 for classic TIFF, 43 for BigTIFF.
    if ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))) {
        file.close();
        return tiffBits(path);
    }
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!file.read(reinterpret_cast<char*>(head) + 4, 22) || !std::equal(png, png + 8, head)) return 0;
    if (head[12] != 'I' || head[13] != 'H' || head[14] != 'D' || head[15] != 'R') return 0;
    return head[24];
}

}  // namespace quarel
