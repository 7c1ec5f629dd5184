// The float grey drawing context and its exact-coverage disc fill.
#include "masks/raster/GreyBitmap.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/engine/ImageFailure.hpp"
#include "imaging/engine/WholeImage.hpp"

namespace quarel {

std::unique_ptr<GreyBitmap> GreyBitmap::make(int width, int height) {
    if (width <= 0 || height <= 0) throw QuarelError("蒙版尺寸无效或过大");
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * sizeof(float);
    // Zeroed pages handed out lazily: a black bitmap costs nothing until painted.
    float* pixels = failingAs("蒙版尺寸过大", [&] { return static_cast<float*>(allocatePlane(bytes, true)); });
    return std::unique_ptr<GreyBitmap>(new GreyBitmap(width, height, pixels));
}

void GreyBitmap::Free::operator()(float* pixels) const {
    freePlane(pixels, bytes);
}

namespace {

// Keeps the fully covered span clear of pixels that only rounding would put in it.
constexpr double kInnerMargin = 1e-9;

// ∫ sqrt(r² − u²) du from 0 to u, for |u| ≤ r.
double chordIntegral(double r, double u) {
    u = std::clamp(u, -r, r);
    double ratio = std::clamp(u / r, -1.0, 1.0);
    return 0.5 * (u * std::sqrt(std::max(r * r - u * u, 0.0)) + r * r * std::asin(ratio));
}

}  // namespace

int pixelBound(double value, int limit) {
    if (!(value > 0)) return 0;
    return value >= limit ? limit : int(value);
}

double discAreaInRect(double r, double x0, double x1, double y0, double y1) {
    if (!(r > 0)) return 0;
    double a = std::max(x0, -r), b = std::min(x1, r);
    if (!(b > a) || !(y1 > y0) || y0 >= r || y1 <= -r) return 0;
    // Between these points the chord's clipping by y0 and y1 keeps one form.
    double points[6];
    int count = 0;
    points[count++] = a;
    points[count++] = b;
    for (double y : {y0, y1})
        if (std::abs(y) < r) {
            double u = std::sqrt(r * r - y * y);
            for (double p : {-u, u})
                if (p > a && p < b) points[count++] = p;
        }
    for (int i = 1; i < count; ++i)  // at most six values
        for (int j = i; j > 0 && points[j] < points[j - 1]; --j) std::swap(points[j], points[j - 1]);
    double area = 0;
    for (int i = 0; i + 1 < count; ++i) {
        double p = points[i], q = points[i + 1];
        if (!(q > p)) continue;
        double m = 0.5 * (p + q), h = std::sqrt(std::max(r * r - m * m, 0.0));
        bool topIsChord = h <= y1, bottomIsChord = -h >= y0;
        double top = topIsChord ? h : y1, bottom = bottomIsChord ? -h : y0;
        if (top <= bottom) continue;
        double chord = chordIntegral(r, q) - chordIntegral(r, p);
        area += (topIsChord ? chord : y1 * (q - p)) - (bottomIsChord ? -chord : y0 * (q - p));
    }
    return std::max(area, 0.0);
}

void GreyBitmap::fillDisc(double cx, double cy, double radius, float grey, float alpha, int firstRow,
                          int endRow) {
    if (!(radius > 0) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius)) return;
    const int left = pixelBound(std::floor(cx - radius), width_);
    const int right = pixelBound(std::ceil(cx + radius), width_);
    const int bottom = std::max(pixelBound(std::floor(cy - radius), height_), firstRow);
    const int top = std::min(pixelBound(std::ceil(cy + radius), height_), endRow);
    const double r2 = radius * radius;
    for (int i = bottom; i < top; ++i) {
        const double y0 = i - cy, y1 = y0 + 1;
        const double nearY = y0 > 0 ? y0 : (y1 < 0 ? y1 : 0);
        const double farY = std::max(std::abs(y0), std::abs(y1));
        if (nearY * nearY >= r2) continue;
        // Pixels wholly within the inner half-width are fully covered, those
        // beyond the outer one not at all: only the rim needs the exact area.
        const double outer = std::sqrt(r2 - nearY * nearY);
        const int from = std::max(left, pixelBound(std::floor(cx - outer), width_));
        const int to = std::min(right, pixelBound(std::ceil(cx + outer), width_));
        int innerFrom = to, innerTo = to;
        if (farY < radius) {
            const double inner = std::sqrt(r2 - farY * farY) - kInnerMargin;
            innerFrom = std::clamp(pixelBound(std::ceil(cx - inner), width_), from, to);
            innerTo = std::clamp(pixelBound(std::floor(cx + inner), width_), innerFrom, to);
        }
        float* row = memoryRow(height_ - 1 - i);
        auto rim = [&](int begin, int end) {
            for (int j = begin; j < end; ++j) {
                const double coverage = discAreaInRect(radius, j - cx, j + 1 - cx, y0, y1);
                if (coverage <= 0) continue;
                const float amount = alpha * float(std::min(coverage, 1.0));
                row[j] += amount * (grey - row[j]);
            }
        };
        rim(from, innerFrom);
        for (int j = innerFrom; j < innerTo; ++j) row[j] += alpha * (grey - row[j]);
        rim(innerTo, to);
    }
}

}  // namespace quarel
