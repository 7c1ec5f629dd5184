// Colour temperature in kelvin and tint as white points: Robertson's
// isotherms in CIE 1960 uv. Tint is the distance from the Planckian locus
// along the isotherm, scaled by 3000, positive towards green, the scale
// photographers' white-balance controls use.
#pragma once

#include "imaging/color/ColorMath.hpp"

namespace quarel {

struct WhiteBalance {
    double temperature = 6500;  // kelvin
    double tint = 0;
};

// Temperatures are taken within the table's reach, about 1667 K and up.
Chromaticity chromaticityOf(const WhiteBalance& white);
WhiteBalance whiteBalanceOf(Chromaticity white);

}  // namespace quarel
