#pragma once

#include "renderer/gpu/OpenCLSceneData.h"
#include "foundation/RefPtr.h"
#include "sorrel/types/Type.h"
#include "sorrel/vm/VMConstructionArgs.h"

#include <cstdint>
#include <string>
#include <vector>

class IdentifierRenamer;
class MaterialOpenCLTypes;
class Object;
class OpenCLProgramTable;
class PrintOutput;
namespace Vestra
{
class SceneNodeRoot;
}

// The material side of a GPU scene record: the environment GPU material code is compiled in,
// the material data buffer with its kernel numbering, the per-slot material references with
// the sampled IES profiles, the specialised material code, and the live edits of a running GPU
// render. Everything here runs on one thread while no GPU pass reads the record.

// The argument types in order, room reserved for exactly their count.
std::vector<Sorrel::TypeRef> makeTypeVector(const Sorrel::TypeRef& a, const Sorrel::TypeRef& b);
std::vector<Sorrel::TypeRef> makeTypeVector(const Sorrel::TypeRef& a, const Sorrel::TypeRef& b,
                                            const Sorrel::TypeRef& c);
std::vector<Sorrel::TypeRef> makeTypeVector(const Sorrel::TypeRef& a, const Sorrel::TypeRef& b,
                                            const Sorrel::TypeRef& c, const Sorrel::TypeRef& d);
std::vector<Sorrel::TypeRef> makeTypeVector(const Sorrel::TypeRef& a, const Sorrel::TypeRef& b,
                                            const Sorrel::TypeRef& c, const Sorrel::TypeRef& d,
                                            const Sorrel::TypeRef& e);
std::vector<Sorrel::TypeRef> makeTypeVector(const Sorrel::TypeRef& a, const Sorrel::TypeRef& b,
                                            const Sorrel::TypeRef& c, const Sorrel::TypeRef& d,
                                            const Sorrel::TypeRef& e, const Sorrel::TypeRef& f);

// Appends to args what GPU material code may call and must define: the renderer's VSL built-ins,
// the functions the OpenCL kernel source defines (declarations only, named through the renamer
// but for posOS, meanCurvature and sample2DTextureVec3), the kernel structures' constructors and
// accessors, and the four entry points of material 0. args is expected as
// newOpenCLMaterialVMArgs leaves it before the call.
void makeOpenCLMaterialVMArgs(Sorrel::VMConstructionArgs& args, const MaterialOpenCLTypes& types,
                              const IdentifierRenamer& renamer);

// A record with every list empty, no native code, no doubles, comments or printf calls in the
// OpenCL C and no bounds proofs, filled by makeOpenCLMaterialVMArgs with the scene's types and
// renamer.
Sorrel::VMConstructionArgs newOpenCLMaterialVMArgs(const OpenCLSceneData& scene);

// Rebuilds the material data from the objects (the world's list): empties the material tables,
// the media (then the default medium's record, index 0), the texture lists and the IES table;
// writes each material of an object whose geometry is a RayMesh once per UID, in order of first
// use, creating one material type per GPU program name; converts the textures; numbers the
// transmittance kernels N, N + 1, ... after the N material types, in type order. Also sets the
// record's textured-emitter, architectural-glass and single-wavelength flags from the materials
// written (cleared first). A lens material throws Vestra::Exception "OpenCL rendering: lens
// materials are not supported on the GPU (material 'NAME')."; an error of one material is
// rethrown as "Error while processing material 'NAME' (UID U): \n" + its message; language,
// file and material errors are printed as "Error while JITTing materials: " + message to the
// console and print_output and rethrown as Vestra::Exception with the message alone.
void rebuildOpenCLMaterialData(OpenCLSceneData& scene, PrintOutput& print_output,
                               const std::vector<RefPtr<Object>>& objects);

// The material references: for each mesh object of the record in order (before the geometry
// build: each object of the list whose geometry is a RayMesh, in list order), one
// OpenCLMaterialRef per material slot of its object in slot order, so that the mesh objects'
// first references follow one another. Each IES profile of an emitting slot is sampled once into
// the IES table (sets the IES flag). Throws Vestra::Exception "Couldn't find referenced material
// in global material list" for a material that rebuildOpenCLMaterialData did not write.
void buildOpenCLMaterialRefs(OpenCLSceneData& scene, const std::vector<RefPtr<Object>>& objects);

// Collects every material type's specialisation from the objects' materials and stores its
// specialised source. Errors as rebuildOpenCLMaterialData.
void jitMaterialsForOpenCL(OpenCLSceneData& scene, const std::vector<RefPtr<Object>>& objects,
                           PrintOutput& print_output);

// Applies the root's changed nodes (camera, background settings, materials) to the record in
// place; true when the material data or the programs need a full rebuild. Stores
// camera_update_flags and clears env_changed first.
bool applyOpenCLSceneChanges(OpenCLSceneData& scene, PrintOutput& print_output,
                             Vestra::SceneNodeRoot& root,
                             const std::vector<RefPtr<Object>>& objects,
                             OpenCLProgramTable& program_table, uint32_t camera_update_flags);

// The render driver's live update: applyOpenCLSceneChanges, and when that answers true the
// program table emptied and the material side rebuilt; true when the OpenCL programs must be
// rebuilt. A language error's message is also written to scene.log_dir + "/errors.txt".
bool updateOpenCLSceneData(OpenCLSceneData& scene, PrintOutput& print_output,
                           Vestra::SceneNodeRoot& root, const std::vector<RefPtr<Object>>& objects,
                           OpenCLProgramTable& program_table, uint32_t camera_update_flags);
