// What the shader editor commits is what the renderer compiles: a material channel's program,
// edited in the window and committed, is built into the API material and compiled as the
// renderer compiles a shader-driven parameter (the standard library, the material's shared
// shader, the program), and the compiled entry gives the edited value. A program with a syntax
// error is refused by that compile with a message naming its line, while the window and the
// record keep the text, so that a corrected commit compiles again.

#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "renderer/base/ShaderEvalEnv.h"
#include "renderer/shaders/ParameterShader.h"
#include "tests/qt/support/Wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>

using Vestra::Reference;

namespace
{

typedef void (*Vec3Entry)(Vec4f* result, const Vec4f* pos, const ShaderEvalEnv* env);

// The albedo the material built from the UI material gets at a point, compiled as the renderer
// compiles a shader channel; throws what the compile throws.
Vec4f compiledAlbedo(const UIMaterialRef& ui, const Reference<Vestra::SceneNodeRoot>& root)
{
    const Vestra::MaterialRef built = ui->buildMaterial(root);
    const auto& diffuse = static_cast<const Vestra::DiffuseMaterial&>(*built);
    if (diffuse.albedo.isNull() || diffuse.albedo->getType() != 1)
        throw Vestra::Exception("the albedo is not a shader");
    const auto& param = static_cast<const Vestra::ShaderWavelengthDependentParam&>(*diffuse.albedo);
    ParameterShaderInputs inputs;
    inputs.shared_shader_info = built->shared_shader_info.getPointer();
    inputs.shader_info = param.shader_info.getPointer();
    inputs.resources_dir = PlatformUtils::getResourceDirectoryPath();
    const CompiledParameterShader compiled = compileParameterShader(
        inputs, {ParameterShaderEntry::Vec3}, MissingEntryWording::Sentence, true);
    ShaderEvalEnv env = ShaderEvalEnv();
    const Vec4f pos(0.5f, 0.5f, 0.5f, 1.f);
    Vec4f result(0.f, 0.f, 0.f, 0.f);
    reinterpret_cast<Vec3Entry>(compiled.entries.at(0))(&result, &pos, &env);
    return result;
}

} // namespace

TEST(ShaderEditorCompileTest, TheCommittedProgramIsTheOneCompiledAndErrorsNameTheirLine)
{
    registerNodeEditorMetaTypes();
    UIMaterialWindowManager manager;
    UIMaterialWindowManager::setInstance(&manager);
    Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
    node->setName("Albedo");
    node->material = new Vestra::DiffuseMaterial();
    root->addNode(node);
    const UIMaterialRef ui = manager.getUIMaterial(node);
    ui->albedo->type = UIChannelSource::Shader;
    ui->albedo->enabled = true;
    ui->albedo->shader->shader = "def eval(vec3 pos) vec3 : vec3(0.1)\n";
    EXPECT_FLOAT_EQ(compiledAlbedo(ui, root).x[0], 0.1f);

    auto* editor = static_cast<ShaderEditorDialog*>(
        manager.openShaderEditor(ui->albedo->shader, UIChannel::Albedo, node->getUID()));
    QSignalSpy node_spy(&manager, &UIMaterialWindowManager::nodeChanged);
    ui->setChangeFlags(0);
    editor->shaderEdit->setPlainText("def eval(vec3 pos) vec3 : vec3(0.9)\n");
    editor->commitPendingText();
    ASSERT_EQ(node_spy.count(), 1);
    EXPECT_EQ(node_spy.at(0).at(0).value<Vestra::SceneNodeUID>(), node->getUID());
    EXPECT_EQ(ui->getChangeFlags(), 1);
    const Vec4f edited = compiledAlbedo(ui, root);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(edited.x[k], 0.9f) << k;

    const QString broken =
        "# a comment line\ndef broken(( real :\ndef eval(vec3 pos) vec3 : vec3(0.9)\n";
    editor->shaderEdit->setPlainText(broken);
    editor->commitPendingText();
    // Stored and announced like any other text: the window checks nothing.
    EXPECT_EQ(node_spy.count(), 2);
    std::string message;
    try
    {
        compiledAlbedo(ui, root);
    }
    catch (const Vestra::Exception& e)
    {
        message = e.what();
    }
    EXPECT_NE(message.find("buffer, line 2"), std::string::npos) << message;
    EXPECT_EQ(editor->shaderEdit->toPlainText(), broken);
    EXPECT_EQ(ui->albedo->shader->shader, broken.toStdString());

    editor->shaderEdit->setPlainText("def eval(vec3 pos) vec3 : vec3(0.3)\n");
    editor->commitPendingText();
    EXPECT_FLOAT_EQ(compiledAlbedo(ui, root).x[1], 0.3f);

    manager.closeEditorWindows();
    guitest::runEventLoopOnce();
    UIMaterialWindowManager::clearInstance();
}
