#pragma once

#include "api/host/Reference.h"
#include "api/materials/Spectrum.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/materials/VolumeParam.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;
struct XMLWriteOptions;

// The direction in which a scattering medium sends light on. Told apart by getType:
// uniform 0, Henyey-Greenstein 1, Mie cumulus 2.
class PhaseFunction : public ThreadSafeRefCounted
{
public:
    ~PhaseFunction() override {}
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    virtual int32_t getType() const = 0;
    virtual void addToHash(XXH64Hasher& state) const = 0;
};

class UniformPhaseFunction : public PhaseFunction
{
public:
    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 0; }
    // The 64-bit integer 1, although the type code is 0: stored hashes depend on it.
    void addToHash(XXH64Hasher& state) const override;
};

class HenyeyGreensteinPhaseFunction : public PhaseFunction
{
public:
    explicit HenyeyGreensteinPhaseFunction(const Reference<Spectrum>& g = Reference<Spectrum>())
        : g_spectrum(g)
    {
    }
    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 1; }
    // The spectrum's bytes only; nothing when there is none.
    void addToHash(XXH64Hasher& state) const override;

    Reference<Spectrum> g_spectrum; // asymmetry g by wavelength; may be null
};

class MieCumulusPhaseFunction : public PhaseFunction
{
public:
    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 2; }
    void addToHash(XXH64Hasher& state) const override;
};

class SubsurfaceScattering : public ThreadSafeRefCounted
{
public:
    ~SubsurfaceScattering() override;

    Reference<VolumeParam> scattering_coefficient; // may be null
    Reference<PhaseFunction> phase_function;       // may be null
};

// The children of a "subsurface_scattering" element: the wrappers at depth + 1, their
// contents at depth + 2.
void writeSubsurfaceScatteringXML(const SubsurfaceScattering& scattering, OStream& stream,
                                  uint32_t depth, XMLWriteOptions& options);

// What fills the inside of an object. Told apart by getType: basic 0, dermis 1, epidermis 2,
// atmosphere 3. Shared by reference, never copied.
class Medium : public ThreadSafeRefCounted
{
public:
    Medium() : precedence(10), fast_sss(false) {}
    ~Medium() override {}
    virtual void writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const = 0;
    virtual int32_t getType() const = 0;
    virtual void addToHash(XXH64Hasher& state) const = 0;

    // "precedence" and the type element, both at depth + 1.
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const;
    // XXH64, seed 1, over the name, precedence, fast_sss and the subclass's fields. The type
    // code is not fed, so media of different kinds can collide: whoever shares media by hash
    // must confirm a match by comparing them.
    uint64_t getHash() const;

    String name;
    int32_t precedence;
    bool fast_sss; // written only by the basic medium, hashed for every kind
};

class BasicMedium : public Medium
{
public:
    // ior 1.5, no dispersion, max extinction 1, a fresh constant absorption of uniform 0.
    BasicMedium();
    ~BasicMedium() override;
    void writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 0; }
    void addToHash(XXH64Hasher& state) const override;

    double ior;
    double cauchy_b_coeff;
    double max_extinction_coeff;
    Reference<VolumeParam> absorption_coefficient;
    Reference<SubsurfaceScattering> subsurface_scattering; // may be null
    Reference<Spectrum> ior_table;                         // may be null
    String private_data; // opaque: carried, written and hashed unchanged
};

class Dermis : public Medium
{
public:
    Dermis() : hemoglobin_fraction(0) {}
    void writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 1; }
    void addToHash(XXH64Hasher& state) const override;

    double hemoglobin_fraction;
};

class Epidermis : public Medium
{
public:
    Epidermis() : melanin_fraction(0), melanin_type_blend(0) {}
    void writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 2; }
    void addToHash(XXH64Hasher& state) const override;

    double melanin_fraction;
    double melanin_type_blend;
};

class Atmosphere : public Medium
{
public:
    Atmosphere() : center{0, 0, 0}, turbidity(0) {}
    void writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 3; }
    void addToHash(XXH64Hasher& state) const override;

    double center[3];
    double turbidity;
};

} // namespace Vestra
