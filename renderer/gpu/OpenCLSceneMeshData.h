#pragma once

// The GPU scene build: the world's mesh objects under an object hierarchy, the camera's and
// moving objects' key frames, each distinct mesh's triangles and hierarchy, the quantised light
// tables and the build statistics, in the scene record's flat arrays.

#include "renderer/gpu/OpenCLSceneData.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Object;
class PrintOutput;
class TaskManager;

// The byte order of a mesh object and a key frame, copied into their records' bytes.
struct OpenCLMeshObjectLayout
{
    float world_to_object[16]; // column by column
    float object_to_world[16]; // row by row
    uint32_t root;             // node reference of the mesh hierarchy's root
    uint32_t object_index;     // in the world's object list
    uint32_t first_key_frame;  // 0 with fewer than 2 key frames
    uint32_t num_key_frames;   // 0 with fewer than 2
    uint32_t first_triangle;   // the mesh's first triangle slot
    uint32_t first_material_ref;
    uint32_t num_uv_sets;
    uint32_t uv_offset;
    uint32_t emitter_cdf_start; // a light's slice of the emitter table, else 0
    uint32_t emitter_cdf_end;
    float light_probability; // power / total power, 0 for non-lights
    uint32_t unused;
    float determinant;  // |det| of the object-to-world 3 x 3 block
    float max_scale;    // at time 0
    float origin_sum;   // |x| + |y| + |z| of the world origin of the object at time 0
    uint32_t invisible; // invisible to the camera
};
struct OpenCLKeyFrameLayout
{
    float time;
    float translation[3];
    float rotation[4]; // quaternion (x, y, z, w)
    float stretch[9];  // row by row
    uint32_t unused[7];
};
static_assert(sizeof(OpenCLMeshObjectLayout) == sizeof(OpenCLMeshObject) &&
                  sizeof(OpenCLKeyFrameLayout) == sizeof(OpenCLKeyFrame),
              "record layouts");

typedef std::vector<RefPtr<Object>> OpenCLObjectList;

// The material side of the build, called at its fixed points: the material data and kernel
// types (after the meshes are registered), the material references of the mesh objects (after
// the mesh objects are placed) and the material library's code (last). An empty function is
// skipped, leaving the record's material parts as they are.
struct OpenCLMaterialBuildSteps
{
    std::function<void(OpenCLSceneData&, PrintOutput&, const OpenCLObjectList&)>
        rebuild_material_data;
    std::function<void(OpenCLSceneData&, const OpenCLObjectList&)> build_material_refs;
    std::function<void(OpenCLSceneData&)> build_material_library_code;
};

// Fills the scene record from the objects (only those whose geometry is a RayMesh take part)
// and sets text_out to the statistics text. The task manager runs the hierarchy builders.
// Throws Vestra::Exception: for an environment the GPU does not know, more triangle slots or
// mesh objects than a node reference can address, an emitter of non-finite power, and what the
// material steps throw.
void buildOpenCLSceneMeshData(OpenCLSceneData& scene, TaskManager& task_manager,
                              const OpenCLObjectList& objects, PrintOutput& print_output,
                              std::string& text_out,
                              const OpenCLMaterialBuildSteps& material_steps =
                                  OpenCLMaterialBuildSteps());

// The mesh objects under the object hierarchy (node 0 on), their key frames and material
// reference offsets; returns the hierarchy's traversal depth.
uint32_t buildOpenCLMeshObjects(OpenCLSceneData& scene, TaskManager& task_manager,
                                PrintOutput& print_output, const OpenCLObjectList& objects,
                                const OpenCLMaterialBuildSteps& material_steps =
                                    OpenCLMaterialBuildSteps());

// Each distinct mesh converted once, every mesh object pointed at its triangles and root;
// returns the largest mesh hierarchy traversal depth.
uint32_t buildOpenCLMeshes(OpenCLSceneData& scene, TaskManager& task_manager,
                           PrintOutput& print_output, const OpenCLObjectList& objects);

// The light references, the light table over their powers and each light's slice of the
// emitter table over its triangle slots, quantised to the full 32-bit range.
void buildOpenCLLightTables(OpenCLSceneData& scene, const OpenCLObjectList& objects);

// The text that starts "OpenCL Build Info:" and ends with the total size line.
std::string makeOpenCLBuildStatistics(const OpenCLSceneData& scene);
