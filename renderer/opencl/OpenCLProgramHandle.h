#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/opencl/OpenCLProgram.h"

#include <atomic>
#include <cstdint>
#include <string>

// What the program table stores for one built program. The valid flag is atomic: the table
// clears it under its mutex, and a path tracer reads it from its own reference, without that
// mutex, to fall back to the generic program.
class OpenCLProgramHandle : public ThreadSafeRefCounted
{
public:
    OpenCLProgramHandle(const std::string& name_, const RefPtr<OpenCLProgram>& program_)
        : name(name_), program(program_), valid(1)
    {
    }

    bool isValid() const { return valid.load() != 0; }
    void invalidate() { valid.store(0); }

    // "main" for the main program, else the material type's name.
    const std::string name;
    const RefPtr<OpenCLProgram> program;

private:
    std::atomic<uint64_t> valid;
};
