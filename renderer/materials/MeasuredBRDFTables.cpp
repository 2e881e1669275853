#include "renderer/materials/MeasuredBRDFTables.h"

#include "foundation/Exception.h"
#include "renderer/materials/MaterialMaths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace matmaths;

namespace
{
struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openForReading(const std::string& path)
{
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw Vestra::Exception("Failed to open file '" + path + "' for reading.");
    return f;
}

// Bytes from the current position to the end of the file; the position is kept.
uint64_t bytesLeft(FILE* f)
{
    const off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(f);
    if (end < here || fseeko(f, here, SEEK_SET) != 0)
        return 0;
    return static_cast<uint64_t>(end - here);
}

// Little-endian 32-bit words of the file, whatever the byte order of the machine.
bool readWord(FILE* f, uint32_t& word_out)
{
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    word_out = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
               (uint32_t{b[3]} << 24);
    return true;
}

bool readFloat(FILE* f, float& value_out)
{
    uint32_t word;
    if (!readWord(f, word))
        return false;
    std::memcpy(&value_out, &word, sizeof(float));
    return true;
}

// Sample indices and the weight of the upper one for coordinate x on an axis of n >= 1
// samples; x is held inside [0, n - 1] (a NaN counts as 0), so the weights never extrapolate.
struct AxisPosition
{
    uint32_t i0, i1;
    float w1;
};

inline AxisPosition axisPosition(float x, uint32_t n)
{
    const float top = static_cast<float>(n - 1);
    const float xc = std::fmin(std::fmax(x, 0.f), top);
    const float f = std::floor(xc);
    AxisPosition p;
    // Above 2^24 samples the float top can round past n - 1.
    p.i0 = std::min(static_cast<uint32_t>(f), n - 1);
    p.i1 = std::min(p.i0 + 1, n - 1);
    p.w1 = xc - f;
    return p;
}

inline uint32_t truncatedIndex(float x, float top)
{
    return static_cast<uint32_t>(std::fmin(std::fmax(x, 0.f), top));
}
} // namespace

BinaryBRDFTable::BinaryBRDFTable(const std::string& path)
{
    const File f = openForReading(path);
    const std::string parse_error = "Parse error while parsing file '" + path + "'";
    uint32_t dims[3];
    for (uint32_t& d : dims)
        if (!readWord(f.get(), d))
            throw Vestra::Exception(parse_error);

    // In 64 bits: the 32-bit product of the three signed dimensions can wrap round to the
    // expected count.
    const int64_t d01 = int64_t{static_cast<int32_t>(dims[0])} * static_cast<int32_t>(dims[1]);
    if (d01 == 0 || d01 > int64_t{kNumEntries} || d01 < -int64_t{kNumEntries} ||
        d01 * static_cast<int32_t>(dims[2]) != int64_t{kNumEntries})
        throw Vestra::Exception("Error while load file '" + path + "': data is wrong size");

    // The file must hold the three planes before anything is allocated for them.
    if (bytesLeft(f.get()) < kDataBytes)
        throw Vestra::Exception(parse_error);

    // The three planes are read in slices of a small reused buffer, the same slice of each plane
    // in turn, and interleaved into the table; the values are read as they lie (the supported
    // hosts are little-endian, as the file is).
    const size_t slice = 1 << 16;
    std::vector<double> buffer(3 * slice);
    data.reserve(size_t{kNumEntries} * 3);
    for (size_t first = 0; first < kNumEntries; first += slice)
    {
        const size_t count = std::min(slice, size_t{kNumEntries} - first);
        for (size_t c = 0; c < 3; ++c)
        {
            const off_t offset =
                static_cast<off_t>(12 + 8 * (c * size_t{kNumEntries} + first));
            if (fseeko(f.get(), offset, SEEK_SET) != 0 ||
                std::fread(&buffer[c * slice], sizeof(double), count, f.get()) != count)
                throw Vestra::Exception(parse_error);
        }
        for (size_t i = 0; i < count; ++i)
            for (size_t c = 0; c < 3; ++c)
                data.push_back(static_cast<float>(buffer[c * slice + i]));
    }
}

Colour3f BinaryBRDFTable::lookupRGB(const Vec4f& s, const Vec4f& g) const
{
    const Vec4f sum = s + g;
    const float len2 = dot3(sum, sum);
    if (!(len2 > 0.f))
        return Colour3f(0.f, 0.f, 0.f);
    const Vec4f h = (1.f / std::sqrt(len2)) * sum;
    const float hx = h.x[0], hy = h.x[1], hz = std::fmin(1.f, std::fmax(-1.f, h.x[2]));
    const float theta_h = std::acos(hz);
    const float theta_d = std::acos(std::fmin(1.f, std::fmax(-1.f, dot3(h, s))));

    // s turned about z by -phi_h, then about y by -theta_h: the cosines and sines of both
    // angles come from H itself (sin theta_h = |H.xy|).
    const float r = std::sqrt(hx * hx + hy * hy);
    const float cos_phi_h = r > 0.f ? hx / r : 1.f;
    const float sin_phi_h = r > 0.f ? hy / r : 0.f;
    const float x1 = s.x[0] * cos_phi_h + s.x[1] * sin_phi_h;
    const float y1 = s.x[1] * cos_phi_h - s.x[0] * sin_phi_h;
    const float z1 = s.x[2];
    const float x2 = x1 * hz - z1 * r;
    float phi_d = std::atan2(y1, x2);
    if (phi_d < 0.f)
        phi_d += kPi;

    const uint32_t theta_h_index = truncatedIndex(std::sqrt(theta_h * 5156.62f), 89.f);
    const uint32_t theta_d_index = truncatedIndex(theta_d * 57.295776f, 89.f);
    const uint32_t phi_d_index = truncatedIndex(phi_d * 57.295776f, 179.f);
    const float* e = &data[3 * size_t{entryIndex(theta_h_index, theta_d_index, phi_d_index)}];
    // The database's channel scales; fmax turns negative (and NaN) entries into 0.
    return Colour3f(std::fmax(e[0] * 0.00066666666f, 0.f), std::fmax(e[1] * 0.00076666666f, 0.f),
                    std::fmax(e[2] * 0.0011066666f, 0.f));
}

SpectralBRDFTable::SpectralBRDFTable(const std::string& path)
{
    const File f = openForReading(path);
    const std::string reading_error = "Error while reading from '" + path + "': ";
    const std::string header_error = "Error while reading header from '" + path + "'.";
    uint32_t magic, version, type;
    if (!readWord(f.get(), magic))
        throw Vestra::Exception(header_error);
    if (magic != kMagic)
        throw Vestra::Exception(reading_error + "Invalid magic_number.");
    if (!readWord(f.get(), version))
        throw Vestra::Exception(header_error);
    if (version != 1)
        throw Vestra::Exception(reading_error + "Invalid version: " + std::to_string(version) +
                                ".");
    if (!readWord(f.get(), type))
        throw Vestra::Exception(header_error);
    if (type != 1)
        throw Vestra::Exception(reading_error + "Invalid BRDF type: " + std::to_string(type) + ".");

    if (!readWord(f.get(), n_theta_in) || !readWord(f.get(), n_theta_out) ||
        !readWord(f.get(), n_phi) || !readFloat(f.get(), lambda_start) ||
        !readFloat(f.get(), lambda_second) || !readWord(f.get(), n_lambda))
        throw Vestra::Exception(header_error);
    // The lookup needs a sample on every axis.
    if (n_theta_in == 0 || n_theta_out == 0 || n_phi == 0 || n_lambda == 0)
        throw Vestra::Exception(header_error);

    // The count may not exceed what the file holds; multiplied so that it cannot overflow.
    const std::string data_error = "Error while reading data from '" + path + "'.";
    const uint64_t max_count = bytesLeft(f.get()) / sizeof(float);
    uint64_t count = 1;
    for (const uint32_t n : {n_theta_in, n_theta_out, n_phi, n_lambda})
    {
        if (count > max_count / n)
            throw Vestra::Exception(data_error);
        count *= n;
    }
    values.resize(static_cast<size_t>(count));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(values.data());
    if (std::fread(bytes, sizeof(float), values.size(), f.get()) != values.size())
        throw Vestra::Exception(data_error);
    // The file is little-endian; the words are turned round on a big-endian machine only.
    for (size_t i = 0; i < values.size(); ++i)
    {
        const unsigned char* b = bytes + 4 * i;
        const uint32_t word = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                              (uint32_t{b[3]} << 24);
        std::memcpy(&values[i], &word, sizeof(float));
    }
}

void SpectralBRDFTable::lookup(float theta_a, float theta_b, float phi,
                               const SpectralVector& wavelengths,
                               SpectralVector& values_out) const
{
    const AxisPosition p_in =
        axisPosition(static_cast<float>(n_theta_in - 1) * theta_a * 0.63661975f, n_theta_in);
    const AxisPosition p_out =
        axisPosition(static_cast<float>(n_theta_out - 1) * theta_b * 0.63661975f, n_theta_out);
    // The azimuth difference folded onto [0, pi]: the table is symmetric under mirroring.
    float c = phi * 0.15915494f;
    c = (c - std::floor(c)) * 6.2831855f;
    if (c >= 3.1415927f)
        c = 6.2831855f - c;
    const AxisPosition p_phi =
        axisPosition(static_cast<float>(n_phi - 1) * c * 0.31830987f, n_phi);

    // The 8 angular corners: offset of their first spectral sample and their weight.
    size_t base[8];
    float weight[8];
    int k = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int p = 0; p < 2; ++p, ++k)
            {
                base[k] = valueIndex(a ? p_in.i1 : p_in.i0, b ? p_out.i1 : p_out.i0,
                                     p ? p_phi.i1 : p_phi.i0, 0);
                weight[k] = (a ? p_in.w1 : 1.f - p_in.w1) * (b ? p_out.w1 : 1.f - p_out.w1) *
                            (p ? p_phi.w1 : 1.f - p_phi.w1);
            }

    const float lambda_scale = static_cast<float>(n_lambda - 1) / 300.f;
    const float* v = values.data();
    for (int lane = 0; lane < 8; ++lane)
    {
        const AxisPosition p_l =
            axisPosition(lambda_scale * (wavelengths[lane] - lambda_start), n_lambda);
        float sum = 0.f;
        for (int j = 0; j < 8; ++j)
            sum += weight[j] * ((1.f - p_l.w1) * v[base[j] + p_l.i0] + p_l.w1 * v[base[j] + p_l.i1]);
        values_out[lane] = sum;
    }
}
