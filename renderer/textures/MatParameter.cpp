/*
 * Default GPU code emitters for the four material parameter families, each of which throws. They
 * are defined rather than pure so that members described by their data record, such as the
 * constants, need no override. Reaching one means a caller asked the wrong member for code, and
 * the exception stops it at that point.
 */
#include "renderer/textures/MatParameter.h"

#include "foundation/Exception.h"

void SpectrumMatParameter::emitOpenCLCode(
    const ParamCodeArgs& /*args*/, const std::string& /*name*/, const std::string& /*id*/,
    std::vector<RefPtr<Sorrel::SourceBuffer>>& /*buffers_out*/) const
{
    // Thrown before anything is appended, so the caller's buffer list is unchanged.
    throw Vestra::Exception("This spectral parameter has no GPU code of its own.");
}

void ScalarMatParameter::emitOpenCLCode(
    const ParamCodeArgs& /*args*/, const std::string& /*name*/, const std::string& /*id*/,
    std::vector<RefPtr<Sorrel::SourceBuffer>>& /*buffers_out*/) const
{
    throw Vestra::Exception("This scalar parameter has no GPU code of its own.");
}

void DisplaceMatParameter::emitOpenCLCode(
    const ParamCodeArgs& /*args*/, const std::string& /*name*/, const std::string& /*id*/,
    std::vector<RefPtr<Sorrel::SourceBuffer>>& /*buffers_out*/) const
{
    throw Vestra::Exception("This displacement parameter has no GPU code of its own.");
}

void Vec3MatParameter::emitOpenCLCode(
    const ParamCodeArgs& /*args*/, const std::string& /*name*/, const std::string& /*id*/,
    std::vector<RefPtr<Sorrel::SourceBuffer>>& /*buffers_out*/) const
{
    throw Vestra::Exception("This vec3 parameter has no GPU code of its own.");
}
