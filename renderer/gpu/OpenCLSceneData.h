#pragma once

#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/textures/MaterialTexture.h"
#include "graphics/Map2D.h"
#include "foundation/AlignedArray.h"
#include "foundation/BufferOutStream.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class IESData;
class Medium;
class RayMesh;
class RendererSettings;
class World;

// The GPU records below are written in native (little-endian) byte order and uploaded byte for
// byte: their sizes and field offsets are shared with the kernel sources.

// Opens each material's block in the material data stream; the material's own GPU data follows.
struct OpenCLMaterialHeader
{
    // At the 8 wavelengths 400 + 37.5 (k + 0.5) nm: the base emission, times the emission where
    // that is constant; 0 without a constant base emission.
    float emission[8];
    int32_t has_constant_base_emission; // 1 or 0
    int32_t emission_texture_index;     // into the record's textured emissions, or -1
    int32_t emission_uv_set;            // 0 without an emission texture
    int32_t medium_index;               // into the record's media; 0 without an internal medium
    uint32_t scatters_both_sides;       // double-sided thin, diffuse transmitter, translucent, lens
    uint32_t has_bump_or_normal_map;
    uint32_t is_arch_glass;
    uint32_t dispersive;
    uint32_t layer_index;
};
static_assert(sizeof(OpenCLMaterialHeader) == 68, "the kernels read 68-byte headers");

// One per distinct internal medium, in order of first use.
struct OpenCLMediumRecord
{
    // A BasicMedium with a constant absorption: its spectrum at the 8 wavelengths; else 0.
    float absorption[8];
    float ior;
    int32_t medium_number; // the scene loader's UID of the medium
};
static_assert(sizeof(OpenCLMediumRecord) == 40, "the kernels read 40-byte media");

// One per texture use: the UV transform (column-major 2x2 matrix M, translation t), the 8-bit
// texel block and the mapping a v^2 + b v + c after the gamma.
struct OpenCLTextureUnit
{
    float m00, m10, m01, m11;
    float t0, t1;
    uint32_t width, height;
    uint32_t bytes_per_pixel; // = channels
    uint32_t data_offset;     // low 32 bits of the block's byte offset in the texture data
    int32_t uv_set;
    float gamma;
    float a, b, c;
    uint32_t unused;
};
static_assert(sizeof(OpenCLTextureUnit) == 64, "the kernels read 64-byte texture units");

// The scene geometry's records, whose layouts the GPU scene build fixes: only their sizes are
// fixed here.
struct OpenCLMeshObject
{
    alignas(16) unsigned char bytes[192];
};
struct OpenCLKeyFrame
{
    alignas(16) unsigned char bytes[96];
};
struct OpenCLBVHNode
{
    alignas(16) unsigned char bytes[64];
};
struct OpenCLTriangle
{
    alignas(16) unsigned char bytes[48];
};
struct OpenCLShadingTriangle
{
    unsigned char bytes[24];
};
struct OpenCLMaterialRef
{
    unsigned char bytes[28];
};
static_assert(sizeof(OpenCLMeshObject) == 192 && sizeof(OpenCLKeyFrame) == 96 &&
                  sizeof(OpenCLBVHNode) == 64 && sizeof(OpenCLTriangle) == 48 &&
                  sizeof(OpenCLShadingTriangle) == 24 && sizeof(OpenCLMaterialRef) == 28,
              "GPU geometry record sizes");

// One material type on the GPU: one per distinct GPU program name of the scene's materials.
class MaterialKernelInfo : public ThreadSafeRefCounted
{
public:
    // The program key: the materials' GPU program name.
    std::string name;
    // Position in the record's material_types, fixed at creation.
    int32_t index = 0;
    // The material passes light along shadow rays: the type gets a transmittance kernel and a
    // queue of its own.
    uint8_t has_transmittance_kernel = 0;
    std::string generic_source;
    // Filled by the GPU material code generation before a specialised build; empty until then.
    std::string specialised_source;
};

// The parameter values and features a specialised material program is built for; empty with
// every flag false for a generic program.
class MaterialSpecialisation
{
public:
    // By parameter key: the constant values integer parameters take in the scene.
    std::map<std::string, std::set<int32_t>> int_values;
    // By parameter key: the constant values float parameters take.
    std::map<std::string, std::set<float>> float_values;
    bool emission = false;
    bool bump = false;
    bool normal_mapping = false;
    bool dispersion = false;
    bool internal_medium = false;
};

// One per distinct material UID: where the material's block lies in the material data and which
// kernels serve it.
struct OpenCLMaterialEntry
{
    uint32_t uid = 0;
    int32_t data_offset = 0;
    // As first written; a later block of the same material must fit in it.
    int32_t data_size = 0;
    int32_t kernel_index = 0;
    int32_t transmittance_kernel_index = -1;
};

// Which environment emitter the world has, as far as the GPU programs must know.
struct EnvEmitterFlags
{
    uint8_t has_env_emitter = 0;
    uint8_t sunsky = 0; // a SkyLight or SkyModel2
    uint8_t map = 0;
    uint8_t isotropic = 0;
    uint8_t sunsky_map_sum = 0;
    // The map is not half-float; also set without a map.
    uint8_t env_map_is_float32 = 0;
};

// A texel block of the texture data: an 8-bit map and its byte offset.
typedef std::pair<RefPtr<Map2D>, uint64_t> OpenCLTextureBlock;

// Everything GPU rendering needs of one world, in flat form: the arrays that become device
// buffers, the material types whose programs are built, the inputs of the program options and
// the code-generation state shared by every material of the scene. Filled on the thread that
// builds the world; the program builds and the path tracer read it afterwards. It has no lock:
// nobody may change it while builds or passes read it.
class OpenCLSceneData
{
public:
    // The base directory resolves resource paths ("data/OPT", "data/obs/..."): the resources
    // directory. "opencl_build_log.txt" is written into log_dir.
    OpenCLSceneData(World* world, const RendererSettings* render_settings,
                    const std::string& base_dir, const std::string& log_dir,
                    const std::string& cache_dir);
    ~OpenCLSceneData();
    OpenCLSceneData(const OpenCLSceneData&) = delete;
    OpenCLSceneData& operator=(const OpenCLSceneData&) = delete;

    size_t numMaterialTypes() const { return material_types.size(); }

    AlignedArray<OpenCLMeshObject> mesh_objects;
    // The camera's key frames first when it has two or more.
    AlignedArray<OpenCLKeyFrame> key_frames;
    AlignedArray<OpenCLBVHNode, 64> bvh_nodes;
    AlignedArray<OpenCLTriangle> triangles;
    AlignedArray<OpenCLShadingTriangle> shading_triangles;
    int32_t object_root_node_index = 0;
    AlignedArray<OpenCLMaterialRef> material_refs;
    AlignedArray<OpenCLMediumRecord> media;
    AlignedArray<float> ies_data;
    std::map<const IESData*, uint32_t> ies_offsets;
    AlignedArray<uint32_t> light_refs;   // mesh-object index of each emitting object
    AlignedArray<uint32_t> light_cdf;    // last entry 0xffffffff
    AlignedArray<uint32_t> emitter_triangle_cdf;
    // Bookkeeping of the GPU scene build: per distinct mesh, its UV and normal offsets
    // (entry indices) and presence flags.
    struct MeshBuildInfo
    {
        bool has_uvs = false;
        bool has_normals = false;
        uint32_t uv_offset = 0;
        uint32_t normal_offset = 0;
        // Per material index: no object that uses the mesh lets shadow rays through there.
        std::vector<bool> opaque_mask;
    };
    std::map<const RayMesh*, MeshBuildInfo> mesh_build_infos;
    // Per converted mesh, per GPU triangle slot in slot order: the mesh triangle the slot holds,
    // and 1 where the slot is the first that holds it. A triangle the spatial splits reference
    // from several leaves has several slots.
    struct MeshBuildResults
    {
        AlignedArray<uint32_t> tri_indices;
        AlignedArray<uint8_t> first_occurrence;
    };
    std::map<const RayMesh*, MeshBuildResults> mesh_build_results;
    uint64_t num_uvs = 0;
    uint64_t num_vnorms = 0;
    uint64_t texture_data_size = 0;
    uint32_t objects_stack_size = 0;
    uint32_t mesh_stack_size = 0;
    uint8_t invisible_to_camera = 0;
    uint8_t ies = 0;
    uint8_t textured_emitter = 0;
    // Set when a material of type code 0 (architectural glass) is written.
    uint8_t arch_glass = 0;
    uint8_t single_wavelength = 0;
    int32_t camera_key_frame_start = 0;
    int32_t num_camera_key_frames = 0;
    // Per material UID.
    std::map<uint32_t, OpenCLMaterialEntry> material_entries;
    std::map<const Medium*, int32_t> medium_indices;
    // Per material an OpenCLMaterialHeader and its GPU data.
    BufferOutStream material_data;
    // Textures referred to by index from the material data (emission textures and the
    // materials' own).
    std::vector<MaterialTexture> textured_emissions;
    // Material types by program key, and in index order.
    std::map<std::string, RefPtr<MaterialKernelInfo>> material_kernel_infos;
    std::vector<RefPtr<MaterialKernelInfo>> material_types;
    // Transmittance kernel number by material kernel number.
    std::map<int32_t, int32_t> transmittance_kernels;
    AlignedArray<OpenCLTextureUnit> texture_units;
    // Per source image: its 8-bit form and the offset of its block.
    std::map<const Map2D*, OpenCLTextureBlock> texture_images;
    // The blocks in buffer order.
    std::vector<OpenCLTextureBlock> texture_uploads;
    // The shared material code's OpenCL structure and tuple definitions (with the functions of
    // the GPU material library): the head of the main program's source.
    std::string opencl_type_definitions;
    World* world;                               // not owned
    const RendererSettings* render_settings;    // not owned
    std::string base_dir;
    std::string log_dir;
    std::string cache_dir;
    IdentifierRenamer renamer;
    // The environment changed since the tracer last uploaded it.
    uint8_t env_changed = 0;
    // Bit 0: the tracer re-sends the aperture image.
    uint32_t camera_update_flags = 0;
    EnvEmitterFlags env_emitter_flags;
    // "-cl-fast-relaxed-math -cl-mad-enable" in every program's options. On by default; off where
    // GPU results are compared with the CPU's, whose arithmetic they relax.
    bool fast_math = true;
    // Assembled material program sources by program key; never pruned while the record lives.
    std::map<std::string, std::string> program_sources;
    MaterialOpenCLTypes types;
};
