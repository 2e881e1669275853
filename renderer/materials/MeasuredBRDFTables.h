#pragma once

#include "foundation/AlignedArray.h"
#include "graphics/Colour3f.h"
#include "renderer/base/SpectralVector.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <string>
#include <vector>

// Measured reflectance tables of MeasuredBRDFMaterial, read once from their files and read-only
// afterwards. Both readers throw Vestra::Exception with a message naming the file; nothing is
// left allocated or open when they throw.

// An isotropic RGB table in the layout of the MERL BRDF database: 90 half-angle elevations
// (square-root spaced), 90 difference-angle elevations and 180 difference-angle azimuths.
class BinaryBRDFTable
{
public:
    static constexpr uint32_t kNumEntries = 1458000; // 90 x 90 x 180
    static constexpr uint64_t kDataBytes = uint64_t{kNumEntries} * 3 * sizeof(double);

    // File layout, little-endian: three int32 dimensions whose product must be kNumEntries, then
    // the red, green and blue planes of kNumEntries float64 each, in entry order.
    explicit BinaryBRDFTable(const std::string& path);

    // The table's RGB value for the two unit directions s and g in the local frame (z along the
    // normal), s in the role of the incoming direction; each channel at least 0.
    Colour3f lookupRGB(const Vec4f& s, const Vec4f& g) const;

    // Entry index of the three angle indices.
    static uint32_t entryIndex(uint32_t theta_h_index, uint32_t theta_d_index,
                               uint32_t phi_d_index)
    {
        return theta_d_index * 180 + theta_h_index * 16200 + phi_d_index;
    }

    // Red, green, blue of each entry, adjacent.
    std::vector<float> data;
};

// A spectral table over the incoming and outgoing elevations, their azimuth difference and the
// wavelength, the spectral samples spanning 300 nm from lambda_start.
class SpectralBRDFTable
{
public:
    static constexpr uint32_t kMagic = 0x42524446;

    // File layout, little-endian: magic, version 1, type 1, n_theta_in, n_theta_out, n_phi (uint32),
    // lambda_start, lambda_second (float32), n_lambda (uint32), then the values in valueIndex
    // order. Every dimension must be at least 1.
    explicit SpectralBRDFTable(const std::string& path);

    // Quadrilinear interpolation at elevations theta_a and theta_b in [0, pi/2], azimuth
    // difference phi (any value; folded onto [0, pi]) and the 8 wavelengths. Coordinates outside
    // the table take its edge samples.
    void lookup(float theta_a, float theta_b, float phi, const SpectralVector& wavelengths,
                SpectralVector& values_out) const;

    size_t valueIndex(uint32_t i_in, uint32_t i_out, uint32_t i_phi, uint32_t i_lambda) const
    {
        return ((size_t{i_in} * n_theta_out + i_out) * n_phi + i_phi) * n_lambda + i_lambda;
    }

    uint32_t n_theta_in;
    uint32_t n_theta_out;
    uint32_t n_phi;
    float lambda_start;
    float lambda_second; // read and kept; the lookup does not use it
    uint32_t n_lambda;
    AlignedArray<float, 64> values;
};
