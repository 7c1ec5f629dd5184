// PNG encoding of bitmaps with libvips and the sRGB conversion with lcms2.
#include "platform/image/BitmapFiles.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/image/HalfFloat.hpp"
#include "platform/image/IccProfiles.hpp"
#include "platform/image/VipsSupport.hpp"

namespace quarel {

namespace {

// The encoded file, then published whole.
void savePNG(vips::VImage image, const std::filesystem::path& path) {
    // The PNG is encoded into a GLib-allocated buffer, copied into a string and freed inside the
    // vips call. The file is written after it returns.
    std::string data = vipsCall([&] {
        void* buffer = nullptr;
        size_t size = 0;
        if (vips_pngsave_buffer(image.get_image(), &buffer, &size, "compression", 3, nullptr)) throwImageFailure();
        std::string bytes(static_cast<const char*>(buffer), size);
        g_free(buffer);
        return bytes;
    });
    writeNewFileAtomically(path, data);
}

vips::VImage fromBytes(const void* data, int width, int height, int bands, VipsBandFormat format) {
    // The byte count is width × height × bands × sample size: 4 × 2 pixels of 3 uchar bands is 24
    // bytes. The pixels are copied, so the caller's vector may be freed once the image exists.
    VipsImage* image = vips_image_new_from_memory_copy(
        data, std::size_t(width) * height * bands * vips_format_sizeof(format), width, height, bands, format);
    if (!image) throwImageFailure();
    return vips::VImage(image);
}

}  // namespace

void writeDisplayPNG(const DisplayBitmap& bitmap, const std::filesystem::path& path) {
    ensureVips();
    const std::size_t count = std::size_t(bitmap.width) * bitmap.height;
    // Each pixel must have exactly four half-float channels. An empty or mis-sized bitmap fails
    // before any colour profile is built.
    if (count == 0 || bitmap.pixels.size() != count * 4) throw QuarelError("图片渲染失败");
    IccProfile working = IccProfile::of(ColorSpace::extendedLinearDisplayP3()), sRGB = IccProfile::sRGB();
    // Float RGB in extended linear Display P3 is converted to float sRGB, relative colorimetric.
    // Alpha never passes through the transform.
    IccTransform transform(cmsCreateTransform(working.handle(), TYPE_RGB_FLT, sRGB.handle(), TYPE_RGB_FLT,
                                              INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!transform) throw QuarelError("图片渲染失败");

    bool translucent = false;
    // The scan stops at the first pixel whose alpha is below 1. Only then is a fourth band
    // written, so a fully opaque bitmap becomes a three-band PNG.
    for (std::size_t i = 0; i < count && !translucent; ++i) translucent = floatFromHalf(bitmap.pixels[4 * i + 3]) < 1;
    const int bands = translucent ? 4 : 3;
    std::vector<std::uint8_t> out(count * bands);
    std::vector<float> straight(std::size_t(bitmap.width) * 3), encoded(straight.size());
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint16_t* row = bitmap.pixels.data() + std::size_t(y) * bitmap.width * 4;
        for (int x = 0; x < bitmap.width; ++x) {
            const float alpha = floatFromHalf(row[4 * x + 3]);
            // This un-premultiplies: premultiplied 0.25 at alpha 0.5 becomes 0.5. At zero alpha
            // the multiplier is 0, so the colour is black and there is no division by zero.
            const float inverse = alpha > 0 ? 1 / alpha : 0;
            for (int k = 0; k < 3; ++k) straight[3 * x + k] = floatFromHalf(row[4 * x + k]) * inverse;
        }
        // The transform works one row at a time, so the two float scratch buffers only ever need
        // one row of three channels.
        cmsDoTransform(transform.get(), straight.data(), encoded.data(), bitmap.width);
        std::uint8_t* target = out.data() + std::size_t(y) * bitmap.width * bands;
        // NaN becomes 0, and anything else is clamped to [0, 1], scaled and rounded: 0.5 gives
        // 127.5, which lround turns into 128.
        auto byte = [](float v) { return std::uint8_t(std::lround(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f) * 255)); };
        for (int x = 0; x < bitmap.width; ++x) {
            for (int k = 0; k < 3; ++k) target[bands * x + k] = byte(encoded[3 * x + k]);
            // Alpha is quantised straight from the half-float, without the colour transform or
            // un-premultiplying.
            if (bands == 4) target[bands * x + 3] = byte(floatFromHalf(row[4 * x + 3]));
        }
    }
    vips::VImage image = vipsCall([&] {
        vips::VImage pixels = fromBytes(out.data(), bitmap.width, bitmap.height, bands, VIPS_FORMAT_UCHAR);
        pixels.set("interpretation", VIPS_INTERPRETATION_sRGB);
        std::string profile = sRGB.bytes();
        // The sRGB profile bytes are attached as the image's ICC blob so the PNG carries them.
        vips_image_set_blob_copy(pixels.get_image(), "icc-profile-data", profile.data(), profile.size());
        return pixels;
    });
    savePNG(image, path);
}

void writeMaskPNG(const MaskBitmap& bitmap, const std::filesystem::path& path) {
    ensureVips();
    const std::size_t count = std::size_t(bitmap.width) * bitmap.height;
    // The mask must have one 16-bit value per pixel, and these become a single-band GREY16 PNG.
    if (count == 0 || bitmap.values.size() != count) throw QuarelError("蒙版显示生成失败");
    vips::VImage image = vipsCall([&] {
        vips::VImage pixels = fromBytes(bitmap.values.data(), bitmap.width, bitmap.height, 1, VIPS_FORMAT_USHORT);
        pixels.set("interpretation", VIPS_INTERPRETATION_GREY16);
        return pixels;
    });
    savePNG(image, path);
}

}  // namespace quarel
