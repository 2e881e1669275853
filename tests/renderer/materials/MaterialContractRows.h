#pragma once

#include "renderer/materials/Material.h"

#include <functional>
#include <vector>

// A row of the material contract table: how to build the material and what kind of model it is.
// Material tests add their models to contractRows() in MaterialContractRows.cpp.
struct ContractRow
{
    enum Kind
    {
        Scattering, // samples directions with densities evaluateBSDF reports
        Delta,      // only delta events (pass-through or specular), evaluateBSDF is zero
        Absorbing   // scatter always ends the path
    };

    const char* name;
    std::function<RefPtr<Material>()> make;
    Kind kind;
    bool reciprocal; // the value is symmetric in its two directions under smooth shading
};

const std::vector<ContractRow>& contractRows();
