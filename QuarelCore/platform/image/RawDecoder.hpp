// The RAW decoder: LibRaw behind the operations the renderer needs. It is
// configured like the platform decoders photographers know (version, draft
// mode, scale, highlight recovery, exposure, neutral temperature and tint)
// and yields a linear image in the working space.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Image.hpp"

namespace quarel {

class RawDecoder {
public:
    // Nothing when the file cannot be opened as a RAW file of a supported camera.
    static std::shared_ptr<RawDecoder> open(const std::string& path);
    ~RawDecoder();
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;

    // The decoder versions this build offers: LibRaw's own version text.
    static const std::vector<std::string>& supportedDecoderVersions();
    // The cameras the decoder supports, as "maker model" in the decoder's own order.
    static const std::vector<std::string>& supportedCameras();
    const std::string& decoderVersion() const { return version_; }
    // False, changing nothing, for a version not offered.
    bool setDecoderVersion(const std::string& version);

    bool draftMode() const { return draft_; }
    void setDraftMode(bool on) { draft_ = on; }
    // Only full resolution (1.0) is offered; other factors are ignored.
    double scaleFactor() const { return 1.0; }
    void setScaleFactor(double) {}
    // Output is never gamut-mapped and never clipped: values beyond the
    // working space's range stay as they are.
    bool gamutMapping() const { return false; }
    void setGamutMapping(bool) {}
    double extendedDynamicRangeAmount() const { return 1.0; }
    void setExtendedDynamicRangeAmount(double) {}
    bool isHighlightRecoverySupported() const { return true; }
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
    // in the working space, orientation applied, extent at (0, 0). Nothing
    // when the data cannot be decoded.
    std::optional<Image> outputImage();

private:
    struct State;
    explicit RawDecoder(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
    std::string version_;
    bool draft_ = false;
    bool highlightRecovery_ = false;
    double exposure_ = 0;
    double temperature_ = 6500;
    double tint_ = 0;
};

}  // namespace quarel
