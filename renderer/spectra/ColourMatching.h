#pragma once

#include "graphics/Colour3f.h"

// (x-bar, y-bar, z-bar) of the CIE 1931 2-degree observer at the nearest of 64
// rows over 380-720 nm (row i at floor(380 + i x 340 / 63) nm); wavelengths
// outside that range give the end rows.
Colour3f cieXYZForWavelength(float wavelength_nm);

// The 64 x 3 floats behind cieXYZForWavelength, row-major.
const float* cieXYZTable();
