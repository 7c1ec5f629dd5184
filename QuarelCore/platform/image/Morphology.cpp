// Grey dilation and erosion with a round element on the whole image. Sliding
// maxima use van Herk / Gil-Werman: three comparisons a sample whatever the
// length. Small discs are exact (the maximum of each row's chord); large
// ones are a 16-sided polygon, the sum of segments along (1, 0), (0, 1),
// (1, ±1), (2, ±1) and (1, ±2): exact along the axes, within about 2 % of
// the circle elsewhere.
#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/image/Filters.hpp"
#include "platform/image/WholeImage.hpp"

namespace quarel {

namespace {

constexpr int kExactDiscUpTo = 16;
// Steps per unit radius along the diagonals and the knight's moves of the
// roundest such polygon; the search starts from them.
constexpr double kDiagonalSteps = 0.08296;
constexpr double kKnightSteps = 0.09796;

struct Segment {
    int a;  // direction (a, b) with b >= 0, and a > 0 when b is 0
    int b;
    int steps;
};

// Distance from the centre to the polygon's edge in the direction `angle`
// (its support function), for these step counts.
double support(double angle, int axis, int diagonal, int knight) {
    double c = std::abs(std::cos(angle)), s = std::abs(std::sin(angle));
    return axis * (c + s) + diagonal * (std::abs(c + s) + std::abs(c - s)) +
           knight * (std::abs(2 * c + s) + std::abs(2 * c - s) + std::abs(c + 2 * s) + std::abs(c - 2 * s));
}

// Step counts that reach exactly the rounded radius along the axes (where
// masks' edges mostly run) and keep closest to the circle elsewhere.
std::vector<Segment> polygon(double radius) {
    const int reach = int(std::lround(radius));
    const int spread = 2 + reach / 100;
    const int idealDiagonal = int(kDiagonalSteps * radius), idealKnight = int(kKnightSteps * radius);
    int best[3] = {reach, 0, 0};
    double bestError = std::numeric_limits<double>::infinity();
    for (int diagonal = std::max(0, idealDiagonal - spread); diagonal <= idealDiagonal + spread + 1; ++diagonal)
        for (int knight = std::max(0, idealKnight - spread); knight <= idealKnight + spread + 1; ++knight) {
            int axis = reach - 2 * diagonal - 6 * knight;  // the reach along an axis
            if (axis < 0) continue;
            double error = 0;
            for (int i = 0; i <= 64; ++i)
                error = std::max(error, std::abs(support(i * M_PI / 256, axis, diagonal, knight) - radius));
            if (error < bestError) {
                bestError = error;
                best[0] = axis, best[1] = diagonal, best[2] = knight;
            }
        }
    int axis = best[0], diagonal = best[1], knight = best[2];
    return {{1, 0, axis},   {0, 1, axis},    {1, 1, diagonal}, {-1, 1, diagonal},
            {2, 1, knight}, {-2, 1, knight}, {1, 2, knight},   {-1, 2, knight}};
}

int polygonReach(double radius) {
    int reach = 0;
    for (const Segment& s : polygon(radius)) reach += s.steps * std::max(std::abs(s.a), s.b);
    return reach;
}

// out[i] = max(in[i − n .. i + n]), the array ending at its bounds.
void slidingMax(const float* in, float* out, int length, int n, float* g, float* h) {
    const int k = 2 * n + 1;
    for (int i = 0; i < length; ++i) g[i] = (i % k == 0) ? in[i] : std::max(g[i - 1], in[i]);
    for (int i = length - 1; i >= 0; --i)
        h[i] = (i % k == k - 1 || i == length - 1) ? in[i] : std::max(h[i + 1], in[i]);
    for (int i = 0; i < length; ++i) {
        int lo = std::max(i - n, 0), hi = std::min(i + n, length - 1);
        if (lo / k == hi / k)
            out[i] = lo % k == 0 ? g[hi] : h[lo];
        else
            out[i] = std::max(h[lo], g[hi]);
    }
}

void horizontalMax(Planes& planes, int band, int n) {
    const int width = planes.width;
    parallelRanges(planes.height, [&](int begin, int end) {
        std::vector<float> g(width), h(width), out(width);
        for (int y = begin; y < end; ++y) {
            float* row = planes.row(band, y);
            slidingMax(row, out.data(), width, n, g.data(), h.data());
            std::copy(out.begin(), out.end(), row);
        }
    });
}

// Sliding maximum of n steps each way along the lines (x + t a, y + t b),
// b >= 1, computed row by row; t = y / b numbers the blocks uniformly.
void lineMax(Planes& planes, int band, const Segment& s, std::vector<float>& g, std::vector<float>& h) {
    const int width = planes.width, height = planes.height, n = s.steps, k = 2 * n + 1, a = s.a, b = s.b;
    const std::size_t size = static_cast<std::size_t>(width) * height;
    g.resize(size);
    h.resize(size);
    float* f = planes.bands[band].data();
    auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
    std::thread forward([&] {
        for (int y = 0; y < height; ++y) {
            bool blockStart = (y / b) % k == 0 || y - b < 0;
            for (int x = 0; x < width; ++x) {
                int px = x - a;
                g[at(x, y)] = (blockStart || px < 0 || px >= width) ? f[at(x, y)]
                                                                     : std::max(g[at(px, y - b)], f[at(x, y)]);
            }
        }
    });
    for (int y = height - 1; y >= 0; --y) {
        bool blockEnd = (y / b) % k == k - 1 || y + b >= height;
        for (int x = 0; x < width; ++x) {
            int nx = x + a;
            h[at(x, y)] = (blockEnd || nx < 0 || nx >= width) ? f[at(x, y)]
                                                               : std::max(h[at(nx, y + b)], f[at(x, y)]);
        }
    }
    forward.join();
    parallelRanges(height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            int yl = y - n * b, yh = y + n * b;
            for (int x = 0; x < width; ++x) {
                int xl = x - n * a, xh = x + n * a;
                bool lowIn = yl >= 0 && xl >= 0 && xl < width;
                bool highIn = yh < height && xh >= 0 && xh < width;
                float value;
                // Windows cut by the plane's border only feed its margin, never the result.
                if (lowIn && highIn)
                    value = (yl / b) % k == 0 ? g[at(xh, yh)] : std::max(h[at(xl, yl)], g[at(xh, yh)]);
                else if (highIn)
                    value = g[at(xh, yh)];
                else if (lowIn)
                    value = h[at(xl, yl)];
                else
                    value = g[at(x, y)];
                f[at(x, y)] = value;
            }
        }
    });
}

// The exact disc: per row the sliding maximum over each chord half-width,
// then for each output row the maximum over the rows of the disc.
void discMax(Planes& planes, int band, double radius, std::vector<float>& scratch) {
    const int width = planes.width, height = planes.height, reach = int(std::floor(radius));
    const int span = 2 * reach + 1;
    std::vector<int> halfWidth(span);
    for (int dy = -reach; dy <= reach; ++dy)
        halfWidth[dy + reach] = int(std::floor(std::sqrt(radius * radius - double(dy) * dy) + 1e-9));
    std::vector<int> widths(halfWidth.begin(), halfWidth.end());
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    std::vector<int> widthIndex(span);
    for (int i = 0; i < span; ++i)
        widthIndex[i] = int(std::lower_bound(widths.begin(), widths.end(), halfWidth[i]) - widths.begin());

    scratch.resize(static_cast<std::size_t>(width) * height);
    parallelRanges(height, [&](int begin, int end) {
        // ring[w][row % span]: sliding maxima of one input row for one half-width.
        std::vector<std::vector<float>> ring(widths.size(), std::vector<float>(static_cast<std::size_t>(span) * width));
        std::vector<float> g(width), h(width);
        auto slot = [&](std::size_t w, int row) { return ring[w].data() + static_cast<std::size_t>(row % span) * width; };
        auto produce = [&](int target, int computed) {
            float* out = scratch.data() + static_cast<std::size_t>(target) * width;
            std::fill(out, out + width, -std::numeric_limits<float>::infinity());
            for (int dy = -reach; dy <= reach; ++dy) {
                int source = target + dy;
                if (source < 0 || source > computed) continue;
                const float* m = slot(std::size_t(widthIndex[dy + reach]), source);
                for (int x = 0; x < width; ++x) out[x] = std::max(out[x], m[x]);
            }
        };
        const int first = std::max(0, begin - reach), last = std::min(height, end + reach);
        for (int row = first; row < last; ++row) {
            for (std::size_t w = 0; w < widths.size(); ++w)
                slidingMax(planes.row(band, row), slot(w, row), width, widths[w], g.data(), h.data());
            // Output row y needs input rows up to y + reach; at the last row all the rest are ready.
            int from = std::max(begin, row - reach);
            int to = row == last - 1 ? end - 1 : std::min(end - 1, row - reach);
            for (int y = from; y <= to; ++y) produce(y, row);
        }
    });
    planes.bands[band].swap(scratch);
}

void negate(std::vector<float>& plane) {
    for (float& v : plane) v = -v;
}

Image morphology(const Image& image, double radius, bool maximum) {
    if (image.isEmpty()) return {};
    if (!(radius >= 1) || !std::isfinite(radius)) return image;  // the disc is the centre pixel alone
    radius = std::min(radius, 100000.0);
    const bool exact = radius <= kExactDiscUpTo;
    const int reach = exact ? int(std::floor(radius)) : polygonReach(radius);
    const PixelRect e = image.extent();
    const PixelRect output = image.isClamped() || !maximum ? e : e.insetBy(-reach, -reach);
    const PixelRect input = output.insetBy(-reach - 1, -reach - 1);
    return wholeImage(image, input, output, image.isClamped(), [=](Planes& planes) {
        std::vector<float> g, h;
        for (std::size_t band = 0; band < planes.bands.size(); ++band) {
            if (!maximum) negate(planes.bands[band]);
            if (exact) {
                discMax(planes, int(band), radius, g);
            } else {
                for (const Segment& s : polygon(radius)) {
                    if (s.steps == 0) continue;
                    if (s.b == 0)
                        horizontalMax(planes, int(band), s.steps);
                    else
                        lineMax(planes, int(band), s, g, h);
                }
            }
            if (!maximum) negate(planes.bands[band]);
        }
    });
}

}  // namespace

Image morphologyMaximum(const Image& image, double radius) { return morphology(image, radius, true); }

Image morphologyMinimum(const Image& image, double radius) { return morphology(image, radius, false); }

}  // namespace quarel
