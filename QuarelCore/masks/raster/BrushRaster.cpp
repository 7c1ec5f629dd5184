// Brush rasterisation: raster creation and seeding, dab placement along a
// stroke, and the soft and hard round brushes.
#include "masks/raster/BrushRaster.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "imaging/engine/FastMath.hpp"
#include "imaging/engine/ImageFailure.hpp"
#include "imaging/engine/WholeImage.hpp"
#include "imaging/io/ImageDecoder.hpp"
#include "masks/raster/MaskPixels.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

constexpr double kHardFrom = 0.999;
constexpr double kMinimumRadius = 0.5;
constexpr double kSpacing = 0.3;
constexpr double kMinimumSpacing = 0.5;
constexpr double kMaximumDabsPerSegment = 1e15;
// Below this radius the soft profile is averaged over 4 × 4 samples a pixel.
constexpr float kSupersampleBelow = 2;
constexpr float kSampleOffsets[4] = {-0.375f, -0.125f, 0.125f, 0.375f};
// Inside the plateau less this, the float profile is surely 1.
constexpr double kPlateauMargin = 0.05;
// Strokes covering fewer pixels than this are painted on one thread.
constexpr double kParallelFromPixels = 400'000;
constexpr int kBands = 64;
constexpr const char* kNoSnapshot = "蒙版处理失败";

bool isValidSide(double side) {
    return std::isfinite(side) && side > 0 && side <= BrushRaster::maximumSide;
}

int wholeSide(double side) {
    double rounded = std::round(side);
    return rounded < 2 ? 1 : int(rounded);
}

// The part [t0, t1] of the segment a + (b − a) t, t in [0, 1], that lies in
// the box; false when none does. Dabs beyond it cannot touch the bitmap.
bool clipToBox(double ax, double ay, double bx, double by, double left, double bottom, double right,
               double top, double& t0, double& t1) {
    t0 = 0, t1 = 1;
    const double d[2] = {bx - ax, by - ay}, start[2] = {ax, ay}, low[2] = {left, bottom},
                 high[2] = {right, top};
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0) {
            if (!(start[k] >= low[k] && start[k] <= high[k])) return false;
            continue;
        }
        double ta = (low[k] - start[k]) / d[k], tb = (high[k] - start[k]) / d[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t0 <= t1;
}

// Pixels [begin, end) of one row of a soft dab, each moved towards `target`
// by its profile clamp((r − distance) / edge, 0, 1) × opacity.
QUAREL_VECTOR_CLONES void softEdge(float* row, int begin, int end, float cx, float ddy, float r, float edge,
                                   float target, float opacity) {
    for (int j = begin; j < end; ++j) {
        const float ddx = float(j) + 0.5f - cx;
        const float a = std::min(std::max((r - std::sqrt(ddx * ddx + ddy * ddy)) / edge, 0.0f), 1.0f);
        row[j] = row[j] + a * (target - row[j]) * opacity;
    }
}

}  // namespace

BrushRaster::BrushRaster(Size size, const std::optional<std::string>& basePath) {
    if (!isValidSide(size.width) || !isValidSide(size.height)) throw QuarelError("蒙版尺寸无效或过大");
    const int width = wholeSide(size.width), height = wholeSide(size.height);
    if (double(width) * height > maximumPixels) throw QuarelError("蒙版尺寸过大");
    bitmap_ = GreyBitmap::make(width, height);
    size_ = {double(width), double(height)};
    if (basePath) seed(decodeImageFile(*basePath, ColorHandling::none, "蒙版文件丢失"));
}

BrushRaster::BrushRaster(Size size, const Image& base) : BrushRaster(size) {
    if (!base.isEmpty()) seed(base);
}

void BrushRaster::seed(const Image& image) {
    Image pixels = MaskPixels::resized(MaskPixels::coverage(image), size_);
    pixels.render({0, 0, bitmap_->width(), bitmap_->height()}, bitmap_->data(), bitmap_->bytesPerRow(),
                  PixelLayout::grey);
}

BrushRaster::Dabs BrushRaster::dabsOf(const BrushStroke& stroke, bool skipFirst) const {
    double radius = stroke.radius * std::min(size_.width, size_.height);
    if (!(radius >= kMinimumRadius)) radius = kMinimumRadius;  // NaN included
    return {&stroke, radius, stroke.mode == "erase" ? 0.0f : 1.0f,
            stroke.points.empty() ? std::vector<MaskPoint>() : dabs(stroke, skipFirst, radius)};
}

void BrushRaster::paint(const BrushStroke& stroke, bool skipFirst) { stampAll({dabsOf(stroke, skipFirst)}); }

void BrushRaster::paint(const std::vector<BrushStroke>& strokes) {
    std::vector<Dabs> all;
    for (const BrushStroke& stroke : strokes) all.push_back(dabsOf(stroke, false));
    stampAll(all);
}

// Each pixel sees its dabs in stroke order whichever band it lies in, so
// bands of rows painted side by side give exactly the serial result. Cores
// take the next band as they finish one: strokes rarely cover the rows evenly.
void BrushRaster::stampAll(const std::vector<Dabs>& strokes) {
    const int height = bitmap_->height();
    const double longer = double(std::max(bitmap_->width(), height));
    double work = 0;
    for (const Dabs& dabs : strokes) {
        const double side = std::min(2 * dabs.radius + 2, longer);
        work += double(dabs.centres.size()) * side * side;
    }
    if (work == 0) return;
    const int bands = work < kParallelFromPixels ? 1 : std::min(height, kBands);
    auto paintBand = [&](int band) {
        const int firstRow = height * band / bands, endRow = height * (band + 1) / bands;
        for (const Dabs& dabs : strokes)
            for (const MaskPoint& centre : dabs.centres)
                stamp(centre, *dabs.stroke, dabs.target, dabs.radius, firstRow, endRow);
    };
    if (bands == 1) {
        paintBand(0);
        return;
    }
    std::atomic<int> next{0};
    parallelRanges(bands, [&](int, int) {
        for (int band = next++; band < bands; band = next++) paintBand(band);
    });
}

std::vector<MaskPoint> BrushRaster::dabs(const BrushStroke& stroke, bool skipFirst, double radius) const {
    const std::vector<MaskPoint>& points = stroke.points;
    const double width = size_.width, height = size_.height;
    std::vector<MaskPoint> centres;
    if (!skipFirst) centres.push_back(points.front());
    const double spacing = std::max(kSpacing * radius, kMinimumSpacing);
    // Dabs whose centre lies beyond this box cannot touch the bitmap.
    const double marginX = (radius + 1) / width, marginY = (radius + 1) / height;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const MaskPoint& a = points[i - 1];
        const MaskPoint& b = points[i];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double n = std::ceil(std::hypot(width * dx, height * dy) / spacing);
        const double count = n >= 2 ? n : 1;
        // Unless a point is absurdly far off (a stored stroke is read unchecked), j counts exactly.
        if (!(count <= kMaximumDabsPerSegment)) continue;
        double t0, t1;
        if (!clipToBox(a.x, a.y, b.x, b.y, -marginX, -marginY, 1 + marginX, 1 + marginY, t0, t1)) continue;
        // Only the dabs inside the box are kept, at the very positions the
        // whole segment gives them, so far-off points cost nothing.
        const double first = std::max(1.0, std::floor(t0 * count));
        const double last = std::min(count, std::ceil(t1 * count));
        for (double j = first; j <= last; ++j)
            centres.push_back({a.x + dx * j / count, a.y + dy * j / count});
    }
    return centres;
}

void BrushRaster::stamp(const MaskPoint& point, const BrushStroke& stroke, float target, double radius,
                        int firstRow, int endRow) {
    const double cx = point.x * size_.width, cy = (1 - point.y) * size_.height;
    // The opacity acts as the drawing context's global alpha for this dab alone.
    if (stroke.hardness >= kHardFrom || std::isnan(stroke.hardness))
        bitmap_->fillDisc(cx, cy, radius, target, float(stroke.opacity), firstRow, endRow);
    else
        stampSoft(cx, cy, float(radius), float(stroke.hardness), float(stroke.opacity), target, firstRow,
                  endRow);
}

void BrushRaster::stampSoft(double centreX, double centreY, float r, float hardness, float opacity,
                            float target, int firstRow, int endRow) {
    GreyBitmap& bitmap = *bitmap_;
    const int width = bitmap.width(), height = bitmap.height();
    const float cx = float(centreX), cy = float(centreY);
    if (!std::isfinite(cx) || !std::isfinite(cy)) return;
    const float edge = std::max((1 - hardness) * r, 0.000001f);
    const int left = pixelBound(std::floor(double(cx) - r), width);
    const int right = pixelBound(std::ceil(double(cx) + r), width);
    const int bottom = std::max(pixelBound(std::floor(double(cy) - r), height), firstRow);
    const int top = std::min(pixelBound(std::ceil(double(cy) + r), height), endRow);
    if (left >= right || bottom >= top) return;
    auto profile = [r, edge](float distance) { return std::clamp((r - distance) / edge, 0.0f, 1.0f); };

    if (r < kSupersampleBelow) {
        for (int i = bottom; i < top; ++i) {
            float* row = bitmap.memoryRow(height - 1 - i);
            const float ddy = float(i) + 0.5f - cy;
            for (int j = left; j < right; ++j) {
                const float ddx = float(j) + 0.5f - cx;
                float a = 0;
                for (float oy : kSampleOffsets)
                    for (float ox : kSampleOffsets) {
                        const float sx = ddx + ox, sy = ddy + oy;
                        a += profile(std::sqrt(sx * sx + sy * sy));
                    }
                a /= 16;
                row[j] = row[j] + a * (target - row[j]) * opacity;
            }
        }
        return;
    }

    const double plateau = double(r) - edge;
    for (int i = bottom; i < top; ++i) {
        float* row = bitmap.memoryRow(height - 1 - i);
        const float ddy = float(i) + 0.5f - cy;
        const double dy2 = double(ddy) * ddy;
        if (dy2 >= double(r) * r + 1) continue;
        // Beyond the chord the profile is 0 and the pixel stays as it is;
        // within the plateau it is 1. A pixel of margin keeps rounding on
        // the side of the full formula.
        const double half = std::sqrt(std::max(double(r) * r - dy2, 0.0));
        const int from = std::max(left, pixelBound(std::floor(cx - half - 0.5) - 1, width));
        const int to = std::min(right, pixelBound(std::ceil(cx + half - 0.5) + 2, width));
        int innerFrom = to, innerTo = to;
        if (plateau > 0 && dy2 < plateau * plateau) {
            const double inner = std::sqrt(plateau * plateau - dy2) - kPlateauMargin;
            innerFrom = std::clamp(pixelBound(std::ceil(cx - inner - 0.5), width), from, to);
            innerTo = std::clamp(pixelBound(std::floor(cx + inner - 0.5) + 1, width), innerFrom, to);
        }
        softEdge(row, from, innerFrom, cx, ddy, r, edge, target, opacity);
        for (int j = innerFrom; j < innerTo; ++j) row[j] = row[j] + (target - row[j]) * opacity;
        softEdge(row, innerTo, to, cx, ddy, r, edge, target, opacity);
    }
}

Image BrushRaster::snapshot() const& {
    return failingAs(kNoSnapshot, [&] {
        return Image::fromGrey(bitmap_->data(), bitmap_->width(), bitmap_->height(), bitmap_->bytesPerRow());
    });
}

Image BrushRaster::snapshot() && {
    std::shared_ptr<GreyBitmap> owner(std::move(bitmap_));
    const int width = owner->width(), height = owner->height();
    return failingAs(kNoSnapshot,
                     [&] { return Image::fromGrey(std::shared_ptr<const float>(owner, owner->data()), width, height); });
}

}  // namespace quarel
