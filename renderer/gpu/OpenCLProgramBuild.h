#pragma once

#include "renderer/gpu/OpenCLSceneData.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>
#include <vector>

class EnvEmitter;
class OpenCLContext;
class OpenCLDevice;
class OpenCLProgramTable;
class PrintOutput;
class ThreadMessageSink;

// The builds of a scene's GPU programs for the devices of one OpenCL context: the main program
// with the path-tracing kernels and, per material type, its generic and later its specialised
// program. Each program is built by one task on a task manager of the call's own, through the
// context's program cache; handles of the built programs go into the world's program table under
// the platform of the first device. Log lines go to the console and to the print output. A failed
// build writes its log to log_dir + "/opencl_build_log.txt" (under a temporary name, then moved)
// and throws Vestra::Exception with the task's error text; what was stored before stays.

// What the programs must know of the environment emitter (null: none). Any class but the sky
// light, the sky model, the map, the uniform environment and the sun-sky-map sum throws
// Vestra::Exception "Invalid Env emitter type.".
EnvEmitterFlags classifyEnvEmitter(const EnvEmitter* emitter);

// The devices' names without surrounding blanks, joined by ", ".
std::string getDeviceNamesString(const std::vector<RefPtr<OpenCLDevice>>& devices);

// The material types that have a transmittance kernel.
int32_t getNumTransmittanceKernels(const OpenCLSceneData& scene);

// The option strings, each define as " -D " + hashedName(NAME) + "=" + value (only SPECIALISE is
// written plainly), after " -cl-fast-relaxed-math -cl-mad-enable" when the record's fast_math is
// set. The main program gets the scene's defines, a generic program every feature, a specialised
// program the scene's features.
std::string mainProgramOptions(const OpenCLSceneData& scene, const EnvEmitterFlags& env);
std::string genericProgramOptions(const OpenCLSceneData& scene, const EnvEmitterFlags& env);
std::string specialisedProgramOptions(const OpenCLSceneData& scene, const EnvEmitterFlags& env);

// The main program's source: the record's type definitions, twelve line feeds and the main
// kernel source "data/OPT" (checked against the resource checksums).
std::string mainProgramSource(const OpenCLSceneData& scene);

// Builds and registers the main program and every material type's generic program (the table
// is resized to the number of types). sink receives the tasks' progress; may be null.
void buildOpenCLPrograms(const OpenCLSceneData& scene, const RefPtr<OpenCLContext>& context,
                         const std::vector<RefPtr<OpenCLDevice>>& devices, PrintOutput& print_output,
                         ThreadMessageSink* sink, OpenCLProgramTable& program_table);

// Builds and registers the specialised program of every material type that has no valid one for
// the platform. The table must hold an entry per type (the generic build resizes it).
void buildSpecialisedOpenCLPrograms(const OpenCLSceneData& scene,
                                    const RefPtr<OpenCLContext>& context,
                                    const std::vector<RefPtr<OpenCLDevice>>& devices,
                                    PrintOutput& print_output, OpenCLProgramTable& program_table);
