#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;

// How a quantity varies with wavelength, as the scene description states it. Told apart by
// getType: blackbody 0, peak 1, rgb 2, regular_tabulated 3, uniform 4. Immutable once built.
class Spectrum : public ThreadSafeRefCounted
{
public:
    ~Spectrum() override {}
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    virtual int32_t getType() const = 0;
    virtual Reference<Spectrum> clone() const = 0;
    // Feeds the fields only: no type code, so spectra of different kinds can collide.
    virtual void addToHash(XXH64Hasher& state) const = 0;
};

class BlackBodySpectrum : public Spectrum
{
public:
    BlackBodySpectrum(double temperature, double gain);
    ~BlackBodySpectrum() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 0; }
    Reference<Spectrum> clone() const override;
    void addToHash(XXH64Hasher& state) const override;

    double temperature; // kelvin
    double gain;
};

// peak_value inside [peak_min, peak_min + peak_width] (nanometres), base_value elsewhere.
class PeakSpectrum : public Spectrum
{
public:
    PeakSpectrum(double peak_min, double peak_width, double peak_value, double base_value);
    ~PeakSpectrum() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 1; }
    Reference<Spectrum> clone() const override;
    void addToHash(XXH64Hasher& state) const override;

    double peak_min;
    double peak_width;
    double peak_value;
    double base_value;
};

// Linear component = max(component, 0) ^ gamma.
class RGBSpectrum : public Spectrum
{
public:
    RGBSpectrum(double r, double g, double b, double gamma);
    ~RGBSpectrum() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 2; }
    Reference<Spectrum> clone() const override;
    void addToHash(XXH64Hasher& state) const override;

    double rgb[3];
    double gamma;
};

// Samples spaced evenly from start_wavelength to end_wavelength (metres), both ends included.
class RegularSpectrum : public Spectrum
{
public:
    RegularSpectrum(double start_wavelength, double end_wavelength, const Vector<double>& values);
    ~RegularSpectrum() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 3; }
    Reference<Spectrum> clone() const override;
    void addToHash(XXH64Hasher& state) const override;

    double start_wavelength;
    double end_wavelength;
    Vector<double> values;
};

class UniformSpectrum : public Spectrum
{
public:
    explicit UniformSpectrum(double value);
    ~UniformSpectrum() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 4; }
    Reference<Spectrum> clone() const override;
    void addToHash(XXH64Hasher& state) const override;

    double value;
};

} // namespace Vestra
