// The RAW decoder: LibRaw behind the operations the renderer needs. It is
// configured like the platform decoders photographers know (version,
// highlight recovery, exposure, neutral temperature and tint) and yields a
// linear image in the working space, at full resolution, never clipped or
// gamut-mapped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/engine/Image.hpp"

namespace quarel {

class RawDecoder {
public:
    // Throws QuarelError `refusal` whenever the file turns out not to be a RAW
    // file of a supported camera, here or later, or a version asked for is not
    // offered; a file that cannot be read gives the system's reason instead.
    static std::shared_ptr<RawDecoder> open(const std::string& path, const std::string& refusal);
    ~RawDecoder();
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;

    // The decoder versions this build offers: LibRaw's own version text.
    static const std::vector<std::string>& supportedDecoderVersions();
    // The cameras the decoder supports, as "maker model" in the decoder's own order.
    static const std::vector<std::string>& supportedCameras();
    const std::string& decoderVersion() const { return version_; }
    // Refuses, changing nothing, a version not offered.
    void setDecoderVersion(const std::string& version);

    bool highlightRecovery() const { return highlightRecovery_; }
    void setHighlightRecovery(bool on) { highlightRecovery_ = on; }

    // Stops, applied in linear light.
    double exposure() const { return exposure_; }
    void setExposure(double stops) { exposure_ = stops; }
    // The white balance decoded with; starts at the camera's as-shot white.
    double neutralTemperature() const { return temperature_; }
    void setNeutralTemperature(double kelvin) { temperature_ = kelvin; }
    double neutralTint() const { return tint_; }
    void setNeutralTint(double tint) { tint_ = tint; }

    // The camera model as the file names it; nothing when it names none.
    std::optional<std::string> cameraModel() const;
    // Sensor image size in pixels, before orientation.
    int nativeWidth() const;
    int nativeHeight() const;

    // Decodes the file with the current settings: demosaiced, white-balanced,
    // in the working space, orientation applied, extent at (0, 0).
    Image outputImage();

private:
    struct State;
    RawDecoder(std::unique_ptr<State> state, std::string refusal);

    std::unique_ptr<State> state_;
    std::string refusal_;
    std::string version_;
    bool highlightRecovery_ = false;
    double exposure_ = 0;
    double temperature_ = 6500;
    double tint_ = 0;
};

}  // namespace quarel
