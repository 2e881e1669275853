/*
 * Builds evenly spaced tables of values, reads them back by linear interpolation, and writes them
 * out as shading-language source. Each constructor goes through init, which checks the count,
 * derives the spacing and its reciprocal and zero-fills the table, before storing its own values.
 * The scalar evaluate handles wavelengths outside the table, and the conversion to RGB passes the
 * graph on as a general spectrum.
 */
#include "renderer/spectra/SpectrumGraph.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "renderer/spectra/ColourMatching.h"

void SpectrumGraph::init(int num_values_, float start, float end)
{
    // One value would make the spacing infinite and the interpolation read past
    // the table.
    if (num_values_ < 2)
        throw Vestra::Exception("A spectrum graph needs at least two values, not " +
                                StringUtils::toString((int32_t)num_values_) + ".");
    start_wavelength = start;
    end_wavelength = end;
    num_values = num_values_;
    // There is one interval fewer than values: 35 values from 380 to 720 give 340 / 34 = 10. The
    // ends must differ, since zero spacing has no finite reciprocal.
    spacing = (float)(((double)end - (double)start) / (double)(num_values_ - 1));
    recip_spacing = 1.0f / spacing;
    values.assign((size_t)num_values_, 0.0f);
}

SpectrumGraph::SpectrumGraph(int num_values_, float start, float end)
{
    init(num_values_, start, end);
}

SpectrumGraph::SpectrumGraph(const Spectrum& source, int num_values_, float start, float end)
{
    init(num_values_, start, end);
    // Each position is computed in double from the two ends, not by adding up the rounded float
    // spacing, so rounding errors don't build up along the table.
    for (int i = 0; i < num_values_; ++i)
        values[i] = source.evaluate(
            (float)((double)start + ((double)end - (double)start) * i / (num_values_ - 1)));
}

SpectrumGraph::SpectrumGraph(int32_t num_values_, const float* values_, float start, float end,
                             double scale)
{
    init(num_values_, start, end);
    const float s = (float)scale;
    for (int i = 0; i < num_values_; ++i)
        values[i] = values_[i] * s;
}

SpectrumGraph::SpectrumGraph(int32_t num_values_, const double* values_, float start, float end,
                             double scale)
{
    init(num_values_, start, end);
    for (int i = 0; i < num_values_; ++i)
        values[i] = (float)(values_[i] * scale);
}

float SpectrumGraph::evaluate(float wavelength_nm) const
{
    // Clamped as a float, so that NaN and far-away wavelengths never reach the
    // integer conversion.
    const float e = (wavelength_nm - start_wavelength) * recip_spacing;
    int i;
    // The negated test is also true for NaN, which a plain e < 0 would let through to the integer
    // conversion. A NaN wavelength then still gives NaN, through t.
    if (!(e >= 0.0f))
        i = 0;
    else if (e >= (float)(num_values - 1))
        // The last value itself: (1 - t) v + t v would cancel to nonsense for the
        // large t of far-away wavelengths.
        return values[num_values - 1];
    else
        i = (int)e;
    // Measured from entry i. With 4 values over 400 to 700, 550 nm gives e = 1.5, i = 1 and t =
    // 0.5, the mean of entries 1 and 2. Below the start i is 0 and t is negative, which extends
    // the first segment.
    const float t = (wavelength_nm - ((float)i * spacing + start_wavelength)) * recip_spacing;
    const int j = i + 1 < num_values ? i + 1 : num_values - 1;
    return (1.0f - t) * values[i] + t * values[j];
}

Colour3f SpectrumGraph::toLinearRGB() const
{
    return spectrumToLinearRGB(*this, 64);
}

std::string SpectrumGraph::emitSorrelCode(const EmitSorrelCodeContext*, const std::string& id,
                                          const std::string& suffix) const
{
    const std::string data_name = "data_" + id + "_" + suffix;
    std::string s = data_name + " = [";
    for (int k = 0; k < num_values; ++k)
    {
        if (k > 0)
        {
            s += ", ";
            // The break goes before entries 401, 801 and so on; the first test keeps k = 1 from
            // matching, as 0 % 400 is also 0.
            if ((k - 1) > 0 && (k - 1) % 400 == 0)
                s += "\n";
        }
        s += StringUtils::floatLiteralString(values[k]);
    }
    s += "]a\n\n";
    s += "def evalConstantSpectrum_" + id + "_" + suffix +
         "(SpectralVector wavelengths) SpectralVector :\n\tSpectralVector([";
    const std::string start = StringUtils::floatLiteralString(start_wavelength);
    const std::string recip = StringUtils::floatLiteralString(recip_spacing);
    const std::string count = StringUtils::toString(num_values);
    for (int k = 0; k < 8; ++k)
    {
        if (k > 0)
            s += ", ";
        // The emitted call receives the offset from the start, not the wavelength itself, so the
        // start must be subtracted here.
        s += "getUnitInterpolatedArrayValue(" + data_name + ", wavelengths.v[" +
             StringUtils::toString((int32_t)k) + "] - " + start + ", " + recip + ", " + count + ")";
    }
    s += "]v)\n";
    return s;
}
