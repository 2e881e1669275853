#pragma once

// The analytic sky's spectral tables, written at build time by scripts/make_sky_tables.py (which
// documents how each is made). Rows of the irregular tables are {wavelength in nm, value}.
namespace SkyTables
{
// The sun disc's spectral radiance divided by 1e10, W m^-2 sr^-1 m^-1, 380-780 nm every 10 nm.
extern const double solar[41][2];
// Absorption coefficients: ozone per cm of column, the mixed gases and water vapour.
extern const double ozone[64][2];
extern const double mixed_gas[4][2];
extern const double water_vapour[13][2];
// The CIE daylight basis functions, 300-830 nm every 10 nm.
extern const double daylight_s0[54];
extern const double daylight_s1[54];
extern const double daylight_s2[54];
} // namespace SkyTables
