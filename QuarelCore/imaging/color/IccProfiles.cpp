// Making and reading ICC profiles with lcms2.
#include "imaging/internal/IccProfiles.hpp"

#include <mutex>

namespace quarel {

namespace {

// lcms reports errors through a global handler; it must stay silent.
void silenceLcms() {
    // call_once runs the handler change a single time even when several threads create profiles at
    // once; each factory below calls this first so that lcms reports nothing while a profile is
    // built or parsed.
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

// Returns a new curve the caller frees with cmsFreeToneCurve, or null when lcms cannot allocate
// one; linear, and any value the switch does not name, fall through to the identity gamma 1.0.
cmsToneCurve* transferCurve(ColorSpace::Transfer transfer) {
    switch (transfer) {
    case ColorSpace::Transfer::sRGB: {
        // The lcms type-4 curve: Y = (aX + b)^g for X ≥ d, else cX, with g = 2.4, a = 1/1.055, b =
        // 0.055/1.055, c = 1/12.92, d = 0.04045. Example: X = 0.5 gives (0.4739 + 0.0521)^2.4 ≈
        // 0.214; X = 0.04 gives 0.04/12.92 ≈ 0.0031.
        const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(nullptr, 4, parameters);
    }
    case ColorSpace::Transfer::gamma18:
        return cmsBuildGamma(nullptr, 1.8);
    case ColorSpace::Transfer::linear:
        break;
    }
    return cmsBuildGamma(nullptr, 1.0);
}

}  // namespace

IccProfile IccProfile::of(const ColorSpace& space) {
    silenceLcms();
    cmsCIExyY white{space.white.x, space.white.y, 1.0};
    cmsCIExyYTRIPLE primaries{{space.red.x, space.red.y, 1.0},
                              {space.green.x, space.green.y, 1.0},
                              {space.blue.x, space.blue.y, 1.0}};
    cmsToneCurve* curve = transferCurve(space.transfer);
    if (!curve) return {};
    // One curve serves all three channels; it is freed right after creation whether or not that
    // succeeded, because the profile keeps its own copies of the curves.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile) return {};
    // The description tag is optional: if the multilocalised unicode (MLU) string cannot be
    // allocated, the profile is returned without it. cmsWriteTag copies the string, so it is freed
    // here.
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    if (description) {
        cmsMLUsetASCII(description, "en", "US", space.name.c_str());
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    return IccProfile(profile);
}

IccProfile IccProfile::fromBytes(const void* data, std::size_t size) {
    silenceLcms();
    // Below 128 bytes there is no room for an ICC header, and anything over 64 MiB is refused.
    // Both cases, and null data, give an empty profile without calling lcms. The cap also keeps
    // the size within cmsUInt32Number for the cast.
    if (!data || size < 128 || size > 64u * 1024 * 1024) return {};
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
    return profile ? IccProfile(profile) : IccProfile();
}

IccProfile IccProfile::sRGB() {
    silenceLcms();
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    return profile ? IccProfile(profile) : IccProfile();
}

IccProfile IccProfile::greyWithSRGBCurve() {
    silenceLcms();
    cmsToneCurve* curve = transferCurve(ColorSpace::Transfer::sRGB);
    if (!curve) return {};
    cmsCIExyY white{kD65.x, kD65.y, 1.0};
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
    cmsFreeToneCurve(curve);
    return profile ? IccProfile(profile) : IccProfile();
}

std::string IccProfile::bytes() const {
    if (!handle_) return {};
    cmsUInt32Number size = 0;
    // Two passes: with a null buffer lcms only reports the needed size, and the second call fills
    // the string. Any failure, or an empty profile, gives an empty string.
    if (!cmsSaveProfileToMem(handle(), nullptr, &size) || size == 0) return {};
    std::string data(size, '\0');
    if (!cmsSaveProfileToMem(handle(), data.data(), &size)) return {};
    data.resize(size);
    return data;
}

}  // namespace quarel
