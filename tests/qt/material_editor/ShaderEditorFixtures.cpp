/*
 * Fills a new UI shader record with freshly allocated API parameters and textures, so that a
 * caller sets the size of the editor's two sections by two counts; a count of zero adds nothing.
 */
#include "tests/qt/material_editor/ShaderEditorFixtures.h"

#include "api/materials/ShaderParam.h"
#include "api/materials/TexCoordGenerator.h"

#include <string>

namespace shadereditortest
{

UIShaderRef shaderWithParameters(int params, int textures)
{
    UIShaderRef shader = new UIShader();
    // With 100 parameters this gives 34 real, 33 integer and 33 colour ones, as index 99 is real
    // again.
    for (int i = 0; i < params; ++i)
    {
        const Vestra::String name("p" + std::to_string(i));
        if (i % 3 == 0)
            shader->params.push_back(new Vestra::RealShaderParam(name, "real", 0, 1, 0.5));
        else if (i % 3 == 1)
            shader->params.push_back(new Vestra::IntShaderParam(name, "int", 0, 10, 3));
        else
        {
            const double v[3] = {0.2, 0.4, 0.6};
            shader->params.push_back(new Vestra::Colour3ShaderParam(name, "colour", v));
        }
    }
    for (int i = 0; i < textures; ++i)
    {
        Vestra::Texture texture;
        texture.tex_coord_generation = new Vestra::UVTexCoordGenerator();
        shader->textures.push_back(texture);
    }
    return shader;
}

} // namespace shadereditortest
