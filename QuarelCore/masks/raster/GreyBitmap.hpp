// A drawing context over one channel of 32-bit float grey pixels, no alpha:
// width × 4 bytes a row, the first row in memory the top row, drawing
// coordinates with the origin at the bottom-left corner and y upwards.
// 0 is black, 1 white. It owns its pixels and is never copied.
#pragma once

#include <cstddef>
#include <memory>

namespace quarel {

class GreyBitmap {
public:
    // All black. Throws QuarelError "蒙版尺寸无效或过大" for a side not above
    // 0 and "蒙版尺寸过大" when the pixels cannot be allocated.
    static std::unique_ptr<GreyBitmap> make(int width, int height);
    GreyBitmap(const GreyBitmap&) = delete;
    GreyBitmap& operator=(const GreyBitmap&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return std::size_t(width_) * sizeof(float); }
    float* data() { return pixels_.get(); }
    const float* data() const { return pixels_.get(); }
    // Memory row `row` counts from the top.
    float* memoryRow(int row) { return pixels_.get() + std::size_t(row) * width_; }

    // Fills the disc of `radius` around (cx, cy) in `grey` on the rows
    // [firstRow, endRow) (y up) only, anti-aliased by the exact area of each
    // pixel it covers: a pixel moves towards grey by alpha × coverage.
    // Callers may fill disjoint rows from several threads at once.
    void fillDisc(double cx, double cy, double radius, float grey, float alpha, int firstRow, int endRow);

private:
    struct Free {
        std::size_t bytes;
        void operator()(float* pixels) const;
    };
    GreyBitmap(int width, int height, float* pixels)
        : width_(width), height_(height), pixels_(pixels, Free{std::size_t(width) * height * sizeof(float)}) {}

    int width_;
    int height_;
    std::unique_ptr<float, Free> pixels_;
};

// The area of the disc of `radius` centred at the origin inside the
// rectangle [x0, x1] × [y0, y1] (x0 ≤ x1, y0 ≤ y1).
double discAreaInRect(double radius, double x0, double x1, double y0, double y1);

// A pixel index from a coordinate, clamped to 0 ... limit (NaN gives 0).
int pixelBound(double value, int limit);

}  // namespace quarel
