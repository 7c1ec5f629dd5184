// Gaussian blur: libvips' exact separable Gaussian for small radii, and for
// larger ones three box filters whose widths match the Gaussian's variance
// (running sums: time independent of the radius), on the whole image.
#include "imaging/ops/Blur.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/engine/FastMath.hpp"
#include "imaging/engine/WholeImage.hpp"
#include "imaging/internal/VipsSupport.hpp"

namespace quarel {

namespace {

constexpr int kBoxPasses = 3;

// Widths of the box passes for a Gaussian of standard deviation sigma.
std::vector<int> boxWidths(double sigma) {
    double ideal = std::sqrt(12 * sigma * sigma / kBoxPasses + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    int upper = lower + 2;
    double split = (12 * sigma * sigma - kBoxPasses * lower * lower - 4.0 * kBoxPasses * lower - 3.0 * kBoxPasses) /
                   (-4.0 * lower - 4);
    int lowerCount = int(std::round(split));
    std::vector<int> widths;
    for (int i = 0; i < kBoxPasses; ++i) widths.push_back(i < lowerCount ? lower : upper);
    return widths;
}

constexpr int kColumnStrip = 64;
constexpr int kRowGroup = 8;

// One box pass of radius r: out[i] = mean(in[i − r .. i + r]) for i in
// [0, count), `in` holding count + 2r values from i − r on, `stride`
// apart; `lanes` neighbouring lines at once (in[j], j < lanes, next to each
// other). Sums are kept in double so that no drift builds up along a line.
QUAREL_VECTOR_CLONES void boxPass(const float* in, float* out, int count, int r, int lanes, std::size_t stride,
                                  double* sums) {
    const double scale = 1.0 / (2 * r + 1);
    for (int j = 0; j < lanes; ++j) sums[j] = 0;
    for (int i = 0; i < 2 * r; ++i)
        for (int j = 0; j < lanes; ++j) sums[j] += in[i * stride + j];
    for (int i = 0; i < count; ++i) {
        const float* add = in + (i + 2 * r) * stride;
        const float* remove = in + i * stride;
        float* o = out + i * stride;
        for (int j = 0; j < lanes; ++j) {
            sums[j] += add[j];
            o[j] = float(sums[j] * scale);
            sums[j] -= remove[j];
        }
    }
}

// The box cascade along `count` positions of `lanes` lines: `a` holds them
// padded by the sum of the radii on each side and ends holding the result
// from that padding on; `b` is scratch of the same size.
void boxCascade(std::vector<float>& a, std::vector<float>& b, int count, const std::vector<int>& radii, int lanes,
                std::vector<double>& sums) {
    int remaining = 0, consumed = 0;
    for (int r : radii) remaining += r;
    for (int r : radii) {
        remaining -= r;
        boxPass(a.data() + static_cast<std::size_t>(consumed) * lanes,
                b.data() + static_cast<std::size_t>(consumed + r) * lanes, count + 2 * remaining, r, lanes, lanes,
                sums.data());
        consumed += r;
        a.swap(b);
    }
}

}  // namespace

void boxGaussian(Planes& planes, int band, double sigma) {
    std::vector<int> radii;
    for (int w : boxWidths(sigma)) radii.push_back((w - 1) / 2);
    int reach = 0;
    for (int r : radii) reach += r;
    const int width = planes.width, height = planes.height;
    // Along the rows, eight rows side by side (independent sums fill the
    // vector lanes), padded with their end values.
    const int groups = (height + kRowGroup - 1) / kRowGroup;
    parallelRanges(groups, [&](int begin, int end) {
        std::vector<float> a(static_cast<std::size_t>(width + 2 * reach) * kRowGroup), b(a.size());
        std::vector<double> sums(kRowGroup);
        for (int group = begin; group < end; ++group) {
            const int y0 = group * kRowGroup, lanes = std::min(kRowGroup, height - y0);
            for (int j = 0; j < lanes; ++j) {
                const float* row = planes.row(band, y0 + j);
                float* line = a.data() + j;
                for (int i = 0; i < width + 2 * reach; ++i)
                    line[std::size_t(i) * lanes] = row[std::clamp(i - reach, 0, width - 1)];
            }
            boxCascade(a, b, width, radii, lanes, sums);
            for (int j = 0; j < lanes; ++j) {
                float* row = planes.row(band, y0 + j);
                const float* line = a.data() + static_cast<std::size_t>(reach) * lanes + j;
                for (int x = 0; x < width; ++x) row[x] = line[std::size_t(x) * lanes];
            }
        }
    });
    // Down the columns, a strip of neighbouring columns at a time, the rows
    // beyond the ends repeating the end rows.
    const int strips = (width + kColumnStrip - 1) / kColumnStrip;
    parallelRanges(strips, [&](int begin, int end) {
        std::vector<float> a(static_cast<std::size_t>(height + 2 * reach) * kColumnStrip), b(a.size());
        std::vector<double> sums(kColumnStrip);
        for (int strip = begin; strip < end; ++strip) {
            const int x0 = strip * kColumnStrip, lanes = std::min(kColumnStrip, width - x0);
            for (int i = 0; i < height + 2 * reach; ++i)
                std::copy_n(planes.row(band, std::clamp(i - reach, 0, height - 1)) + x0, lanes,
                            a.begin() + static_cast<std::size_t>(i) * lanes);
            boxCascade(a, b, height, radii, lanes, sums);
            for (int y = 0; y < height; ++y)
                std::copy_n(a.begin() + static_cast<std::size_t>(y + reach) * lanes, lanes, planes.row(band, y) + x0);
        }
    });
}

Image gaussianBlur(const Image& image, double radius) {
    if (image.isEmpty()) return {};
    if (!(radius > 0) || !std::isfinite(radius)) return image;
    const PixelRect e = image.extent();
    const int spread = int(std::ceil(3 * radius));
    const PixelRect output = image.isClamped() ? e : e.insetBy(-spread, -spread);

    if (radius < kBoxBlurFrom) {
        const int margin = int(std::ceil(4 * radius)) + 2;
        const PixelRect input = output.insetBy(-margin, -margin);
        return vipsCall([&] {
            bool grey = image.recipe()->grey && (image.isClamped() || e.contains(input));
            vips::VImage source = grey ? placedGrey(image, input) : placed(image, input);
            vips::VImage blurred =
                source.gaussblur(radius, vips::VImage::option()->set("precision", VIPS_PRECISION_FLOAT)->set("min_ampl", 0.001))
                    .crop(margin, margin, output.width, output.height);
            return makeImage(blurred, output.x, output.y, grey, image.isClamped());
        });
    }

    // Reads beyond the planes repeat their edge: for an image not clamped,
    // the transparent margin out to `spread` is edge enough.
    return wholeImage(image, output, output, image.isClamped(), [radius](Planes& planes) {
        for (std::size_t band = 0; band < planes.bands.size(); ++band) boxGaussian(planes, int(band), radius);
    });
}

}  // namespace quarel
