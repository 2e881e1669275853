// The GPU programs' option strings, read back define by define, the classification of the
// environment emitter and the texts of the build's log lines.
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/MapEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SunSkyMapSumEnvEmitter.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"

#include "api/scene/Rotation.h"
#include "graphics/Half.h"
#include "graphics/ImageMap.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace
{

// The names parse can translate back. A hash cannot be reversed, so parse hashes this list and
// looks the results up; a define added to the option strings must be added here as well or parse
// reports it. The order of the list does not matter.
const char* const define_names[] = {
    "ENV_MAP_IS_FLOAT32",
    "OBJECTS_STACK_SIZE",
    "MESH_STACK_SIZE",
    "TWO_LEVEL_BVH",
    "OBJECT_ROOT_NODE_INDEX",
    "SPLAT_RADIUS",
    "ENV_EMITTER",
    "MAP_ENV_EMITTER",
    "ISOTROPIC_ENV_EMITTER",
    "SUNSKY_ENV_EMITTER",
    "SUNSKY_MAP_SUM_ENV_EMITTER",
    "NUM_LIGHTS",
    "NUM_QUEUES",
    "TEXDESCRIP_MEM_SPACE",
    "INVISIBLE_TO_CAMERA_SUPPORT",
    "IES_SUPPORT",
    "TEXTURED_EMITTER_SUPPORT",
    "ARCH_GLASS_SUPPORT",
    "SINGLE_WAVELENGTH_SUPPORT",
    "OPENCL_MOTION_BLUR",
    "OPENCL_CAMERA_MOTION_BLUR",
};

// The defines of an option string by plain name, in order, with the text before the first one;
// a define whose name is neither hashed nor SPECIALISE fails the test.
struct Options
{
    std::string prefix;
    // A vector, since the tests compare the order of the defines as well as their values.
    std::vector<std::pair<std::string, std::string>> defines;

    std::map<std::string, std::string> byName() const
    {
        return std::map<std::string, std::string>(defines.begin(), defines.end());
    }
};

// Splits the string at each " -D " and cuts every piece at its '='. In " -D A=1 -D B=2" the
// markers are at 0 and 7, so the first piece has 7 - 0 - 4 = 3 characters, "A=1".
Options parse(const std::string& options)
{
    std::map<std::string, std::string> plain;
    for (const char* name : define_names)
        plain[hashedName(name)] = name;
    Options out;
    const std::string marker = " -D ";
    size_t at = options.find(marker);
    // Without any define, at is npos and the whole string becomes the prefix.
    out.prefix = options.substr(0, at);
    while (at != std::string::npos)
    {
        // The search starts one character on, otherwise it would find the current marker again and
        // the loop would not end.
        const size_t next = options.find(marker, at + 1);
        // For the last define next is npos. The unsigned length is then far larger than what
        // remains, and substr stops at the end of the string.
        const std::string item = options.substr(at + marker.size(), next - at - marker.size());
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        std::string decoded = name == "SPECIALISE" ? name : "";
        // count comes first because operator[] would insert an empty entry for an unknown name.
        if (plain.count(name))
            decoded = plain[name];
        // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and
        // this function returns one. An unknown define is therefore still added, under an empty
        // name.
        EXPECT_NE(decoded, "") << "define " << name << " is neither hashed nor SPECIALISE";
        // A define without '=' would have its whole text as its value: eq is npos, and npos + 1
        // wraps to 0.
        out.defines.emplace_back(decoded, item.substr(eq + 1));
        at = next;
    }
    return out;
}

std::vector<std::string> namesOf(const Options& o)
{
    std::vector<std::string> names;
    for (const auto& d : o.defines)
        names.push_back(d.first);
    return names;
}

// Leaves the index unset; addTypes assigns it when the type enters the scene.
RefPtr<MaterialKernelInfo> type(const std::string& name, bool transmittance)
{
    RefPtr<MaterialKernelInfo> info = new MaterialKernelInfo();
    info->name = name;
    info->has_transmittance_kernel = transmittance ? 1 : 0;
    return info;
}

class OpenCLProgramOptionsTest : public testing::Test
{
protected:
    OpenCLProgramOptionsTest() : scene(nullptr, nullptr, "", "", "") {}

    // Registers three types, one of them with a transmittance kernel. The list and the map by name
    // share the same objects, so a change through one is seen through the other.
    void addTypes()
    {
        for (const RefPtr<MaterialKernelInfo>& t :
             {type("diffuse", false), type("null", true), type("phong", false)})
        {
            // Read before the push, the size is the position the type is about to take: 0, 1, 2.
            t->index = static_cast<int32_t>(scene.material_types.size());
            scene.material_types.push_back(t);
            scene.material_kernel_infos[t->name] = t;
        }
    }

    OpenCLSceneData scene;
};

// Fills in just the counts and flags the option string is built from, then changes some of them
// and builds it again to see which defines follow.
TEST_F(OpenCLProgramOptionsTest, MainProgramDefinesComeFromTheRecord)
{
    addTypes();
    scene.objects_stack_size = 7;
    scene.mesh_stack_size = 12;
    scene.object_root_node_index = 3;
    // The resized tables hold default elements, as it is their length that reaches the defines:
    // one mesh object gives TWO_LEVEL_BVH 0, five light references give NUM_LIGHTS 5.
    scene.mesh_objects.resize(1);
    scene.light_refs.resize(5);
    scene.arch_glass = 1;
    // The record's key frames are only the camera's two: camera motion blur alone.
    scene.key_frames.resize(2);
    scene.num_camera_key_frames = 2;
    // Without an emitter the env defines are still written, with ENV_EMITTER at 0, while
    // ENV_MAP_IS_FLOAT32 stays 1.
    EnvEmitterFlags env = classifyEnvEmitter(nullptr);

    Options main = parse(mainProgramOptions(scene, env));
    EXPECT_EQ(main.prefix, " -cl-fast-relaxed-math -cl-mad-enable");
    EXPECT_EQ(namesOf(main),
              (std::vector<std::string>{"ENV_MAP_IS_FLOAT32", "OBJECTS_STACK_SIZE",
                                        "MESH_STACK_SIZE", "TWO_LEVEL_BVH",
                                        "OBJECT_ROOT_NODE_INDEX", "SPLAT_RADIUS", "ENV_EMITTER",
                                        "MAP_ENV_EMITTER", "ISOTROPIC_ENV_EMITTER",
                                        "SUNSKY_ENV_EMITTER", "SUNSKY_MAP_SUM_ENV_EMITTER",
                                        "NUM_LIGHTS", "NUM_QUEUES", "TEXDESCRIP_MEM_SPACE",
                                        "ARCH_GLASS_SUPPORT", "OPENCL_CAMERA_MOTION_BLUR"}));
    // operator[] on this map gives an empty string for a missing define, so a define that is left
    // out fails its comparison.
    std::map<std::string, std::string> d = main.byName();
    EXPECT_EQ(d["ENV_MAP_IS_FLOAT32"], "1");
    EXPECT_EQ(d["ENV_EMITTER"], "0");
    EXPECT_EQ(d["OBJECTS_STACK_SIZE"], "7");
    EXPECT_EQ(d["MESH_STACK_SIZE"], "12");
    EXPECT_EQ(d["TWO_LEVEL_BVH"], "0");
    EXPECT_EQ(d["OBJECT_ROOT_NODE_INDEX"], "3");
    EXPECT_EQ(d["SPLAT_RADIUS"], "1");
    EXPECT_EQ(d["NUM_LIGHTS"], "5");
    // Three types, one of them with a transmittance kernel.
    EXPECT_EQ(getNumTransmittanceKernels(scene), 1);
    EXPECT_EQ(d["NUM_QUEUES"], "6");
    EXPECT_EQ(d["TEXDESCRIP_MEM_SPACE"], "__global");
    EXPECT_EQ(d["ARCH_GLASS_SUPPORT"], "1");

    // Two mesh objects make a two-level tree; an object's key frames beyond the camera's turn
    // on object motion blur.
    scene.mesh_objects.resize(2);
    // Four key frames against the camera's two leave two for objects, so both motion blur defines
    // are expected.
    scene.key_frames.resize(4);
    scene.arch_glass = 0;
    // Clearing fast_math removes both compiler flags, which leaves nothing before the first
    // define.
    scene.fast_math = false;
    main = parse(mainProgramOptions(scene, env));
    EXPECT_EQ(main.prefix, "");
    d = main.byName();
    EXPECT_EQ(d["TWO_LEVEL_BVH"], "1");
    // A support define is left out when its feature is off, not set to 0. This needs count, as
    // operator[] would create the entry.
    EXPECT_EQ(d.count("ARCH_GLASS_SUPPORT"), 0u);
    EXPECT_EQ(d["OPENCL_MOTION_BLUR"], "1");
    EXPECT_EQ(d["OPENCL_CAMERA_MOTION_BLUR"], "1");
}

// Builds both kinds of program from one scene with single-wavelength rendering, two lights and
// camera key frames alone. The generic program must not depend on these, while the specialised one
// takes its light count, emitter flags and features from them.
TEST_F(OpenCLProgramOptionsTest, GenericProgramsGetEveryFeatureSpecialisedOnesTheScenes)
{
    addTypes();
    scene.light_refs.resize(2);
    scene.single_wavelength = 1;
    scene.key_frames.resize(2);
    scene.num_camera_key_frames = 2;
    const IsotropicEnvEmitter uniform(new UniformSpectrum(1.f), 0);
    const EnvEmitterFlags env = classifyEnvEmitter(&uniform);

    const Options generic = parse(genericProgramOptions(scene, env));
    EXPECT_EQ(generic.prefix, " -cl-fast-relaxed-math -cl-mad-enable");
    // Comparing the pairs as a vector checks names, values and order at once. Architectural glass,
    // textured emitters and object motion blur are on although the scene has none, and there is no
    // light count or emitter kind.
    const std::vector<std::pair<std::string, std::string>> expected_generic = {
        {"ENV_MAP_IS_FLOAT32", "1"},          {"INVISIBLE_TO_CAMERA_SUPPORT", "1"},
        {"IES_SUPPORT", "1"},                 {"TEXTURED_EMITTER_SUPPORT", "1"},
        {"ARCH_GLASS_SUPPORT", "1"},          {"SINGLE_WAVELENGTH_SUPPORT", "1"},
        {"OPENCL_MOTION_BLUR", "1"},          {"TEXDESCRIP_MEM_SPACE", "__global"}};
    EXPECT_EQ(generic.defines, expected_generic);

    const std::string specialised_text = specialisedProgramOptions(scene, env);
    // The trailing blank makes sure that the value is exactly 1 and that another define follows.
    EXPECT_NE(specialised_text.find(" -D SPECIALISE=1 "), std::string::npos);
    const Options specialised = parse(specialised_text);
    // No motion blur define appears, although the same two camera key frames give the main program
    // OPENCL_CAMERA_MOTION_BLUR.
    const std::vector<std::pair<std::string, std::string>> expected_specialised = {
        {"ENV_MAP_IS_FLOAT32", "1"},         {"SPECIALISE", "1"},
        {"ENV_EMITTER", "1"},                {"MAP_ENV_EMITTER", "0"},
        {"ISOTROPIC_ENV_EMITTER", "1"},      {"SUNSKY_ENV_EMITTER", "0"},
        {"SUNSKY_MAP_SUM_ENV_EMITTER", "0"}, {"NUM_LIGHTS", "2"},
        {"TEXDESCRIP_MEM_SPACE", "__global"}, {"SINGLE_WAVELENGTH_SUPPORT", "1"}};
    EXPECT_EQ(specialised.defines, expected_specialised);
}

// An environment the GPU programs do not know.
class OtherEnvEmitter final : public EnvEmitter
{
public:
    // Empty bodies that leave the output arguments untouched are enough to make the class
    // concrete, because the test hands the object to classifyEnvEmitter and expects an exception.
    void prepare(PrintOutput&, TaskManager&) override {}
    void evaluate(ThreadContext&, const Vec4f&, const SpectralVector&, const Vec4f*, bool, bool,
                  EnvEmission&) const override
    {
    }
    void sampleDirection(ThreadContext&, SampleSource&, const SpectralVector&, const Vec4f*, bool,
                         Vec4f&, SpectralVector&, float&, float&, int32_t&) const override
    {
    }
    uint32_t getMaxLayerIndex() const override { return 0; }
};

// Runs every emitter kind through classifyEnvEmitter, then one unknown kind, which must be refused
// rather than treated as no environment.
TEST(OpenCLEnvEmitterFlags, EachKnownEmitterHasItsFlags)
{
    // The emitters made here differ in their image alone, so a difference in their flags comes
    // from the pixel format.
    auto map = [](const RefPtr<Map2D>& image)
    {
        return RefPtr<EnvEmitter>(new MapEnvEmitter(
            new UniformSpectrum(1.f),
            MaterialTexture(image, new SphericalTexCoordGenerator(
                                       Vestra::Reference<Vestra::Rotation>(new Vestra::MatrixRotation())),
                            0.f, 1.f, 0.f, 1.f, 0),
            0));
    };
    // Of the three formats, the half image alone clears the float32 flag; the 8-bit image keeps it
    // set, as the float image does.
    const RefPtr<EnvEmitter> half_map = map(new ImageMapHalf(16, 8, 3));
    const RefPtr<EnvEmitter> float_map = map(new ImageMapFloat(16, 8, 3));
    const RefPtr<EnvEmitter> byte_map = map(new ImageMapUInt8(16, 8, 3));
    BufferedPrintOutput log;
    const RefPtr<EnvEmitter> sky = new SkyLight(0.3, 0.2, 0.9, false, true, log, 0, 2.0, 0);
    const RefPtr<EnvEmitter> uniform = new IsotropicEnvEmitter(new UniformSpectrum(1.f), 0);
    struct Case
    {
        // A bare pointer, so the references held by the test must outlive the table of cases.
        const EnvEmitter* emitter;
        // has, sunsky, map, isotropic, sum, float32
        std::array<int, 6> flags;
    };
    // A sum sets its own flag and neither sunsky nor map, although it contains both. Its float32
    // flag follows the second emitter: 0 with the half map, 1 with the uniform one, which has no
    // image.
    const RefPtr<EnvEmitter> sum_half = new SunSkyMapSumEnvEmitter(sky, half_map, 1.f, 1.f);
    const RefPtr<EnvEmitter> sum_uniform = new SunSkyMapSumEnvEmitter(sky, uniform, 1.f, 1.f);
    const Case cases[] = {
        {nullptr, {0, 0, 0, 0, 0, 1}},           {sky.getPointer(), {1, 1, 0, 0, 0, 1}},
        {half_map.getPointer(), {1, 0, 1, 0, 0, 0}}, {float_map.getPointer(), {1, 0, 1, 0, 0, 1}},
        {byte_map.getPointer(), {1, 0, 1, 0, 0, 1}}, {uniform.getPointer(), {1, 0, 0, 1, 0, 1}},
        {sum_half.getPointer(), {1, 0, 0, 0, 1, 0}}, {sum_uniform.getPointer(), {1, 0, 0, 0, 1, 1}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const EnvEmitterFlags f = classifyEnvEmitter(cases[i].emitter);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro's argument at the commas inside the braces.
        EXPECT_EQ((std::array<int, 6>{f.has_env_emitter, f.sunsky, f.map, f.isotropic,
                                      f.sunsky_map_sum, f.env_map_is_float32}),
                  cases[i].flags)
            << "case " << i;
    }
    const OtherEnvEmitter other;
    try
    {
        classifyEnvEmitter(&other);
        FAIL() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Invalid Env emitter type.");
    }
}

// Blanks, tabs and newlines go from both ends of a name, while the blank inside the first one
// stays. The separator appears between names, so a single device gets none.
TEST(OpenCLDeviceNames, NamesLoseTheirBlanksAndAreJoined)
{
    RefPtr<OpenCLDevice> a = new OpenCLDevice(), b = new OpenCLDevice();
    a->name = "  Radeon Pro  ";
    b->name = "\tpthread-cpu\n";
    EXPECT_EQ(getDeviceNamesString({a}), "Radeon Pro");
    EXPECT_EQ(getDeviceNamesString({a, b}), "Radeon Pro, pthread-cpu");
}

} // namespace
