/*
 * Writes the Sorrel source of the small functions through which a material's GPU code reads its
 * parameters. Each shared emitter forms a key from the material's prefix and the parameter name,
 * looks up the values recorded under it, and picks the cheapest body they permit: a literal, a
 * constant-only reader or the general reader. The finished text goes through the function renamer
 * and comes back as a one-buffer list. Parameters of shader kind bypass this and emit their own
 * code, which the normal map emitter then calls from a function of its own.
 */
#include "renderer/shaders/ParamEmitters.h"

#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/materials/Material.h"
#include "renderer/textures/MatParameter.h"
#include "foundation/StringUtils.h"

#include <cmath>

// Takes over the settings that the parameter emitters read, with name_prefix becoming key_prefix.
// The renamer may be null; renamedBuffer handles that.
ParamCodeArgs::ParamCodeArgs(const MaterialCodeGenSettings& settings)
    : key_prefix(settings.name_prefix), renamer(settings.renamer), int_values(settings.int_values),
      float_values(settings.float_values), specialise(settings.specialise)
{
}

namespace
{

// Parameter list of the generated readers. The argument text below forwards the same names in the
// same order, so the two must be edited together.
const char* const hit_data_params =
    "(FullHitInfo hitinfo, __global BasicMaterialData basic_data, int basic_data_offset)";
const char* const hit_data_args = "(hitinfo, basic_data, basic_data_offset)";
// The shorter pair serves plain data, which does not depend on the hit point.
const char* const data_params = "(__global BasicMaterialData basic_data, int basic_data_offset)";
const char* const data_args = "(basic_data, basic_data_offset)";

// The values of a key, or none (a missing key is read as an empty set, and not added).
template <class T>
const std::set<T>* valuesOf(const std::map<std::string, std::set<T>>& values,
                            const std::string& key)
{
    // The pointer returned leads into the map, so it must not outlive the entry. Using find also
    // leaves the caller's const map without a new empty entry.
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
}

// The kind codes of the key are exactly {0}: a constant in every material sharing the code.
bool isConstantOnly(const std::map<std::string, std::set<int32_t>>& int_values,
                    const std::string& key)
{
    // A missing key gives false, as does a set such as {0, 1}, so unknown or mixed parameters get
    // the general reader.
    const std::set<int32_t>* kinds = valuesOf(int_values, key);
    return kinds != nullptr && kinds->size() == 1 && *kinds->begin() == 0;
}

// The literal of the one float value of the key, or empty. Values without a literal the
// language reads (NaN, infinities) are not folded: they are read from the data block.
std::string singleFloatLiteral(const std::map<std::string, std::set<float>>& float_values,
                               const std::string& key)
{
    // Two recorded values, such as 0.5 and 0.8, give an empty string, because materials that share
    // the code then need different numbers.
    const std::set<float>* values = valuesOf(float_values, key);
    if (values == nullptr || values->size() != 1 || !std::isfinite(*values->begin()))
        return std::string();
    return StringUtils::floatLiteralString(*values->begin());
}

// The buffer name is a fixed label for each emitter and is shared by all the parameters it serves;
// what tells the functions apart is the name and id in the text.
SourceBufferList renamedBuffer(const IdentifierRenamer* renamer, const char* buffer_name,
                               const std::string& text)
{
    static const IdentifierRenamer keep_all(false);
    return {new Sorrel::SourceBuffer(buffer_name,
                                     renameShaderFunctions(renamer ? *renamer : keep_all, text))};
}

// The body of a scalar-valued parameter reader: the folded constant, the ConstOnly reader or the
// general one.
std::string scalarBody(const ParamCodeArgs& args, const std::string& key, const char* reader)
{
    // With specialise on, kinds {0} and floats {0.5} give the literal of 0.5; kinds {0} and floats
    // {0.5, 0.8} give the reader with "ConstOnly" added to its name; kinds {0, 1} give the plain
    // reader. With specialise off, the plain reader is used in all three cases.
    const bool constant_only = isConstantOnly(args.int_values, key);
    if (args.specialise && constant_only)
    {
        const std::string literal = singleFloatLiteral(args.float_values, key);
        if (!literal.empty())
            return literal;
    }
    return std::string(reader) + (args.specialise && constant_only ? "ConstOnly" : "") +
           hit_data_args;
}

} // namespace

// For the name "roughness" and the id "7" the function is evalScalarMatParam_roughness_7. The
// calling code has to build the same name.
SourceBufferList emitScalarMatParameterOpenCL(const ParamCodeArgs& args, const std::string& name,
                                              const std::string& id)
{
    // The id is not part of the key: for the prefix "mat" the values are looked up under
    // "mat::roughness", whatever id the function name carries.
    const std::string key = args.key_prefix + "::" + name;
    const std::string text = "def evalScalarMatParam_" + name + "_" + id + hit_data_params +
                             " float :\n\t" + scalarBody(args, key, "evalBasicScalarMatParameter") +
                             "\n";
    return renamedBuffer(args.renamer, "emitBasicScalarMatParameterSorrelCode", text);
}

// Puts two functions in one buffer, the displacement value and its partial derivatives, both named
// with the same name and id.
SourceBufferList emitDisplaceMatParameterOpenCL(const ParamCodeArgs& args, const std::string& name,
                                                const std::string& id)
{
    const std::string key = args.key_prefix + "::" + name;
    // A constant has no slope, so its derivatives are a literal zero vector. This choice rests on
    // the kinds alone and does not ask for specialise, unlike the body of the value function.
    const std::string derivs = isConstantOnly(args.int_values, key)
                                   ? std::string("vec2(0.0, 0.0)")
                                   : std::string("evalBasicPartialDerivs") + hit_data_args;
    const std::string text =
        "def evalDisplaceMatParam_" + name + "_" + id + hit_data_params + " float :\n\t" +
        scalarBody(args, key, "evalBasicDisplaceMatParameter") + "\n\n" + "def getPartialDerivs_" +
        name + "_" + id + hit_data_params + " vec2 :\n\t" + derivs + "\n";
    return renamedBuffer(args.renamer, "emitBasicDisplaceMatParameterSorrelCode", text);
}

SourceBufferList emitSpectrumMatParameterOpenCL(const ParamCodeArgs& args, const std::string& name,
                                                const std::string& id)
{
    const std::string key = args.key_prefix + "::" + name;
    // A constant spectrum selects the ConstOnly reader but is not folded to a literal, so its
    // values are still read from the data block.
    const bool const_only = args.specialise && isConstantOnly(args.int_values, key);
    const std::string text =
        "def evalSpectrumMatParam_" + name + "_" + id +
        "(FullHitInfo hitinfo, vec4 invec, vec4 outvec, SpectralVector wavelengths, "
        "__global BasicMaterialData basic_data, int basic_data_offset) SpectralVector :\n\t" +
        "evalBasicSpectrumMatParameter" + (const_only ? "ConstOnly" : "") +
        "(hitinfo, invec, outvec, wavelengths, basic_data, basic_data_offset)\n";
    return renamedBuffer(args.renamer, "emitBasicSpectrumMatParameterSorrelCode", text);
}

namespace
{

// A shader member's own functions, or the family's shared emitter's.
template <class Parameter>
SourceBufferList ownOrShared(const ParamCodeArgs& args, const Parameter& param, int32_t shader_kind,
                             SourceBufferList (*shared)(const ParamCodeArgs&, const std::string&,
                                                        const std::string&),
                             const std::string& name, const std::string& id)
{
    // The kind must be compared with the shader code of the parameter's own family, which the
    // caller passes, because the families number it differently. The shared emitter arrives as a
    // function pointer, so the families' emitters must keep one signature.
    if (param.kind != shader_kind)
        return shared(args, name, id);
    SourceBufferList made;
    // The shader parameter appends its functions to this empty list. They must follow the naming
    // of the shared emitter, since callers use the same function name for both sources.
    param.emitOpenCLCode(args, name, id, made);
    return made;
}

} // namespace

// Shader kind is 3 for scalars but 2 for spectrum and displacement parameters, so the numbers
// cannot be swapped between these three functions.
SourceBufferList emitScalarParameterCode(const ParamCodeArgs& args, const ScalarMatParameter& param,
                                         const std::string& name, const std::string& id)
{
    return ownOrShared(args, param, 3, emitScalarMatParameterOpenCL, name, id);
}

SourceBufferList emitSpectrumParameterCode(const ParamCodeArgs& args,
                                           const SpectrumMatParameter& param,
                                           const std::string& name, const std::string& id)
{
    return ownOrShared(args, param, 2, emitSpectrumMatParameterOpenCL, name, id);
}

SourceBufferList emitDisplaceParameterCode(const ParamCodeArgs& args,
                                           const DisplaceMatParameter& param,
                                           const std::string& name, const std::string& id)
{
    return ownOrShared(args, param, 2, emitDisplaceMatParameterOpenCL, name, id);
}

// The functions exist even without a bump parameter: a null handle goes to the shared emitter, so
// code that calls evalDisplaceMatParam_bump_ with the id still finds its function.
void emitBumpMapOpenCL(const ParamCodeArgs& args, const RefPtr<DisplaceMatParameter>& bump,
                       const std::string& id, SourceBufferList& list)
{
    const SourceBufferList made = bump.nonNull()
                                      ? emitDisplaceParameterCode(args, *bump, "bump", id)
                                      : emitDisplaceMatParameterOpenCL(args, "bump", id);
    list.insert(list.end(), made.begin(), made.end());
}

void emitNormalMappedNormalOpenCL(const ParamCodeArgs& args,
                                  const RefPtr<Vec3MatParameter>& normal_map, const std::string& id,
                                  SourceBufferList& list)
{
    SourceBufferList made;
    // Both branches below complete this one signature, so a caller need not know whether the map
    // is a shader.
    const std::string signature =
        "def computeNormalMappedNormal_" + id +
        "(FullHitInfo hitinfo, vec4 N_s_os, __global BasicMaterialData basic_data, "
        "int basic_data_offset) vec4 :\n";
    std::string text;
    // The null test must come first, as kind is read through the handle.
    if (normal_map.nonNull() && normal_map->kind == 1)
    {
        // Must supply evalVec3MatParam_normal_map_ followed by the id, which the text below calls.
        normal_map->emitOpenCLCode(args, "normal_map", id, made);
        // The inverse of the uv matrix turns the alpha and beta derivatives of position into u and
        // v derivatives by the chain rule. If its first entry is not finite, as with a degenerate
        // uv mapping, the incoming normal is returned. Otherwise the two tangents lose their part
        // along the normal and are normalised, and the map's value weights the three directions. A
        // value of (0, 0, 1) therefore gives back the direction of N_s_os.
        text = signature +
               "\tlet\n"
               "\t\tuv_set_index = 0\n"
               "\t\tduv_dalphabeta = hitinfo.duv_dalphabeta_0\n"
               "\t\tuv = hitinfo.uv_0\n"
               "\t\tB_inv = inverse(duv_dalphabeta)\n"
               "\tin\n"
               "\t\tif !isFinite(B_inv.v[0]) then\n"
               "\t\t\tN_s_os\n"
               "\t\telse\n"
               "\t\t\tlet\n"
               "\t\t\t\tdp_du = hitinfo.dp_dalpha*B_inv.v[0] + hitinfo.dp_dbeta*B_inv.v[2]\n"
               "\t\t\t\tdp_dv = hitinfo.dp_dalpha*B_inv.v[1] + hitinfo.dp_dbeta*B_inv.v[3]\n"
               "\t\t\t\ti = normalise(removeComponentInDir(dp_du, N_s_os))\n"
               "\t\t\t\tj = normalise(removeComponentInDir(dp_dv, N_s_os))\n"
               "\t\t\t\tk = N_s_os\n"
               "\t\t\t\tc = evalVec3MatParam_normal_map_" +
               id +
               "(hitinfo, basic_data, basic_data_offset)\n"
               "\t\t\tin\n"
               "\t\t\t\tnormalise(i*c.v[0] + j*c.v[1] + k*c.v[2])\n";
    }
    else
        text = signature +
               "\tevalBasicNormalMappedNormal(hitinfo, N_s_os, basic_data, basic_data_offset)\n";
    const SourceBufferList own =
        renamedBuffer(args.renamer, "appendNormalMapParamSorrelCode code", text);
    // Functions of the map come before the one that calls them; without a shader map, made is
    // empty.
    list.insert(list.end(), made.begin(), made.end());
    list.insert(list.end(), own.begin(), own.end());
}

// The integer is read from the data block in every case; neither specialise nor the recorded
// values are looked at.
SourceBufferList emitIntDataOpenCL(const MaterialCodeGenSettings& args, const std::string& name,
                                   const std::string& id)
{
    const std::string text = "def evalBasicIntData_" + name + "_" + id + data_params +
                             " int :\n\tevalBasicIntData" + data_args + "\n";
    return renamedBuffer(args.renamer, "emitEvalBasicIntDataCode", text);
}

SourceBufferList emitBoolDataOpenCL(const MaterialCodeGenSettings& args, const std::string& name,
                                    const std::string& id)
{
    // With specialise on, a set of {0} folds to false and {2} to true. The count is of distinct
    // integers, not truth values, so {2, 3} is still read from the data block although both mean
    // true.
    const std::set<int32_t>* values = valuesOf(args.int_values, args.name_prefix + "::" + name);
    const std::string body = args.specialise && values != nullptr && values->size() == 1
                                 ? StringUtils::boolToString(*values->begin() != 0)
                                 : std::string("evalBasicBoolData") + data_args;
    const std::string text =
        "def evalBasicBoolData_" + name + "_" + id + data_params + " bool :\n\t" + body + "\n";
    return renamedBuffer(args.renamer, "emitEvalBasicBoolDataCode", text);
}

SourceBufferList emitFloatDataOpenCL(const MaterialCodeGenSettings& args, const std::string& name,
                                     const std::string& id)
{
    // Needs a single finite float but no kind test, since the value is plain data and not a
    // parameter that could hold a texture or shader.
    const std::string literal =
        args.specialise ? singleFloatLiteral(args.float_values, args.name_prefix + "::" + name)
                        : std::string();
    // An empty literal covers three cases alike: specialise off, no single value recorded, or a
    // value that is not finite. Each leads to the read from the data block.
    const std::string body =
        !literal.empty() ? literal : std::string("evalBasicFloatData") + data_args;
    const std::string text =
        "def evalBasicFloatData_" + name + "_" + id + data_params + " float :\n\t" + body + "\n";
    return renamedBuffer(args.renamer, "emitEvalBasicFloatDataCode", text);
}
