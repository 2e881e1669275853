// The material side of the GPU scene record: the material environment, the material data and
// kernel numbering, the references with their sampled IES profiles (byte tables packed by
// python's struct module, the samples against numpy's evaluation of the profile), the
// specialised code and the error reports.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/DoubleSidedThinMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Translucent.h"
#include "renderer/lights/IESData.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "tests/renderer/gpu/MaterialCodeTestSupport.h"

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "sorrel/functions/ExternalFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

using namespace matcodetest;

namespace
{

// `TEST_F` takes the suite's name from this identifier, so the tests get their own suite name
// while using the shared fixture unchanged.
typedef MaterialCodeTest OpenCLMaterialCodeTest;

} // namespace

namespace
{

// ---- The material environment ----

TEST_F(OpenCLMaterialCodeTest, TheEnvironmentDeclaresTheKernelFunctionsAndEntryPoints)
{
    Sorrel::VMConstructionArgs args = newOpenCLMaterialVMArgs(scene);
    EXPECT_TRUE(args.skip_bounds_proofs);
    EXPECT_FALSE(args.compile_native);
    EXPECT_FALSE(args.opencl_doubles);
    EXPECT_FALSE(args.emit_opencl_printf_calls);
    EXPECT_TRUE(args.sources.empty());
    EXPECT_FALSE(args.prebuilt_definitions.empty());

    // The VSL built-ins first, then the declarations: base name, "=" for a name used as it is,
    // "h" for one passed through the renamer, then the signature and the result type.
    const size_t builtins = vslBuiltInRows().size();
    // An assertion that stops the test, because the loop after it indexes that many functions.
    ASSERT_GE(args.host_functions.size(), builtins);
    for (size_t k = 0; k < builtins; ++k)
        EXPECT_EQ(args.host_functions[k]->signature.name, vslBuiltInRows()[k].name) << k;
    // The order of the lines is part of the check: line k is compared with the function at
    // position `builtins + k`. Entry points have a list of their own and no result type.
    const std::string golden =
        "sampleTexDummy h (int, vec2, FullHitInfo) vec3\n"
        "sampleTexRaw h (int, vec2, FullHitInfo) vec3\n"
        "sampleTexDummyForUV h (int, vec2, FullHitInfo) vec3\n"
        "sampleTexScalarDummy h (int, vec2, int, FullHitInfo) float\n"
        "evalTexDerivsForST h (int, vec2, FullHitInfo) vec2\n"
        "getTexCoords h (int, FullHitInfo) vec2\n"
        "sample2DTextureVec3 = (int, vec2, FullHitInfo, BasicMaterialData, int) vec3\n"
        "posOS = (FullHitInfo) vec3\n"
        "meanCurvature = (FullHitInfo) float\n"
        "evalG h (float, float) float\n"
        "evalAvSpecAlbedo h (float, float) float\n"
        "evalSpecularAlbedo h (float, float, float) float\n"
        "sampleVisMicrofacetNormal h (float, vec4, vec4, vec2, float) vec4\n"
        "getNAndKForWavelength h (BasicMaterialData, int, float) vec2\n"
        "getSample h (int, int, int, __global array<float, 28>) float\n"
        "getSamplePair h (int, int, int, __global array<float, 28>) vec2\n"
        "getWorldToObMatrix h (FullHitInfo) mat3x3\n"
        "spectralReflectanceForSorrel h (Colour3, SpectralVector) SpectralVector\n"
        "evalBasicScalarMatParameter h (FullHitInfo, BasicMaterialData, int) float\n"
        "evalBasicScalarMatParameterConstOnly h (FullHitInfo, BasicMaterialData, int) float\n"
        "evalBasicSpectrumMatParameter h (FullHitInfo, vec4, vec4, SpectralVector, "
        "BasicMaterialData, int) SpectralVector\n"
        "evalBasicSpectrumMatParameterConstOnly h (FullHitInfo, vec4, vec4, SpectralVector, "
        "BasicMaterialData, int) SpectralVector\n"
        "evalBasicDisplaceMatParameter h (FullHitInfo, BasicMaterialData, int) float\n"
        "evalBasicDisplaceMatParameterConstOnly h (FullHitInfo, BasicMaterialData, int) float\n"
        "evalBasicPartialDerivs h (FullHitInfo, BasicMaterialData, int) vec2\n"
        "evalBasicNormalMappedNormal h (FullHitInfo, vec4, BasicMaterialData, int) vec4\n"
        "evalBasicIntData h (BasicMaterialData, int) int\n"
        "evalBasicBoolData h (BasicMaterialData, int) bool\n"
        "evalBasicFloatData h (BasicMaterialData, int) float\n"
        "getObToWorldMatrixRows h (FullHitInfo) tuple<vec4, vec4, vec4>\n"
        "evalCoatSampleScale h (float, float) float\n"
        "entry evaluateBSDF_0 h (EvaluateBSDFArgs, FullHitInfo, vec4, vec4, SpectralVector, "
        "__global BasicMaterialData)\n"
        "entry scatter_0 h (ScatterArgs, FullHitInfo, SpectralVector, vec4, bool, "
        "__global array<float, 28>, int, __global BasicMaterialData)\n"
        "entry computeShadingNormal_0 h (FullHitInfo, vec4, __global BasicMaterialData)\n"
        "entry evalTransmittance_0 h (FullHitInfo, SpectralVector, vec4, float, "
        "__global BasicMaterialData)\n";

    // Each name is looked up as the renamer or nobody renames it; the text is rebuilt from the
    // base names.
    std::istringstream lines(golden);
    // The base names are read from the expected text itself, so a new declaration needs no second
    // list. The name is the part before the first blank, after the six characters of "entry "
    // where that prefix is present.
    std::vector<std::string> bases, entry_bases;
    for (std::string line; std::getline(lines, line);)
    {
        const bool entry = line.compare(0, 6, "entry ") == 0;
        const std::string rest = entry ? line.substr(6) : line;
        (entry ? entry_bases : bases).push_back(rest.substr(0, rest.find(' ')));
    }
    // The unchanged name is tried first. With a renamer that returned its input, every name would
    // be marked "=" and the comparison would fail. A name that fits neither form is printed as it
    // is, so the difference shows it.
    auto nameOf = [&](const std::string& base, const std::string& actual)
    {
        if (actual == base)
            return base + " =";
        if (actual == scene.renamer.rename(base))
            return base + " h";
        return "unrenamed " + actual;
    };
    std::string actual;
    // An exact count, so that a surplus declaration fails too and the indexing after it stays in
    // range.
    ASSERT_EQ(args.host_functions.size(), builtins + bases.size());
    for (size_t k = 0; k < bases.size(); ++k)
    {
        const Sorrel::ExternalFunction& f = *args.host_functions[builtins + k];
        // The text of a signature begins with its name. Cutting that off leaves the parameters, so
        // evalG becomes "evalG h" followed by "(float, float)" and the result type "float".
        const std::string text = f.signature.toString();
        actual += nameOf(bases[k], f.signature.name) + " " + text.substr(f.signature.name.size()) +
                  " " + f.return_type->toString() + "\n";
        // These functions exist in the kernel code alone, so they have no address to call on the
        // host.
        EXPECT_EQ(f.native_pointer, nullptr);
    }
    ASSERT_EQ(args.entry_points.size(), entry_bases.size());
    for (size_t k = 0; k < entry_bases.size(); ++k)
    {
        const Sorrel::FunctionSignature& s = args.entry_points[k];
        actual += "entry " + nameOf(entry_bases[k], s.name) + " " +
                  s.toString().substr(s.name.size()) + "\n";
    }
    EXPECT_EQ(actual, golden);
    // The renamer is on: a renamed name differs from its base.
    EXPECT_NE(scene.renamer.rename("evalG"), "evalG");

    // One array type of 28 floats serves getSample, getSamplePair and scatter_0.
    const Sorrel::TypeRef samples = args.host_functions[builtins + 14]->signature.param_types[3];
    // Pointers are compared because two separate array types of 28 floats would print the same
    // text. Positions 14 and 15 after the built-ins are getSample and getSamplePair; entry point 1
    // is scatter_0.
    EXPECT_EQ(args.host_functions[builtins + 15]->signature.param_types[3].getPointer(),
              samples.getPointer());
    EXPECT_EQ(args.entry_points[1].param_types[5].getPointer(), samples.getPointer());
}

// The capacity shows whether the room was reserved in one step. A vector that doubles as it grows
// would end at 8 for five or six elements; for four it would end at 4 either way, so the five and
// six cases are the telling ones.
TEST(MakeTypeVector, KeepsOrderAndReservesExactly)
{
    const MaterialOpenCLTypes t;
    const std::vector<Sorrel::TypeRef> six = makeTypeVector(
        t.int_type, t.float_type, t.bool_type, t.vec2_type, t.vec4_type, t.full_hitinfo_type);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six.capacity(), 6u);
    EXPECT_EQ(six[0].getPointer(), t.int_type.getPointer());
    // The first and the last element together catch a reversed order.
    EXPECT_EQ(six[5].getPointer(), t.full_hitinfo_type.getPointer());
    const std::vector<Sorrel::TypeRef> four =
        makeTypeVector(t.vec4_type, t.int_type, t.float_type, t.bool_type);
    EXPECT_EQ(four.capacity(), 4u);
    EXPECT_EQ(four[3].getPointer(), t.bool_type.getPointer());
    EXPECT_EQ(
        makeTypeVector(t.int_type, t.int_type, t.int_type, t.int_type, t.vec2_type).capacity(), 5u);
}

} // namespace

namespace
{

// ---- Material data and references ----

TEST_F(OpenCLMaterialCodeTest, MaterialsAreWrittenOncePerUIDAndReferencedPerSlot)
{
    // The material with UID 10 is used by two objects, as is the one with UID 11, which is how
    // writing once per UID can be told from writing once per slot.
    const RefPtr<Material> shared = diffuse(0.25f, 10), other = diffuse(0.75f, 11);
    const std::vector<RefPtr<Object>> objects = {meshObject({shared, other}), meshObject({shared}),
                                                 // Not a mesh: no data, no kernel, no reference.
                                                 sphereObject({phong(12)}), meshObject({other})};
    rebuild(objects);

    // One block per UID, in order of first use; one kernel for the two diffuse materials.
    const size_t block = sizeof(OpenCLMaterialHeader) + (size_t)shared->getGPUDataSize();
    // Four mesh slots but two entries. The offsets follow first use: UID 10 at 0, UID 11 one block
    // later.
    ASSERT_EQ(scene.material_entries.size(), 2u);
    EXPECT_EQ(scene.material_entries.at(10).data_offset, 0);
    EXPECT_EQ(scene.material_entries.at(11).data_offset, (int32_t)block);
    EXPECT_EQ(scene.material_entries.at(11).data_size, (int32_t)block);
    ASSERT_EQ(scene.material_data.buf.size(), 2 * block);
    ASSERT_EQ(scene.numMaterialTypes(), 1u);
    EXPECT_EQ(scene.material_types[0]->name, "diffuse");
    EXPECT_FALSE(scene.material_types[0]->generic_source.empty());
    // The sphere's material must not cost a kernel, since no reference could ever use it.
    EXPECT_EQ(scene.material_kernel_infos.count("phong"), 0u);

    // Each block is the material's record.
    for (const RefPtr<Material>& m : {shared, other})
    {
        // A fresh scene for each material, so the expected bytes are those of the record alone and
        // not of its place in the data.
        OpenCLSceneData fresh(nullptr, nullptr, "", "", "");
        BufferOutStream expected;
        writeOpenCLMaterialRecord(fresh, *m, expected);
        const int32_t offset = scene.material_entries.at((uint32_t)m->materialUID).data_offset;
        EXPECT_EQ(GPUSceneTest::hex(scene.material_data.buf.data() + offset, block),
                  GPUSceneTest::hex(expected.buf.data(), expected.buf.size()));
    }

    // Both objects of the shared material point at its one block; scale 1 without emitter
    // information.
    EXPECT_EQ(refsHex(scene), python("r = lambda off: struct.pack('<ifiiiii', off, 1.0, 0, -1, "
                                     "-1, 0, 0)\n"
                                     "print((r(0) + r(" +
                                     std::to_string(block) + ") + r(0) + r(" +
                                     std::to_string(block) + ")).hex())"));

    // With mesh objects, their order: the last object first, then the first.
    scene.mesh_objects.resize(2);
    // Mesh object 0 stands for object 3 and mesh object 1 for object 0. The references therefore
    // come out as one for object 3 (UID 11), then two for object 0 (UIDs 10 and 11).
    for (uint32_t v = 0; v < 2; ++v)
    {
        OpenCLMeshObjectLayout layout;
        // The layout is zeroed first, so every field that is not set here has a defined value when
        // the references are built.
        std::memset(&layout, 0, sizeof(layout));
        layout.object_index = v == 0 ? 3 : 0;
        // The mesh objects are kept as raw bytes, so the layout is copied in and not accessed
        // through a cast pointer.
        std::memcpy(scene.mesh_objects[v].bytes, &layout, sizeof(layout));
    }
    // Rebuilds the references alone; the material data and entries of the earlier build are
    // reused.
    buildOpenCLMaterialRefs(scene, objects);
    EXPECT_EQ(refsHex(scene), python("r = lambda off: struct.pack('<ifiiiii', off, 1.0, 0, -1, "
                                     "-1, 0, 0)\n"
                                     "print((r(" +
                                     std::to_string(block) + ") + r(0) + r(" +
                                     std::to_string(block) + ")).hex())"));

    // The default medium only: no absorption data, index of refraction 1 without a world.
    ASSERT_EQ(scene.media.size(), 1u);
    // Eight zero floats, one float 1.0 and one integer 0. The "<" in the format means
    // little-endian without padding, so the record has to be 40 bytes with no gaps.
    EXPECT_EQ(GPUSceneTest::hex(scene.media.data(), sizeof(OpenCLMediumRecord)),
              python("print(struct.pack('<8ffi', *([0.0] * 8), 1.0, 0).hex())"));
    EXPECT_EQ(scene.ies, 0);
}

// A transmittance kernel's index is the number of material types plus its rank among the types
// that have one. With five types, null (type 1) gets 5 and the glass (type 3) gets 6.
TEST_F(OpenCLMaterialCodeTest, TransmittanceKernelsAreNumberedAfterTheMaterialKernels)
{
    // Kernels 0-4: diffuse, null, phong, architectural glass, diffuse transmitter; the null
    // material and the glass pass shadow rays.
    const std::vector<RefPtr<Material>> materials = {diffuse(0.5f, 1), nullMaterial(2), phong(3),
                                                     archGlass(4), diffuseTransmitter(5)};
    const std::vector<RefPtr<Object>> objects = {meshObject(materials)};
    rebuild(objects);
    ASSERT_EQ(scene.numMaterialTypes(), 5u);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ(scene.material_types[k]->index, k);
        EXPECT_EQ(scene.material_types[k]->has_transmittance_kernel, k == 1 || k == 3) << k;
    }
    EXPECT_EQ(scene.transmittance_kernels, (std::map<int32_t, int32_t>{{1, 5}, {3, 6}}));
    // -1 stands for a type without a transmittance kernel.
    const int32_t expected[5] = {-1, 5, -1, 6, -1};
    const std::vector<Ref> r = refs(scene);
    ASSERT_EQ(r.size(), 5u);
    for (int k = 0; k < 5; ++k)
    {
        // The UIDs run from 1 to 5 in slot order, so type k belongs to UID k + 1.
        EXPECT_EQ(scene.material_entries.at(k + 1).transmittance_kernel_index, expected[k]) << k;
        EXPECT_EQ(r[k].kernel, k);
        EXPECT_EQ(r[k].transmittance, expected[k]) << k;
    }
    // Architectural glass sets its program flag; nothing here is dispersive or textured.
    EXPECT_EQ(scene.arch_glass, 1);
    EXPECT_EQ(scene.single_wavelength, 0);
    EXPECT_EQ(scene.textured_emitter, 0);
}

// Each flag is raised by exactly one of the cases, and the plain material comes last and raises
// none, so a flag that was set but not reset between builds is caught.
TEST_F(OpenCLMaterialCodeTest, ProgramFlagsFollowTheMaterialsOfEachRebuild)
{
    const RefPtr<Material> dispersive =
        withUID(new Specular(true, glass(0.01f), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr, nullptr, nullptr, MaterialCommonSettings()),
                20);
    // A small image of 2 by 2 pixels with 3 channels. Its content does not matter here, as only
    // the presence of an emission texture is checked.
    const MaterialTexture emission_texture(new ImageMapUInt8(2, 2, 3), nullptr, 0.f, 1.f, 0.f, 1.f,
                                           0);
    const UVTexCoordGenerator generator(Matrix2f::identity(), Vec2f(0.f, 0.f));
    const RefPtr<Material> textured_emitter =
        withUID(new DiffuseTransmitter(constantSpectrum(0.5f), nullptr, nullptr,
                                       new ConstantSpectrumMatParameter(new UniformSpectrum(3.f)),
                                       new TextureSpectrumMatParameter<UVTexCoordGenerator>(
                                           emission_texture, generator),
                                       nullptr, 0, nullptr, MaterialCommonSettings()),
                21);
    struct Case
    {
        const char* what;
        RefPtr<Material> material;
        int arch_glass, single_wavelength, textured_emitter;
    };
    const Case cases[] = {{"arch glass", archGlass(22), 1, 0, 0},
                          {"dispersive", dispersive, 0, 1, 0},
                          {"textured emitter", textured_emitter, 0, 0, 1},
                          {"plain", diffuse(0.5f, 23), 0, 0, 0}};
    // One record, rebuilt scene after scene: a flag of an earlier scene does not stay.
    for (const Case& c : cases)
    {
        // The same record is reused on purpose; a new scene for each case could not show a flag
        // left over from the one before.
        rebuild({meshObject({c.material})});
        EXPECT_EQ(scene.arch_glass, c.arch_glass) << c.what;
        EXPECT_EQ(scene.single_wavelength, c.single_wavelength) << c.what;
        EXPECT_EQ(scene.textured_emitter, c.textured_emitter) << c.what;
        // The entries of the earlier materials are dropped too, although their UIDs differ from
        // the new one.
        EXPECT_EQ(scene.material_entries.size(), 1u) << c.what;
    }
}

// The plain material between the two textured ones must add no unit and must not disturb their
// numbering.
TEST_F(OpenCLMaterialCodeTest, TexturesAreConvertedIntoUnits)
{
    rebuild({meshObject({texturedDiffuse(30), diffuse(0.5f, 31), texturedDiffuse(32)})});
    EXPECT_EQ(scene.textured_emissions.size(), 2u);
    EXPECT_EQ(scene.texture_units.size(), 2u);
    EXPECT_EQ(scene.texture_uploads.size(), 2u);
    // Two images of 2 by 2 pixels with 3 one-byte channels: 24 bytes.
    EXPECT_EQ(scene.texture_data_size, 2u * 2 * 2 * 3);
}

TEST_F(OpenCLMaterialCodeTest, BadMaterialsAreRefusedWithTheirNames)
{
    // The lens is placed after a valid material, so the refusal comes in the middle of a build and
    // has to name the right one.
    const RefPtr<Material> lens = withUID(new LensMaterial(), 40);
    EXPECT_EQ(errorOf(
                  [&] {
                      rebuild({meshObject({diffuse(0.5f, 41), lens})});
                  }),
              "Error while processing material '" + lens->getName() +
                  "' (UID 40): \nOpenCL rendering: lens materials are not supported on the GPU "
                  "(material '" +
                  lens->getName() + "').");

    // A block longer or shorter than the material declares would shift every later block.
    for (int32_t written : {4, 0})
    {
        // The second argument is the number of extra bytes written, the third the number declared.
        // The first round writes 4 too many (44 + 4 against 44), the second 4 too few (44 against
        // 44 + 4), each on top of the header.
        const RefPtr<Material> probe =
            withUID(new ProbeMaterial(diffuse(0.5f, -1), written, written ? 0 : 4), 42);
        const std::string block = std::to_string(sizeof(OpenCLMaterialHeader) + 44 + written);
        const std::string declared =
            std::to_string(sizeof(OpenCLMaterialHeader) + 44 + (written ? 0 : 4));
        EXPECT_EQ(errorOf([&] { rebuild({meshObject({probe})}); }),
                  "Error while processing material 'probe' (UID 42): \nOpenCL rendering: "
                  "material 'probe' wrote " +
                      block + " bytes of GPU data where its size is " + declared + ".");
    }

    // A reference to a material the data build did not write.
    rebuild({meshObject({diffuse(0.5f, 43)})});
    // The references are built for UID 44 while the data holds UID 43. The lookup has to fail
    // loudly, as a default offset would point the object at another material's data.
    EXPECT_EQ(errorOf([&] { buildOpenCLMaterialRefs(scene, {meshObject({diffuse(0.5f, 44)})}); }),
              "Couldn't find referenced material in global material list");
}

// The exception carries the bare message. The prefix "Error while JITTing materials" is added to
// the console line and the log message alone, so a caller can add its own context.
TEST_F(OpenCLMaterialCodeTest, LanguageErrorsAreReportedAndRethrownWithTheirMessage)
{
    const RefPtr<Material> failing =
        withUID(new ProbeMaterial(diffuse(0.5f, -1), 0, 0, /*language_error=*/true), 50);
    testing::internal::CaptureStdout();
    const std::string error = errorOf([&] { rebuild({meshObject({failing})}); });
    // Also restores the standard output, so it has to run before any check can print.
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "Unknown function 'frobnicate(float)'.");
    EXPECT_NE(console.find("Error while JITTing materials: Unknown function 'frobnicate(float)'."),
              std::string::npos)
        << console;
    // Stops the test if nothing was logged, because `back()` on an empty list is undefined.
    ASSERT_FALSE(log.msgs.empty());
    EXPECT_EQ(log.msgs.back(),
              "Error while JITTing materials: Unknown function 'frobnicate(float)'.");
    // A full build writes no errors file; only the live update does.
    EXPECT_FALSE(FileUtils::fileExists(logs.path() + "/errors.txt"));
}

} // namespace

namespace
{

// ---- IES profiles ----

std::string joined(const std::vector<double>& values, const char* separator)
{
    std::ostringstream s;
    // Nine significant digits are enough to bring any float32 back unchanged from text, so the
    // numbers reaching numpy equal the profile's own.
    s.precision(9);
    for (size_t i = 0; i < values.size(); ++i)
        s << (i ? separator : "") << values[i];
    return s.str();
}

// An LM-63 profile; candela: for each horizontal angle in turn, every vertical angle.
IESData profile(const std::vector<double>& vertical, const std::vector<double>& horizontal)
{
    // The values depend on both angles, with 7 per horizontal and 3 per vertical step, so swapped
    // indices or a transposed table would change the samples.
    std::vector<double> candela;
    for (size_t h = 0; h < horizontal.size(); ++h)
        for (size_t v = 0; v < vertical.size(); ++v)
            candela.push_back(100.0 + 40.0 * std::cos(0.05 * vertical[v]) + 7.0 * h + 3.0 * v);
    std::ostringstream s;
    // The lines end partly in CR LF and partly in LF, so the reader has to take both within one
    // file.
    s << "IESNA:LM-63-2002\r\n[TEST] fixture\r\nTILT=NONE\n";
    s << "1 1000 1 " << vertical.size() << " " << horizontal.size() << " 1 2 0.5 0.6 0.1\n";
    s << "1.0 1.0 60\n" << joined(vertical, " ") << "\n" << joined(horizontal, " ") << "\n";
    // Row h is the slice from h times the number of vertical angles up to the start of the next
    // row, one text line for each horizontal angle.
    for (size_t h = 0; h < horizontal.size(); ++h)
        s << joined(std::vector<double>(candela.begin() + h * vertical.size(),
                                        candela.begin() + (h + 1) * vertical.size()),
                    " ")
          << "\n";
    const std::string text = s.str();
    return IESData(text.data(), text.size());
}

// numpy's float32 evaluation of the profile (its normalised candela table, bilinear between
// the angles, half and quarter files mirrored) at the grid's angles, as hex.
std::string numpySamples(const IESData& p, int32_t v, int32_t h)
{
    std::vector<double> table;
    // The table is read back from the parsed profile, not from the input, so numpy starts from the
    // same normalised float32 values as the engine. Its first index is the horizontal angle.
    const Array2D<float>& c = p.getCandelaValues();
    std::string rows;
    for (size_t hi = 0; hi < p.getHorizontalAngles().size(); ++hi)
    {
        std::vector<double> row;
        for (size_t vi = 0; vi < p.getVerticalAngles().size(); ++vi)
            row.push_back(c.elem(hi, vi));
        rows += "[" + joined(row, ", ") + "],";
    }
    // The angle lists are float32; they are widened to double just to share `joined`.
    auto angles = [](const std::vector<float>& a)
    { return joined(std::vector<double>(a.begin(), a.end()), ", "); };
    // Each sample is located by its angles. A vertical angle beyond the last gives 0, and exactly
    // on the last takes the last interval with weight 1. Horizontal angles are folded for partial
    // files: 200 degrees becomes 160 in a half file and then 20 in a quarter file. The factor
    // 0.99999 keeps the last grid point just short of the end of the range. Every step is rounded
    // to float32 in a fixed order, which is what allows the narrow tolerance of the comparison.
    return python(R"(
import numpy as np
f = np.float32
va = np.array([)" +
                  angles(p.getVerticalAngles()) + R"(], dtype=f)
ha = np.array([)" +
                  angles(p.getHorizontalAngles()) + R"(], dtype=f)
cand = np.array([)" +
                  rows + R"(], dtype=f)
V, H = )" + std::to_string(v) +
                  ", " + std::to_string(h) + R"(
def value(theta, phi):
    theta_d = f(theta * f(57.295776))
    nv, nh = len(va), len(ha)
    k = int(np.searchsorted(va, theta_d, side='right'))
    if k == nv:
        if theta_d > va[-1]:
            return f(0)
        vlo, vhi, tv = max(nv - 2, 0), nv - 1, f(1 if nv > 1 else 0)
    else:
        vlo, vhi = k - 1, k
        tv = f((theta_d - va[vlo]) / f(va[vhi] - va[vlo]))
    if nh == 1:
        hlo = hhi = 0
        th = f(0)
    else:
        phi_d = f(phi * f(57.295776))
        if ha[-1] == 180:
            phi_d = min(phi_d, f(f(360) - phi_d))
        elif ha[-1] == 90:
            phi_d = min(phi_d, f(f(360) - phi_d))
            phi_d = min(phi_d, f(f(180) - phi_d))
        if not (phi_d >= ha[0] and phi_d <= ha[-1]):
            return f(0)
        lo = min(max(int(np.searchsorted(ha, phi_d, side='right')), 1), nh - 1)
        hlo, hhi = lo - 1, lo
        th = min(f(1), f((phi_d - ha[hlo]) / f(ha[hhi] - ha[hlo])))
    a = f(cand[hlo][vlo] + f(cand[hlo][vhi] - cand[hlo][vlo]) * tv)
    b = f(cand[hhi][vlo] + f(cand[hhi][vhi] - cand[hhi][vlo]) * tv)
    return f(a + f(b - a) * th)
out = []
for i in range(V):
    theta = f(f(f(i) / f(V - 1)) * f(0.99999)) * f(1.5707964) if V > 1 else f(0)
    if H == 1:
        out.append(value(theta, f(0)))
    else:
        for k in range(H):
            out.append(value(theta, f(f(f(k) / f(H - 1)) * f(0.99999)) * f(6.2831855)))
print(struct.pack('<%df' % len(out), *out).hex())
)");
}

// Eight hex digits make one float. The bytes are little-endian, as packed by python, and are
// copied as they are, so the host must be little-endian too: "0000803f" becomes 1.0.
std::vector<float> floatsOfHex(const std::string& hex)
{
    std::vector<float> out(hex.size() / 8);
    std::vector<unsigned char> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (unsigned char)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
    // With no elements `data()` may be null, which `memcpy` does not allow even for zero bytes.
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// The two lists run in parallel: `profiles[k]` belongs to the material in slot k.
RefPtr<Object> emittingMesh(const std::vector<RefPtr<Material>>& materials,
                            const std::vector<const IESData*>& profiles)
{
    return meshObject(materials, profiles);
}

// The grid follows the profile's angles. Evenly spaced angles are taken as they are, and a partial
// horizontal range is unfolded to the full circle: three angles up to 90 degrees give 3 * 4 = 12
// columns, three up to 180 give 3 * 2 = 6. Unevenly spaced angles give 512 samples on that axis,
// and a single horizontal angle gives one column.
TEST_F(OpenCLMaterialCodeTest, IESProfilesAreSampledOnTheirGrid)
{
    struct Case
    {
        const char* what;
        std::vector<double> vertical, horizontal;
        int32_t v, h;
    };
    const Case cases[] = {
        {"one horizontal angle", {0, 45, 90}, {0}, 3, 1},
        {"a quadrant", {0, 30, 60, 90}, {0, 45, 90}, 4, 12},
        {"uneven vertical angles, a half", {0, 10, 45, 90}, {0, 90, 180}, 512, 6},
        {"uneven horizontal angles", {0, 45, 90}, {0, 20, 90, 360}, 3, 512},
    };
    // The relative float32 rounding of a few operations: the reference repeats them in order.
    const float tolerance = 1e-6f;
    for (const Case& c : cases)
    {
        const IESData p = profile(c.vertical, c.horizontal);
        // The profile is a local declared before the rebuild that uses it, and the record is built
        // anew for every case.
        rebuild({emittingMesh({diffuse(0.5f, 60)}, {&p})});
        const std::vector<Ref> r = refs(scene);
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].v, c.v) << c.what;
        EXPECT_EQ(r[0].h, c.h) << c.what;
        // The first sampled profile starts at offset 0, which differs from the -1 of a reference
        // without a profile.
        EXPECT_EQ(r[0].ies, 0) << c.what;
        EXPECT_EQ(scene.ies, 1) << c.what;
        // The casts matter: the product is formed in `size_t` and compared with the container's
        // size without a sign mismatch.
        ASSERT_EQ(scene.ies_data.size(), (size_t)c.v * c.h) << c.what;
        // 16-byte aligned for the device copy.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(scene.ies_data.data()) % 16, 0u);
        const std::vector<float> expected = floatsOfHex(numpySamples(p, c.v, c.h));
        ASSERT_EQ(expected.size(), scene.ies_data.size()) << c.what;
        // Counts the samples that carry light. A profile that came out all zero on both sides
        // would pass the comparison without testing anything.
        size_t nonzero = 0;
        for (size_t k = 0; k < expected.size(); ++k)
        {
            // The tolerance scales with the expected value, so where numpy gives 0 the engine must
            // give exactly 0.
            EXPECT_NEAR(scene.ies_data[k], expected[k], tolerance * std::fabs(expected[k]))
                << c.what << " sample " << k;
            nonzero += expected[k] > 0.f;
        }
        EXPECT_GT(nonzero, expected.size() / 2) << c.what;
    }
}

// Profile a is used by two slots and sampled once, giving 3 * 6 = 18 floats; profile b adds 2 * 1
// = 2 and so starts at offset 18.
TEST_F(OpenCLMaterialCodeTest, AProfileIsSampledOncePerRecord)
{
    const IESData a = profile({0, 45, 90}, {0, 90, 180}), b = profile({0, 90}, {0});
    const RefPtr<Material> m = diffuse(0.5f, 70);
    const RefPtr<Object> first = emittingMesh({m, diffuse(0.6f, 71)}, {&a, &a});
    const RefPtr<Object> second = emittingMesh({m}, {&b});
    // The emitter information's factor is the world build's; set here directly.
    const_cast<EmitterInfo*>(first->getEmitterInfo())->material_records[1].emission_factor = 2.5f;
    // The last object uses the same material without a profile. A profile belongs to the reference
    // and not to the material, so this reference must get -1 while sharing the data block at
    // offset 0.
    rebuild({first, second, meshObject({m})});
    const std::vector<Ref> r = refs(scene);
    ASSERT_EQ(r.size(), 4u);
    const int32_t a_size = 3 * 6;
    EXPECT_EQ(scene.ies_data.size(), (size_t)(a_size + 2 * 1));
    EXPECT_EQ(r[0].ies, 0);
    EXPECT_EQ(r[1].ies, 0);
    EXPECT_EQ(r[2].ies, a_size);
    EXPECT_EQ(r[3].ies, -1);
    EXPECT_EQ(scene.ies_offsets.size(), 2u);
    // The fields are data offset, scale, kernel, transmittance kernel, profile offset and the two
    // grid sizes. The 112 is the size of the first diffuse block and has to change with it. The
    // scale 2.5 appears in the second reference alone, as the factor was set for that slot.
    EXPECT_EQ(refsHex(scene),
              python("print((struct.pack('<ifiiiii', 0, 1.0, 0, -1, 0, 3, 6)"
                     " + struct.pack('<ifiiiii', 112, 2.5, 0, -1, 0, 3, 6)"
                     " + struct.pack('<ifiiiii', 0, 1.0, 0, -1, 18, 2, 1)"
                     " + struct.pack('<ifiiiii', 0, 1.0, 0, -1, -1, 0, 0)).hex())"));
}

} // namespace

namespace
{

// ---- Specialised code ----

TEST_F(OpenCLMaterialCodeTest, SpecialisedCodeIsMadeOncePerNameFromEveryMaterialOfIt)
{
    // Each name occurs in two different meshes, so a specialisation made from the first object
    // alone would miss a value.
    const std::vector<RefPtr<Object>> objects = {
        meshObject({diffuse(0.25f, 80), phong(81, 0.3f)}),
        meshObject({texturedDiffuse(82), phong(84, 0.6f)}),
        // Not a mesh: its roughness does not enter the specialisation.
        sphereObject({phong(83, 0.9f)})};
    rebuild(objects);
    // Taken after the generic sources exist, so the difference counts the specialised ones.
    const size_t generic_sources = scene.program_sources.size();
    // Needs the types and entries of the rebuild before it; it fills `specialised_source` for the
    // types that are already there.
    jitMaterialsForOpenCL(scene, objects, log);
    ASSERT_EQ(scene.numMaterialTypes(), 2u);
    for (const RefPtr<MaterialKernelInfo>& info : scene.material_types)
        EXPECT_FALSE(info->specialised_source.empty()) << info->name;
    // One specialised source per name, keyed by the values of every material of the name: the
    // two albedo kinds (constant, texture) and the two roughness values, not the sphere's.
    ASSERT_EQ(scene.program_sources.size(), generic_sources + 2);
    // Maps a program name to the full key of its specialised source. Generic sources lack the
    // marker and are skipped. A second specialisation of the same name would overwrite the first
    // here, but the exact count of sources before this already rules that out.
    std::map<std::string, std::string> keys;
    for (const auto& source : scene.program_sources)
    {
        const size_t at = source.first.find("_specialised_");
        if (at != std::string::npos)
            keys[source.first.substr(0, at)] = source.first;
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys["diffuse"].find("|diffuse::albedo0,1,"), std::string::npos) << keys["diffuse"];
    // Built with the same number formatting as the key is expected to use, so the check does not
    // depend on how 0.3f is printed.
    const std::string roughness =
        StringUtils::floatToString(0.3f) + "," + StringUtils::floatToString(0.6f) + ",";
    EXPECT_NE(keys["phong"].find(roughness), std::string::npos) << keys["phong"];
    EXPECT_EQ(keys["phong"].find(StringUtils::floatToString(0.9f)), std::string::npos)
        << keys["phong"];
    EXPECT_EQ(scene.material_types[0]->specialised_source, scene.program_sources[keys["diffuse"]]);
    // The specialised code must differ from the generic code; equal texts would mean that the
    // values had no effect.
    EXPECT_NE(scene.material_types[0]->specialised_source, scene.material_types[0]->generic_source);
}

} // namespace

namespace
{

// ---- Every material class through the language to OpenCL C ----

struct MaterialClass
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. The material is thus
    // made inside the test and not while the static table is initialised.
    RefPtr<Material> (*make)();
};

// gtest finds this function through the argument's namespace, so it has to stay next to the
// struct. Without it, a failure would print the raw bytes of the parameter.
void PrintTo(const MaterialClass& c, std::ostream* os)
{
    *os << c.name;
}

// An added row becomes a test of its own. All materials can use UID 1, because each test has a
// fixture and a scene to itself.
const MaterialClass compiled_classes[] = {
    {"Diffuse", [] { return diffuse(0.5f, 1); }},
    {"Null", [] { return nullMaterial(1); }},
    {"Phong", [] { return phong(1); }},
    {"ArchGlass", [] { return archGlass(1); }},
    {"DiffuseTransmitter", [] { return diffuseTransmitter(1); }},
    {"TexturedDiffuse", [] { return texturedDiffuse(1); }},
    {"OrenNayar",
     []
     {
         return withUID(new OrenNayar(constantSpectrum(0.5f), constantScalar(0.3f), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0,
                                      MaterialCommonSettings()),
                        1);
     }},
    {"DispersiveSpecular",
     []
     {
         // Built with the same arguments as the dispersive case of the program flags test, so this
         // program is compiled with the single wavelength flag set in the scene.
         return withUID(new Specular(true, glass(0.01f), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                     MaterialCommonSettings()),
                        1);
     }},
    {"Translucent",
     []
     {
         return withUID(new Translucent(constantScalar(0.3f), glass(), nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, 0, MaterialCommonSettings()),
                        1);
     }},
    {"Blend",
     []
     {
         // The inner materials get UID -1, as they are not placed in a slot themselves; their code
         // has to be part of the outer material's one program. The same holds for the two layered
         // classes after it.
         return withUID(new BlendMaterial(diffuse(0.5f, -1), nullMaterial(-1), nullptr, nullptr,
                                          nullptr, nullptr, nullptr, mattest::constantDisplace(0.3),
                                          false, 0, MaterialCommonSettings()),
                        1);
     }},
    {"Coating",
     []
     {
         return withUID(new Coating(nullptr, constantScalar(1e-6f), nullptr, nullptr,
                                    constantScalar(0.3f), 1.5f, nullptr, nullptr, nullptr, 0,
                                    constantScalar(1.f), diffuse(0.5f, -1), 0,
                                    MaterialCommonSettings()),
                        1);
     }},
    {"DoubleSidedThin",
     []
     {
         // Two different inner materials, both diffuse, so the generated program has to hold two
         // uses of one class without a clash of names.
         return withUID(new DoubleSidedThinMaterial(
                            nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, diffuse(0.5f, -1),
                            diffuse(0.8f, -1), constantScalar(0.5f), constantSpectrum(1.f),
                            constantScalar(0.3f), constantScalar(0.3f), constantScalar(1.f),
                            constantScalar(1.f), 0, MaterialCommonSettings()),
                        1);
     }},
};

// The material class is the test's parameter, so a class whose code fails to compile does not keep
// the others from being tested.
class EveryMaterialClass : public MaterialCodeTest,
                           public testing::WithParamInterface<MaterialClass>
{
};

// The generic program of the class, generated in the environment, with the options of a generic
// build: clang's OpenCL 1.2 front end accepts it.
TEST_P(EveryMaterialClass, CompilesToOpenCLCThatClangAccepts)
{
    const RefPtr<Material> material = GetParam().make();
    rebuild({meshObject({material})});
    // Exactly one type, also for the classes that contain other materials; with more, the source
    // taken from index 0 might not be the tested one.
    ASSERT_EQ(scene.numMaterialTypes(), 1u);
    const std::string& source = scene.material_types[0]->generic_source;
    ASSERT_FALSE(source.empty());
    // The directory object has to live until clang has run, since the source file is written
    // inside it.
    ExternalTool::ScratchDir dir;
    const std::string file = dir.write("material.cl", source);
    // Only the front end runs, so no OpenCL device is needed. Warnings count as errors, and the
    // options are those for a scene without a background emitter. The redirection puts clang's
    // messages into the captured output, where the check after it can print them.
    const ExternalTool::Result r = ExternalTool::run(
        std::string(VESTRA_CLANG_15) + " -x cl -cl-std=CL1.2 -fsyntax-only -Werror" +
        genericProgramOptions(scene, classifyEnvEmitter(nullptr)) + " '" + file + "' 2>&1");
    // The output is cut at 4000 characters, as one mistake in a generated program can cause a long
    // list of messages.
    EXPECT_EQ(r.exit_status, 0) << r.output.substr(0, 4000);
}

// Names each test after its class instead of its position, so a test keeps its name when rows are
// added or moved.
INSTANTIATE_TEST_SUITE_P(Classes, EveryMaterialClass, testing::ValuesIn(compiled_classes),
                         [](const testing::TestParamInfo<MaterialClass>& info)
                         { return std::string(info.param.name); });

} // namespace
