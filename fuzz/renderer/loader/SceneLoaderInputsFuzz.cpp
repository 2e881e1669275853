// The scene values the loader converts: spectra of every kind, wavelength and angle tables,
// texture-coordinate generators and the material parameters built from them, graphs of
// composite materials whose child references may form cycles, and shader parameter lists turned
// into their VSL definitions, all read from the input bytes as a graph built in memory would
// hand them over. Every conversion must either succeed, giving spectra whose lookups at path
// wavelengths stay inside their tables, or end in Vestra::SceneLoaderExcep (VestraException for
// a shader parameter the definitions refuse).

#include "api/host/VestraException.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/Rotation.h"
#include "foundation/TaskManager.h"
#include "fuzz/FuzzBytes.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/spectra/Spectrum.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/spectra/SampleWavelengths.h"

#include <cstring>

#include <cstdint>
#include <cstdlib>
#include <string>

using Vestra::Reference;

namespace
{

// The first byte picks the form. Either way the caller gets a double that has not been
// range-checked, so the loader's conversions meet negative, zero and huge values as well as
// ordinary ones.
double realFrom(FuzzBytes& in)
{
    // Mostly plain numbers, sometimes the bit patterns of the input (NaN, infinities).
    const uint8_t mode = in.byte();
    // Dividing by 65536 reads the integer as fixed point with 16 fraction bits, so 98304 gives 1.5
    // and -32768 gives -0.5.
    if (mode < 200)
        return (double)in.i() / 65536.0;
    // The inner casts to uint32_t matter: widening a negative low half directly would sign-extend
    // it and set all of the upper 32 bits.
    uint64_t bits = (uint64_t)(uint32_t)in.i() | ((uint64_t)(uint32_t)in.i() << 32);
    double d;
    // Copying the bytes reinterprets them without breaking the aliasing rules, and lets every
    // 64-bit pattern through, subnormals included.
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

// Wavelengths in metres near the visible band, or anything.
double wavelengthFrom(FuzzBytes& in)
{
    // The second byte steps by 2 nm from 300 nm to 810 nm: 0 gives 300e-9, 100 gives 500e-9 and
    // 255 gives 810e-9.
    if (in.byte() < 200)
        return (300.0 + (double)(in.byte() * 2)) * 1e-9;
    return realFrom(in);
}

// The result may be a null reference, which callers hand to the loader unchanged, so a missing
// spectrum is tested along with malformed ones.
Reference<Vestra::Spectrum> wavelengthDependenceFrom(FuzzBytes& in)
{
    switch (in.byte() % 6)
    {
    case 0:
        return new Vestra::BlackBodySpectrum(realFrom(in), realFrom(in));
    case 1:
        return new Vestra::PeakSpectrum(realFrom(in), realFrom(in), realFrom(in), realFrom(in));
    case 2:
        return new Vestra::RGBSpectrum(realFrom(in), realFrom(in), realFrom(in), realFrom(in));
    case 3:
    {
        // The two ends are drawn independently, so the range may be empty or reversed, for example
        // 700e-9 to 400e-9.
        const double start = wavelengthFrom(in), end = wavelengthFrom(in);
        Vestra::Vector<double> values;
        // Between 0 and 39 values, so empty and single-entry tables occur too.
        const size_t n = in.byte() % 40;
        for (size_t i = 0; i < n; ++i)
            values.push_back(realFrom(in));
        return new Vestra::RegularSpectrum(start, end, values);
    }
    case 4:
        return new Vestra::UniformSpectrum(realFrom(in));
    default:
        return Reference<Vestra::Spectrum>();
    }
}

// Gives a matrix, an axis rotation or null. The nine matrix entries are independent, so nothing
// makes them orthogonal or even invertible.
Reference<Vestra::Rotation> rotationFrom(FuzzBytes& in)
{
    switch (in.byte() % 3)
    {
    case 0:
    {
        double m[9];
        for (double& x : m)
            x = realFrom(in);
        return new Vestra::MatrixRotation(m);
    }
    case 1:
        return new Vestra::AxisRotation(realFrom(in), realFrom(in), realFrom(in), realFrom(in));
    default:
        return Reference<Vestra::Rotation>();
    }
}

// The spherical forms nest a rotation that may itself be null, so a generator can be present while
// its rotation is missing.
Reference<Vestra::TexCoordGenerator> generatorFrom(FuzzBytes& in)
{
    switch (in.byte() % 4)
    {
    case 0:
    {
        double m[4], t[2];
        for (double& x : m)
            x = realFrom(in);
        for (double& x : t)
            x = realFrom(in);
        return new Vestra::UVTexCoordGenerator(m, t);
    }
    case 1:
        return new Vestra::SphericalTexCoordGenerator(rotationFrom(in));
    case 2:
        return new Vestra::SphericalEnvTexCoordGenerator(rotationFrom(in));
    default:
        return Reference<Vestra::TexCoordGenerator>();
    }
}

// Only four paths are possible, so one path recurs across operations with different coefficients,
// exponents and generators. The UV set index is 0 to 2, chosen without regard to any mesh.
Vestra::Texture textureFrom(FuzzBytes& in)
{
    Vestra::Texture t;
    // No file by these names exists: the grey substitute is bound.
    t.path = Vestra::String("/nonexistent/vestra_fuzz_" + std::to_string(in.byte() % 4) + ".png");
    t.a = realFrom(in);
    t.b = realFrom(in);
    t.c = realFrom(in);
    t.exponent = realFrom(in);
    t.exponent_set = in.byte() & 1;
    t.smooth = in.byte() & 1;
    t.uv_set_index = in.byte() % 3;
    t.tex_coord_generation = generatorFrom(in);
    return t;
}

// The looked-up values are discarded: the reads themselves are the test, and a read outside a
// table shows up as a crash or a sanitizer report.
void checkLookups(const ::Spectrum& s)
{
    // The step of 1/16 is exact in binary, so the loop runs exactly 16 times, with u from 0 to
    // 0.9375 and never 1.
    for (float u = 0.f; u < 1.f; u += 0.0625f)
    {
        SpectralVector w, out;
        sampleWavelengths(w, u);
        s.evaluateVector(w, out);
    }
    s.evaluate(400.f);
    s.evaluate(699.9f);
}

// Holds what the conversions need between operations. Member order matters: data_managers must be
// initialised before loader, which is constructed from it, and task_manager is declared before
// context so that it is destroyed after the context that points to it.
struct Loader
{
    Loader()
        : task_manager(1), data_managers(new DataManagers(std::string())),
          loader(new Vestra::SceneLoader(data_managers))
    {
        // The context keeps the address of a member, so a copied or moved Loader would still point
        // at the task manager of the old one.
        context.taskManager = &task_manager;
    }
    TaskManager task_manager;
    RefPtr<DataManagers> data_managers;
    RefPtr<Vestra::SceneLoader> loader;
    Vestra::SceneLoadContext context;
};

// Up to five material nodes, each a diffuse, blend, sum, coating or double-sided material whose
// children are nodes of the same list (chosen by the input: cycles included); the loader builds
// the first. The references are broken afterwards so that the nodes are freed.
void buildMaterialGraph(FuzzBytes& in, Loader& l)
{
    // At least one node, so that nodes[0] exists and the modulo in child() never divides by zero.
    const size_t n = 1 + in.byte() % 5;
    std::vector<Reference<Vestra::SceneNodeMaterial>> nodes;
    // All nodes are made before any material, so child() can return a node whose material is set
    // later, or the parent itself.
    for (size_t k = 0; k < n; ++k)
    {
        nodes.push_back(new Vestra::SceneNodeMaterial());
        nodes.back()->setUID((Vestra::SceneNodeUID)(1000 + k));
    }
    auto child = [&]() -> Reference<Vestra::SceneNodeMaterial>
    {
        // Bytes below 200 select a node and the rest give a null child. With n = 3, byte 7 selects
        // nodes[1].
        const uint8_t b = in.byte();
        return b < 200 ? nodes[b % n] : Reference<Vestra::SceneNodeMaterial>();
    };
    for (size_t k = 0; k < n; ++k)
    {
        Reference<Vestra::Material> m;
        switch (in.byte() % 5)
        {
        case 0:
        {
            Reference<Vestra::BlendMaterial> b(new Vestra::BlendMaterial());
            b->a_node = child();
            b->b_node = child();
            b->blend = new Vestra::ConstantDisplacementParam(0.5);
            m = b;
            break;
        }
        case 1:
        {
            Reference<Vestra::SumMaterial> sum(new Vestra::SumMaterial());
            // From 0 to 3 terms. The three lists grow together, so entry c of each describes the
            // same term, and a weight may be NaN or negative.
            const size_t count = in.byte() % 4;
            for (size_t c = 0; c < count; ++c)
            {
                sum->mat_nodes.push_back(child());
                sum->mat_uids.push_back(Vestra::NO_UID);
                sum->weights.push_back(new Vestra::ConstantDisplacementParam(realFrom(in)));
            }
            m = sum;
            break;
        }
        case 2:
        {
            Reference<Vestra::CoatingMaterial> c(new Vestra::CoatingMaterial());
            c->substrate_node = child();
            c->thickness = new Vestra::ConstantWavelengthIndependentParam(0.001);
            c->roughness = new Vestra::ConstantWavelengthIndependentParam(0.2);
            m = c;
            break;
        }
        case 3:
        {
            Reference<Vestra::DoubleSidedThinMaterial> d(new Vestra::DoubleSidedThinMaterial());
            d->front_node = child();
            d->back_node = child();
            m = d;
            break;
        }
        default:
            m = new Vestra::DiffuseMaterial();
            break;
        }
        m->name = Vestra::String("m" + std::to_string(k));
        nodes[k]->material = m;
    }
    // The loader outlives this call and every graph numbers its nodes from 1000, so its materials
    // are emptied before the build and again after it. Otherwise one graph's entries could be met
    // while building the next.
    l.loader->materials.clear();
    // The refusal is caught here and not left to the caller's loop, so that the clean-up below
    // still runs.
    try
    {
        l.loader->getMaterial(nodes[0]->material.getPointer(), l.context, nodes[0]->getUID(),
                              in.byte() & 1);
    }
    catch (Vestra::SceneLoaderExcep&)
    {
    }
    l.loader->materials.clear();
    // Nodes and materials hold counted references to each other. A coating whose substrate is its
    // own node would keep both counts above zero for good, so each node lets go of its material.
    for (const Reference<Vestra::SceneNodeMaterial>& node : nodes)
        node->material = Reference<Vestra::Material>();
}

// A shader parameter list of every kind, with names and values from the input.
void buildParameterDefinitions(FuzzBytes& in)
{
    Vestra::Vector<Reference<Vestra::ShaderParam>> params;
    const size_t count = in.byte() % 6;
    for (size_t k = 0; k < count; ++k)
    {
        std::string param_name;
        // Names have 0 to 7 arbitrary bytes, so they can be empty, repeated, or contain zero bytes
        // and characters no identifier allows.
        const size_t length = in.byte() % 8;
        for (size_t c = 0; c < length; ++c)
            param_name += (char)in.byte();
        const Vestra::String pname(param_name);
        switch (in.byte() % 3)
        {
        case 0:
            params.push_back(new Vestra::RealShaderParam(pname, pname, 0, 1, realFrom(in)));
            break;
        case 1:
            params.push_back(new Vestra::IntShaderParam(pname, pname, 0, 1, in.i()));
            break;
        default:
        {
            // A braced list is evaluated left to right, so the three components take their input
            // bytes in a fixed order.
            const double v[3] = {realFrom(in), realFrom(in), realFrom(in)};
            params.push_back(new Vestra::Colour3ShaderParam(pname, pname, v));
            break;
        }
        }
    }
    const Reference<Vestra::ShaderInfo> info(new Vestra::ShaderInfo(
        params, Vestra::Vector<Vestra::String>(), Vestra::Vector<Vestra::Texture>(),
        Vestra::String("")));
    // A refused name or value ends in VestraException, which is an accepted result. Text that is
    // produced must pass the search below.
    try
    {
        const std::string text = Vestra::SceneLoader::buildShaderParamSource(info);
        // No value is written as "Inf" or "NaN" (a name follows "param", never a blank or a
        // parenthesis).
        for (const char* bad : {" Inf", " -Inf", " NaN", "(Inf", "(-Inf", "(NaN"})
            if (text.find(bad) != std::string::npos)
                abort();
    }
    catch (const Vestra::VestraException&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and kept for later ones, so state left in the loader or its context
    // carries over unless it is cleared.
    static Loader l;
    // Dropped for each input, since the list belongs to the long-lived context and could otherwise
    // keep growing.
    l.context.missingFiles.clear();
    FuzzBytes in{data, size};
    const Vestra::String name("fuzz");
    // Left null: the parameters below are converted without any shader.
    const Reference<Vestra::ShaderInfo> no_shader;
    // Each pass takes at least the operation byte, so the input shrinks and the loop ends. The try
    // block sits inside the loop so that a refused operation does not stop those after it.
    while (!in.empty())
    {
        try
        {
            // The first six operations keep their codes of earlier corpora; 250 and above pick
            // the later ones.
            const uint8_t op = in.byte();
            // For example 13 gives case 1 and 249 gives case 3, while 250 gives case 6, 251 case 7
            // and 252 case 6 again.
            switch (op >= 250 ? 6 + (op - 250) % 2 : op % 6)
            {
            case 6:
                buildMaterialGraph(in, l);
                break;
            case 7:
                buildParameterDefinitions(in);
                break;
            case 0:
            {
                // The result is dereferenced without a test, so buildSpectrum must either throw or
                // return a spectrum, even for a null reference.
                const RefPtr<::Spectrum> s = Vestra::SceneLoader::buildSpectrum(wavelengthDependenceFrom(in));
                checkLookups(*s);
                break;
            }
            case 1:
            {
                Reference<Vestra::TabulatedSpectralData> t(new Vestra::TabulatedSpectralData());
                t->start_wavelength = wavelengthFrom(in);
                t->end_wavelength = wavelengthFrom(in);
                // Rows and columns run from -1 to 6 and are drawn apart from the number of values
                // (0 to 63), so negative, zero and mismatched sizes all reach the loader.
                t->num_rows = (int32_t)(in.byte() % 8) - 1;
                t->num_columns = (int32_t)(in.byte() % 8) - 1;
                const size_t n = in.byte() % 64;
                for (size_t i = 0; i < n; ++i)
                    t->values.push_back(realFrom(in));
                const auto table = Vestra::SceneLoader::buildAngleWavelengthTable(t);
                // The loader may return no table. Otherwise 16 lookups run from 350 to 725 in the
                // first coordinate, with the second between 0 and 2.55.
                if (table)
                    for (float x = 350.f; x < 750.f; x += 25.f)
                        table->getValue(x, (float)in.byte() / 100.f);
                break;
            }
            case 2:
                l.loader->buildTexCoordGenerator(generatorFrom(in));
                break;
            case 3:
            {
                Reference<Vestra::TextureWavelengthDependentParam> p(
                    new Vestra::TextureWavelengthDependentParam());
                p->texture = textureFrom(in);
                l.loader->buildSpectrumMatParameter(l.context, name, p, no_shader);
                break;
            }
            case 4:
            {
                // The wrapped spectrum may be null, so this reaches a constant parameter that is
                // present but has no content.
                Reference<Vestra::WavelengthDependentParam> p(
                    new Vestra::ConstantWavelengthDependentParam(wavelengthDependenceFrom(in)));
                l.loader->buildSpectrumMatParameter(l.context, name, p, no_shader);
                break;
            }
            default:
            {
                // Operation 5. One further byte decides whether the same kind of texture parameter
                // is converted as a plain scalar or as a roughness derived from an exponent.
                Reference<Vestra::TextureWavelengthIndependentParam> p(
                    new Vestra::TextureWavelengthIndependentParam());
                p->texture = textureFrom(in);
                if (in.byte() & 1)
                    l.loader->buildScalarMatParameter(l.context, name, p, no_shader);
                else
                    l.loader->buildRoughnessFromExponent(l.context, name, p);
                break;
            }
            }
        }
        catch (Vestra::SceneLoaderExcep&)
        {
        }
    }
    return 0;
}
