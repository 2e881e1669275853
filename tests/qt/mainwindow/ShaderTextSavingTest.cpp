// Saving takes what is typed in a shader editor: the editor commits its text a second after the
// last key, and a save started before then writes the text all the same, for a scene and for a
// material document. The node holds the text as soon as the save starts, so the check does not
// depend on how long the save takes.

#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <string>

namespace
{

const char* const kCommitted = "def eval(vec3 pos) vec3 : vec3(0.25)\n";
const char* const kTyped = "def eval(vec3 pos) vec3 : vec3(0.75)\n";

// The program of the material's albedo shader; empty when the albedo is no shader.
std::string albedoProgram(const Vestra::SceneNodeMaterial& node)
{
    const auto* diffuse = dynamic_cast<const Vestra::DiffuseMaterial*>(node.material.getPointer());
    if (!diffuse || diffuse->albedo.isNull() || diffuse->albedo->getType() != 1)
        return std::string();
    const auto& param = static_cast<const Vestra::ShaderWavelengthDependentParam&>(*diffuse->albedo);
    return param.shader_info.isNull() ? std::string() : param.shader_info->shader.toStdString();
}

class ShaderTextSavingTest : public guitest::MainWindowFixture
{
protected:
    // Gives the material node a committed albedo shader, as its page would, opens the shader
    // editor on it and types new text that the editor has not committed yet.
    ShaderEditorDialog* typeUncommitted(const Vestra::Reference<Vestra::SceneNodeMaterial>& node)
    {
        UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance();
        const UIMaterialRef ui = manager->getUIMaterial(Vestra::SceneNodeRef(node.getPointer()));
        ui->albedo->type = UIChannelSource::Shader;
        ui->albedo->enabled = true;
        ui->albedo->shader->shader = kCommitted;
        ui->setChangeFlags(1);
        QMetaObject::invokeMethod(window.get(), "nodeChanged", Qt::DirectConnection,
                                  Q_ARG(Vestra::SceneNodeRef, Vestra::SceneNodeRef(node.getPointer())));
        EXPECT_EQ(albedoProgram(*node), kCommitted);
        auto* editor = static_cast<ShaderEditorDialog*>(
            manager->openShaderEditor(ui->albedo->shader, UIChannel::Albedo, node->getUID()));
        editor->shaderEdit->setPlainText(kTyped);
        EXPECT_EQ(albedoProgram(*node), kCommitted);
        return editor;
    }
    void closeEditors()
    {
        UIMaterialWindowManager::getInstance()->closeEditorWindows();
        guitest::runEventLoopOnce();
    }
};

} // namespace

TEST_F(ShaderTextSavingTest, ASceneSavedJustAfterTypingHoldsTheText)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const std::string path = guitest::TinyScene().write(app_data.path(), "typed.vrs");
    ASSERT_TRUE(openScene(path));
    Vestra::Reference<Vestra::SceneNodeMaterial> node;
    for (const Vestra::SceneNodeRef& n : MainWindowTestAccess::loadedScene(w).root->nodes)
        if (n->getType() == Vestra::SceneNodeType::Material && n->getName() == "box_material")
            node = Vestra::Reference<Vestra::SceneNodeMaterial>(
                static_cast<Vestra::SceneNodeMaterial*>(n.getPointer()));
    ASSERT_TRUE(node.nonNull());
    typeUncommitted(node);

    // The file exists: Save writes it without a question.
    w.actionSave_Scene->trigger();
    EXPECT_EQ(albedoProgram(*node), kTyped);
    guitest::waitUntil([&] { return w.getState() != MainWindow::SavingScene; }, 20000,
                       "the end of the save");
    const std::string written = guitest::readFileBytes(path);
    EXPECT_NE(written.find(kTyped), std::string::npos) << written;
    EXPECT_EQ(written.find(kCommitted), std::string::npos);
    closeEditors();
}

TEST_F(ShaderTextSavingTest, AMaterialSavedJustAfterTypingHoldsTheText)
{
    MainWindow& w = openWindow(QStringList({"-seed", "7"}));
    const std::string path = app_data.path() + "/typed.vrm";
    w.openFileFromArguments(path, false, "");
    guitest::waitUntil([&] { return MainWindowTestAccess::loadedScene(w).isMaterialScene(); },
                       20000, "the material document");
    const Vestra::Reference<Vestra::SceneNodeMaterial> node =
        MainWindowTestAccess::loadedScene(w).getPreviewMaterial();
    ASSERT_TRUE(node.nonNull());
    // Written once, so that the Save below asks nothing.
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(path));
        w.actionSave_As->trigger();
    }
    ASSERT_FALSE(guitest::readFileBytes(path).empty());
    typeUncommitted(node);

    {
        guitest::DialogCloser closer;
        w.actionSave_Scene->trigger();
        EXPECT_TRUE(closer.seen().empty());
    }
    EXPECT_EQ(albedoProgram(*node), kTyped);
    const std::string written = guitest::readFileBytes(path);
    EXPECT_NE(written.find(kTyped), std::string::npos) << written;
    EXPECT_EQ(written.find(kCommitted), std::string::npos);
    closeEditors();
}
