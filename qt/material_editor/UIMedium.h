#pragma once

// The GUI's editable model of a medium node: a basic medium with its absorption and scattering
// channels, the two skin layers or an atmosphere. Every type's fields are kept at once, so that
// switching the type on the medium page and back loses nothing. The medium page writes the
// fields directly and ORs bits into the change flags (1 for a value, 8 for a name); the main
// window builds a new API medium from it and puts that into the node. GUI thread only; free of
// Qt.

#include "api/host/Reference.h"
#include "api/materials/Medium.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec3d.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UINode.h"

#include <cstdint>

class UIMedium : public UINode
{
public:
    // Named "Medium", basic (type 0), precedence 10, IOR 1.6, no dispersion, maximum extinction
    // 1; a required constant absorption and a disabled scattering channel, both RGB 0.8;
    // dermis 0.04, epidermis 0.25 and 0.6; atmosphere at the origin with turbidity 1.
    UIMedium();
    // The defaults, then the medium's name, precedence, type and the fields of its type. A basic
    // medium's phase function and private data are not read: nothing here holds them, so a
    // rebuilt basic medium scatters uniformly and has no private data.
    explicit UIMedium(const Vestra::Reference<Vestra::Medium>& medium);
    ~UIMedium() override {}

    int nodeType() const override { return 1; }

    // A new API medium of medium_type with a copy of the name and the precedence. Throws
    // "Unknown medium type." for a type outside 0 to 3, and the channel's message for a channel
    // of a kind that cannot be built (what a voxel parameter leaves behind). Nothing here
    // changes.
    Vestra::Reference<Vestra::Medium> buildMedium() const;

    // The API media's type codes: 0 basic, 1 dermis, 2 epidermis, 3 atmosphere.
    int32_t medium_type;
    int32_t precedence;

    // 0
    double ior;
    double cauchy_b_coeff;
    double max_extinction_coeff;
    UIVolumeParamRef absorption; // never null; required
    UIVolumeParamRef scattering; // never null; enabled while the medium scatters
    bool fast_sss;

    double hemoglobin_fraction; // 1
    double melanin_fraction;    // 2
    double melanin_type_blend;  // 2

    // 3
    Vec3d centre;
    double turbidity;

private:
    void readMedium(const Vestra::Medium& medium);
};

typedef RefPtr<UIMedium> UIMediumRef;
