// lcms2 profiles for the image adapters: profiles of our colour spaces and
// of embedded ICC data, owned and released automatically.
#pragma once

#include <lcms2.h>

#include <memory>
#include <string>

#include "imaging/color/ColorSpace.hpp"

namespace quarel {

class IccProfile {
public:
    IccProfile() = default;
    static IccProfile of(const ColorSpace& space);
    // Null when the bytes are not a profile lcms can use.
    static IccProfile fromBytes(const void* data, std::size_t size);
    static IccProfile sRGB();
    static IccProfile greyWithSRGBCurve();

    explicit operator bool() const { return handle_ != nullptr; }
    cmsHPROFILE handle() const { return handle_.get(); }
    std::string bytes() const;

private:
    struct Close {
        void operator()(void* profile) const { cmsCloseProfile(profile); }
    };
    explicit IccProfile(cmsHPROFILE handle) : handle_(handle, Close{}) {}
    std::shared_ptr<void> handle_;
};

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using IccTransform = std::unique_ptr<void, TransformDeleter>;

}  // namespace quarel
