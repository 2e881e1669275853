// Arbitrary bytes as the shader of a scatter or of a displaced quad, as a scene file hands it
// over: the first byte picks which (even: scatter, odd: displaced quad), the rest up to the first
// 0 byte is the shader text and what follows it the scatter's parameter text. Both compile
// natively with the standard library and the built-ins and may refuse the text only with
// Vestra::Exception and a message. A displaced quad that compiles with a box of moderate size
// builds its grid (seen from afar, so the root stays one node) and traces a few rays through
// whatever heights the shader gives, NaN included; a scatter's entries are called. Anything else
// thrown, a crash or a hang (the replay's time limit) is a finding.

#include "fuzz/renderer/shaders/ShaderFuzzInput.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/shaders/DisplacedQuad.h"
#include "renderer/shaders/ScatterShader.h"
#include "renderer/textures/Noise.h"

#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

void exerciseQuad(DisplacedQuad& quad)
{
    const AABBox box = quad.getAABBox();
    const float height = box.max.x[2] - box.min.x[2];
    if (!(height >= 0.f && height < 100.f && std::fabs(box.min.x[2]) < 100.f))
        return; // the march's smallest steps would make huge boxes slow, not wrong
    Matrix4f far_away = Matrix4f::identity();
    far_away.e[14] = -1e4f;
    TaskManager tasks(0);
    StandardPrintOutput print;
    quad.subdivideAndDisplace(tasks, nullptr, 0, far_away, {}, 0.0, {}, print, false, nullptr);
    ThreadContext tc;
    const float top = box.max.x[2] + 1.f;
    for (int i = 0; i < 8; ++i)
    {
        const float x = 0.125f * (float)i, len = std::sqrt(1.f + x * x);
        const Ray ray(Vec4f(x, 0.5f, top, 1.f), Vec4f(0.5f / len, 0.f, -1.f / len, 0.f), 0.f);
        HitInfo hit;
        if (quad.traceRay(ray, tc, hit, 1e30) >= 0.0)
        {
            Vec4f pos, normal;
            float error;
            quad.getPosAndGeomNormal(hit, pos, error, normal);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool noise_ready = (NoiseTables::init(), true);
    (void)noise_ready;
    if (size == 0)
        return 0;
    const ShaderFuzzInput input(data, size);
    const bool scatter = input.selector % 2 == 0;
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    try
    {
        if (scatter)
        {
            const RefPtr<ScatterShaderEvaluator> e =
                compileScatterShader(*input.info, resources, input.parameters);
            e->evalScale(3);
            e->evalCreate(-1, Vec4f(0.5f, NAN, 2.f, 1.f));
        }
        else
        {
            const RefPtr<DisplacedQuad> quad = new DisplacedQuad(*input.info, resources, 1.f, 1.f);
            exerciseQuad(*quad);
        }
    }
    catch (const Vestra::Exception& e)
    {
        if (std::string(e.what()).empty())
            std::abort();
    }
    return 0;
}
