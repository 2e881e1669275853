#pragma once

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "renderer/opencl/OpenCLApi.h"
#include "renderer/opencl/OpenCLProgramHandle.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The built GPU programs of a world: per platform one main program and, per material type, a
// generic and possibly a specialised build. Build tasks, the driver and the render threads meet
// here: every operation holds the table's one mutex throughout and calls out only to copy texts
// and count references. Results are new references, so a handle stays usable after a later store
// replaces it. Entry indexes must lie within the current entries (they are not checked).
//
// Keys are platform ids: programs are built per context, and contexts exist per platform, so the
// devices of one platform share its programs.
class OpenCLProgramTable
{
public:
    struct MaterialEntry
    {
        // The program name, taken from the handle whenever a generic program is stored.
        std::string name;
        // The material type's program also carries a transmittance kernel.
        bool has_transmittance_kernel = false;
        std::map<uint64_t, RefPtr<OpenCLProgramHandle>> generic_programs;
        std::map<uint64_t, RefPtr<OpenCLProgramHandle>> specialised_programs;
    };

    size_t getNumMaterials();
    // Appends empty entries up to count, or drops entries from the back down to it; the main
    // programs stay.
    void resize(uint64_t count);

    std::string getProgramName(int index);
    bool hasTransmittanceKernel(int index);

    // Stores handle under the platform (releasing what was there) and takes the entry's name from
    // it.
    void setGenericProgram(int index, cl_platform_id platform,
                           const RefPtr<OpenCLProgramHandle>& handle,
                           bool has_transmittance_kernel);
    void setSpecialisedProgram(int index, cl_platform_id platform,
                               const RefPtr<OpenCLProgramHandle>& handle);
    void setMainProgram(cl_platform_id platform, const RefPtr<OpenCLProgramHandle>& handle);

    // Null when there is none.
    RefPtr<OpenCLProgramHandle> getMainProgram(cl_platform_id platform);
    // The build for the platform of the first entry named name (byte-wise) that has one: entries
    // of one name share their programs. Null when none has.
    RefPtr<OpenCLProgramHandle> findGenericProgram(cl_platform_id platform,
                                                   const std::string& name);
    RefPtr<OpenCLProgramHandle> findSpecialisedProgram(cl_platform_id platform,
                                                       const std::string& name);

    // Clears the valid flag of every specialised handle of the entries named name; the handles
    // stay until replaced.
    void invalidateSpecialisedPrograms(const std::string& name);

private:
    using ProgramMap = std::map<uint64_t, RefPtr<OpenCLProgramHandle>>;

    RefPtr<OpenCLProgramHandle> find(cl_platform_id platform, const std::string& name,
                                     ProgramMap MaterialEntry::*programs);

    std::vector<MaterialEntry> entries; // by material type index
    ProgramMap main_programs;
    Mutex mutex;
};
