/*
 * Writes, copies and hashes the five kinds of spectrum without evaluating them: the numbers pass
 * through as given. Each writeXML wraps its fields, one level deeper, in a tag that names the
 * kind, so the kind survives in the XML. clone goes back through the constructor, which takes
 * every field. A new field therefore needs a place in the constructor, writeXML, clone and
 * addToHash.
 */
#include "api/materials/Spectrum.h"

#include "api/host/OStream.h"
#include "api/scene/XMLWriter.h"
#include "foundation/StringUtils.h"
#include "foundation/XXH64Hasher.h"

#include <string>

namespace Vestra
{

BlackBodySpectrum::BlackBodySpectrum(double temperature_, double gain_)
    : temperature(temperature_), gain(gain_)
{
}

void BlackBodySpectrum::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "blackbody");
    writeRealElement(stream, depth + 1, "temperature", temperature);
    writeRealElement(stream, depth + 1, "gain", gain);
    writeCloseTag(stream, depth, "blackbody");
}

Reference<Spectrum> BlackBodySpectrum::clone() const
{
    return Reference<Spectrum>(new BlackBodySpectrum(temperature, gain));
}

void BlackBodySpectrum::addToHash(XXH64Hasher& state) const
{
    state.updateValue(temperature);
    state.updateValue(gain);
}

PeakSpectrum::PeakSpectrum(double peak_min_, double peak_width_, double peak_value_,
                           double base_value_)
    : peak_min(peak_min_), peak_width(peak_width_), peak_value(peak_value_), base_value(base_value_)
{
}

void PeakSpectrum::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "peak");
    writeRealElement(stream, depth + 1, "peak_min", peak_min);
    // The width is written, not the upper edge: a peak_min of 500 with a peak_width of 50 stands
    // for 500 to 550 nm.
    writeRealElement(stream, depth + 1, "peak_width", peak_width);
    writeRealElement(stream, depth + 1, "peak_value", peak_value);
    writeRealElement(stream, depth + 1, "base_value", base_value);
    writeCloseTag(stream, depth, "peak");
}

Reference<Spectrum> PeakSpectrum::clone() const
{
    return Reference<Spectrum>(new PeakSpectrum(peak_min, peak_width, peak_value, base_value));
}

void PeakSpectrum::addToHash(XXH64Hasher& state) const
{
    state.updateValue(peak_min);
    state.updateValue(peak_width);
    state.updateValue(peak_value);
    state.updateValue(base_value);
}

RGBSpectrum::RGBSpectrum(double r, double g, double b, double gamma_) : rgb{r, g, b}, gamma(gamma_)
{
}

void RGBSpectrum::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "rgb");
    // The components go out unconverted with gamma beside them; applying the exponent here would
    // have it applied again by whoever reads both.
    writeVec3Element(stream, depth + 1, "rgb", rgb[0], rgb[1], rgb[2]);
    writeRealElement(stream, depth + 1, "gamma", gamma);
    writeCloseTag(stream, depth, "rgb");
}

Reference<Spectrum> RGBSpectrum::clone() const
{
    return Reference<Spectrum>(new RGBSpectrum(rgb[0], rgb[1], rgb[2], gamma));
}

void RGBSpectrum::addToHash(XXH64Hasher& state) const
{
    for (double x : rgb)
        state.updateValue(x);
    state.updateValue(gamma);
}

RegularSpectrum::RegularSpectrum(double start_wavelength_, double end_wavelength_,
                                 const Vector<double>& values_)
    : start_wavelength(start_wavelength_), end_wavelength(end_wavelength_), values(values_)
{
}

void RegularSpectrum::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "regular_tabulated");
    writeRealElement(stream, depth + 1, "start_wavelength", start_wavelength);
    writeRealElement(stream, depth + 1, "end_wavelength", end_wavelength);
    // No step is written, as it follows from the ends and the count: 4 values from 400e-9 to
    // 700e-9 lie (700e-9 - 400e-9) / 3 = 100e-9 apart.
    writeIntElement(stream, depth + 1, "num_values", static_cast<int32_t>(values.size()));
    // The list is put together as one string and written in a single call. It starts with depth +
    // 1 tabs, the level given to the elements above, and each value is followed by a space, the
    // last one too.
    std::string line(depth + 1, '\t');
    line += "<values>";
    for (double v : values)
    {
        line += StringUtils::doubleToString(v);
        line += ' ';
    }
    line += "</values>\n";
    stream.write(String(line));
    writeCloseTag(stream, depth, "regular_tabulated");
}

Reference<Spectrum> RegularSpectrum::clone() const
{
    return Reference<Spectrum>(new RegularSpectrum(start_wavelength, end_wavelength, values));
}

void RegularSpectrum::addToHash(XXH64Hasher& state) const
{
    state.updateValue(start_wavelength);
    state.updateValue(end_wavelength);
    // The count goes in ahead of the samples, so it marks where this list ends when more data
    // follows in the same state.
    state.updateValue(static_cast<uint64_t>(values.size()));
    // An empty list feeds only its count of 0. Otherwise the samples go in as one block of raw
    // bytes, so they must lie contiguously, and 0.0 and -0.0 feed different bytes though they
    // compare equal.
    if (!values.empty())
        state.update(values.data(), values.size() * sizeof(double));
}

UniformSpectrum::UniformSpectrum(double value_) : value(value_) {}

void UniformSpectrum::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "uniform");
    writeRealElement(stream, depth + 1, "value", value);
    writeCloseTag(stream, depth, "uniform");
}

Reference<Spectrum> UniformSpectrum::clone() const
{
    return Reference<Spectrum>(new UniformSpectrum(value));
}

void UniformSpectrum::addToHash(XXH64Hasher& state) const
{
    state.updateValue(value);
}

} // namespace Vestra
