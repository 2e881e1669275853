#pragma once

#include "renderer/materials/MeasuredBRDFTables.h"
#include "tests/renderer/materials/GlossyTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Measured-reflectance files written at test time in the two documented layouts: MERL tables
// from a function of the three angle indices, and small spectral tables from a list of values.
namespace measuredtest
{

// The scale of each channel that the MERL reader applies (1/1500, 1.15/1500, 1.66/1500).
const double kChannelScales[3] = {1.0 / 1500.0, 1.15 / 1500.0, 1.66 / 1500.0};

inline void appendWord(std::string& bytes, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xffu));
}

inline void appendFloat(std::string& bytes, float f)
{
    uint32_t w;
    std::memcpy(&w, &f, sizeof(w));
    appendWord(bytes, w);
}

// The stored value of channel c for the entry of the three indices.
using MerlFunction =
    std::function<double(uint32_t theta_h_index, uint32_t theta_d_index, uint32_t phi_d_index,
                         int channel)>;

inline void writeMerlHeader(FILE* f, const int32_t dims[3])
{
    std::string header;
    for (int i = 0; i < 3; ++i)
        appendWord(header, static_cast<uint32_t>(dims[i]));
    std::fwrite(header.data(), 1, header.size(), f);
}

// Writes a MERL file of dimensions 90, 90, 180 with the values of the function.
inline void writeMerlFile(const std::string& path, const MerlFunction& value)
{
    const size_t n = BinaryBRDFTable::kNumEntries;
    std::vector<double> planes(3 * n);
    double* p = planes.data();
    for (uint32_t th = 0; th < 90; ++th)
        for (uint32_t td = 0; td < 90; ++td)
            for (uint32_t pd = 0; pd < 180; ++pd)
            {
                const uint32_t e = BinaryBRDFTable::entryIndex(th, td, pd);
                for (int c = 0; c < 3; ++c)
                    p[c * n + e] = value(th, td, pd, c);
            }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    const int32_t dims[3] = {90, 90, 180};
    writeMerlHeader(f, dims);
    std::fwrite(p, sizeof(double), planes.size(), f);
    std::fclose(f);
}

// Writes a MERL file whose channels are constant.
inline void writeConstantMerlFile(const std::string& path, const double rgb[3])
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    const int32_t dims[3] = {90, 90, 180};
    writeMerlHeader(f, dims);
    const std::vector<double> block(BinaryBRDFTable::kNumEntries / 8, 0.0);
    for (int c = 0; c < 3; ++c)
    {
        std::vector<double> plane(block.size(), rgb[c]);
        for (int k = 0; k < 8; ++k)
            std::fwrite(plane.data(), sizeof(double), plane.size(), f);
    }
    std::fclose(f);
}

// A copy of the MERL file src with other dimensions, cut to keep_bytes bytes when keep_bytes is
// not negative.
inline void copyMerlFile(const std::string& src, const std::string& dst, const int32_t dims[3],
                         long long keep_bytes = -1)
{
    FILE* in = std::fopen(src.c_str(), "rb");
    FILE* out = std::fopen(dst.c_str(), "wb");
    if (in && out)
    {
        std::string header;
        for (int i = 0; i < 3; ++i)
            appendWord(header, static_cast<uint32_t>(dims[i]));
        const long long total = static_cast<long long>(12 + BinaryBRDFTable::kDataBytes);
        const long long keep = keep_bytes < 0 ? total : std::min(total, keep_bytes);
        std::fwrite(header.data(), 1, static_cast<size_t>(std::min(keep, 12LL)), out);
        std::fseek(in, 12, SEEK_SET);
        std::vector<char> chunk(1 << 20);
        for (long long left = keep - 12; left > 0;)
        {
            const size_t want = static_cast<size_t>(std::min<long long>(left, chunk.size()));
            const size_t got = std::fread(chunk.data(), 1, want, in);
            std::fwrite(chunk.data(), 1, got, out);
            if (got < want)
                break;
            left -= static_cast<long long>(got);
        }
    }
    if (in)
        std::fclose(in);
    if (out)
        std::fclose(out);
}

// A Lambertian reflector of albedo rho: rho / pi in every entry, divided by each channel's scale.
inline void writeLambertianMerlFile(const std::string& path, double rho)
{
    double rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = rho / 3.14159265358979 / kChannelScales[c];
    writeConstantMerlFile(path, rgb);
}

// The header fields of a spectral file, with the documented values by default.
struct BrdfHeader
{
    uint32_t magic = SpectralBRDFTable::kMagic;
    uint32_t version = 1;
    uint32_t type = 1;
    uint32_t n_theta_in = 1, n_theta_out = 1, n_phi = 1;
    float lambda_start = 400.f, lambda_second = 700.f;
    uint32_t n_lambda = 1;
};

inline std::string brdfFileBytes(const BrdfHeader& h, const std::vector<float>& values)
{
    std::string bytes;
    for (uint32_t w : {h.magic, h.version, h.type, h.n_theta_in, h.n_theta_out, h.n_phi})
        appendWord(bytes, w);
    appendFloat(bytes, h.lambda_start);
    appendFloat(bytes, h.lambda_second);
    appendWord(bytes, h.n_lambda);
    for (float v : values)
        appendFloat(bytes, v);
    return bytes;
}

// The fixture of the spectral lookup tests (and of its Python reference): 4 x 3 x 5 x 6 samples
// with value (1 + i_in) + 0.5 i_out^2 + 0.25 i_phi + 0.1 i_lambda^2 + 0.01 i_in i_phi i_lambda,
// spanning 400 to 700 nm. Not symmetric in the two elevations.
inline BrdfHeader referenceHeader()
{
    BrdfHeader h;
    h.n_theta_in = 4;
    h.n_theta_out = 3;
    h.n_phi = 5;
    h.n_lambda = 6;
    return h;
}

inline std::vector<float> referenceValues()
{
    const BrdfHeader h = referenceHeader();
    std::vector<float> v;
    for (uint32_t a = 0; a < h.n_theta_in; ++a)
        for (uint32_t b = 0; b < h.n_theta_out; ++b)
            for (uint32_t p = 0; p < h.n_phi; ++p)
                for (uint32_t l = 0; l < h.n_lambda; ++l)
                    v.push_back(static_cast<float>((1.0 + a) + 0.5 * b * b + 0.25 * p +
                                                   0.1 * l * l + 0.01 * a * p * l));
    return v;
}

// The Lambertian MERL file of albedo kLambertianAlbedo and the spectral reference fixture,
// written once per run (the MERL file is 35 MB) to a directory removed at exit.
const double kLambertianAlbedo = 0.6;

inline const glossytest::TempDir& fixtureDir()
{
    static const glossytest::TempDir dir;
    return dir;
}

inline const std::string& lambertianMerlPath()
{
    static const std::string path = []
    {
        const std::string p = fixtureDir().path + "/lambertian.binary";
        writeLambertianMerlFile(p, kLambertianAlbedo);
        return p;
    }();
    return path;
}

inline const std::string& referenceBrdfPath()
{
    static const std::string path =
        fixtureDir().write("reference.brdf", brdfFileBytes(referenceHeader(), referenceValues()));
    return path;
}

} // namespace measuredtest
