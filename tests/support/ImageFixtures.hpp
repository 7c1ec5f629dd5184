// Image files the imaging tests (rendering and masks) make for themselves: JPEGs with an Exif
// orientation, 8- and 16-bit PNGs with or without an ICC profile, and small
// Bayer DNGs written with libtiff. Written by libraries independent of the
// decoder under test.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/engine/Image.hpp"

namespace quarel::test {

// Sample values 0..1 for (x, y), the top row y = 0.
using Pattern = std::function<std::array<double, 4>(int x, int y)>;

inline Pattern flat(double r, double g, double b, double a = 1) {
    return [=](int, int) { return std::array<double, 4>{r, g, b, a}; };
}

// Baseline JPEG; orientation 0 writes no Exif, 1 to 8 the Exif orientation tag. The
// ICC profile, when not empty, is embedded as it is, however damaged.
void writeJpeg(const std::filesystem::path& path, int width, int height, const Pattern& pattern,
               int orientation = 0, const std::string& iccProfile = {});

// A CMYK JPEG with every ink sample at `sample`.
void writeCmykJpeg(const std::filesystem::path& path, int width, int height, std::uint8_t sample);

struct PngOptions {
    int bitDepth = 16;
    int channels = 3;          // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::string iccProfile;    // embedded when not empty
};
void writePng(const std::filesystem::path& path, int width, int height, const Pattern& pattern,
              const PngOptions& options = {});
inline const PngOptions eightBits{8, 3, {}};

struct DngOptions {
    int width = 64;
    int height = 48;
    // Linear camera RGB of the scene, 0..1 of the range from black to white.
    Pattern scene = flat(0.2, 0.2, 0.2);
    std::array<float, 3> asShotNeutral{1, 1, 1};
    std::array<float, 9> colorMatrix1{};  // XYZ to camera; zero: XYZ to linear sRGB (camera = sRGB)
    float blackLevel = 0;
    std::uint32_t whiteLevel = 65535;
    std::string uniqueCameraModel = "Quarel Test Camera";
    std::string make;   // the TIFF Make and Model tags, written when not empty
    std::string model;
    int orientation = 1;
};
void writeDng(const std::filesystem::path& path, const DngOptions& options = {});

// The whole extent rendered as RGBA floats, the top row first.
std::vector<float> renderAll(const Image& image);
// One pixel of such a rendering, (x, y) from the top-left corner.
std::array<float, 4> pixelAt(const std::vector<float>& pixels, int width, int x, int y);

// An image from straight RGBA values, the top row first, extent at (0, 0).
Image imageFrom(int width, int height, const Pattern& pattern);

std::string readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quarel::test
