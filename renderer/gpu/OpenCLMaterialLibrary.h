#pragma once

// The OpenCL C code of the GPU material library: the GPU standard library and "material.srl"
// compiled by one machine, the head of the main program's source.

#include "sorrel/vm/VMConstructionArgs.h"

class OpenCLSceneData;

// Sets the scene's opencl_type_definitions to the library's code. environment supplies the
// machine's host functions, entry points, prebuilt structure definitions and rewriters (those of
// the GPU material environment); its sources and options are replaced: the sources are the
// shipped standard library (rewritten for the GPU and renamed as generated code calls it) and
// "material.srl", read from the scene's resources directory, and every option is off but the
// one that skips bounds proofs. Every failure
// (shipped texts, the language, file access) is a Vestra::Exception with the original message;
// the scene's code is then left as it was.
void buildOpenCLMaterialLibraryCode(OpenCLSceneData& scene,
                                    const Sorrel::VMConstructionArgs& environment);
