#pragma once

#include "renderer/gpu/OpenCLSceneData.h"
#include "foundation/RefPtr.h"

class Material;
class MaterialTexture;
class OutStream;
class UVTexCoordGenerator;
namespace Sorrel
{
struct VMConstructionArgs;
}

// What the GPU scene build does per material, medium and texture of the world's objects: the
// flat records the kernels read, and the material types whose programs are built.

// The material type of the material's GPU program name, created with its generic program source
// when the name is new; then the material's record goes to out. A lens material has no GPU form:
// null, and nothing is written. vm_args is what the source assembly compiles the material code
// with (it keeps the last sources). Errors of the assembly pass out; the new type then stays
// registered with an empty generic source.
RefPtr<MaterialKernelInfo> getOrCreateMaterialKernelInfo(OpenCLSceneData& scene,
                                                         const Material& material,
                                                         Sorrel::VMConstructionArgs& vm_args,
                                                         OutStream& out);

// The material's 68-byte header and its own GPU data, registering its internal medium and its
// emission texture on the way (and setting the record's textured-emitter, single-wavelength and
// architectural-glass flags).
void writeOpenCLMaterialRecord(OpenCLSceneData& scene, const Material& material, OutStream& out);

// One texture use: a texture unit, and once per distinct source image an 8-bit block of the
// texture data (16-bit values keep their high byte; floats become v x 255, clamped to [0, 255]
// and truncated). Other formats throw Vestra::Exception "OpenCL rendering: unsupported image
// format: bytes per channel: B (num channels: C)" before anything is registered.
void addOpenCLTexture(OpenCLSceneData& scene, const MaterialTexture& texture,
                      const UVTexCoordGenerator& generator);

// The wavelength (nm) of lane k of the records' spectra.
inline float openCLRecordWavelength(int k)
{
    return 400.f + 37.5f * ((float)k + 0.5f);
}
