#pragma once

#include "foundation/AlignedArray.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One sun elevation's sky tables: spectral sky radiance over zenith angle and azimuth relative
// to the sun, the sun disc's spectral radiance and the sky's spectral irradiance on the ground.
//
// Sky table value (x, y, k) is at index (x yres + y) nw + k: row x at zenith angle
// x / (xres - 1) pi / 2, column y at azimuth y / (yres - 1) pi from the sun's, bin k over
// [400 + 300 k / nw, 400 + 300 (k + 1) / nw) nm.
struct SkyDataFile
{
    // The largest number of wavelength bins a table may have.
    static const uint32_t kMaxWavelengths = 16;

    uint32_t xres = 0, yres = 0, nw = 0;
    AlignedArray<float, 16> sky;
    std::vector<float> sun_spectrum;      // nw values
    std::vector<float> ground_irradiance; // nw values
};

// Reads a ".sky" file: magic 0x11AA0077, version 2, xres, yres, nw, the word count N and the N
// scrambled words of the compressed sky table, then nw floats of sun spectrum and nw of ground
// irradiance, all little-endian. Throws Vestra::Exception on any problem; sizes are checked
// before anything of their size is allocated: 2 <= xres, yres; 1 <= nw <= 16;
// 4 xres yres nw = the recorded table size.
void readSkyDataFile(const std::string& path, SkyDataFile& out);
// The same from bytes in memory (the whole file); path only names the file in messages.
void parseSkyDataFile(const uint8_t* data, size_t size, SkyDataFile& out);

// Writes a ".sky" file under a temporary name and moves it into place.
void writeSkyDataFile(const SkyDataFile& file, const std::string& path);
// Writes the raw layout: xres, yres, nw, the uncompressed sky table and the sun spectrum.
void writeRawSkyDataFile(const SkyDataFile& file, const std::string& path);
// Reads the raw layout (no ground irradiance: it is left empty), checked as readSkyDataFile.
void readRawSkyDataFile(const std::string& path, SkyDataFile& out);
