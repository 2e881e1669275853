#pragma once

// What the tests of generated GPU material code share: a machine with the GPU build's settings,
// the kernel support functions as its host functions under renamed names (as the GPU build
// registers them), the structures of the kernel environment and a small stand-in of the GPU
// standard library; and clang's OpenCL C 1.2 front end over the machine's output with the
// declarations text between its structure definitions and its functions.

#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"

#include "sorrel/types/Type.h"
#include "sorrel/vm/VMConstructionArgs.h"
#include "sorrel/vm/VirtualMachine.h"

#include <string>

namespace GPUCodeTest
{

// An opaque structure of the renamed name, as generated code declares its parameters.
Sorrel::TypeRef named(const std::string& name, const IdentifierRenamer& renamer,
                      const std::string& address_space = "");

// The machine's arguments without sources beyond the environment buffer and without entries.
Sorrel::VMConstructionArgs gpuCodeArgs(const MaterialOpenCLTypes& types,
                                       const IdentifierRenamer& renamer);

// The declarations text with its support functions' names as the machine calls them.
std::string declarationsText();

struct ClangResult
{
    int exit_status;
    std::string output;
};

// The machine's OpenCL C (types, declarations, functions, then kernel) through clang.
ClangResult checkWithClang(const Sorrel::OpenCLCodeOutput& code, const std::string& kernel);

} // namespace GPUCodeTest
