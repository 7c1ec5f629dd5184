// RAW files through LibRaw: full resolution AHD demosaicing in camera RGB
// with our white-balance multipliers, 16-bit linear output, then one matrix
// from camera RGB to the working space and the exposure, in float.
#include "imaging/io/RawDecoder.hpp"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

#include "imaging/color/ColorSpace.hpp"
#include "imaging/color/ColorTemperature.hpp"
#include "imaging/internal/VipsSupport.hpp"
#include "imaging/io/DecodeLimits.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

void silentData(void*, const char*, const int) {}
void silentMemory(void*, const char*, const char*) {}

std::unique_ptr<LibRaw> quietLibRaw() {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    raw->set_dataerror_handler(silentData, nullptr);
    raw->set_memerror_handler(silentMemory, nullptr);
    return raw;
}

// The LibRaw this system ships (0.20) crashes on some malformed TIFF headers
// while identifying them. The header is read first in a child process, so
// that such a file is refused instead of taking the process down; reading
// the same bytes again here then behaves as it did there.
bool headerReadsSafely(const std::string& path) {
    pid_t child = ::fork();
    if (child < 0) return true;  // no process to spare: read it here, as before
    if (child == 0) {
        // A crash ends the child quietly, without a core file or a sanitizer report.
        for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(number, SIG_DFL);
        struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        try {
            ::_exit(quietLibRaw()->open_file(path.c_str()) == LIBRAW_SUCCESS ? 0 : 1);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return true;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool finitePositive(const Vector3& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x) && x > 0; });
}

}  // namespace

struct RawDecoder::State {
    std::unique_ptr<LibRaw> raw;
    bool unpacked = false;
    Matrix3 xyzToCamera{};
    Vector3 asShotNeutral{1, 1, 1};  // camera RGB of the as-shot white, green 1
    WhiteBalance asShot;
    Matrix3 cameraToWorking{};

    void readColour();
    Vector3 multipliers(double temperature, double tint) const;
};

void RawDecoder::State::readColour() {
    const libraw_colordata_t& color = raw->imgdata.color;
    bool haveMatrix = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            xyzToCamera[i][j] = color.cam_xyz[i][j];
            haveMatrix = haveMatrix || color.cam_xyz[i][j] != 0;
        }
    if (!haveMatrix) {  // DNG keeps its matrices apart; prefer the one for daylight (D65)
        for (int pass = 0; pass < 2 && !haveMatrix; ++pass)
            for (const libraw_dng_color_t& dng : color.dng_color) {
                if (haveMatrix || (pass == 0 && dng.illuminant != 21)) continue;
                bool nonzero = false;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) nonzero = nonzero || dng.colormatrix[i][j] != 0;
                if (!nonzero) continue;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) xyzToCamera[i][j] = dng.colormatrix[i][j];
                haveMatrix = true;
            }
    }
    const Matrix3 srgbToXYZ = ColorSpace::sRGB().toXYZ();
    if (!haveMatrix) invert(srgbToXYZ, xyzToCamera);  // no colour data: take the camera for sRGB

    const float* neutral = color.dng_levels.asshotneutral;
    Vector3 shot{neutral[0], neutral[1], neutral[2]};
    if (!finitePositive(shot)) shot = {1.0 / color.cam_mul[0], 1.0 / color.cam_mul[1], 1.0 / color.cam_mul[2]};
    if (!finitePositive(shot)) shot = {1.0 / color.pre_mul[0], 1.0 / color.pre_mul[1], 1.0 / color.pre_mul[2]};
    if (!finitePositive(shot)) shot = multiply(xyzToCamera, whiteXYZ(kD65));
    if (!finitePositive(shot)) shot = {1, 1, 1};
    asShotNeutral = {shot[0] / shot[1], 1.0, shot[2] / shot[1]};

    Matrix3 cameraToXYZ;
    Vector3 white = invert(xyzToCamera, cameraToXYZ) ? multiply(cameraToXYZ, asShotNeutral) : whiteXYZ(kD65);
    if (!finitePositive(white)) white = whiteXYZ(kD65);
    asShot = whiteBalanceOf(chromaticityOf(white));

    Matrix3 rgbCam{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rgbCam[i][j] = color.rgb_cam[i][j];
    cameraToWorking = multiply(xyzToDisplayP3(), multiply(srgbToXYZ, rgbCam));
}

Vector3 RawDecoder::State::multipliers(double temperature, double tint) const {
    Vector3 neutral = asShotNeutral;
    if (std::abs(temperature - asShot.temperature) > 1e-9 || std::abs(tint - asShot.tint) > 1e-9) {
        Vector3 wanted = multiply(xyzToCamera, whiteXYZ(chromaticityOf(WhiteBalance{temperature, tint})));
        if (finitePositive(wanted)) neutral = wanted;
    }
    return {neutral[1] / neutral[0], 1.0, neutral[1] / neutral[2]};
}

RawDecoder::RawDecoder(std::unique_ptr<State> state, std::string refusal)
    : state_(std::move(state)), refusal_(std::move(refusal)) {}

RawDecoder::~RawDecoder() = default;

std::shared_ptr<RawDecoder> RawDecoder::open(const std::string& path, const std::string& refusal) {
    // LibRaw tells only that it could not open a file; the system tells why.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) throwSystemError("无法读取文件", path, errno);
    if (fd < 0) throw QuarelError(refusal);
    ::close(fd);
    if (!headerReadsSafely(path)) throw QuarelError(refusal);
    auto state = std::make_unique<State>();
    state->raw = failingAs(refusal, quietLibRaw);
    if (state->raw->open_file(path.c_str()) != LIBRAW_SUCCESS) throw QuarelError(refusal);
    const libraw_image_sizes_t& sizes = state->raw->imgdata.sizes;
    // Guards against hostile headers before any sensor data is read.
    if (!fitsDecodeLimit(sizes.raw_width, sizes.raw_height) || !fitsDecodeLimit(sizes.width, sizes.height))
        throw QuarelError(refusal);
    state->readColour();
    std::shared_ptr<RawDecoder> decoder(new RawDecoder(std::move(state), refusal));
    decoder->version_ = supportedDecoderVersions().front();
    decoder->temperature_ = decoder->state_->asShot.temperature;
    decoder->tint_ = decoder->state_->asShot.tint;
    return decoder;
}

const std::vector<std::string>& RawDecoder::supportedDecoderVersions() {
    static const std::vector<std::string> versions{LibRaw::version()};
    return versions;
}

const std::vector<std::string>& RawDecoder::supportedCameras() {
    static const std::vector<std::string> cameras = [] {
        std::vector<std::string> names;
        const char** list = LibRaw::cameraList();
        const int count = LibRaw::cameraCount();
        for (int i = 0; list && i < count && list[i]; ++i) names.emplace_back(list[i]);
        return names;
    }();
    return cameras;
}

void RawDecoder::setDecoderVersion(const std::string& version) {
    const auto& supported = supportedDecoderVersions();
    if (std::find(supported.begin(), supported.end(), version) == supported.end()) throw QuarelError(refusal_);
    version_ = version;
}

std::optional<std::string> RawDecoder::cameraModel() const {
    std::string model = state_->raw->imgdata.idata.model;
    if (model.empty()) return std::nullopt;
    return model;
}

int RawDecoder::nativeWidth() const { return state_->raw->imgdata.sizes.width; }

int RawDecoder::nativeHeight() const { return state_->raw->imgdata.sizes.height; }

Image RawDecoder::outputImage() {
    ensureVips();
    LibRaw& raw = *state_->raw;
    libraw_output_params_t& params = raw.imgdata.params;
    Vector3 multipliers = state_->multipliers(temperature_, tint_);
    params.user_mul[0] = float(multipliers[0]);
    params.user_mul[1] = float(multipliers[1]);
    params.user_mul[2] = float(multipliers[2]);
    params.user_mul[3] = float(multipliers[1]);
    params.use_camera_wb = 0;
    params.use_auto_wb = 0;
    params.output_color = 0;  // camera RGB; our matrix follows in float
    params.output_bps = 16;
    params.gamm[0] = 1.0;
    params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.adjust_maximum_thr = 0;  // white is the file's white level, whatever the data
    params.user_qual = 3;           // AHD
    params.half_size = 0;
    params.highlight = highlightRecovery_ ? 2 : 0;

    if (!state_->unpacked) {
        if (raw.unpack() != LIBRAW_SUCCESS) throw QuarelError(refusal_);
        state_->unpacked = true;
    }
    if (raw.dcraw_process() != LIBRAW_SUCCESS) throw QuarelError(refusal_);
    int error = 0;
    libraw_processed_image_t* processed = raw.dcraw_make_mem_image(&error);
    if (!processed) throw QuarelError(refusal_);
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(processed,
                                                                                         LibRaw::dcraw_clear_mem);
    raw.free_image();
    if (processed->type != LIBRAW_IMAGE_BITMAP || processed->colors != 3 || processed->bits != 16 ||
        processed->width == 0 || processed->height == 0)
        throw QuarelError(refusal_);

    // Highlight recovery makes LibRaw scale by the largest multiplier rather
    // than the smallest, so that no channel clips; undo that in float, where
    // the recovered highlights may go beyond 1.
    double white = highlightRecovery_ ? std::max({multipliers[0], multipliers[1], multipliers[2]})
                                      : std::min({multipliers[0], multipliers[1], multipliers[2]});
    double gain = white * std::exp2(exposure_) / 65535.0;
    std::array<float, 9> m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[3 * i + j] = float(state_->cameraToWorking[i][j] * gain);

    VipsImage* copy = vips_image_new_from_memory_copy(processed->data, processed->data_size, processed->width,
                                                      processed->height, 3, VIPS_FORMAT_USHORT);
    if (!copy) throwImageFailure();
    vips::VImage samples(copy);
    owned.reset();
    vips::VImage pixels = generatedImage(
        {samples}, samples.width(), samples.height(), 4, [m](VipsRegion* out, VipsRegion* const* in) {
            const VipsRect& r = out->valid;
            if (vips_region_prepare(in[0], &r)) return false;
            for (int j = 0; j < r.height; ++j) {
                auto* s = reinterpret_cast<const unsigned short*>(VIPS_REGION_ADDR(in[0], r.left, r.top + j));
                auto* q = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j));
                for (int i = 0; i < r.width; ++i, s += 3, q += 4) {
                    float c0 = s[0], c1 = s[1], c2 = s[2];
                    q[0] = m[0] * c0 + m[1] * c1 + m[2] * c2;
                    q[1] = m[3] * c0 + m[4] * c1 + m[5] * c2;
                    q[2] = m[6] * c0 + m[7] * c1 + m[8] * c2;
                    q[3] = 1.0f;
                }
            }
            return true;
        });
    return makeImage(pixels, 0, 0);
}

}  // namespace quarel
