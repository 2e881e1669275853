/*
 * Moves a medium's settings between the API object and the record the GUI edits. The default
 * constructor gives the fields of every type a value, and readMedium() then overwrites just those
 * belonging to the medium's own type code. buildMedium() goes the other way and picks by
 * medium_type alone which fields reach the new object, so edits to another type's fields wait
 * unused until the type is switched. A field added to a type needs a line in both switches, or a
 * rebuild loses it.
 */
#include "qt/material_editor/UIMedium.h"

#include "foundation/Exception.h"

using Vestra::Reference;

UIMedium::UIMedium()
    : medium_type(0), precedence(10), ior(1.6), cauchy_b_coeff(0), max_extinction_coeff(1.0),
      absorption(new UIVolumeParam(UIChannel::Absorption)),
      scattering(new UIVolumeParam(UIChannel::Scattering)), fast_sss(false),
      hemoglobin_fraction(0.04), melanin_fraction(0.25), melanin_type_blend(0.6),
      centre(0, 0, 0), turbidity(1.0)
{
    setName("Medium");
    // buildMedium() builds absorption without testing its enabled flag; only scattering can be
    // left out.
    absorption->required = true;
}

// Delegating first means that a null medium still gives a complete basic medium, and that a
// dermis, say, has usable defaults in the basic, epidermis and atmosphere fields.
UIMedium::UIMedium(const Reference<Vestra::Medium>& medium) : UIMedium()
{
    if (medium.nonNull())
        readMedium(*medium);
}

void UIMedium::readMedium(const Vestra::Medium& medium)
{
    setName(medium.name.toStdString());
    precedence = medium.precedence;
    medium_type = medium.getType();
    switch (medium_type)
    {
    case 0:
    {
        const auto& basic = static_cast<const Vestra::BasicMedium&>(medium);
        ior = basic.ior;
        cauchy_b_coeff = basic.cauchy_b_coeff;
        max_extinction_coeff = basic.max_extinction_coeff;
        absorption->readFromParam(basic.absorption_coefficient);
        // Without subsurface scattering the channel keeps its disabled default, so buildMedium()
        // adds none either.
        if (basic.subsurface_scattering.nonNull())
        {
            scattering->readFromParam(basic.subsurface_scattering->scattering_coefficient);
            scattering->enabled = true;
        }
        fast_sss = basic.fast_sss;
        break;
    }
    case 1:
        hemoglobin_fraction = static_cast<const Vestra::Dermis&>(medium).hemoglobin_fraction;
        break;
    case 2:
    {
        const auto& epidermis = static_cast<const Vestra::Epidermis&>(medium);
        melanin_fraction = epidermis.melanin_fraction;
        melanin_type_blend = epidermis.melanin_type_blend;
        break;
    }
    case 3:
    {
        const auto& atmosphere = static_cast<const Vestra::Atmosphere&>(medium);
        centre = Vec3d(atmosphere.center[0], atmosphere.center[1], atmosphere.center[2]);
        turbidity = atmosphere.turbidity;
        break;
    }
    // The unknown code is already in medium_type, so buildMedium() will throw although the name
    // and precedence were read.
    default:
        break;
    }
}

Reference<Vestra::Medium> UIMedium::buildMedium() const
{
    // Held as the base type so that name and precedence are set once after the switch; the default
    // case throws, so result is not null there.
    Reference<Vestra::Medium> result;
    switch (medium_type)
    {
    case 0:
    {
        Reference<Vestra::BasicMedium> basic = new Vestra::BasicMedium();
        basic->ior = ior;
        basic->cauchy_b_coeff = cauchy_b_coeff;
        basic->max_extinction_coeff = max_extinction_coeff;
        basic->absorption_coefficient = absorption->buildParam();
        // Disabling the channel drops it from the built medium only; its values stay in the
        // record.
        if (scattering->enabled)
        {
            Reference<Vestra::SubsurfaceScattering> sss = new Vestra::SubsurfaceScattering();
            sss->scattering_coefficient = scattering->buildParam();
            sss->phase_function = new Vestra::UniformPhaseFunction();
            basic->subsurface_scattering = sss;
        }
        basic->fast_sss = fast_sss;
        result = basic;
        break;
    }
    case 1:
    {
        Reference<Vestra::Dermis> dermis = new Vestra::Dermis();
        dermis->hemoglobin_fraction = hemoglobin_fraction;
        result = dermis;
        break;
    }
    case 2:
    {
        Reference<Vestra::Epidermis> epidermis = new Vestra::Epidermis();
        epidermis->melanin_fraction = melanin_fraction;
        epidermis->melanin_type_blend = melanin_type_blend;
        result = epidermis;
        break;
    }
    case 3:
    {
        Reference<Vestra::Atmosphere> atmosphere = new Vestra::Atmosphere();
        atmosphere->center[0] = centre.x;
        atmosphere->center[1] = centre.y;
        atmosphere->center[2] = centre.z;
        atmosphere->turbidity = turbidity;
        result = atmosphere;
        break;
    }
    default:
        throw Vestra::Exception("Unknown medium type.");
    }
    result->name = Vestra::String(getName());
    result->precedence = precedence;
    return result;
}
