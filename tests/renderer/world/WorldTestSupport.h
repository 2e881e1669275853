#pragma once

#include "renderer/geometry/RaySphere.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "tests/renderer/world/ObjectTestSupport.h"
#include "foundation/Exception.h"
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
// An environment whose preparation fails with Vestra::Exception, as a sky whose data fails.
class FailingEnvEmitter : public EnvEmitter
{
public:
    explicit FailingEnvEmitter(const std::string& message_) : message(message_) {}
    void prepare(PrintOutput&, TaskManager&) override { throw Vestra::Exception(message); }
    void evaluate(ThreadContext&, const Vec4f&, const SpectralVector&, const Vec4f*, bool, bool,
                  EnvEmission& out) const override
    {
        out = EnvEmission();
    }
    void sampleDirection(ThreadContext&, SampleSource&, const SpectralVector&, const Vec4f*, bool,
                         Vec4f& dir, SpectralVector& radiance, float& pn, float& pf,
                         int32_t& layer) const override
    {
        dir = Vec4f(0, 0, 1, 0);
        radiance = SpectralVector(0.0f);
        pn = pf = 0.0f;
        layer = 0;
    }
    uint32_t getMaxLayerIndex() const override { return 0; }

    std::string message;
};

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
