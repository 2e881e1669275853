/*
 * Builds textures, uv generators, shader infos and real parameters in one call each, so that a
 * test table can nest them inside a single expression; the generator, shader info and parameter
 * builders return a Reference to a newly allocated object.
 */
#pragma once

// Small builders of API value objects shared by the parameter tests.

#include "api/host/BufferOStream.h"
#include "api/scene/Rotation.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/scene/XMLWriter.h"

#include <initializer_list>
#include <string>

namespace ApiTest
{

// Without gen the texture holds an empty Reference; the fields not set here keep their defaults.
inline Vestra::Texture makeTexture(const char* path,
                                   Vestra::Reference<Vestra::TexCoordGenerator> gen = {})
{
    Vestra::Texture t;
    t.path = path;
    t.tex_coord_generation = gen;
    return t;
}

// Arguments follow the order in which the tests expect the numbers back: four matrix values, then
// two translation values.
inline Vestra::Reference<Vestra::TexCoordGenerator> makeUV(double m0, double m1, double m2,
                                                           double m3, double t0, double t1)
{
    const double m[4] = {m0, m1, m2, m3};
    const double t[2] = {t0, t1};
    return Vestra::Reference<Vestra::TexCoordGenerator>(new Vestra::UVTexCoordGenerator(m, t));
}

// Copies each list in order, since the expected bytes and XML text depend on it. Empty strings and
// duplicates are kept.
inline Vestra::Reference<Vestra::ShaderInfo>
makeShaderInfo(std::initializer_list<Vestra::Reference<Vestra::ShaderParam>> params,
               std::initializer_list<const char*> includes,
               std::initializer_list<Vestra::Texture> textures, const char* text)
{
    Vestra::Vector<Vestra::Reference<Vestra::ShaderParam>> p;
    for (const auto& x : params)
        p.push_back(x);
    Vestra::Vector<Vestra::String> inc;
    for (const char* x : includes)
        inc.push_back(Vestra::String(x));
    Vestra::Vector<Vestra::Texture> tex;
    for (const Vestra::Texture& x : textures)
        tex.push_back(Vestra::Texture(x));
    return Vestra::Reference<Vestra::ShaderInfo>(new Vestra::ShaderInfo(p, inc, tex, text));
}

// The description is left empty, so it adds no bytes to a hash and shows as an empty element in
// XML.
inline Vestra::Reference<Vestra::ShaderParam> realParam(const char* name, double min, double max,
                                                        double value)
{
    return Vestra::Reference<Vestra::ShaderParam>(
        new Vestra::RealShaderParam(name, "", min, max, value));
}

} // namespace ApiTest
