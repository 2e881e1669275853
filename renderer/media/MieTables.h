#pragma once

// The Mie phase functions of cumulus droplets and of haze aerosol, written by
// scripts/make_mie_tables.py (whose header names the size distributions and indices): 11
// wavelengths 400 + 30 k nm, each a row of 1801 values per steradian at the scattering angles
// 0, 0.1, ..., 180 degrees. Row k starts at k * MIE_TABLE_ANGLES.
constexpr int MIE_TABLE_WAVELENGTHS = 11;
constexpr int MIE_TABLE_ANGLES = 1801;

extern const float mieCumulusTable[MIE_TABLE_WAVELENGTHS * MIE_TABLE_ANGLES];
extern const float mieHazeTable[MIE_TABLE_WAVELENGTHS * MIE_TABLE_ANGLES];
