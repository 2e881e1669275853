/*
 * Turns the scene's materials into tables for the OpenCL kernels and keeps them in step with
 * edits. A full rebuild writes each distinct mesh material once as a block in a shared byte
 * buffer, with an entry for its offset and kernel numbers. The references of the objects' material
 * slots copy from these entries, so they are made afterwards. A separate pass generates one
 * specialised source per GPU program name and needs the rebuilt types. Live edits overwrite a
 * block in place where it fits and otherwise ask for the full rebuild.
 */
#include "renderer/gpu/OpenCLMaterialCode.h"

#include "renderer/gpu/MaterialProgramSource.h"
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"
#include "renderer/camera/Camera.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/lights/IESData.h"
#include "renderer/materials/Material.h"
#include "renderer/media/Medium.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/world/EmitterInfo.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/StructureType.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

using Sorrel::TypeRef;

namespace
{

std::vector<TypeRef> typeVector(std::initializer_list<TypeRef> types)
{
    std::vector<TypeRef> v;
    v.reserve(types.size());
    v.insert(v.end(), types.begin(), types.end());
    return v;
}

} // namespace

// The overloads for two to six types all go through typeVector. A longer list, such as the eight
// parameters of scatter_0, starts from one of them and is extended with push_back.
std::vector<TypeRef> makeTypeVector(const TypeRef& a, const TypeRef& b)
{
    return typeVector({a, b});
}

std::vector<TypeRef> makeTypeVector(const TypeRef& a, const TypeRef& b, const TypeRef& c)
{
    return typeVector({a, b, c});
}

std::vector<TypeRef> makeTypeVector(const TypeRef& a, const TypeRef& b, const TypeRef& c,
                                    const TypeRef& d)
{
    return typeVector({a, b, c, d});
}

std::vector<TypeRef> makeTypeVector(const TypeRef& a, const TypeRef& b, const TypeRef& c,
                                    const TypeRef& d, const TypeRef& e)
{
    return typeVector({a, b, c, d, e});
}

std::vector<TypeRef> makeTypeVector(const TypeRef& a, const TypeRef& b, const TypeRef& c,
                                    const TypeRef& d, const TypeRef& e, const TypeRef& f)
{
    return typeVector({a, b, c, d, e, f});
}

namespace
{

// Only a name is given, no fields. It goes through the renamer so that it agrees with the hashed
// name in the shipped texts; the default address space is the empty one.
TypeRef kernelStructure(const std::string& name, const IdentifierRenamer& renamer,
                        const std::string& address_space = std::string())
{
    const TypeRef t = new Sorrel::OpaqueStructureType(renamer.rename(name));
    t->address_space = address_space;
    return t;
}

} // namespace

// Fills args with the host functions that generated code may call, the structure definitions and
// the four entry points. The steps below append to the lists in args, so a second call on the same
// args would list these declarations twice.
void makeOpenCLMaterialVMArgs(Sorrel::VMConstructionArgs& args, const MaterialOpenCLTypes& types,
                              const IdentifierRenamer& renamer)
{
    addVSLBuiltInFunctions(args);

    const TypeRef i = types.int_type, f = types.float_type, b = types.bool_type;
    const TypeRef vec2 = types.vec2_type, vec3 = types.vec3_type, vec4 = types.vec4_type;
    const TypeRef colour = types.colour3_type, spectral = types.spectral_vector_type;
    const TypeRef hit = types.full_hitinfo_type, data = types.basic_material_data_type;
    const TypeRef mat3 = kernelStructure("mat3x3", renamer);
    const TypeRef rows = new Sorrel::TupleType(makeTypeVector(vec4, vec4, vec4));
    // The path's sample vector, shared by the three signatures that take it.
    const TypeRef samples = new Sorrel::ArrayType(f, 28);
    // Set once on the shared type object, the address space holds for getSample, getSamplePair and
    // scatter_0 alike.
    samples->address_space = "__global";

    struct Declaration
    {
        const char* name;
        // False for sample2DTextureVec3, posOS and meanCurvature, which are declared under the
        // name as written; the other names are hashed.
        bool renamed;
        std::vector<TypeRef> params;
        TypeRef result;
    };
    // The result types are those of the kernel support code's definitions: the texture reads
    // answer vec3 (Colour3 has the same lanes but another name in OpenCL C) and the world-to-object
    // matrix a mat3x3; its rows come from getObToWorldMatrixRows. The last two rows are support
    // functions the shipped material code calls beyond the classic set.
    const Declaration declarations[] = {
        {"sampleTexDummy", true, makeTypeVector(i, vec2, hit), vec3},
        {"sampleTexRaw", true, makeTypeVector(i, vec2, hit), vec3},
        {"sampleTexDummyForUV", true, makeTypeVector(i, vec2, hit), vec3},
        {"sampleTexScalarDummy", true, makeTypeVector(i, vec2, i, hit), f},
        {"evalTexDerivsForST", true, makeTypeVector(i, vec2, hit), vec2},
        {"getTexCoords", true, makeTypeVector(i, hit), vec2},
        {"sample2DTextureVec3", false, makeTypeVector(i, vec2, hit, data, i), vec3},
        {"posOS", false, {hit}, vec3},
        {"meanCurvature", false, {hit}, f},
        {"evalG", true, makeTypeVector(f, f), f},
        {"evalAvSpecAlbedo", true, makeTypeVector(f, f), f},
        {"evalSpecularAlbedo", true, makeTypeVector(f, f, f), f},
        {"sampleVisMicrofacetNormal", true, makeTypeVector(f, vec4, vec4, vec2, f), vec4},
        {"getNAndKForWavelength", true, makeTypeVector(data, i, f), vec2},
        {"getSample", true, makeTypeVector(i, i, i, samples), f},
        {"getSamplePair", true, makeTypeVector(i, i, i, samples), vec2},
        {"getWorldToObMatrix", true, {hit}, mat3},
        {"spectralReflectanceForSorrel", true, makeTypeVector(colour, spectral), spectral},
        {"evalBasicScalarMatParameter", true, makeTypeVector(hit, data, i), f},
        {"evalBasicScalarMatParameterConstOnly", true, makeTypeVector(hit, data, i), f},
        {"evalBasicSpectrumMatParameter", true, makeTypeVector(hit, vec4, vec4, spectral, data, i),
         spectral},
        {"evalBasicSpectrumMatParameterConstOnly", true,
         makeTypeVector(hit, vec4, vec4, spectral, data, i), spectral},
        {"evalBasicDisplaceMatParameter", true, makeTypeVector(hit, data, i), f},
        {"evalBasicDisplaceMatParameterConstOnly", true, makeTypeVector(hit, data, i), f},
        {"evalBasicPartialDerivs", true, makeTypeVector(hit, data, i), vec2},
        {"evalBasicNormalMappedNormal", true, makeTypeVector(hit, vec4, data, i), vec4},
        {"evalBasicIntData", true, makeTypeVector(data, i), i},
        {"evalBasicBoolData", true, makeTypeVector(data, i), b},
        {"evalBasicFloatData", true, makeTypeVector(data, i), f},
        {"getObToWorldMatrixRows", true, {hit}, rows},
        {"evalCoatSampleScale", true, makeTypeVector(f, f), f},
    };
    // The hashed name has to come from the same renamer as the one used on the shipped texts, or
    // the generated calls would name functions that do not exist there.
    for (const Declaration& d : declarations)
        args.host_functions.push_back(new Sorrel::ExternalFunction(
            nullptr, nullptr,
            Sorrel::FunctionSignature(d.renamed ? renamer.rename(d.name) : std::string(d.name),
                                      d.params),
            d.result));

    const std::vector<RefPtr<Sorrel::FunctionDefinition>> structures =
        makeKernelStructureDefinitions(types, renamer);
    args.prebuilt_definitions.insert(args.prebuilt_definitions.end(), structures.begin(),
                                     structures.end());

    // The entry points read the material's block where the kernels keep it.
    const TypeRef global_data = kernelStructure("BasicMaterialData", renamer, "__global");
    // The suffix _0 is the material index. A program holds one material type, and its kernel
    // template is instantiated for index 0 as well, so the names meet.
    args.entry_points.push_back(Sorrel::FunctionSignature(
        renamer.rename("evaluateBSDF_0"),
        makeTypeVector(types.evaluate_bsdf_args_type, hit, vec4, vec4, spectral, global_data)));
    // Six types go through makeTypeVector and two more are pushed, which gives scatter_0 its eight
    // parameters. The order counts, since it is part of the signature the machine looks for.
    std::vector<TypeRef> scatter_params =
        makeTypeVector(types.scatter_args_type, hit, spectral, vec4, b, samples);
    scatter_params.push_back(i);
    scatter_params.push_back(global_data);
    args.entry_points.push_back(
        Sorrel::FunctionSignature(renamer.rename("scatter_0"), scatter_params));
    args.entry_points.push_back(Sorrel::FunctionSignature(renamer.rename("computeShadingNormal_0"),
                                                          makeTypeVector(hit, vec4, global_data)));
    args.entry_points.push_back(
        Sorrel::FunctionSignature(renamer.rename("evalTransmittance_0"),
                                  makeTypeVector(hit, spectral, vec4, f, global_data)));
}

// Reads scene.types and scene.renamer, so both have to be filled before. The rebuild and the
// source generation each make one such record and share it among all their materials.
Sorrel::VMConstructionArgs newOpenCLMaterialVMArgs(const OpenCLSceneData& scene)
{
    // The other flags are false by default.
    Sorrel::VMConstructionArgs args;
    args.skip_bounds_proofs = true;
    args.compile_native = false;
    // Double precision is an optional feature of OpenCL devices, so the generated code has to do
    // without it.
    args.opencl_doubles = false;
    args.opencl_comments = false;
    args.emit_opencl_printf_calls = false;
    makeOpenCLMaterialVMArgs(args, scene.types, scene.renamer);
    return args;
}

namespace
{

// The pointer form of dynamic_cast gives null for another geometry class instead of throwing.
bool isRayMesh(const Object& object)
{
    return dynamic_cast<const RayMesh*>(&object.getGeometry()) != nullptr;
}

// f(material) for each slot of each object whose geometry is a RayMesh, in order.
template <class F> void forEachMeshMaterial(const std::vector<RefPtr<Object>>& objects, F f)
{
    // A material used in several slots comes up once per slot, so f has to filter repeats itself
    // where they matter.
    for (const RefPtr<Object>& object : objects)
        if (isRayMesh(*object))
            for (size_t slot = 0; slot < object->getNumMaterials(); ++slot)
                f(object->getMaterial(slot));
}

// For a material named Glass with UID 12 this gives "Error while processing material 'Glass' (UID
// 12): " and a line break, after which the caller adds the actual message.
std::string processingPrefix(const std::string& name, int64_t uid)
{
    return "Error while processing material '" + name + "' (UID " + StringUtils::toString(uid) +
           "): \n";
}

void reportJITError(PrintOutput& print_output, const std::string& message)
{
    consolePrint("Error while JITTing materials: " + message);
    print_output.print("Error while JITTing materials: " + message);
}

// Runs body and turns the three language and material error classes into Vestra::Exception
// carrying their message, after reporting it; a Sorrel error's message also goes to *error_file
// when that is not null.
template <class Body>
void reportingMaterialErrors(PrintOutput& print_output, Body body,
                             const std::string* error_file = nullptr)
{
    // The handlers only note the message; reporting and the new throw follow after them, so the
    // three classes share one path. An exception of another class passes through unreported and
    // unchanged.
    std::string message;
    bool language_error = false;
    try
    {
        body();
        // Success leaves here, so everything after the handlers is the failure path.
        return;
    }
    catch (const Sorrel::BaseException& e)
    {
        message = e.what();
        language_error = true;
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        message = e.what();
    }
    catch (const MaterialExcep& e)
    {
        message = e.what();
    }
    reportJITError(print_output, message);
    if (language_error && error_file)
    {
        try
        {
            FileUtils::writeEntireFileReplacing(*error_file, message);
        }
        catch (const FileUtils::FileUtilsExcep&)
        {
            // The file is a convenience for shader authors: the error is reported anyway.
        }
    }
    throw Vestra::Exception(message);
}

// Refuses a block whose data part differs from the material's declared size: it would shift
// every later block.
void checkBlockSize(const Material& material, const BufferOutStream& out)
{
    // The comparison is exact: a block that is too short is refused just like one that is too
    // long.
    const uint64_t expected = sizeof(OpenCLMaterialHeader) + (uint64_t)material.getGPUDataSize();
    if (out.buf.size() != expected)
        throw Vestra::Exception("OpenCL rendering: material '" + material.getName() + "' wrote " +
                                StringUtils::toString((uint64_t)out.buf.size()) +
                                " bytes of GPU data where its size is " +
                                StringUtils::toString(expected) + ".");
}

void refuseLensMaterial(const Material& material)
{
    if (material.typeCode == Material::LensMaterialType)
        throw Vestra::Exception("OpenCL rendering: lens materials are not supported on the GPU "
                                "(material '" +
                                material.getName() + "').");
}

// Writes one material's record (header and data block) into out; the type of its GPU program
// name, created when new.
RefPtr<MaterialKernelInfo> writeMaterialBlock(OpenCLSceneData& scene, const Material& material,
                                              Sorrel::VMConstructionArgs& vm_args,
                                              BufferOutStream& out)
{
    // Refused before anything is registered. For a lens material the program source would be an
    // empty text, so there would be no kernel to refer to.
    refuseLensMaterial(material);
    RefPtr<MaterialKernelInfo> info = getOrCreateMaterialKernelInfo(scene, material, vm_args, out);
    // A new type may already be registered when this throws; undoing that is left to the caller,
    // as updateMaterial does with its snapshot.
    checkBlockSize(material, out);
    return info;
}

// Answers -1 when no transmittance kernel is entered for the material kernel.
int32_t transmittanceKernelOf(const OpenCLSceneData& scene, int32_t kernel_index)
{
    const auto found = scene.transmittance_kernels.find(kernel_index);
    return found == scene.transmittance_kernels.end() ? -1 : found->second;
}

// Appends a new material's block to the material data and enters it.
void appendMaterial(OpenCLSceneData& scene, const Material& material,
                    Sorrel::VMConstructionArgs& vm_args, const std::string& name, int64_t uid)
{
    // The block is built apart from the shared buffer, so a throw while it is written leaves
    // material_data and material_entries untouched.
    BufferOutStream block;
    RefPtr<MaterialKernelInfo> info;
    try
    {
        info = writeMaterialBlock(scene, material, vm_args, block);
    }
    catch (const Vestra::Exception& e)
    {
        // Only Vestra::Exception and classes derived from it get the material's name in front;
        // other errors go on to the caller with their own class and text.
        throw Vestra::Exception(processingPrefix(name, uid) + e.what());
    }
    OpenCLMaterialEntry entry;
    entry.uid = static_cast<uint32_t>(material.materialUID);
    // Taken before the block is written, so it is the place where the block will start: with 192
    // bytes present and a block of 64, the offset is 192 and the next block starts at 256.
    entry.data_offset = static_cast<int32_t>(scene.material_data.buf.size());
    entry.data_size = static_cast<int32_t>(block.buf.size());
    entry.kernel_index = info->index;
    // Not final during a rebuild, which gives out the transmittance numbers at its end and then
    // overwrites this field. In a live edit the numbers of the existing types are already there.
    entry.transmittance_kernel_index = transmittanceKernelOf(scene, info->index);
    scene.material_data.writeData(block.buf.data(), block.buf.size());
    scene.material_entries[entry.uid] = entry;
}

// A texture whose generator is null or of another class is converted with the identity matrix and
// no offset, so its UV coordinates stay as they are.
void convertTexture(OpenCLSceneData& scene, const MaterialTexture& texture)
{
    const UVTexCoordGenerator* generator =
        dynamic_cast<const UVTexCoordGenerator*>(texture.tex_coord_generator.getPointer());
    if (generator)
        addOpenCLTexture(scene, texture, *generator);
    else
        addOpenCLTexture(scene, texture, UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0, 0)));
}

// The steps depend on each other: empty the tables, enter the default medium, write the blocks,
// convert the textures, number the transmittance kernels. Writing a block may register textures,
// media and types, so the last two steps have to wait until all blocks are done. A throw midway
// leaves the record partly filled.
void rebuildMaterialData(OpenCLSceneData& scene, const std::vector<RefPtr<Object>>& objects)
{
    Sorrel::VMConstructionArgs vm_args = newOpenCLMaterialVMArgs(scene);

    // Tables that hold offsets or indices into one another are emptied together, because a
    // survivor would point into new content. program_sources is left alone: its keys are made from
    // program names and specialisations, not from positions in these tables.
    scene.material_types.clear();
    scene.material_kernel_infos.clear();
    scene.material_data.buf.clear();
    scene.textured_emissions.clear();
    scene.media.resize(0);
    scene.texture_units.resize(0);
    scene.material_entries.clear();
    scene.medium_indices.clear();
    // The samples and their offsets have to go as a pair, or iesSamples would hand out a position
    // in an emptied table. buildOpenCLMaterialRefs fills both again and sets the flag.
    scene.ies_data.resize(0);
    scene.ies_offsets.clear();
    scene.ies = 0;
    scene.texture_images.clear();
    scene.texture_uploads.clear();
    scene.transmittance_kernels.clear();
    scene.texture_data_size = 0;
    // Set again by the materials written below.
    scene.textured_emitter = 0;
    scene.arch_glass = 0;
    scene.single_wavelength = 0;

    // The world's default medium: no absorption data, its index of refraction and number.
    OpenCLMediumRecord default_medium;
    // Zeroes the whole record, including any padding, so the fields not set below have a defined
    // value.
    std::memset(&default_medium, 0, sizeof(default_medium));
    const Medium* void_medium = scene.world ? scene.world->void_medium.getPointer() : nullptr;
    if (void_medium)
    {
        default_medium.ior = void_medium->ior;
        default_medium.medium_number = void_medium->mediumUID;
    }
    else
        default_medium.ior = 1.f;
    // This must be the first push after the reset, since the next line enters the record under
    // index 0.
    scene.media.push_back(default_medium);
    // Without a default medium the key is null, so looking up a null medium then finds record 0.
    scene.medium_indices[void_medium] = 0;

    forEachMeshMaterial(
        objects,
        [&](const Material& material)
        {
            // A material shared by several slots or objects is written at its first appearance
            // only, so three slots with one material give one block.
            if (!scene.material_entries.count(static_cast<uint32_t>(material.materialUID)))
                appendMaterial(scene, material, vm_args, material.getName(), material.materialUID);
        });

    // Possible only now that every material has had its chance to register textures.
    for (size_t k = 0; k < scene.textured_emissions.size(); ++k)
        convertTexture(scene, scene.textured_emissions[k]);

    // Transmittance kernels are numbered after the n material kernels, in the order of the types.
    // Their numbers depend on the final count of types, so they cannot be given out while
    // materials are still being written.
    const int32_t n = static_cast<int32_t>(scene.material_types.size());
    scene.transmittance_kernels.clear();
    for (const RefPtr<MaterialKernelInfo>& info : scene.material_types)
        if (info->has_transmittance_kernel)
            scene.transmittance_kernels[info->index] =
                n + static_cast<int32_t>(scene.transmittance_kernels.size());
    // Replaces the provisional numbers the entries got when they were appended.
    for (auto& entry : scene.material_entries)
        entry.second.transmittance_kernel_index =
            transmittanceKernelOf(scene, entry.second.kernel_index);
}

} // namespace

// Afterwards the material references still describe the old tables, so buildOpenCLMaterialRefs has
// to run before they are used again.
void rebuildOpenCLMaterialData(OpenCLSceneData& scene, PrintOutput& print_output,
                               const std::vector<RefPtr<Object>>& objects)
{
    reportingMaterialErrors(print_output, [&] { rebuildMaterialData(scene, objects); });
}

namespace
{

// The sample counts of a profile on the GPU's regular grid: V polar rows of H azimuth samples.
void iesSampleCounts(const IESData& profile, int32_t& v_out, int32_t& h_out)
{
    float last_vertical;
    const bool vertical_uniform = profile.verticalAnglesUniform(last_vertical);
    // Evenly spaced polar angles need no more rows than the profile has; uneven ones are resampled
    // to 512 rows.
    v_out = vertical_uniform ? static_cast<int32_t>(profile.getVerticalAngles().size()) : 512;
    const std::vector<float>& horizontal = profile.getHorizontalAngles();
    int32_t symmetry = 1;
    // The last azimuth tells which part of the circle the profile stores: 90 degrees give 360 / 90
    // = 4, so 10 evenly spaced angles become 40 samples. A single angle keeps the factor 1, which
    // also avoids dividing by an angle that may be 0.
    if (horizontal.size() != 1)
        symmetry = static_cast<int32_t>(std::lround(360.0 / horizontal.back()));
    h_out = profile.horizontalAnglesUniform() ? symmetry * static_cast<int32_t>(horizontal.size())
                                              : 512;
}

// The first index of the profile's samples in the IES table, sampling it when it is new.
uint32_t iesSamples(OpenCLSceneData& scene, const IESData& profile, int32_t v, int32_t h)
{
    // A profile used by several slots is sampled once and found again by its address. The counts v
    // and h follow from the profile alone, so a hit need not compare them.
    const auto found = scene.ies_offsets.find(&profile);
    if (found != scene.ies_offsets.end())
        return found->second;
    const size_t first = scene.ies_data.size();
    size_t needed = first + (size_t)v * (size_t)h;
    // Grown by doubling.
    size_t capacity = std::max<size_t>(16, first);
    // With an empty table and 100 samples needed, the capacity goes 16, 32, 64, 128.
    while (capacity < needed)
        capacity *= 2;
    scene.ies_data.reserve(capacity);
    scene.ies_data.resize(needed);
    // Taken after the resize, which may move the storage. Samples lie row by row: with h = 4, row
    // 2 and column 1 is at first + 2 * 4 + 1 = first + 9.
    float* out = scene.ies_data.data() + first;
    for (int32_t i = 0; i < v; ++i)
    {
        // One polar row (v == 1) lies at the pole.
        const float theta = v > 1 ? (float)i / (float)(v - 1) * 0.99999f * 1.5707964f : 0.f;
        // A single azimuth gets its own branch because the formula for phi would divide by h - 1 =
        // 0.
        if (h == 1)
            *out++ = profile.getValue(theta, 0.f);
        else
            for (int32_t k = 0; k < h; ++k)
            {
                // The quotient runs from 0 to 1 inclusive. The factor 0.99999 keeps the last
                // azimuth just short of the full circle, as it keeps the last polar angle just
                // short of a right angle.
                const float phi = (float)k / (float)(h - 1) * 0.99999f * 6.2831855f;
                *out++ = profile.getValue(theta, phi);
            }
    }
    // The position counts floats, not bytes.
    scene.ies_offsets.emplace(&profile, static_cast<uint32_t>(first));
    return static_cast<uint32_t>(first);
}

// The typed form of an OpenCLMaterialRef, which itself is only bytes: seven fields of 4 bytes make
// 28. The order of the fields is part of the format, and the assertion below catches a change of
// size but not a swap of two fields.
struct MaterialRefFields
{
    int32_t data_offset;
    float emission_scale;
    int32_t kernel_index;
    int32_t transmittance_kernel_index;
    // The profile's first float in ies_data, or -1 for a slot without a profile, whose two sample
    // counts are then 0.
    int32_t ies_index;
    int32_t ies_vertical_samples;
    int32_t ies_horizontal_samples;
};
static_assert(sizeof(MaterialRefFields) == sizeof(OpenCLMaterialRef), "28-byte references");

} // namespace

namespace
{

// The objects the references are written for, in order: the mesh objects' when the record has
// them (their records hold their first references in that order), else the RayMesh objects of
// the list in list order (a record whose geometry is not built).
std::vector<const Object*> referencedObjects(const OpenCLSceneData& scene,
                                             const std::vector<RefPtr<Object>>& objects)
{
    std::vector<const Object*> out;
    if (scene.mesh_objects.size() != 0)
    {
        out.reserve(scene.mesh_objects.size());
        for (size_t v = 0; v < scene.mesh_objects.size(); ++v)
        {
            OpenCLMeshObjectLayout layout;
            // The record holds raw bytes, so they are copied into a typed layout instead of being
            // read through a cast pointer.
            std::memcpy(&layout, scene.mesh_objects[v].bytes, sizeof(layout));
            // Guards the subscript below when the list given here is shorter than the one the mesh
            // records were made from.
            if (layout.object_index >= objects.size())
                throw Vestra::Exception("OpenCL rendering: a mesh object refers to no object.");
            out.push_back(objects[layout.object_index].getPointer());
        }
        return out;
    }
    for (const RefPtr<Object>& object : objects)
        if (isRayMesh(*object))
            out.push_back(object.getPointer());
    return out;
}

} // namespace

// Writes one reference per material slot, object after object: objects with 2 and 3 slots take
// references 0 to 1 and 2 to 4. Offsets and kernel numbers are copied from the entries, so this
// has to run again whenever those change.
void buildOpenCLMaterialRefs(OpenCLSceneData& scene, const std::vector<RefPtr<Object>>& objects)
{
    scene.material_refs.resize(0);
    for (const Object* object : referencedObjects(scene, objects))
    {
        const EmitterInfo* emitter_info = object->getEmitterInfo();
        for (size_t slot = 0; slot < object->getNumMaterials(); ++slot)
        {
            const Material& material = object->getMaterial(slot);
            const auto entry =
                scene.material_entries.find(static_cast<uint32_t>(material.materialUID));
            // The rebuild enters only the mesh materials it was given, so a material that came to
            // an object later without being entered ends here.
            if (entry == scene.material_entries.end())
                throw Vestra::Exception(
                    "Couldn't find referenced material in global material list");
            MaterialRefFields r;
            r.data_offset = entry->second.data_offset;
            // This and the IES values below are the defaults for a slot without an emission
            // record; the emitter's list may also be shorter than the list of slots.
            r.emission_scale = 1.f;
            r.kernel_index = entry->second.kernel_index;
            r.transmittance_kernel_index = entry->second.transmittance_kernel_index;
            r.ies_index = -1;
            r.ies_vertical_samples = 0;
            r.ies_horizontal_samples = 0;
            if (emitter_info && slot < emitter_info->material_records.size())
            {
                const MaterialEmission& emission = emitter_info->material_records[slot];
                r.emission_scale = emission.emission_factor;
                if (emission.ies_profile)
                {
                    iesSampleCounts(*emission.ies_profile, r.ies_vertical_samples,
                                    r.ies_horizontal_samples);
                    // Runs after a live edit find the profile already sampled, so the table does
                    // not grow with each edit.
                    r.ies_index = static_cast<int32_t>(iesSamples(scene, *emission.ies_profile,
                                                                  r.ies_vertical_samples,
                                                                  r.ies_horizontal_samples));
                    scene.ies = 1;
                }
            }
            OpenCLMaterialRef bytes;
            std::memcpy(bytes.bytes, &r, sizeof(r));
            scene.material_refs.push_back(bytes);
        }
    }
}

// Works in two passes because all materials with one GPU name share a program. The first collects
// the union of their parameter values and features, the second generates one source per name from
// it. Generating during the first pass would miss the values of later materials. The rebuild must
// have made the types before.
void jitMaterialsForOpenCL(OpenCLSceneData& scene, const std::vector<RefPtr<Object>>& objects,
                           PrintOutput& print_output)
{
    reportingMaterialErrors(
        print_output,
        [&]
        {
            Sorrel::VMConstructionArgs vm_args = newOpenCLMaterialVMArgs(scene);
            std::map<std::string, MaterialSpecialisation> specialisations;
            forEachMeshMaterial(
                objects,
                [&](const Material& material)
                {
                    const std::string name = material.getUniqueGPUName();
                    MaterialSpecialisation& s = specialisations[name];
                    MaterialParameterInfo info;
                    material.collectParameterInfo(info, name);
                    // Values add up over the materials of a name: kind 1 in one and kind 2 in
                    // another give the set of 1 and 2, so the shared program is made for both.
                    for (const auto& kind : info.kinds)
                        s.int_values[kind.first].insert(kind.second.begin(), kind.second.end());
                    for (const auto& value : info.constantValues)
                        s.float_values[value.first].insert(value.second.begin(),
                                                           value.second.end());
                    // The flags only ever switch on: one material with a feature is enough to keep
                    // it in the shared program.
                    s.emission = s.emission || material.emits;
                    s.bump = s.bump || material.hasBump;
                    s.normal_mapping = s.normal_mapping || material.hasNormalMap;
                    s.dispersion = s.dispersion || material.dispersive;
                    s.internal_medium = s.internal_medium || material.internalMedium.nonNull();
                });
            std::set<std::string> done;
            forEachMeshMaterial(
                objects,
                [&](const Material& material)
                {
                    const std::string name = material.getUniqueGPUName();
                    // The insertion fails for a name already handled, whose source is complete by
                    // then.
                    if (!done.insert(name).second)
                        return;
                    const auto info = scene.material_kernel_infos.find(name);
                    const std::string prefix =
                        processingPrefix(material.getName(), material.materialUID);
                    if (info == scene.material_kernel_infos.end())
                        throw Vestra::Exception(
                            prefix + "OpenCL rendering: the material data was not built.");
                    try
                    {
                        // The cache key contains the name and the whole specialisation, so an edit
                        // that changes neither costs a copy of the text and no new compilation.
                        info->second->specialised_source = getMaterialProgramSource(
                            scene.program_sources, material, vm_args, scene.base_dir, scene.renamer,
                            scene.types, specialisations[name], true);
                    }
                    catch (const Vestra::Exception& e)
                    {
                        throw Vestra::Exception(prefix + e.what());
                    }
                });
        });
}

namespace
{

// Searches all objects, not just those with mesh geometry, and answers null when no slot uses the
// material.
const Material* findMaterial(const std::vector<RefPtr<Object>>& objects, int64_t uid)
{
    for (const RefPtr<Object>& object : objects)
        for (size_t slot = 0; slot < object->getNumMaterials(); ++slot)
            if (object->getMaterial(slot).materialUID == uid)
                return &object->getMaterial(slot);
    return nullptr;
}

// What writing one material may register in the record besides its block: textures, media,
// a new material type and the program flags. A failed live edit puts them back, so that the
// record is left as it was.
class RegistrationsSnapshot
{
public:
    // The lists are remembered by length alone, which relies on a write only appending to them.
    // The media map is copied whole, because its new keys cannot be told from the old ones by
    // position.
    explicit RegistrationsSnapshot(OpenCLSceneData& scene_)
        : scene(scene_), textures(scene_.textured_emissions.size()), media(scene_.media.size()),
          medium_indices(scene_.medium_indices), types(scene_.material_types.size()),
          textured_emitter(scene_.textured_emitter), arch_glass(scene_.arch_glass),
          single_wavelength(scene_.single_wavelength)
    {
    }

    // material_data and material_entries need no restoring here: they are touched only after a
    // block has been written completely and checked.
    void restore()
    {
        scene.textured_emissions.erase(scene.textured_emissions.begin() + textures,
                                       scene.textured_emissions.end());
        scene.media.resize(media);
        scene.medium_indices = medium_indices;
        while (scene.material_types.size() > types)
        {
            // The lookup by name goes first, while the type that holds the name still exists.
            scene.material_kernel_infos.erase(scene.material_types.back()->name);
            scene.material_types.pop_back();
        }
        scene.textured_emitter = textured_emitter;
        scene.arch_glass = arch_glass;
        scene.single_wavelength = single_wavelength;
    }

private:
    OpenCLSceneData& scene;
    size_t textures, media;
    std::map<const Medium*, int32_t> medium_indices;
    size_t types;
    uint8_t textured_emitter, arch_glass, single_wavelength;
};

bool updateMaterialKeepingRecord(OpenCLSceneData& scene, const Material& material,
                                 const std::string& name, OpenCLProgramTable& program_table);

// The in-place edit of one changed material; true when a full rebuild is needed. A throw leaves
// the record as it was.
bool updateMaterial(OpenCLSceneData& scene, const Material& material, const std::string& name,
                    OpenCLProgramTable& program_table)
{
    // Taken before the first change. On a normal return nothing is undone, even when the answer is
    // true, since the full rebuild empties these tables anyway.
    RegistrationsSnapshot snapshot(scene);
    try
    {
        return updateMaterialKeepingRecord(scene, material, name, program_table);
    }
    catch (...)
    {
        snapshot.restore();
        // The bare throw passes on the original exception, so reportingMaterialErrors still sees
        // its class.
        throw;
    }
}

// Answers true when the present tables cannot take the change: the material's program name is not
// known yet, or its block has outgrown its place. A throw may leave registrations behind, which
// updateMaterial takes back.
bool updateMaterialKeepingRecord(OpenCLSceneData& scene, const Material& material,
                                 const std::string& name, OpenCLProgramTable& program_table)
{
    const int64_t uid = material.materialUID;
    const auto entry = scene.material_entries.find(static_cast<uint32_t>(uid));
    // A material unknown so far goes to the end of the buffer, which moves no existing block. If
    // it brought a new type, applyChanges notices that from the number of types and asks for the
    // rebuild.
    if (entry == scene.material_entries.end())
    {
        Sorrel::VMConstructionArgs vm_args = newOpenCLMaterialVMArgs(scene);
        appendMaterial(scene, material, vm_args, name, uid);
        return false;
    }
    const std::string gpu_name = material.getUniqueGPUName();
    const auto info = scene.material_kernel_infos.find(gpu_name);
    // The edit led to a program name without a kernel number, and only a rebuild gives out new
    // numbers consistently.
    if (info == scene.material_kernel_infos.end())
        return true;
    BufferOutStream block;
    try
    {
        // The same refusal and size check as in writeMaterialBlock, but without creating a type,
        // as the type is known to exist here.
        refuseLensMaterial(material);
        writeOpenCLMaterialRecord(scene, material, block);
        checkBlockSize(material, block);
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception(processingPrefix(name, uid) + e.what());
    }
    // data_size is the room given to the block when it was appended, and it stays as it is: 64
    // bytes written into a place of 96 still leave 96 for the next edit. A longer block would
    // overwrite the one behind it.
    if (block.buf.size() > static_cast<size_t>(entry->second.data_size))
        return true;
    // The block is whole: only now is the buffer touched.
    std::memcpy(scene.material_data.buf.data() + entry->second.data_offset, block.buf.data(),
                block.buf.size());
    // The edit may have moved the material to another existing type, so both kernel numbers are
    // set again.
    entry->second.kernel_index = info->second->index;
    entry->second.transmittance_kernel_index = transmittanceKernelOf(scene, info->second->index);
    // The specialised source was generated for the parameter values before the edit, so programs
    // made from it no longer fit.
    program_table.invalidateSpecialisedPrograms(gpu_name);
    return false;
}

// The changed nodes with every node of the root that refers to one of them, in UID order.
std::vector<Vestra::SceneNodeRef> nodesToVisit(Vestra::SceneNodeRoot& root)
{
    std::vector<Vestra::SceneNodeRef> changed;
    root.changedNodes.forEach(
        [&](const Vestra::SceneNode*, const Vestra::SceneNodeRef& node)
        {
            if (node.nonNull() && node->hasDirtyFlags(1))
                changed.push_back(node);
        });
    const auto by_uid = [](const Vestra::SceneNodeRef& a, const Vestra::SceneNodeRef& b)
    {
        // The pointer breaks ties between equal UIDs, because std::sort may leave equal elements
        // in either order.
        return a->getUID() < b->getUID() ||
               (a->getUID() == b->getUID() && a.getPointer() < b.getPointer());
    };
    std::sort(changed.begin(), changed.end(), by_uid);
    std::vector<Vestra::SceneNodeRef> visit;
    std::set<const Vestra::SceneNode*> seen;
    // Each changed node forms a group with the nodes that refer to it, sorted within itself. With
    // 5 and 9 changed, 7 referring to 5 and 2 referring to 9, the visit order is 5, 7, 2, 9. A
    // node in two groups is visited with the first.
    for (const Vestra::SceneNodeRef& z : changed)
    {
        std::vector<Vestra::SceneNodeRef> group{z};
        for (size_t k = 0; k < root.nodes.size(); ++k)
        {
            const Vestra::SceneNodeRef& node = root.nodes[k];
            // The changed node is in its group already. Taking in the nodes that refer to it gets
            // a material rewritten when something it depends on has changed.
            if (node.nonNull() && node.getPointer() != z.getPointer() &&
                node->referencesRecursive(z.getPointer()))
                group.push_back(node);
        }
        std::sort(group.begin(), group.end(), by_uid);
        for (const Vestra::SceneNodeRef& node : group)
            if (seen.insert(node.getPointer()).second)
                visit.push_back(node);
    }
    return visit;
}

// Applies the changes in place as far as the tables allow; true means that a full rebuild has to
// follow, and the references may be out of date until then.
bool applyChanges(OpenCLSceneData& scene, Vestra::SceneNodeRoot& root,
                  const std::vector<RefPtr<Object>>& objects, OpenCLProgramTable& program_table,
                  uint32_t camera_update_flags)
{
    scene.env_changed = 0;
    scene.camera_update_flags = camera_update_flags;
    // The counts from before the edits show afterwards which textures and types are new.
    const size_t types_before = scene.material_types.size();
    const size_t units_before = scene.texture_units.size();
    bool rebuild = false;
    bool material_edited = false;
    for (const Vestra::SceneNodeRef& node : nodesToVisit(root))
    {
        switch (node->getType())
        {
        case Vestra::SceneNodeType::Camera:
            // With fewer than two key frames the camera path has no motion, so a range kept from
            // an earlier path is dropped.
            if (scene.world && scene.world->camera.nonNull() &&
                scene.world->camera->getTransformPath().getNumKeyFrames() < 2)
            {
                scene.camera_key_frame_start = 0;
                scene.num_camera_key_frames = 0;
            }
            break;
        case Vestra::SceneNodeType::BackgroundSettings:
        {
            scene.env_changed = 1;
            const EnvEmitterFlags flags =
                classifyEnvEmitter(scene.world ? scene.world->env_emitter.getPointer() : nullptr);
            // A change of background values only sets env_changed; a different classification of
            // the environment emitter asks for a rebuild.
            if (std::memcmp(&flags, &scene.env_emitter_flags, sizeof(flags)) != 0)
                rebuild = true;
            scene.env_emitter_flags = flags;
            break;
        }
        case Vestra::SceneNodeType::Material:
        {
            // A rebuild redoes every material anyway.
            if (rebuild)
                break;
            // Null for a material node that no object uses: there is no block to write, and the
            // node does not count as an edit.
            const Material* material = findMaterial(objects, node->getUID());
            if (!material)
                break;
            material_edited = true;
            if (updateMaterial(scene, *material, node->getName().toStdString(), program_table))
                rebuild = true;
            break;
        }
        default:
            break;
        }
    }
    // A rebuild makes references and textures anew, and without a material edit there is nothing
    // to refresh in either.
    if (!material_edited || rebuild)
        return rebuild;

    buildOpenCLMaterialRefs(scene, objects);
    // Units are taken to run parallel to textured_emissions: with 3 units before and 5 textures
    // now, textures 3 and 4 are converted.
    for (size_t k = units_before; k < scene.textured_emissions.size(); ++k)
    {
        consolePrint("Adding new texture unit.");
        convertTexture(scene, scene.textured_emissions[k]);
    }
    // Transmittance kernels are numbered after the material types, so one more type shifts all
    // their numbers, and only a rebuild gives them out again.
    if (scene.material_types.size() != types_before)
    {
        consolePrint("Doing full rebuild...");
        return true;
    }
    return false;
}

} // namespace

// Leaves out the error conversion of updateOpenCLSceneData: exceptions pass out in their own
// class, and on true the rebuild is up to the caller.
bool applyOpenCLSceneChanges(OpenCLSceneData& scene, PrintOutput& print_output,
                             Vestra::SceneNodeRoot& root,
                             const std::vector<RefPtr<Object>>& objects,
                             OpenCLProgramTable& program_table, uint32_t camera_update_flags)
{
    (void)print_output;
    return applyChanges(scene, root, objects, program_table, camera_update_flags);
}

// Applies the changes and, where they need it, carries out the rebuild itself: programs dropped,
// tables rebuilt, references rebuilt, in that order. True tells the caller that this has happened.
bool updateOpenCLSceneData(OpenCLSceneData& scene, PrintOutput& print_output,
                           Vestra::SceneNodeRoot& root, const std::vector<RefPtr<Object>>& objects,
                           OpenCLProgramTable& program_table, uint32_t camera_update_flags)
{
    const std::string error_file = scene.log_dir + "/errors.txt";
    bool rebuild = false;
    reportingMaterialErrors(
        print_output,
        [&]
        {
            rebuild = applyChanges(scene, root, objects, program_table, camera_update_flags);
            // The programs belong to the types that are about to be replaced, so none may stay in
            // the table.
            if (rebuild)
                program_table.resize(0);
        },
        &error_file);
    // The edit in place was enough, and applyChanges has already refreshed the references if a
    // material changed.
    if (!rebuild)
        return false;
    // Errors of the rebuild are reported there.
    rebuildOpenCLMaterialData(scene, print_output, objects);
    // Also samples the IES profiles again, whose table the rebuild has emptied.
    reportingMaterialErrors(
        print_output, [&] { buildOpenCLMaterialRefs(scene, objects); }, &error_file);
    return true;
}
