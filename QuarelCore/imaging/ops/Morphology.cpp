// Grey dilation and erosion with a round element on the whole image. Sliding
// maxima use van Herk / Gil-Werman: three comparisons a sample whatever the
// length. Small discs are exact (the maximum of each row's chord); large
// ones are a 16-sided polygon, the sum of segments along (1, 0), (0, 1),
// (1, ±1), (2, ±1) and (1, ±2): exact along the axes, within about 2 % of
// the circle elsewhere.
#include "imaging/ops/Morphology.hpp"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <limits>

#include "imaging/engine/FastMath.hpp"
#include "imaging/engine/WholeImage.hpp"

namespace quarel {

namespace {

constexpr int kExactDiscUpTo = 16;
constexpr double kLargestRadius = 100000;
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

// out[i] = max(in[i − n .. i + n]), the array ending at its bounds. Away
// from the ends the window spans at most two blocks of 2n + 1: the larger
// of h at its low end and g at its high end, with no division per sample.
void slidingMax(const float* in, float* out, int length, int n, float* g, float* h) {
    const int k = 2 * n + 1;
    for (int start = 0; start < length; start += k) {
        const int end = std::min(start + k, length);
        g[start] = in[start];
        for (int i = start + 1; i < end; ++i) g[i] = std::max(g[i - 1], in[i]);
        h[end - 1] = in[end - 1];
        for (int i = end - 2; i >= start; --i) h[i] = std::max(h[i + 1], in[i]);
    }
    auto atEnd = [&](int i) {
        const int lo = std::max(i - n, 0), hi = std::min(i + n, length - 1);
        if (lo / k == hi / k)
            out[i] = lo % k == 0 ? g[hi] : h[lo];
        else
            out[i] = std::max(h[lo], g[hi]);
    };
    const int first = std::min(n, length), last = std::max(first, length - n);
    for (int i = 0; i < first; ++i) atEnd(i);
    for (int i = first; i < last; ++i) out[i] = std::max(h[i - n], g[i + n]);
    for (int i = last; i < length; ++i) atEnd(i);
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

QUAREL_VECTOR_CLONES void maxOf(const float* p, const float* q, float* out, int count) {
    for (int x = 0; x < count; ++x) out[x] = std::max(p[x], q[x]);
}

// What one core keeps between segments: three blocks of g and h, and the
// rows of its neighbours' ranges that it reads.
struct Rings {
    Plane g;
    Plane h;
    Plane above;
    Plane below;
};

// Sliding maximum of n steps each way along the lines (x + t a, y + t b),
// b >= 1. The lines are cut into blocks of k = 2n + 1 steps, which are the
// bands of k b rows; g runs forward along the lines inside a block and h
// backward, and a window is the larger of h at its low end and g at its high
// end. Each core takes a range of output rows and works through the blocks
// those rows read, keeping the last three blocks' g and h; a row is
// overwritten once every block that reads it is done, and the rows of the
// neighbours' ranges a core reads are copied before anyone writes.
void lineMax(Planes& planes, int band, const Segment& s, std::vector<Rings>& rings) {
    const int width = planes.width, height = planes.height, n = s.steps, k = 2 * n + 1, a = s.a, b = s.b;
    const int blockRows = k * b, reach = n * b;
    float* plane = planes.bands[band].data();
    auto at = [width](float* rows, int y) { return rows + static_cast<std::size_t>(y) * width; };
    const int blocks = (height + blockRows - 1) / blockRows, slots = std::min(blocks, 3);
    const int parts = parallelParts(height);
    rings.resize(std::max<std::size_t>(rings.size(), parts));
    std::barrier copied(parts);
    parallelParts(height, [&](int part, int y0, int y1) {
        Rings& own = rings[part];
        Plane& gRing = own.g;
        Plane& hRing = own.h;
        auto resized = [](Plane& buffer, std::size_t size) {
            buffer.clear();  // nothing to keep: a larger buffer is not copied into
            buffer.resize(size);
        };
        resized(gRing, static_cast<std::size_t>(slots) * std::min(blockRows, height) * width);
        resized(hRing, gRing.size());
        const int firstBlock = std::max(0, y0 - reach) / blockRows;
        const int lastBlock = std::min(height - 1, y1 - 1 + reach) / blockRows;
        const int readFrom = firstBlock * blockRows, readTo = std::min(height, (lastBlock + 1) * blockRows);
        resized(own.above, static_cast<std::size_t>(y0 - readFrom) * width);
        resized(own.below, static_cast<std::size_t>(std::max(0, readTo - y1)) * width);
        std::copy_n(at(plane, readFrom), own.above.size(), own.above.data());
        std::copy_n(at(plane, y1), own.below.size(), own.below.data());
        copied.arrive_and_wait();
        auto sourceRow = [&](int y) -> const float* {
            if (y < y0) return at(own.above.data(), y - readFrom);
            if (y >= y1) return at(own.below.data(), y - y1);
            return at(plane, y);
        };
        auto ringRow = [&](Plane& ring, int y) {
            return ring.data() +
                   (static_cast<std::size_t>((y / blockRows) % slots) * std::min(blockRows, height) + y % blockRows) *
                       width;
        };
        // Columns whose neighbour along the line, `shift` away, is inside the plane.
        auto inside = [width](int shift, int& lo, int& hi) {
            lo = std::clamp(-shift, 0, width);
            hi = std::clamp(width - shift, lo, width);
        };
        int forwardLo, forwardHi, backwardLo, backwardHi;
        inside(-a, forwardLo, forwardHi);
        inside(a, backwardLo, backwardHi);
        auto output = [&](int y) {
            float* out = at(plane, y);
            const int yl = y - reach, yh = y + reach;
            // Windows cut by the plane's border only feed its margin, never the result.
            int lowLo = 0, lowHi = 0, highLo = 0, highHi = 0;
            if (yl >= 0) inside(-n * a, lowLo, lowHi);
            if (yh < height) inside(n * a, highLo, highHi);
            // Pixel x reads h at x − n a on row yl and g at x + n a on row yh.
            const float* h = yl >= 0 ? ringRow(hRing, yl) : nullptr;
            const float* g = yh < height ? ringRow(gRing, yh) : nullptr;
            const float* own = ringRow(gRing, y);
            int cuts[] = {0, lowLo, lowHi, highLo, highHi, width};
            std::sort(std::begin(cuts), std::end(cuts));
            for (int i = 0; i + 1 < 6; ++i) {
                const int begin = cuts[i], end = cuts[i + 1];
                if (begin >= end) continue;
                const bool lowIn = begin >= lowLo && end <= lowHi, highIn = begin >= highLo && end <= highHi;
                const int count = end - begin;
                if (lowIn && highIn)
                    maxOf(h + begin - n * a, g + begin + n * a, out + begin, count);
                else if (highIn)
                    std::copy_n(g + begin + n * a, count, out + begin);
                else if (lowIn)
                    std::copy_n(h + begin - n * a, count, out + begin);
                else
                    std::copy(own + begin, own + end, out + begin);
            }
        };
        int next = y0;
        for (int block = firstBlock; block <= lastBlock; ++block) {
            const int start = block * blockRows, end = std::min(start + blockRows, height);
            for (int y = start; y < end; ++y) {
                const float* f = sourceRow(y);
                float* g = ringRow(gRing, y);
                if (y - start < b) {
                    std::copy(f, f + width, g);
                    continue;
                }
                const float* previous = ringRow(gRing, y - b);
                std::copy(f, f + forwardLo, g);
                maxOf(previous + forwardLo - a, f + forwardLo, g + forwardLo, forwardHi - forwardLo);
                std::copy(f + forwardHi, f + width, g + forwardHi);
            }
            for (int y = end - 1; y >= start; --y) {
                const float* f = sourceRow(y);
                float* h = ringRow(hRing, y);
                if (y + b >= end) {
                    std::copy(f, f + width, h);
                    continue;
                }
                const float* following = ringRow(hRing, y + b);
                std::copy(f, f + backwardLo, h);
                maxOf(following + backwardLo + a, f + backwardLo, h + backwardLo, backwardHi - backwardLo);
                std::copy(f + backwardHi, f + width, h + backwardHi);
            }
            while (next < y1 && std::min(next + reach, height - 1) / blockRows <= block) output(next++);
        }
    });
}

// The exact disc: per row the sliding maximum over each chord half-width,
// then for each output row the maximum over the rows of the disc.
void discMax(Planes& planes, int band, double radius, Plane& scratch) {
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

void negate(Plane& plane) {
    for (float& v : plane) v = -v;
}

bool isExact(double radius) { return radius <= kExactDiscUpTo; }

void dilate(Planes& planes, int band, double radius) {
    if (!(radius >= 1) || !std::isfinite(radius)) return;  // the disc is the centre pixel alone
    radius = std::min(radius, kLargestRadius);
    std::vector<Rings> rings;
    if (isExact(radius)) {
        Plane scratch;
        discMax(planes, band, radius, scratch);
        return;
    }
    for (const Segment& s : polygon(radius)) {
        if (s.steps == 0) continue;
        if (s.b == 0)
            horizontalMax(planes, band, s.steps);
        else
            lineMax(planes, band, s, rings);
    }
}

Image morphology(const Image& image, double radius, bool maximum) {
    if (image.isEmpty()) return {};
    if (!(radius >= 1) || !std::isfinite(radius)) return image;  // the disc is the centre pixel alone
    const int reach = morphologyReach(radius);
    const PixelRect e = image.extent();
    const PixelRect output = image.isClamped() || !maximum ? e : e.insetBy(-reach, -reach);
    const PixelRect input = output.insetBy(-reach - 1, -reach - 1);
    return wholeImage(image, input, output, image.isClamped(), [=](Planes& planes) {
        for (std::size_t band = 0; band < planes.bands.size(); ++band)
            (maximum ? maximumFilter : minimumFilter)(planes, int(band), radius);
    });
}

}  // namespace

int morphologyReach(double radius) {
    if (!(radius >= 1) || !std::isfinite(radius)) return 0;
    radius = std::min(radius, kLargestRadius);
    return isExact(radius) ? int(std::floor(radius)) : polygonReach(radius);
}

void maximumFilter(Planes& planes, int band, double radius) { dilate(planes, band, radius); }

void minimumFilter(Planes& planes, int band, double radius) {
    negate(planes.bands[band]);
    dilate(planes, band, radius);
    negate(planes.bands[band]);
}

Image morphologyMaximum(const Image& image, double radius) { return morphology(image, radius, true); }

Image morphologyMinimum(const Image& image, double radius) { return morphology(image, radius, false); }

}  // namespace quarel
