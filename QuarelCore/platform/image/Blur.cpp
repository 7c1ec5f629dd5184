// Gaussian blur: libvips' exact separable Gaussian for small radii, and for
// larger ones three box filters whose widths match the Gaussian's variance
// (running sums: time independent of the radius), on the whole image.
#include <algorithm>
#include <cmath>

#include "platform/image/Filters.hpp"
#include "platform/image/VipsSupport.hpp"
#include "platform/image/WholeImage.hpp"

namespace quarel {

namespace {

// Radii below this use libvips' gaussblur, and radii at or above it use the box cascade.
constexpr double kBoxFromRadius = 2.0;
constexpr int kBoxPasses = 3;

// Widths of the box passes for a Gaussian of standard deviation sigma.
std::vector<int> boxWidths(double sigma) {
    // A box of odd width w has variance (w² − 1) / 12, so each of n passes would ideally be
    // √(12σ²/n + 1) wide. For σ = 2 that is √17 ≈ 4.12; the floor 4 is even, so lower = 3 and
    // upper = 5.
    double ideal = std::sqrt(12 * sigma * sigma / kBoxPasses + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    int upper = lower + 2;
    // This chooses how many passes use the narrower width so the summed variance comes near σ².
    // For σ = 2, (48 − 27 − 36 − 9) / (−16) = 1.5, which rounds to 2, giving widths 3, 3, 5.
    double split = (12 * sigma * sigma - kBoxPasses * lower * lower - 4.0 * kBoxPasses * lower - 3.0 * kBoxPasses) /
                   (-4.0 * lower - 4);
    int lowerCount = int(std::round(split));
    std::vector<int> widths;
    for (int i = 0; i < kBoxPasses; ++i) widths.push_back(i < lowerCount ? lower : upper);
    return widths;
}

// Mean over [i − r, i + r] along rows, reads beyond the ends taking the end value.
void boxRows(Planes& planes, int band, int r) {
    const int width = planes.width;
    parallelRanges(planes.height, [&](int begin, int end) {
        std::vector<float> line(width);
        for (int y = begin; y < end; ++y) {
            float* row = planes.row(band, y);
            double sum = 0;
            // The first window is centred on x = 0, with indices clamped to the row. For r = 1 and
            // row [a, b, c, d] the sum starts as a + a + b.
            for (int i = -r; i <= r; ++i) sum += row[std::clamp(i, 0, width - 1)];
            const double scale = 1.0 / (2 * r + 1);
            for (int x = 0; x < width; ++x) {
                line[x] = float(sum * scale);
                // After output x, the window slides to x + 1: it adds the clamped sample x + r + 1
                // and drops the clamped sample x − r, so each pixel costs two reads whatever r is.
                sum += row[std::min(x + r + 1, width - 1)] - row[std::max(x - r, 0)];
            }
            // Results collect in a separate line because the sliding window still needs the row's
            // original values until the row is done.
            std::copy(line.begin(), line.end(), row);
        }
    });
}

// The same down the columns, all columns of a row at once.
void boxColumns(Planes& planes, int band, int r, std::vector<float>& scratch) {
    const int width = planes.width, height = planes.height;
    scratch.resize(static_cast<std::size_t>(width) * height);
    // Each worker takes a range of columns and walks every row, keeping one double running sum per
    // column. Results go to scratch, because rows above are still read as the window moves.
    parallelRanges(width, [&](int begin, int end) {
        std::vector<double> sums(end - begin, 0.0);
        for (int i = -r; i <= r; ++i) {
            const float* row = planes.row(band, std::clamp(i, 0, height - 1));
            for (int x = begin; x < end; ++x) sums[x - begin] += row[x];
        }
        const double scale = 1.0 / (2 * r + 1);
        for (int y = 0; y < height; ++y) {
            float* out = scratch.data() + static_cast<std::size_t>(y) * width;
            const float* add = planes.row(band, std::min(y + r + 1, height - 1));
            const float* remove = planes.row(band, std::max(y - r, 0));
            for (int x = begin; x < end; ++x) {
                out[x] = float(sums[x - begin] * scale);
                sums[x - begin] += add[x] - remove[x];
            }
        }
    });
    // The swap makes the blurred columns the band and leaves the old buffer as scratch for the
    // next pass.
    planes.bands[band].swap(scratch);
}

}  // namespace

Image gaussianBlur(const Image& image, double radius) {
    if (image.isEmpty()) return {};
    // A radius that is zero, negative, NaN or infinite returns the image unchanged.
    if (!(radius > 0) || !std::isfinite(radius)) return image;
    const PixelRect e = image.extent();
    // An unclamped image grows by ⌈3 × radius⌉ on each side, so radius 2.5 grows it by 8. A
    // clamped image keeps its extent.
    const int spread = int(std::ceil(3 * radius));
    const PixelRect output = image.isClamped() ? e : e.insetBy(-spread, -spread);

    if (radius < kBoxFromRadius) {
        // The source is read 4 × radius + 2 pixels beyond the output, and that margin is cropped
        // off after the blur. For radius 1.5 the margin is 8.
        const int margin = int(std::ceil(4 * radius)) + 2;
        const PixelRect input = output.insetBy(-margin, -margin);
        return vipsCall([&] {
            // A single grey band is used only when the recipe is grey and the image is either
            // clamped or its extent contains the whole input rectangle. Otherwise the four-band
            // placement is used.
            bool grey = image.recipe()->grey && (image.isClamped() || e.contains(input));
            vips::VImage source = grey ? placedGrey(image, input) : placed(image, input);
            vips::VImage blurred =
                source.gaussblur(radius, vips::VImage::option()->set("precision", VIPS_PRECISION_FLOAT)->set("min_ampl", 0.001))
                    .crop(margin, margin, output.width, output.height);
            return makeImage(blurred, output.x, output.y, grey, image.isClamped());
        });
    }

    std::vector<int> widths = boxWidths(radius);
    int reach = 0;
    // The reach is the sum of the pass radii, and one extra pixel is read beyond it. Widths 3, 3,
    // 5 give a reach of 1 + 1 + 2 = 4, so the input grows by 5 on each side.
    for (int w : widths) reach += (w - 1) / 2;
    const PixelRect input = output.insetBy(-reach - 1, -reach - 1);
    return wholeImage(image, input, output, image.isClamped(), [widths](Planes& planes) {
        std::vector<float> scratch;
        // Every band goes through each width in turn, rows then columns, and the scratch buffer is
        // shared across all the passes.
        for (std::size_t band = 0; band < planes.bands.size(); ++band)
            for (int w : widths) {
                boxRows(planes, int(band), (w - 1) / 2);
                boxColumns(planes, int(band), (w - 1) / 2, scratch);
            }
    });
}

}  // namespace quarel
