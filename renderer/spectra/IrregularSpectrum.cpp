/*
 * Evaluates a table of samples by a linear scan for the pair around a wavelength; the vector form
 * repeats that scan for each of its 8 lanes.
 */
#include "renderer/spectra/IrregularSpectrum.h"

#include "foundation/Exception.h"
#include "renderer/spectra/ColourMatching.h"

IrregularSpectrum::IrregularSpectrum(const double* wavelengths, const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        samples.emplace_back((float)wavelengths[i], (float)values[i]);
}

float IrregularSpectrum::evaluate(float wavelength_nm) const
{
    size_t i = 0;
    // Stops at the first sample at or above the wavelength. A NaN wavelength runs to the end and
    // gives 0.
    while (i < samples.size() && !(samples[i].first >= wavelength_nm))
        ++i;
    // Also catches an empty table, so it must come before samples[0] is read.
    if (i == samples.size())
        return 0.0f;
    if (i == 0)
        // The first sample belongs to the spectrum: only wavelengths below it
        // give 0.
        return samples[0].first == wavelength_nm ? samples[0].second : 0.0f;
    const float la = samples[i - 1].first, ya = samples[i - 1].second;
    const float lb = samples[i].first, yb = samples[i].second;
    // The scan leaves la < wavelength_nm <= lb, so the divisor is positive even with duplicate
    // wavelengths. Samples (400, 1) and (410, 3) give 2 at 405.
    return (yb - ya) * ((wavelength_nm - la) / (lb - la)) + ya;
}

void IrregularSpectrum::evaluateVector(const SpectralVector& wavelengths,
                                       SpectralVector& values_out) const
{
    for (int k = 0; k < 8; ++k)
        values_out[k] = evaluate(wavelengths[k]);
}

Colour3f IrregularSpectrum::toLinearRGB() const
{
    return spectrumToLinearRGB(*this, 64);
}

std::string IrregularSpectrum::emitSorrelCode(const EmitSorrelCodeContext*, const std::string&,
                                              const std::string&) const
{
    throw Vestra::Exception("IrregularSpectrum::emitSorrelCode not implemented yet.");
}

void IrregularSpectrum::scale(float factor)
{
    for (auto& s : samples)
        s.second *= factor;
}
