/*
 * Renders a shader's typed parameters as source text to be compiled with the shader.
 * buildShaderParamSource walks the parameter list in order and picks one make function per type.
 * Those functions pass the name through checkedName and floating-point values through
 * finiteValueText before pasting them in. A bad name or value throws VestraException, so no
 * partial text is returned.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/host/VestraException.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "foundation/StringUtils.h"

#include <cmath>
#include <string>

// The VSL text of a shader's parameters: one function without arguments per parameter, named
// "param" + the parameter's name, returning its value.

namespace Vestra
{

namespace
{

// The name becomes part of an identifier, so other characters could break the program text. A
// leading digit is fine because "param" precedes it: "2x" becomes param2x. Explicit ranges keep
// the test independent of the locale, unlike isalnum.
std::string checkedName(const ShaderParam& param)
{
    const std::string name = param.name.toStdString();
    for (const char c : name)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            throw VestraException(
                "Invalid character in shader parameter name: Only alphanumeric and underscore "
                "allowed: '" +
                name + "'");
    }
    return name;
}

// A value written into the program text: a non-finite one would write "Inf" or "NaN", which
// the language cannot read.
std::string finiteValueText(double x, const std::string& name)
{
    if (!std::isfinite(x))
        throw VestraException("Shader parameter '" + name + "' has the value " +
                              StringUtils::doubleToString(x) +
                              "; only finite values can be given to a shader.");
    return StringUtils::doubleToString(x);
}

} // namespace

// The param must not be null; buildShaderParamSource filters null entries out first.
std::string makeRealParamFunction(const Reference<RealShaderParam>& param)
{
    const std::string name = checkedName(*param);
    return "def param" + name + "() real : " + finiteValueText(param->value, name) + "\n";
}

std::string makeIntParamFunction(const Reference<IntShaderParam>& param)
{
    const std::string name = checkedName(*param);
    // An integer cannot be infinite or NaN, so no finite check is needed. A parameter "Count" with
    // value 3 gives "def paramCount() int : 3".
    return "def param" + name + "() int : " + std::to_string(param->value) + "\n";
}

std::string makeColour3ParamFunction(const Reference<Colour3ShaderParam>& param)
{
    const std::string name = checkedName(*param);
    // Each component is checked separately, but the error names just the parameter, not the
    // component.
    return "def param" + name + "() vec3 : vec3(" + finiteValueText(param->value[0], name) +
           ", " + finiteValueText(param->value[1], name) + ", " +
           finiteValueText(param->value[2], name) + ")\n";
}

// A null shader gives an empty text, which lets callers pass an absent shared shader without a
// test of their own.
std::string SceneLoader::buildShaderParamSource(const Reference<ShaderInfo>& shader_info)
{
    std::string text;
    if (shader_info.isNull())
        return text;
    for (const Reference<ShaderParam>& param : shader_info->params)
    {
        // Null entries and types other than 0, 1 and 2 add no function and raise no error.
        if (param.isNull())
            continue;
        switch (param->getType())
        {
        case 0:
            text += makeRealParamFunction(
                Reference<RealShaderParam>(static_cast<RealShaderParam*>(param.getPointer())));
            break;
        case 1:
            text += makeIntParamFunction(
                Reference<IntShaderParam>(static_cast<IntShaderParam*>(param.getPointer())));
            break;
        case 2:
            text += makeColour3ParamFunction(Reference<Colour3ShaderParam>(
                static_cast<Colour3ShaderParam*>(param.getPointer())));
            break;
        default:
            break;
        }
    }
    return text;
}

} // namespace Vestra
