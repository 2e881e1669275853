#pragma once

#include "renderer/spectra/Spectrum.h"

#include <utility>
#include <vector>

// Values at arbitrary increasing wavelengths (camera response curves, sky
// data), linearly interpolated; 0 outside the samples. Evaluation scans the
// samples, so it suits small or rarely evaluated tables.
class IrregularSpectrum : public Spectrum
{
public:
    // count <= 0 gives an empty spectrum.
    IrregularSpectrum(const double* wavelengths, const double* values, int count);

    float evaluate(float wavelength_nm) const override;
    void evaluateVector(const SpectralVector& wavelengths,
                        SpectralVector& values_out) const override;
    bool isZero() const override { return false; }
    Colour3f toLinearRGB() const override;
    // Throws Vestra::Exception: irregular spectra have no code form.
    std::string emitSorrelCode(const EmitSorrelCodeContext* context, const std::string& id,
                               const std::string& suffix) const override;
    virtual void scale(float factor);

    // (wavelength in nm, value), in the order given.
    std::vector<std::pair<float, float>> samples;
};
