#pragma once

#include "renderer/geometry/RaySphere.h"
#include "renderer/lights/BasicMedium.h"
#include "renderer/lights/PhaseFunctions.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ConstantMatParameters.h"
#include "renderer/world/ThreadContext.h"
#include "renderer/world/World.h"
#include "tests/renderer/world/ObjectTestSupport.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <string>

// Worlds built in code for the world tests.
namespace worldtest
{
using objtest::v4;

// A homogeneous medium absorbing sigma_a per unit length in every lane, without scattering.
inline RefPtr<Medium> absorbingMedium(int32_t precedence, float sigma_a, float ior = 1.5f)
{
    return RefPtr<Medium>(new BasicMedium(
        "medium", precedence,
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new UniformPhaseFunction(),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))), ior, 0.f,
        sigma_a, false));
}

// A surface that shadow rays pass with the given weight; with a medium it bounds that medium.
inline RefPtr<Material> passSurface(float pass_through, const RefPtr<Medium>& medium,
                                    bool specular_only = false)
{
    objtest::TestMaterial::Setup s;
    s.pass_through = pass_through;
    RefPtr<Material> m(new objtest::TestMaterial(s));
    m->internalMedium = medium;
    m->keepsRayDirection = true;
    m->isDelta = specular_only;
    return m;
}

inline RefPtr<Object> sphereObject(const Vec4f& centre, double radius,
                                   const RefPtr<Material>& material,
                                   bool invisible_to_camera = false)
{
    return RefPtr<Object>(new Object(RefPtr<Geometry>(new RaySphere(centre, radius)),
                                     Matrix3f::identity(), objtest::staticFrame(), {material},
                                     std::vector<MaterialEmissionScale>(),
                                     std::vector<const IESData*>(), invisible_to_camera));
}

// Builds every object's geometry, as the world build does before the queries.
class WorldFixture
{
public:
    void buildGeometry()
    {
        for (const RefPtr<Object>& o : world.objects)
            o->buildGeometry("", meshtest::noRendererSettings(), log, false, tasks);
    }

    World world;
    TaskManager tasks{1};
    BufferedPrintOutput log;
    ThreadContext context;
};
} // namespace worldtest
