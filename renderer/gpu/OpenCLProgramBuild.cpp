/*
 * Turns a scene record into compiled OpenCL programs and files them in a program table. The
 * environment emitter is first reduced to a set of flags, which join the scene's counts and
 * features in the option strings. Each build call makes its tasks, runs them on a task manager
 * local to the call, waits, and only then reads the results in order on the calling thread. The
 * generic build must come before the specialised one, because it gives the table the size that the
 * latter checks. A failed task ends the call with an exception once its log has been reported.
 */
#include "renderer/gpu/OpenCLProgramBuild.h"

#include "renderer/gpu/ShippedGPUTexts.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/MapEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"
#include "renderer/lights/SunSkyMapSumEnvEmitter.h"
#include "renderer/opencl/BuildOpenCLProgramTask.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgramHandle.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/world/World.h"
#include "graphics/ImageMap.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"

#include <atomic>

namespace
{

const char* const NL12 = "\n\n\n\n\n\n\n\n\n\n\n\n";

// Called only after a build's tasks have been waited for, from the thread that runs the build.
void log(PrintOutput& print_output, const std::string& line)
{
    consolePrint(line);
    print_output.print(line);
}

// The cast gives null for another pixel type and for a map without a texture image, so both count
// as not half-float.
bool isHalfMap(const MapEnvEmitter& map)
{
    return dynamic_cast<const ImageMapHalf*>(map.getTexture().map.getPointer()) != nullptr;
}

// The leading space lets defines be appended one after another to any string, even an empty one.
// The value goes in unquoted, so it must not contain blanks.
void define(std::string& options, const char* name, const std::string& value)
{
    options += " -D " + hashedName(name) + "=" + value;
}

// Widening to int64_t first makes the record's uint8_t flags print as the numbers 0 and 1 instead
// of as characters.
void define(std::string& options, const char* name, int64_t value)
{
    define(options, name, StringUtils::toString(value));
}

// The start of all three option strings, so a define added here reaches the main, generic and
// specialised programs alike.
std::string commonOptions(const OpenCLSceneData& scene, const EnvEmitterFlags& env)
{
    std::string options = scene.fast_math ? " -cl-fast-relaxed-math -cl-mad-enable" : "";
    define(options, "ENV_MAP_IS_FLOAT32", env.env_map_is_float32);
    return options;
}

// Writes all five values even when they are 0, unlike the feature flags, which are left out when
// they do not hold.
void envDefines(std::string& options, const EnvEmitterFlags& env)
{
    define(options, "ENV_EMITTER", env.has_env_emitter);
    define(options, "MAP_ENV_EMITTER", env.map);
    define(options, "ISOTROPIC_ENV_EMITTER", env.isotropic);
    define(options, "SUNSKY_ENV_EMITTER", env.sunsky);
    define(options, "SUNSKY_MAP_SUM_ENV_EMITTER", env.sunsky_map_sum);
}

// The scene's feature flags, each only when it holds; the camera's motion blur for the main
// program only.
void featureFlags(std::string& options, const OpenCLSceneData& scene, bool camera_motion_blur)
{
    // The camera's key frames share the array with the objects' frames, so motion blur needs more
    // frames than the camera has: 5 frames with 2 of the camera's define it, 2 with 2 do not. The
    // cast keeps the comparison signed.
    const std::pair<const char*, bool> flags[] = {
        {"INVISIBLE_TO_CAMERA_SUPPORT", scene.invisible_to_camera != 0},
        {"IES_SUPPORT", scene.ies != 0},
        {"TEXTURED_EMITTER_SUPPORT", scene.textured_emitter != 0},
        {"ARCH_GLASS_SUPPORT", scene.arch_glass != 0},
        {"SINGLE_WAVELENGTH_SUPPORT", scene.single_wavelength != 0},
        {"OPENCL_MOTION_BLUR",
         static_cast<int64_t>(scene.key_frames.size()) > scene.num_camera_key_frames},
    };
    for (const auto& flag : flags)
        if (flag.second)
            define(options, flag.first, 1);
    if (camera_motion_blur && scene.num_camera_key_frames > 0)
        define(options, "OPENCL_CAMERA_MOTION_BLUR", 1);
}

const EnvEmitter* envEmitterOf(const OpenCLSceneData& scene)
{
    return scene.world ? scene.world->env_emitter.getPointer() : nullptr;
}

// Only the first device is asked, so the devices are expected to share one platform; the programs
// are stored under it.
cl_platform_id platformOf(const std::vector<RefPtr<OpenCLDevice>>& devices)
{
    if (devices.empty())
        throw Vestra::Exception("No OpenCL devices to build the GPU programs for.");
    return devices[0]->platform_id;
}

// The task keeps sink and num_done as plain pointers, so what they point to must outlive the
// task's run. Both may be null, as in the specialised build.
RefPtr<BuildOpenCLProgramTask> makeTask(const std::string& name, const std::string& source,
                                        const std::string& options,
                                        const RefPtr<OpenCLContext>& context,
                                        const std::vector<RefPtr<OpenCLDevice>>& devices,
                                        ThreadMessageSink* sink, int32_t total,
                                        std::atomic<uint64_t>* num_done)
{
    RefPtr<BuildOpenCLProgramTask> task = new BuildOpenCLProgramTask();
    task->program_name = name;
    task->source = source;
    task->options = options;
    task->context = context;
    task->devices = devices;
    task->message_sink = sink;
    task->num_programs = total;
    task->num_done = num_done;
    return task;
}

// Ends with the bracket that the callers open with "built. (", giving for instance "built. (from
// cache, elapsed: 1.5 s)".
std::string cacheText(const BuildOpenCLProgramTask& task)
{
    return std::string(task.from_cache ? "from cache" : "was not cached") + ", elapsed: " +
           StringUtils::doubleToStringNSigFigs(task.build_time, 4) + " s)";
}

// Logs the failed build, keeps its log in the log directory and throws the task's error.
[[noreturn]] void reportFailure(const OpenCLSceneData& scene, const BuildOpenCLProgramTask& task,
                                const std::string& what, PrintOutput& print_output)
{
    log(print_output, what + " build program failed.  Build log:\n" + task.build_log);
    const std::string path = scene.log_dir + "/opencl_build_log.txt";
    // A log file that cannot be written is only reported, so that the build error below still
    // reaches the caller instead of being replaced by the file error.
    try
    {
        FileUtils::writeEntireFileReplacing(path, task.build_log);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        log(print_output, "Failed to write to " + path + ": " + e.what());
    }
    throw Vestra::Exception(task.error_msg);
}

} // namespace

// Each accepted class sets has_env_emitter and exactly one kind flag; without an emitter all of
// these stay 0. The float32 flag starts at 1 and drops to 0 only where a half-float map is found.
EnvEmitterFlags classifyEnvEmitter(const EnvEmitter* emitter)
{
    EnvEmitterFlags f;
    f.env_map_is_float32 = 1;
    if (emitter == nullptr)
        return f;
    if (dynamic_cast<const SkyLight*>(emitter) || dynamic_cast<const SkyModel2*>(emitter))
    {
        f.has_env_emitter = 1;
        f.sunsky = 1;
    }
    else if (const MapEnvEmitter* map = dynamic_cast<const MapEnvEmitter*>(emitter))
    {
        f.has_env_emitter = 1;
        f.map = 1;
        f.env_map_is_float32 = isHalfMap(*map) ? 0 : 1;
    }
    else if (dynamic_cast<const IsotropicEnvEmitter*>(emitter))
    {
        f.has_env_emitter = 1;
        f.isotropic = 1;
    }
    else if (const SunSkyMapSumEnvEmitter* sum = dynamic_cast<const SunSkyMapSumEnvEmitter*>(emitter))
    {
        f.has_env_emitter = 1;
        f.sunsky_map_sum = 1;
        // The map is looked for in the second part of the sum only. If that part is no map, the
        // cast gives null and the flag stays 1. The map flag is not set here: the sum counts as a
        // kind of its own.
        const MapEnvEmitter* map = dynamic_cast<const MapEnvEmitter*>(sum->getSecondPart().getPointer());
        f.env_map_is_float32 = map && isHalfMap(*map) ? 0 : 1;
    }
    else
        throw Vestra::Exception("Invalid Env emitter type.");
    return f;
}

// The separator goes before every name but the first: "A" and " B " give "A, B", and an empty list
// gives an empty string.
std::string getDeviceNamesString(const std::vector<RefPtr<OpenCLDevice>>& devices)
{
    std::string text;
    for (size_t i = 0; i < devices.size(); ++i)
        text += (i ? ", " : "") + StringUtils::stripHeadAndTailWhitespace(devices[i]->name);
    return text;
}

// Adds up the flags themselves, so has_transmittance_kernel must be exactly 0 or 1; another value
// would inflate NUM_QUEUES.
int32_t getNumTransmittanceKernels(const OpenCLSceneData& scene)
{
    int32_t n = 0;
    for (const auto& entry : scene.material_kernel_infos)
        n += entry.second->has_transmittance_kernel;
    return n;
}

std::string mainProgramOptions(const OpenCLSceneData& scene, const EnvEmitterFlags& env)
{
    std::string options = commonOptions(scene, env);
    define(options, "OBJECTS_STACK_SIZE", scene.objects_stack_size);
    define(options, "MESH_STACK_SIZE", scene.mesh_stack_size);
    // Two or more mesh objects give 1; a single one or none gives 0.
    define(options, "TWO_LEVEL_BVH", scene.mesh_objects.size() > 1 ? 1 : 0);
    define(options, "OBJECT_ROOT_NODE_INDEX", scene.object_root_node_index);
    define(options, "SPLAT_RADIUS", 1);
    envDefines(options, env);
    define(options, "NUM_LIGHTS", static_cast<int64_t>(scene.light_refs.size()));
    // One queue per material type, one per transmittance kernel and two more: 5 types of which 2
    // have transmittance kernels give 5 + 2 + 2 = 9. The types are counted in the vector and the
    // transmittance kernels in the map by name, so both must hold the same types.
    define(options, "NUM_QUEUES",
           static_cast<int64_t>(scene.numMaterialTypes()) + getNumTransmittanceKernels(scene) + 2);
    define(options, "TEXDESCRIP_MEM_SPACE", "__global");
    featureFlags(options, scene, true);
    return options;
}

// Takes only fast_math and the map's float format from the scene. Changing its lights, features or
// emitter kind otherwise leaves this string as it was.
std::string genericProgramOptions(const OpenCLSceneData& scene, const EnvEmitterFlags& env)
{
    std::string options = commonOptions(scene, env);
    for (const char* flag : {"INVISIBLE_TO_CAMERA_SUPPORT", "IES_SUPPORT", "TEXTURED_EMITTER_SUPPORT",
                             "ARCH_GLASS_SUPPORT", "SINGLE_WAVELENGTH_SUPPORT", "OPENCL_MOTION_BLUR"})
        define(options, flag, 1);
    define(options, "TEXDESCRIP_MEM_SPACE", "__global");
    return options;
}

// The string is the same for every material type of a scene; the types differ only in their
// source. Camera motion blur is left out, as it is meant for the main program.
std::string specialisedProgramOptions(const OpenCLSceneData& scene, const EnvEmitterFlags& env)
{
    std::string options = commonOptions(scene, env) + " -D SPECIALISE=1";
    envDefines(options, env);
    define(options, "NUM_LIGHTS", static_cast<int64_t>(scene.light_refs.size()));
    define(options, "TEXDESCRIP_MEM_SPACE", "__global");
    featureFlags(options, scene, false);
    return options;
}

std::string mainProgramSource(const OpenCLSceneData& scene)
{
    return scene.opencl_type_definitions + NL12 + readCheckedResourceFile(scene.base_dir, "data/OPT");
}

void buildOpenCLPrograms(const OpenCLSceneData& scene, const RefPtr<OpenCLContext>& context,
                         const std::vector<RefPtr<OpenCLDevice>>& devices, PrintOutput& print_output,
                         ThreadMessageSink* sink, OpenCLProgramTable& program_table)
{
    // Classifying the emitter and finding the platform come first, so an unknown emitter class or
    // an empty device list throws before the table is resized or a task is started.
    const EnvEmitterFlags env = classifyEnvEmitter(envEmitterOf(scene));
    const cl_platform_id platform = platformOf(devices);
    const std::string device_names = getDeviceNamesString(devices);
    const double start = Clock::getMonotonicSeconds();
    // Read before any task starts: a missing or damaged kernel text builds nothing.
    const std::string main_source = mainProgramSource(scene);
    const std::string generic_options = genericProgramOptions(scene, env);
    // The main program counts as one: 4 material types give a total of 5.
    const int32_t total = static_cast<int32_t>(scene.numMaterialTypes()) + 1;
    // Shared by all tasks through a pointer. It is declared outside the task manager's block so
    // that it outlives the running tasks.
    std::atomic<uint64_t> num_done(0);

    std::vector<RefPtr<BuildOpenCLProgramTask>> tasks;
    {
        TaskManager task_manager("OpenCL program build", PlatformUtils::getNumLogicalProcessors());
        // The main program's task must be the first pushed: the results are read back by position,
        // with the main program at 0 and material type i at i + 1.
        tasks.push_back(makeTask("main", main_source, mainProgramOptions(scene, env), context,
                                 devices, sink, total, &num_done));
        task_manager.addTask(tasks.back());
        // The table needs its entries before the generic programs are stored by type index further
        // down.
        program_table.resize(scene.numMaterialTypes());
        for (const RefPtr<MaterialKernelInfo>& type : scene.material_types)
        {
            tasks.push_back(makeTask("generic " + type->name, type->generic_source,
                                     generic_options, context, devices, sink, total, &num_done));
            task_manager.addTask(tasks.back());
        }
        // Programs, logs and build times are read from the tasks only after this wait; before it
        // they may still be being written.
        task_manager.waitForTasksToComplete();
    }

    const BuildOpenCLProgramTask& main_task = *tasks[0];
    if (main_task.program.isNull())
        reportFailure(scene, main_task, "OpenCL", print_output);
    log(print_output, "OpenCL code for main program on " + device_names + " built. (" +
                          cacheText(main_task));
    program_table.setMainProgram(platform, new OpenCLProgramHandle("main", main_task.program));

    // Results are checked in type order, whatever order the tasks finished in. If type 2 failed,
    // the main program and types 0 and 1 are already stored when the exception leaves, and later
    // types are neither stored nor logged.
    for (size_t i = 0; i < scene.material_types.size(); ++i)
    {
        const MaterialKernelInfo& type = *scene.material_types[i];
        const BuildOpenCLProgramTask& task = *tasks[i + 1];
        if (task.program.isNull())
            reportFailure(scene, task, "OpenCL", print_output);
        log(print_output, "OpenCL code for '" + type.name + "' on " + device_names + " built. (" +
                              cacheText(task));
        program_table.setGenericProgram(static_cast<int>(i), platform,
                                        new OpenCLProgramHandle(type.name, task.program),
                                        type.has_transmittance_kernel != 0);
    }
    log(print_output, "OpenCL code built: (elapsed: " +
                          StringUtils::doubleToStringNSigFigs(Clock::getMonotonicSeconds() - start, 4) +
                          " s)");
}

void buildSpecialisedOpenCLPrograms(const OpenCLSceneData& scene,
                                    const RefPtr<OpenCLContext>& context,
                                    const std::vector<RefPtr<OpenCLDevice>>& devices,
                                    PrintOutput& print_output, OpenCLProgramTable& program_table)
{
    const EnvEmitterFlags env = classifyEnvEmitter(envEmitterOf(scene));
    const cl_platform_id platform = platformOf(devices);
    const std::string device_names = getDeviceNamesString(devices);
    const int32_t total = static_cast<int32_t>(scene.numMaterialTypes()) + 1;
    // The table stores by type index without checking it.
    if (program_table.getNumMaterials() != scene.numMaterialTypes())
        throw Vestra::Exception(
            "The program table has " + StringUtils::toString((uint64_t)program_table.getNumMaterials()) +
            " entries for " + StringUtils::toString((uint64_t)scene.numMaterialTypes()) +
            " material types: the generic programs are built first.");

    // The types built, remembered with their tasks, so that a change of the table by another
    // thread meanwhile cannot pair a task with another type.
    std::vector<std::pair<size_t, RefPtr<BuildOpenCLProgramTask>>> built;
    {
        TaskManager task_manager("OpenCL specialised program build",
                                 PlatformUtils::getNumLogicalProcessors());
        for (size_t i = 0; i < scene.material_types.size(); ++i)
        {
            const MaterialKernelInfo& type = *scene.material_types[i];
            // Looked up by platform and type name, though stored by index below. A handle that
            // exists but is no longer valid does not count, so its type is built again.
            const RefPtr<OpenCLProgramHandle> existing =
                program_table.findSpecialisedProgram(platform, type.name);
            if (existing.nonNull() && existing->isValid())
                continue;
            // Keeps the type's index because skipped types leave gaps: if type 1 of 3 is already
            // built, the entries hold 0 and 2. No sink or counter is passed, so these tasks get
            // nowhere to report progress.
            built.emplace_back(i, makeTask("specialised " + type.name, type.specialised_source,
                                           specialisedProgramOptions(scene, env), context, devices,
                                           nullptr, total, nullptr));
            task_manager.addTask(built.back().second);
        }
        task_manager.waitForTasksToComplete();
    }

    // Does nothing when every type already had a valid program. Otherwise a failure throws here
    // and leaves the programs of earlier entries in the table.
    for (const auto& entry : built)
    {
        const MaterialKernelInfo& type = *scene.material_types[entry.first];
        const BuildOpenCLProgramTask& task = *entry.second;
        if (task.program.isNull())
            reportFailure(scene, task, "Optimised OpenCL", print_output);
        log(print_output, "Optimised OpenCL code for '" + type.name + "' on " + device_names +
                              " built. (" + cacheText(task));
        program_table.setSpecialisedProgram(static_cast<int>(entry.first), platform,
                                            new OpenCLProgramHandle(type.name, task.program));
    }
}
