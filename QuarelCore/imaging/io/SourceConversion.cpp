// Decoded pixels to premultiplied RGBA float. Matrix-shaper profiles (sRGB,
// Display P3, Adobe RGB and the like, and sources without a profile) are
// applied as lcms evaluates them: each channel through its tone curve, then
// one 3 × 3 matrix into linear Display P3, nothing clipped; integer samples
// go through tables of the curves. Other profiles (CMYK, LUT-based) run a
// float lcms transform row by row.
#include "imaging/internal/SourceConversion.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/color/ColorSpace.hpp"
#include "imaging/internal/IccProfiles.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

// How many colour bands precede any alpha band: one, three or four.
enum class Layout { grey, rgb, cmyk };

struct CurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

// Built once before pixel generation and shared by every region the generator computes; nothing
// changes it afterwards.
struct Conversion {
    Layout layout = Layout::rgb;
    // `bands` is the stride of one pixel in samples; `alphaBand` is the first band after the
    // colour bands, or -1 when there is none.
    int colourBands = 3;
    int alphaBand = -1;
    int bands = 3;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    // For ushort samples this is 1/65535; for float it is 1.
    float scale = 1;  // sample value to 0..1
    // False: samples are only scaled to 0..1, with no curves, tables or transform, and the matrix
    // stays the identity.
    bool managed = true;

    // Matrix-shaper path: curves (tables for integer samples) then `matrix`.
    bool direct = true;
    std::array<std::unique_ptr<cmsToneCurve, CurveDeleter>, 3> curves;
    std::array<std::vector<float>, 3> tables;
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};

    // General path.
    IccTransform transform;

    IccProfile input;  // kept alive for the curves read from it
};

// Without colour management the sample is returned unchanged, so only the scale applied by the
// caller remains.
float curveValue(const Conversion& c, int channel, float sample) {
    if (!c.managed) return sample;
    return cmsEvalToneCurveFloat(c.curves[channel].get(), sample);
}

// Each pixel gives three linear values (through tables or curves), then the 3 × 3 matrix, then
// premultiplication: an 8-bit RGBA pixel with alpha 128 has a = 128/255 ≈ 0.502, and each colour
// is halved.
template <typename Sample>
void convertSamples(const Conversion& c, const Sample* in, float* out, int count) {
    const int bands = c.bands;
    const bool useTables = !c.tables[0].empty();
    for (int i = 0; i < count; ++i, in += bands, out += 4) {
        float linear[3];
        for (int k = 0; k < 3; ++k) {
            int band = c.layout == Layout::grey ? 0 : k;
            // A managed grey profile puts copies of one curve in all three slots, so the curve is
            // evaluated once and copied to G and B; unmanaged grey reads band 0 three times
            // instead.
            if (k > 0 && c.layout == Layout::grey && c.managed) {
                linear[k] = linear[0];
                continue;
            }
            // Tables exist only for managed integer samples and are indexed by the raw sample
            // (0..255 or 0..65535), so no scaling is needed; float and unmanaged samples are
            // scaled and passed through curveValue.
            if (useTables)
                linear[k] = c.tables[k][static_cast<std::size_t>(in[band])];
            else
                linear[k] = curveValue(c, k, float(in[band]) * c.scale);
        }
        const std::array<float, 9>& m = c.matrix;
        float r = m[0] * linear[0] + m[1] * linear[1] + m[2] * linear[2];
        float g = m[3] * linear[0] + m[4] * linear[1] + m[5] * linear[2];
        float b = m[6] * linear[0] + m[7] * linear[1] + m[8] * linear[2];
        // Alpha is only scaled, never passed through curves or the matrix.
        float a = c.alphaBand >= 0 ? float(in[c.alphaBand]) * c.scale : 1.0f;
        out[0] = r * a;
        out[1] = g * a;
        out[2] = b * a;
        out[3] = a;
    }
}

// lcms leaves three floats per pixel packed at the start of `out`. Walking backwards matters:
// writing pixel 0 forwards would fill out[0..3], and out[3] is pixel 1's red, not yet read.
template <typename Sample>
void attachAlpha(const Conversion& c, const Sample* in, float* out, int count) {
    for (int i = count - 1; i >= 0; --i) {  // widening RGB to RGBA in place, from the end
        float a = c.alphaBand >= 0 ? float(in[std::size_t(i) * c.bands + c.alphaBand]) * c.scale : 1.0f;
        float r = out[3 * i], g = out[3 * i + 1], b = out[3 * i + 2];
        out[4 * i] = r * a;
        out[4 * i + 1] = g * a;
        out[4 * i + 2] = b * a;
        out[4 * i + 3] = a;
    }
}

// On the general path lcms converts the colour bands and skips the extra ones, and alpha is then
// taken from the input; the default cases cover float, the only format left after normalised.
void convertRow(const Conversion& c, const void* in, float* out, int count) {
    if (!c.direct) {
        cmsDoTransform(c.transform.get(), in, out, static_cast<cmsUInt32Number>(count));
        switch (c.format) {
        case VIPS_FORMAT_UCHAR: attachAlpha(c, static_cast<const unsigned char*>(in), out, count); break;
        case VIPS_FORMAT_USHORT: attachAlpha(c, static_cast<const unsigned short*>(in), out, count); break;
        default: attachAlpha(c, static_cast<const float*>(in), out, count); break;
        }
        return;
    }
    switch (c.format) {
    case VIPS_FORMAT_UCHAR: convertSamples(c, static_cast<const unsigned char*>(in), out, count); break;
    case VIPS_FORMAT_USHORT: convertSamples(c, static_cast<const unsigned short*>(in), out, count); break;
    default: convertSamples(c, static_cast<const float*>(in), out, count); break;
    }
}

// The largest positive value of each format; float and double count as already 0..1, so their
// samples keep their values.
double formatMaximum(VipsBandFormat format) {
    switch (format) {
    case VIPS_FORMAT_UCHAR: return 255.0;
    case VIPS_FORMAT_CHAR: return 127.0;
    case VIPS_FORMAT_USHORT: return 65535.0;
    case VIPS_FORMAT_SHORT: return 32767.0;
    case VIPS_FORMAT_UINT: return 4294967295.0;
    case VIPS_FORMAT_INT: return 2147483647.0;
    default: return 1.0;
    }
}

// Brings any loader output to uchar, ushort or float samples in a plain
// grey, RGB or CMYK layout.
vips::VImage normalised(vips::VImage image, const std::string& refusal) {
    // Coded images, such as packed Lab or Radiance, are unpacked before their interpretation and
    // format are looked at.
    if (image.get_image()->Coding != VIPS_CODING_NONE) {
        VipsImage* decoded = nullptr;
        if (vips_image_decode(image.get_image(), &decoded)) throw QuarelError(refusal);
        image = vips::VImage(decoded);
    }
    // Colorimetric interpretations become 16-bit RGB, so that the rest of the code sees one of the
    // grey, RGB or CMYK layouts it knows.
    switch (image.interpretation()) {
    case VIPS_INTERPRETATION_LAB: case VIPS_INTERPRETATION_LABQ: case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_LCH: case VIPS_INTERPRETATION_CMC: case VIPS_INTERPRETATION_XYZ:
    case VIPS_INTERPRETATION_YXY: case VIPS_INTERPRETATION_HSV:
        image = image.colourspace(VIPS_INTERPRETATION_RGB16);
        break;
    default:
        break;
    }
    VipsBandFormat format = image.format();
    if (format == VIPS_FORMAT_COMPLEX || format == VIPS_FORMAT_DPCOMPLEX) throw QuarelError(refusal);
    // The remaining formats are scaled to 0..1 and made float: an int sample of 1073741824 becomes
    // about 0.5, and negative samples stay negative.
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT && format != VIPS_FORMAT_FLOAT) {
        double maximum = formatMaximum(format);
        image = image.linear(1.0 / maximum, 0.0).cast(VIPS_FORMAT_FLOAT);
    }
    if (image.bands() < 1) throw QuarelError(refusal);
    return image;
}

// Empty when the image carries no ICC blob or the blob cannot be read; the caller treats empty as
// "no profile".
IccProfile embeddedProfile(const vips::VImage& image) {
    if (vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME) == 0) return {};
    const void* data = nullptr;
    std::size_t size = 0;
    if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &data, &size)) {
        vips_error_clear();
        return {};
    }
    return IccProfile::fromBytes(data, size);
}

// Only pure matrix-shaper profiles are taken here: a profile with a colour table for this intent
// would be misread by curves and matrix alone.
bool readMatrixShaper(Conversion& c, const IccProfile& profile, const IccProfile& working) {
    cmsHPROFILE h = profile.handle();
    if (!cmsIsMatrixShaper(h) || cmsIsCLUT(h, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT)) return false;
    if (c.layout == Layout::grey) {
        auto* grey = static_cast<cmsToneCurve*>(cmsReadTag(h, cmsSigGrayTRCTag));
        if (!grey) return false;
        for (auto& curve : c.curves) curve.reset(cmsDupToneCurve(grey));
        c.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // neutral grey is R = G = B in the working space
        return c.curves[0] != nullptr;
    }
    const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsTagSignature colorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                             cmsSigBlueColorantTag};
    // The columns of `input` are the source primaries in XYZ and those of `output` the working
    // primaries, so toWorking × input takes linear source RGB through XYZ into linear working RGB.
    Matrix3 input{}, output{};
    for (int k = 0; k < 3; ++k) {
        auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(h, curveTags[k]));
        auto* colorant = static_cast<cmsCIEXYZ*>(cmsReadTag(h, colorantTags[k]));
        auto* target = static_cast<cmsCIEXYZ*>(cmsReadTag(working.handle(), colorantTags[k]));
        if (!curve || !colorant || !target) return false;
        c.curves[k].reset(cmsDupToneCurve(curve));
        if (!c.curves[k]) return false;
        input[0][k] = colorant->X, input[1][k] = colorant->Y, input[2][k] = colorant->Z;
        output[0][k] = target->X, output[1][k] = target->Y, output[2][k] = target->Z;
    }
    Matrix3 toWorking;
    // A singular working matrix makes this path fail, and the caller then tries an lcms transform.
    if (!invert(output, toWorking)) return false;
    Matrix3 m = multiply(toWorking, input);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.matrix[3 * i + j] = float(m[i][j]);
    return true;
}

// One table of 256 (uchar) or 65536 (ushort) entries per channel: entry 128 of an 8-bit table
// holds the curve at 128/255.
void buildTables(Conversion& c) {
    if (c.format == VIPS_FORMAT_FLOAT || !c.managed) return;
    std::size_t size = c.format == VIPS_FORMAT_UCHAR ? 256 : 65536;
    for (int k = 0; k < 3; ++k) {
        c.tables[k].resize(size);
        for (std::size_t i = 0; i < size; ++i)
            c.tables[k][i] = cmsEvalToneCurveFloat(c.curves[k].get(), float(double(i) / double(size - 1)));
    }
}

// The input pixel format is built from the layout, so lcms reads the colour bands, steps over the
// extra bands, and writes three packed floats per pixel.
bool buildTransform(Conversion& c, const IccProfile& profile, const IccProfile& working) {
    cmsUInt32Number space = c.layout == Layout::cmyk ? PT_CMYK : c.layout == Layout::grey ? PT_GRAY : PT_RGB;
    cmsUInt32Number bytes = c.format == VIPS_FORMAT_UCHAR ? 1 : c.format == VIPS_FORMAT_USHORT ? 2 : 4;
    cmsUInt32Number format = COLORSPACE_SH(space) | CHANNELS_SH(c.colourBands) |
                             EXTRA_SH(c.bands - c.colourBands) | BYTES_SH(bytes) |
                             FLOAT_SH(c.format == VIPS_FORMAT_FLOAT ? 1 : 0);
    cmsHTRANSFORM transform = cmsCreateTransform(profile.handle(), format, working.handle(), TYPE_RGB_FLT,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!transform) return false;
    c.transform.reset(transform);
    c.direct = false;
    return true;
}

// Sets up the conversion from `profile`: its curves and matrix, or an lcms
// transform; false, leaving nothing of it behind, when lcms cannot use it.
bool readThrough(Conversion& c, const IccProfile& profile, const IccProfile& working) {
    c.input = profile;
    // CMYK is never taken as a matrix-shaper and always goes to an lcms transform.
    if (c.layout != Layout::cmyk && readMatrixShaper(c, profile, working)) {
        buildTables(c);
        return true;
    }
    if (buildTransform(c, profile, working)) return true;
    // Resetting on failure lets the caller retry with an assumed profile, starting from a clean
    // conversion.
    c.input = {};
    c.curves = {};
    c.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return false;
}

// The CMYK profile built into libvips; it is empty on failure, and a managed CMYK source with no
// usable profile of its own is then refused.
IccProfile fallbackCMYKProfile() {
    VipsBlob* blob = nullptr;
    if (vips_profile_load("cmyk", &blob, nullptr) || !blob) {
        vips_error_clear();
        return {};
    }
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    IccProfile profile = IccProfile::fromBytes(data, size);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return profile;
}

// The working space's profile as it reads back from ICC bytes, so that a
// source tagged with the same profile converts to exactly its own values.
IccProfile workingProfile() {
    // The bytes are made once; each call parses a fresh profile from them.
    static const std::string bytes = IccProfile::of(ColorSpace::extendedLinearDisplayP3()).bytes();
    return IccProfile::fromBytes(bytes.data(), bytes.size());
}

// An embedded profile of another colour space than the layout, such as an RGB profile on a
// one-band image, is treated as absent.
bool profileFits(const IccProfile& profile, Layout layout) {
    cmsColorSpaceSignature space = cmsGetColorSpace(profile.handle());
    switch (layout) {
    case Layout::grey: return space == cmsSigGrayData;
    case Layout::rgb: return space == cmsSigRgbData;
    case Layout::cmyk: return space == cmsSigCmykData;
    }
    return false;
}

}  // namespace

vips::VImage convertedToRGBA(const vips::VImage& decoded, ColorHandling handling, const std::string& refusal) {
    vips::VImage image = normalised(decoded, refusal);

    auto c = std::make_shared<Conversion>();
    c->bands = image.bands();
    c->format = image.format();
    c->scale = float(1.0 / formatMaximum(c->format));
    c->managed = handling == ColorHandling::workingSpace;
    // A CMYK image with fewer than four bands falls through to the band-count rules below.
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK && c->bands >= 4) {
        if (!c->managed) {  // ink amounts mean nothing unmanaged: take their sRGB rendering
            // The sRGB rendering may have another band count and format, so these are read again.
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
            c->bands = image.bands();
            c->format = image.format();
            c->scale = float(1.0 / formatMaximum(c->format));
            c->layout = Layout::rgb;
        } else {
            c->layout = Layout::cmyk;
            c->colourBands = 4;
        }
    } else if (c->bands <= 2) {
        c->layout = Layout::grey;
        c->colourBands = 1;
    }
    if (c->layout == Layout::rgb) c->colourBands = 3;
    if (c->bands > c->colourBands) c->alphaBand = c->colourBands;

    if (c->managed) {
        IccProfile working = workingProfile();
        if (!working) throw QuarelError(refusal);
        // One rule for an embedded profile lcms cannot use, whatever is wrong
        // with it: ignored, the file read as if it had none.
        IccProfile embedded = embeddedProfile(image);
        if (!embedded || !profileFits(embedded, c->layout) || !readThrough(*c, embedded, working)) {
            // The assumed profile follows the layout: grey with the sRGB curve, the built-in CMYK
            // profile, or sRGB.
            IccProfile assumed = c->layout == Layout::grey ? IccProfile::greyWithSRGBCurve()
                                 : c->layout == Layout::cmyk ? fallbackCMYKProfile()
                                                             : IccProfile::sRGB();
            if (!assumed || !readThrough(*c, assumed, working)) throw QuarelError(refusal);
        }
    }

    int width = image.width(), height = image.height();
    // The lambda holds its own shared_ptr, so the conversion lives as long as any image built from
    // this one.
    return generatedImage({image}, width, height, 4, [c](VipsRegion* out, VipsRegion* const* in) {
        const VipsRect& r = out->valid;
        // Output pixels map one to one onto input pixels, so the same rectangle is prepared in the
        // input.
        if (vips_region_prepare(in[0], &r)) return false;
        for (int j = 0; j < r.height; ++j)
            convertRow(*c, VIPS_REGION_ADDR(in[0], r.left, r.top + j),
                       reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j)), r.width);
        return true;
    });
}

}  // namespace quarel
