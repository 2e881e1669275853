#pragma once

// Worlds built in code and converted to the GPU scene record, for the GPU geometry tests.

#include "renderer/gpu/OpenCLSceneMeshData.h"

#include "renderer/camera/Aperture.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/film/RendererSettings.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/geometry/EmbreeDeviceScope.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace gpugeometry
{
inline OpenCLMeshObjectLayout meshObject(const OpenCLSceneData& scene, size_t i)
{
    OpenCLMeshObjectLayout m;
    std::memcpy(&m, scene.mesh_objects[i].bytes, sizeof(m));
    return m;
}

// Holds the Embree device scope of a GPUWorld, destroyed after the world's mesh trees.
struct EmbreeScopeHolder
{
    EmbreeDeviceScope embree_scope;
};

// A world filled by the test, built on the CPU path (no merging), then converted.
class GPUWorld : private EmbreeScopeHolder, public worldtest::WorldFixture
{
public:
    GPUWorld() { SobolTestSupport::ensureLoaded(); }

    // A thin-lens camera at y = -5 looking along +y, moving along x over the shutter with
    // num_frames > 1.
    RefPtr<Camera> camera(int num_frames = 1)
    {
        TransformPath::KeyFrameArray frames;
        frames.resize(static_cast<size_t>(num_frames));
        for (int k = 0; k < num_frames; ++k)
            frames[static_cast<size_t>(k)] = TransformPath::KeyFrame(
                num_frames > 1 ? double(k) / (num_frames - 1) : 0.0,
                Vec4f(0.1f * static_cast<float>(k), -5, 0, 0), Vec4f(0, 0, 0, 1));
        return RefPtr<Camera>(new ThinLensCamera(
            frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false,
            new CircularAperture(RefPtr<Map2D>(), tasks), 0.001, 5, 0.036, 0.024, 0.036, 0.024,
            0.05, 0.01, "", 0, 0, false, false));
    }

    // Builds the world once, then a fresh record from it.
    std::unique_ptr<OpenCLSceneData> convert(bool sbvh = false)
    {
        if (!built)
        {
            RendererSettings s;
            s.merging = false;
            try
            {
                world.build(context, "", "", "", 450.0, s, &log, tasks, nullptr);
            }
            catch (const WorldExcep& e)
            {
                throw std::runtime_error("world build: " + e.what());
            }
            built = true;
        }
        settings.sbvh = sbvh;
        std::unique_ptr<OpenCLSceneData> scene(new OpenCLSceneData(&world, &settings, "", "", ""));
        buildOpenCLSceneMeshData(*scene, tasks, world.objects, log, text);
        return scene;
    }

    RendererSettings settings;
    std::string text;
    bool built = false;
};
} // namespace gpugeometry
