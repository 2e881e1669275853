#pragma once

#include <string>

// Reads a shading-language source that ships with the program ("diffuse.srl",
// "isotropic_env_emitter.srl", ...) from the installation's resources. The shader integration
// implements it; the emitters and materials whose GPU code includes such a source are handed one.
class ShaderSourceLoader
{
public:
    virtual ~ShaderSourceLoader() {}

    // Throws Vestra::Exception for a missing or damaged source.
    virtual std::string loadSource(const std::string& resources_dir,
                                   const std::string& logical_name) const = 0;
};
