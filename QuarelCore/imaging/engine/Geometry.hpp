// Plane geometry of the image engine: pixel rectangles, real rectangles and
// affine transforms. Coordinates have their origin at the bottom-left corner
// and y growing upwards, the convention of every image operation here.
#pragma once

#include <algorithm>
#include <cmath>

namespace quarel {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle of whole pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
    long long area() const { return isEmpty() ? 0 : static_cast<long long>(width) * height; }
    bool contains(const PixelRect& other) const {
        return !other.isEmpty() && other.x >= x && other.y >= y && other.maxX() <= maxX() &&
               other.maxY() <= maxY();
    }
    // Empty (all zero) when they do not overlap.
    PixelRect intersection(const PixelRect& other) const {
        int left = std::max(x, other.x), bottom = std::max(y, other.y);
        int right = std::min(maxX(), other.maxX()), top = std::min(maxY(), other.maxY());
        if (right <= left || top <= bottom) return {};
        return {left, bottom, right - left, top - bottom};
    }
    // An empty rectangle adds nothing.
    PixelRect unionWith(const PixelRect& other) const {
        if (isEmpty()) return other;
        if (other.isEmpty()) return *this;
        int left = std::min(x, other.x), bottom = std::min(y, other.y);
        int right = std::max(maxX(), other.maxX()), top = std::max(maxY(), other.maxY());
        return {left, bottom, right - left, top - bottom};
    }
    PixelRect insetBy(int dx, int dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // The smallest pixel rectangle holding it: origin rounded down, far edges up.
    PixelRect integral() const {
        double left = std::floor(x), bottom = std::floor(y);
        return {static_cast<int>(left), static_cast<int>(bottom),
                static_cast<int>(std::ceil(maxX()) - left), static_cast<int>(std::ceil(maxY()) - bottom)};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect toRect(const PixelRect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

// x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise for positive angles (y up).
    static Affine rotation(double radians) {
        double cs = std::cos(radians), sn = std::sin(radians);
        return {cs, sn, -sn, cs, 0, 0};
    }

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // This transform followed by `next`.
    Affine then(const Affine& next) const {
        return {a * next.a + b * next.c,   a * next.b + b * next.d,
                c * next.a + d * next.c,   c * next.b + d * next.d,
                tx * next.a + ty * next.c + next.tx, tx * next.b + ty * next.d + next.ty};
    }
    double determinant() const { return a * d - b * c; }
    Affine inverted() const {
        double det = determinant();
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    // Bounding box of a rectangle after the transform.
    Rect bounds(const Rect& r) const {
        Point corners[4] = {apply({r.x, r.y}), apply({r.maxX(), r.y}), apply({r.x, r.maxY()}),
                            apply({r.maxX(), r.maxY()})};
        double left = corners[0].x, right = left, bottom = corners[0].y, top = bottom;
        for (const Point& p : corners) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            bottom = std::min(bottom, p.y);
            top = std::max(top, p.y);
        }
        return {left, bottom, right - left, top - bottom};
    }
};

}  // namespace quarel
