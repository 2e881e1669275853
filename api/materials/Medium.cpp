/*
 * Writes media and their phase functions as XML and feeds their fields into a 64-bit hash. Medium
 * does the common part of both jobs and then calls the subclass, through writeTypeXML for the
 * output and addToHash for the hash. A basic medium passes the work on to its absorption,
 * scattering and index table, skipping those that are null. The order of the feeds is part of the
 * hash, so moving, adding or dropping one changes the result for existing media.
 */
#include "api/materials/Medium.h"

#include "api/scene/XMLWriter.h"
#include "foundation/XXH64Hasher.h"

#include <cstdint>

namespace Vestra
{

void UniformPhaseFunction::writeXML(OStream& stream, uint32_t depth) const
{
    // The element stays empty because its name alone carries the kind of phase function.
    writeOpenTag(stream, depth, "uniform");
    writeCloseTag(stream, depth, "uniform");
}

void UniformPhaseFunction::addToHash(XXH64Hasher& state) const
{
    // The cast fixes the width at 64 bits; a plain 1 would be an int and could feed fewer bytes.
    state.updateValue(static_cast<uint64_t>(1));
}

void HenyeyGreensteinPhaseFunction::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "henyey_greenstein");
    // Without a spectrum the outer element is still written, so the kind survives and just the
    // asymmetry is absent.
    if (g_spectrum.nonNull())
    {
        writeOpenTag(stream, depth + 1, "g_spectrum");
        g_spectrum->writeXML(stream, depth + 2);
        writeCloseTag(stream, depth + 1, "g_spectrum");
    }
    writeCloseTag(stream, depth, "henyey_greenstein");
}

void HenyeyGreensteinPhaseFunction::addToHash(XXH64Hasher& state) const
{
    // With a null spectrum this feeds nothing, so the medium hashes as if it had no phase
    // function; a comparison has to tell the two apart.
    if (g_spectrum.nonNull())
        g_spectrum->addToHash(state);
}

void MieCumulusPhaseFunction::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "mie_cumulus");
    writeCloseTag(stream, depth, "mie_cumulus");
}

void MieCumulusPhaseFunction::addToHash(XXH64Hasher& state) const
{
    // Differs from the 1 fed by the uniform function, which keeps these two parameterless kinds
    // apart in the hash.
    state.updateValue(static_cast<uint64_t>(2));
}

SubsurfaceScattering::~SubsurfaceScattering()
{
    // Released in reverse order of declaration, as the member destructors would do. An object dies
    // here only if this was its last reference.
    phase_function.setNull();
    scattering_coefficient.setNull();
}

void writeSubsurfaceScatteringXML(const SubsurfaceScattering& scattering, OStream& stream,
                                  uint32_t depth, XMLWriteOptions& options)
{
    if (scattering.scattering_coefficient.nonNull())
    {
        writeOpenTag(stream, depth + 1, "scattering_coefficient");
        scattering.scattering_coefficient->writeXML(stream, depth + 2, options);
        writeCloseTag(stream, depth + 1, "scattering_coefficient");
    }
    if (scattering.phase_function.nonNull())
    {
        writeOpenTag(stream, depth + 1, "phase_function");
        scattering.phase_function->writeXML(stream, depth + 2);
        writeCloseTag(stream, depth + 1, "phase_function");
    }
}

void Medium::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    // Precedence comes first, with the type element after it as a sibling, not a parent. The name
    // is not written here, although getHash feeds it.
    writeIntElement(stream, depth + 1, "precedence", precedence);
    writeTypeXML(stream, depth + 1, options);
}

uint64_t Medium::getHash() const
{
    XXH64Hasher h(1);
    // Zero bytes would leave the hash unchanged, so the test merely avoids passing on the data of
    // an empty string.
    if (!name.empty())
        h.update(name.data(), name.size());
    h.updateValue(precedence);
    h.updateBool(fast_sss);
    // The subclass comes last, after the fields that all media share.
    addToHash(h);
    return h.digest();
}

// Each medium gets its own absorption object, so changing it in place does not affect another
// medium. Scattering and index table start out null.
BasicMedium::BasicMedium()
    : ior(1.5), cauchy_b_coeff(0), max_extinction_coeff(1.0),
      absorption_coefficient(new ConstantVolumeParam(Reference<Spectrum>(new UniformSpectrum(0))))
{
}

BasicMedium::~BasicMedium()
{
    ior_table.setNull();
    subsurface_scattering.setNull();
    absorption_coefficient.setNull();
}

void BasicMedium::writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "basic");
    writeRealElement(stream, depth + 1, "ior", ior);
    writeRealElement(stream, depth + 1, "cauchy_b_coeff", cauchy_b_coeff);
    writeRealElement(stream, depth + 1, "max_extinction_coeff", max_extinction_coeff);
    writeBoolElement(stream, depth + 1, "fast_sss", fast_sss);
    // The constructor sets an absorption, but the field is public and may have been cleared since.
    if (absorption_coefficient.nonNull())
    {
        writeOpenTag(stream, depth + 1, "absorption_coefficient");
        absorption_coefficient->writeXML(stream, depth + 2, options);
        writeCloseTag(stream, depth + 1, "absorption_coefficient");
    }
    if (subsurface_scattering.nonNull())
    {
        writeOpenTag(stream, depth + 1, "subsurface_scattering");
        // With "basic" at depth 3, "subsurface_scattering" is at 4, the call receives 5, and the
        // wrappers it writes are at 6 with their contents at 7.
        writeSubsurfaceScatteringXML(*subsurface_scattering, stream, depth + 2, options);
        writeCloseTag(stream, depth + 1, "subsurface_scattering");
    }
    if (ior_table.nonNull())
    {
        writeOpenTag(stream, depth + 1, "ior_table");
        ior_table->writeXML(stream, depth + 2);
        writeCloseTag(stream, depth + 1, "ior_table");
    }
    if (!private_data.empty())
        writeStringElement(stream, depth + 1, "private_data", private_data);
    writeCloseTag(stream, depth, "basic");
}

void BasicMedium::addToHash(XXH64Hasher& state) const
{
    state.updateValue(ior);
    state.updateValue(cauchy_b_coeff);
    state.updateValue(max_extinction_coeff);
    // Absent parts feed no marker, so a medium without absorption simply goes on to the next part.
    if (absorption_coefficient.nonNull())
        absorption_coefficient->addToHash(state);
    if (subsurface_scattering.nonNull())
    {
        // The coefficient is fed before the phase function, matching the order in the XML.
        if (subsurface_scattering->scattering_coefficient.nonNull())
            subsurface_scattering->scattering_coefficient->addToHash(state);
        if (subsurface_scattering->phase_function.nonNull())
            subsurface_scattering->phase_function->addToHash(state);
    }
    if (ior_table.nonNull())
        ior_table->addToHash(state);
    if (!private_data.empty())
        state.update(private_data.data(), private_data.size());
}

void Dermis::writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "dermis");
    writeRealElement(stream, depth + 1, "hemoglobin_fraction", hemoglobin_fraction);
    writeCloseTag(stream, depth, "dermis");
}

void Dermis::addToHash(XXH64Hasher& state) const
{
    state.updateValue(hemoglobin_fraction);
}

void Epidermis::writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "epidermis");
    writeRealElement(stream, depth + 1, "melanin_fraction", melanin_fraction);
    writeRealElement(stream, depth + 1, "melanin_type_blend", melanin_type_blend);
    writeCloseTag(stream, depth, "epidermis");
}

void Epidermis::addToHash(XXH64Hasher& state) const
{
    // Fraction before blend: the pair 0.1 and 0.5 must not hash like 0.5 and 0.1.
    state.updateValue(melanin_fraction);
    state.updateValue(melanin_type_blend);
}

void Atmosphere::writeTypeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "atmosphere");
    writeVec3Element(stream, depth + 1, "center", center[0], center[1], center[2]);
    writeRealElement(stream, depth + 1, "turbidity", turbidity);
    writeCloseTag(stream, depth, "atmosphere");
}

void Atmosphere::addToHash(XXH64Hasher& state) const
{
    // The coordinates are fed one by one in index order, whereas the XML holds them in a single
    // element.
    state.updateValue(center[0]);
    state.updateValue(center[1]);
    state.updateValue(center[2]);
    state.updateValue(turbidity);
}

} // namespace Vestra
