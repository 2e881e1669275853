#include "tests/renderer/materials/MaterialContractRows.h"

#include "renderer/materials/Diffuse.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

using namespace mattest;

namespace
{
RefPtr<Material> greyDiffuse()
{
    SpectralVector lanes;
    for (int i = 0; i < 8; ++i)
        lanes[i] = 0.2f + 0.1f * static_cast<float>(i);
    return RefPtr<Material>(
        new Diffuse(RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(lanes, 0)), nullptr,
                    nullptr, nullptr, nullptr, nullptr, 0, false, MaterialCommonSettings()));
}
} // namespace

const std::vector<ContractRow>& contractRows()
{
    static const std::vector<ContractRow> rows = {
        {"Diffuse", greyDiffuse, ContractRow::Scattering, true},
        {"Null",
         [] {
             return RefPtr<Material>(
                 new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
         },
         ContractRow::Delta, false},
        {"ExitPortal", [] { return RefPtr<Material>(new ExitPortalMaterial(nullptr)); },
         ContractRow::Delta, false},
    };
    return rows;
}
