// Kelvin and tint to chromaticity and back, interpolating Robertson's table
// of isotherms (reciprocal megakelvin, u, v, isotherm slope).
#include "imaging/color/ColorTemperature.hpp"

#include <algorithm>
#include <cmath>

namespace quarel {

namespace {

// One row of the table: mired, the locus point in uv, and the isotherm's slope.
struct Isotherm {
    double mired, u, v, slope;
};

constexpr Isotherm kIsotherms[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};
// The index of the last row; the table has 31 rows, so this is 30.
constexpr int kLast = sizeof kIsotherms / sizeof kIsotherms[0] - 1;
// Tint units per unit of uv distance; negative because the isotherm
// direction of the table points away from green.
constexpr double kTintScale = -3000.0;

// Unit vector along an isotherm.
void direction(double slope, double& du, double& dv) {
    // Normalises the vector (1, slope).
    double length = std::sqrt(1 + slope * slope);
    du = 1 / length;
    dv = slope / length;
}

}  // namespace

Chromaticity chromaticityOf(const WhiteBalance& white) {
    // 6500 K is 153.85 mired, which falls between rows 150 and 175, giving a = 150 and f = (175 −
    // 153.85) / 25 ≈ 0.846.
    double mired = 1e6 / white.temperature;
    double offset = white.tint / kTintScale;
    int i = 0;
    while (i < kLast - 1 && mired >= kIsotherms[i + 1].mired) ++i;
    const Isotherm& a = kIsotherms[i];
    const Isotherm& b = kIsotherms[i + 1];
    double f = (b.mired - mired) / (b.mired - a.mired);  // weight of a
    double u = a.u * f + b.u * (1 - f);
    double v = a.v * f + b.v * (1 - f);
    double du1, dv1, du2, dv2;
    direction(a.slope, du1, dv1);
    direction(b.slope, du2, dv2);
    // Blends the two isotherm directions by the same weight, then renormalises them.
    double du = du1 * f + du2 * (1 - f), dv = dv1 * f + dv2 * (1 - f);
    double length = std::hypot(du, dv);
    // A tint of +30 gives an offset of −0.01 in uv along the isotherm.
    u += du / length * offset;
    v += dv / length * offset;
    // CIE 1960 uv to xy: x = 1.5u / (u − 4v + 2) and y = v / (u − 4v + 2).
    double d = u - 4 * v + 2;
    return {1.5 * u / d, v / d};
}

WhiteBalance whiteBalanceOf(Chromaticity white) {
    // xy to CIE 1960 uv, the inverse of the conversion above.
    double d = 1.5 - white.x + 6 * white.y;
    double u = 2 * white.x / d, v = 3 * white.y / d;
    double lastDistance = 0, lastDu = 0, lastDv = 0;
    // Advances until the point lies on or past an isotherm, then interpolates between that
    // isotherm and the previous one by their distances from the point.
    for (int i = 1; i <= kLast; ++i) {
        double du, dv;
        direction(kIsotherms[i].slope, du, dv);
        double uu = u - kIsotherms[i].u, vv = v - kIsotherms[i].v;
        double distance = -uu * dv + vv * du;  // signed distance from the isotherm
        if (distance <= 0 || i == kLast) {
            distance = -std::min(distance, 0.0);
            // A point on or past the first isotherm takes row 1 alone; so does a point beyond the
            // last row, whose distance is clamped to 0, holding the result at 600 mired (about
            // 1667 K).
            double f = i == 1 ? 0 : distance / (lastDistance + distance);  // weight of the previous line
            const Isotherm& a = kIsotherms[i - 1];
            const Isotherm& b = kIsotherms[i];
            WhiteBalance result;
            result.temperature = 1e6 / (a.mired * f + b.mired * (1 - f));
            uu = u - (a.u * f + b.u * (1 - f));
            vv = v - (a.v * f + b.v * (1 - f));
            du = du * (1 - f) + lastDu * f;
            dv = dv * (1 - f) + lastDv * f;
            double length = std::hypot(du, dv);
            // The tint is the projection onto the blended isotherm direction, scaled to tint
            // units.
            result.tint = (uu * du + vv * dv) / length * kTintScale;
            return result;
        }
        lastDistance = distance;
        lastDu = du;
        lastDv = dv;
    }
    return {};
}

}  // namespace quarel
