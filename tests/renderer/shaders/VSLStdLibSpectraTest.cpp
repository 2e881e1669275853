// The standard library's spectral functions, compiled natively: the three the spectra's emitted
// code calls agree with the spectra's own evaluation, and every spectrum that writes its
// evaluation as VSL gives, compiled, what its evaluateVector gives.
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/Smits.h"
#include "renderer/spectra/SpectrumGraph.h"

#include "foundation/StringUtils.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace VSLTest;

namespace
{

// Checks compiled VSL spectral functions against the C++ spectra, mostly by bit pattern so that a
// different rounding counts as a failure. Each test writes shader text with its numbers as float
// literals, has compile build a machine from it and the standard library, and casts the entry
// points to function pointers. The wavelength rows pass through lanes to both sides. The first
// test calls library functions directly, the second the code that the spectra emit for themselves.
Sorrel::TypeRef spectralType()
{
    // One vector field of eight floats, the layout behind the SpectralVector pointers that the
    // compiled entry points receive.
    return new Sorrel::StructureType("SpectralVector",
                                     {new Sorrel::VectorType(makeFloatType(), 8)}, {"v"});
}

// A compile error becomes a test failure with the compiler's message and a null result, so callers
// must check the pointer before asking for a function.
std::unique_ptr<Sorrel::VirtualMachine>
compile(const std::string& shader, const std::vector<Sorrel::FunctionSignature>& entries)
{
    try
    {
        return std::make_unique<Sorrel::VirtualMachine>(shaderArgs(shader, entries));
    }
    catch (const Sorrel::BaseException& e)
    {
        ADD_FAILURE() << e.what();
        return nullptr;
    }
}

// The lanes of a path: in range, on the bin and table edges, and the far ends.
const float kWavelengths[][8] = {
    {400.f, 437.5f, 475.f, 512.5f, 550.f, 587.5f, 625.f, 700.f},
    {380.f, 414.f, 448.f, 482.f, 516.f, 550.f, 584.f, 618.f},
    {413.999f, 414.001f, 651.999f, 652.f, 686.f, 699.999f, 401.25f, 699.5f},
};

// Structures travel by pointer and the result is written through the first one, unlike the float
// functions below, which return their value.
typedef void (*SpectralEntry)(SpectralVector* out, const SpectralVector* wavelengths);

SpectralVector lanes(const float (&w)[8])
{
    SpectralVector v;
    for (int k = 0; k < 8; ++k)
        v[k] = w[k];
    return v;
}

} // namespace

TEST(VSLStdLibSpectraTest, PeakBinAndInterpolationFunctionsAgreeWithTheSpectra)
{
    const Sorrel::TypeRef f = makeFloatType();
    // The shader text below defines bins and interp but not this function, which comes from the
    // standard library and is compiled because it is listed as an entry point.
    const Sorrel::FunctionSignature peak("evalPeakSpectrum", {f, f, f, f, f});
    const Sorrel::FunctionSignature bins("bins", {spectralType()});
    const Sorrel::FunctionSignature interp("interp", {f});
    // A table of 31 values from 370 to 710 nm, beyond the path's range as the loader makes them.
    std::vector<float> table(31);
    for (int i = 0; i < 31; ++i)
        table[i] = 0.05f + 0.9f * std::sin(0.37f * float(i)) * std::sin(0.37f * float(i));
    // 31 values span 340 nm in 30 steps of about 11.33 nm.
    const SpectrumGraph graph(31, table.data(), 370.f, 710.f, 1.0);
    const Colour3f rgb(0.8f, 0.3f, 0.1f);
    const std::vector<float> smits = smitsRGBToBins(rgb);
    std::string table_text, bins_text;
    for (size_t i = 0; i < table.size(); ++i)
        table_text += (i ? ", " : "") + StringUtils::floatLiteralString(table[i]);
    for (size_t i = 0; i < smits.size(); ++i)
        bins_text += (i ? ", " : "") + StringUtils::floatLiteralString(smits[i]);
    // The table is indexed by distance from its first wavelength: 550 gives 180, which is 15.88
    // steps, so the answer lies between entries 15 and 16. The reciprocal spacing is taken from
    // the graph itself so that both sides multiply by the same float.
    const std::string shader =
        "def bins(SpectralVector w) SpectralVector : spectralReflectance(w, [" + bins_text +
        "]a)\n"
        "def interp(float w) float : getUnitInterpolatedArrayValue([" +
        table_text + "]a, w - 370.0, " + StringUtils::floatLiteralString(graph.recip_spacing) +
        ", 31)\n";
    const auto vm = compile(shader, {peak, bins, interp});
    ASSERT_TRUE(vm);

    typedef float (*PeakEntry)(float, float, float, float, float);
    const PeakEntry peak_fn = reinterpret_cast<PeakEntry>(vm->getJittedFunction(peak));
    // The constructor takes 3 before 0.25, while the compiled function takes 0.25 before 3.
    const PeakSpectrum peak_spectrum(450.f, 520.f, 3.f, 0.25f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values straddle both edges of the peak. EXPECT_EQ on floats is false for two NaNs, so
    // the NaN wavelength passes only if both sides return an ordinary number.
    for (float w : {300.f, 449.999f, 450.f, 480.f, 520.f, 520.001f, 800.f, nan})
        EXPECT_EQ(peak_fn(450.f, 520.f, 0.25f, 3.f, w), peak_spectrum.evaluate(w)) << w;

    const SpectralEntry bins_fn = reinterpret_cast<SpectralEntry>(vm->getJittedFunction(bins));
    typedef float (*InterpEntry)(float);
    const InterpEntry interp_fn = reinterpret_cast<InterpEntry>(vm->getJittedFunction(interp));
    const RGBSpectrum rgb_spectrum(rgb);
    for (const auto& row : kWavelengths)
    {
        const SpectralVector w = lanes(row);
        SpectralVector expected, got;
        smitsRGBToSpectrum(rgb, w, expected);
        bins_fn(&got, &w);
        SpectralVector graph_values;
        graph.evaluateVector(w, graph_values);
        for (int k = 0; k < 8; ++k)
        {
            // The bins are compared as a whole vector's result, while the table function takes one
            // wavelength per call and is set against one lane of the graph's vector result.
            EXPECT_EQ(bitsOf(got[k]), bitsOf(expected[k])) << row[k];
            EXPECT_EQ(bitsOf(interp_fn(row[k])), bitsOf(graph_values[k])) << row[k];
        }
    }
    // Outside the bins the first and last bins answer, and NaN reads the first, as on the host.
    for (float w : {200.f, 379.f, 720.f, 2000.f, nan})
    {
        // The vector is built from a single wavelength, so comparing lane 0 is enough.
        const SpectralVector wv(w);
        SpectralVector expected, got;
        smitsRGBToSpectrum(rgb, wv, expected);
        bins_fn(&got, &wv);
        EXPECT_EQ(bitsOf(got[0]), bitsOf(expected[0])) << w;
    }
    // Past the table's end the last value, as SpectrumGraph::evaluate answers.
    EXPECT_EQ(interp_fn(710.f), table[30]);
    EXPECT_EQ(interp_fn(900.f), table[30]);
}

TEST(VSLStdLibSpectraTest, EmittedSpectrumCodeAgreesWithEvaluateVector)
{
    std::vector<float> table(61);
    for (int i = 0; i < 61; ++i)
        table[i] = 0.5f + 0.4f * std::cos(0.21f * float(i));
    const RefPtr<Spectrum> spectra[] = {
        new UniformSpectrum(0.625f),
        new PeakSpectrum(480.f, 560.f, 2.5f, 0.125f),
        new RGBSpectrum(Colour3f(0.2f, 0.7f, 0.4f)),
        new RGBSpectrum(Colour3f(1.f, 1.f, 1.f)),
        new SpectrumGraph(61, table.data(), 370.f, 710.f, 1.0),
    };
    std::string shader;
    std::vector<Sorrel::FunctionSignature> entries;
    for (size_t i = 0; i < std::size(spectra); ++i)
    {
        // The index passed here becomes part of the emitted function's name, which keeps the
        // definitions apart in one shader. Spectrum 2 is then found as evalConstantSpectrum_2_s,
        // so the two strings have to be changed together.
        shader += spectra[i]->emitSorrelCode(nullptr, std::to_string(i), "s") + "\n";
        entries.push_back(Sorrel::FunctionSignature(
            "evalConstantSpectrum_" + std::to_string(i) + "_s", {spectralType()}));
    }
    const auto vm = compile(shader, entries);
    ASSERT_TRUE(vm);
    for (size_t i = 0; i < std::size(spectra); ++i)
    {
        const SpectralEntry fn = reinterpret_cast<SpectralEntry>(vm->getJittedFunction(entries[i]));
        // Stops before the call if the machine has no code for this signature.
        ASSERT_NE(fn, nullptr);
        for (const auto& row : kWavelengths)
        {
            const SpectralVector w = lanes(row);
            SpectralVector expected, got;
            spectra[i]->evaluateVector(w, expected);
            fn(&got, &w);
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(bitsOf(got[k]), bitsOf(expected[k]))
                    << "spectrum " << i << " at " << row[k] << ": " << got[k] << " against "
                    << expected[k];
        }
    }
}
