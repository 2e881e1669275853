/*
 * Wraps plain numbers in the counted parameter objects that materials hold, and turns a thrown
 * exception or a node into text that a test can compare directly.
 */
#pragma once

// Small builders shared by the material, medium and scatter tests.

#include "api/host/BufferOStream.h"
#include "api/materials/DisplacementParam.h"
#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/materials/Spectrum.h"
#include "api/host/VestraException.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/XMLWriter.h"

#include <functional>
#include <string>

namespace ApiTest
{

// The message of the VestraException f throws, or "no exception".
inline std::string errorOf(const std::function<void()>& f)
{
    // An exception of another type is not caught here and passes on to the caller.
    try
    {
        f();
    }
    catch (const Vestra::VestraException& e)
    {
        return e.what();
    }
    // Tests compare against this exact text to state that a call succeeded, so changing it breaks
    // them.
    return "no exception";
}

inline Vestra::Reference<Vestra::WavelengthDependentParam> uniformWDP(double v)
{
    // Each new object goes straight into a Reference: the parameter holds the spectrum, and the
    // caller holds the parameter.
    return Vestra::Reference<Vestra::WavelengthDependentParam>(
        new Vestra::ConstantWavelengthDependentParam(
            Vestra::Reference<Vestra::Spectrum>(new Vestra::UniformSpectrum(v))));
}

inline Vestra::Reference<Vestra::WavelengthIndependentParam> constWIP(double v)
{
    return Vestra::Reference<Vestra::WavelengthIndependentParam>(
        new Vestra::ConstantWavelengthIndependentParam(v));
}

inline Vestra::Reference<Vestra::DisplacementParam> constDP(double v)
{
    return Vestra::Reference<Vestra::DisplacementParam>(new Vestra::ConstantDisplacementParam(v));
}

// The node's element at `depth` with the given options.
inline std::string xmlOf(const Vestra::SceneNode& node, uint32_t depth,
                         Vestra::XMLWriteOptions options = Vestra::XMLWriteOptions())
{
    // The node writes into a memory stream, so no file is needed to look at its XML.
    Vestra::BufferOStream s;
    node.writeXML(s, depth, options);
    return s.getStdString();
}

} // namespace ApiTest
