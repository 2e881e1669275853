// The shader editor drives a render: the tiny scene's box gets an albedo shader, rendered through
// the host interface (16 x 16, one thread) after each commit of the editor window, applied to the
// node as the main window applies a material edit (the material built from the UI material and
// marked with its change flags under the root's mutex). Raising the albedo from 0.1 to 0.9 in the
// window brightens the film by far more than the noise between two seeds, and the box's face by
// the ratio of the albedos; a program with a syntax error stops the build with a message naming
// its line while the window and the record keep the text, and the corrected program renders
// again.

#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/support/HostRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QTextEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using Vestra::Reference;

namespace
{

Vestra::SceneNodeMaterial* materialNamed(const Vestra::SceneNodeRoot& root, const std::string& name)
{
    for (const Vestra::SceneNodeRef& node : root.nodes)
        if (node->getType() == Vestra::SceneNodeType::Material && node->getName() == name)
            return static_cast<Vestra::SceneNodeMaterial*>(node.getPointer());
    return nullptr;
}

const char* const kDark = "def eval(vec3 pos) vec3 : vec3(0.1)\n";
const char* const kBright = "def eval(vec3 pos) vec3 : vec3(0.9)\n";

} // namespace

TEST(ShaderEditorRenderTest, AnEditedAlbedoShaderReachesTheRenderAndAnErrorNamesItsLine)
{
    guitest::TinyScene tiny;
    tiny.halt_spp = 16;
    const guitest::HostScene scene(tiny);
    ASSERT_EQ(scene.error, "");
    const Reference<Vestra::SceneNodeRoot>& root = scene.root;
    Vestra::SceneNodeMaterial* node = materialNamed(*root, tiny.material_name);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(dynamic_cast<const Vestra::DiffuseMaterial*>(node->material.getPointer()));

    registerNodeEditorMetaTypes();
    UIMaterialWindowManager manager;
    UIMaterialWindowManager::setInstance(&manager);
    const UIMaterialRef ui = manager.getUIMaterial(Vestra::SceneNodeRef(node));
    // The main window's handling of a material edit.
    const auto apply = [&]
    {
        Vestra::Lock lock(root->getMutex());
        const Vestra::MaterialRef built = ui->buildMaterial(root);
        ASSERT_TRUE(built.nonNull());
        node->material = built;
        node->setDirtyFlags(node->getDirtyFlags() | uint32_t(ui->getChangeFlags()));
    };
    QObject::connect(&manager, &UIMaterialWindowManager::nodeChanged,
                     [&](Vestra::SceneNodeUID uid)
                     {
                         if (uid == node->getUID())
                             apply();
                     });
    QSignalSpy committed(&manager, &UIMaterialWindowManager::nodeChanged);
    // Types the program into the window and waits for its commit, a second after the typing.
    ShaderEditorDialog* editor = nullptr;
    const auto commit = [&](const char* program)
    {
        const int before = committed.count();
        editor->shaderEdit->setPlainText(program);
        guitest::waitUntil([&] { return committed.count() > before; }, 5000, "the commit");
        ASSERT_EQ(committed.count(), before + 1);
    };

    // The box's albedo as a shader channel, rendered before any edit.
    ui->albedo->type = UIChannelSource::Shader;
    ui->albedo->enabled = true;
    ui->albedo->shader->shader = kDark;
    apply();
    const int seeds[2] = {11, 12};
    // Per albedo and seed: the whole film's mean and that of the box's front face (3 x 3 pixels
    // of the image just below its middle, all on the box).
    double means[2][2] = {}, face[2][2] = {};
    for (int s = 0; s < 2; ++s)
    {
        const guitest::HostRender r = scene.render(seeds[s]);
        ASSERT_TRUE(r.halted) << r.error;
        means[0][s] = guitest::filmMean(*r.film);
        face[0][s] = guitest::filmMean(*r.film, 7, 8, 10, 11);
    }

    editor = static_cast<ShaderEditorDialog*>(
        manager.openShaderEditor(ui->albedo->shader, UIChannel::Albedo, node->getUID()));
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->shaderEdit->toPlainText().toStdString(), kDark);
    commit(kBright);
    for (int s = 0; s < 2; ++s)
    {
        const guitest::HostRender r = scene.render(seeds[s]);
        ASSERT_TRUE(r.halted) << r.error;
        means[1][s] = guitest::filmMean(*r.film);
        face[1][s] = guitest::filmMean(*r.film, 7, 8, 10, 11);
    }
    // The noise of a mean: the larger of the two differences between seeds.
    const double noise =
        std::max(std::fabs(means[0][0] - means[0][1]), std::fabs(means[1][0] - means[1][1]));
    std::printf("film mean: albedo 0.1 %.6g and %.6g, albedo 0.9 %.6g and %.6g\n", means[0][0],
                means[0][1], means[1][0], means[1][1]);
    const double dark = 0.5 * (means[0][0] + means[0][1]);
    const double bright = 0.5 * (means[1][0] + means[1][1]);
    ASSERT_TRUE(std::isfinite(dark) && std::isfinite(bright));
    EXPECT_GT(dark, 0.0);
    EXPECT_GT(bright - dark, 5 * noise);
    // The box stands alone in a uniform environment: nothing of it is seen from its front face,
    // whose radiance is then the albedo times the environment's. The faces' means are in the ratio
    // of the albedos, 9, within five times the ratio's noise (its relative noise the sum of the
    // faces' relative noises between seeds).
    const double face_dark = 0.5 * (face[0][0] + face[0][1]);
    const double face_bright = 0.5 * (face[1][0] + face[1][1]);
    const double ratio = face_bright / face_dark;
    const double ratio_noise = ratio * (std::fabs(face[0][0] - face[0][1]) / face_dark +
                                        std::fabs(face[1][0] - face[1][1]) / face_bright);
    std::printf("box face mean: albedo 0.1 %.6g and %.6g, albedo 0.9 %.6g and %.6g; ratio %.6g\n",
                face[0][0], face[0][1], face[1][0], face[1][1], ratio);
    EXPECT_GT(face_dark, 0.0);
    EXPECT_NEAR(ratio, 9.0, 5 * ratio_noise);

    // A syntax error on the program's second line: the build stops with the compiler's message.
    const std::string broken =
        std::string("# a comment line\ndef broken(( real :\n") + kBright;
    commit(broken.c_str());
    const guitest::HostRender failed = scene.render(11);
    EXPECT_FALSE(failed.halted);
    EXPECT_NE(failed.error.find("buffer, line 2"), std::string::npos) << failed.error;
    EXPECT_EQ(editor->shaderEdit->toPlainText().toStdString(), broken);
    EXPECT_EQ(ui->albedo->shader->shader, broken);

    // Corrected, the same seed gives the same film as before the error.
    commit(kBright);
    const guitest::HostRender again = scene.render(11);
    ASSERT_TRUE(again.halted) << again.error;
    EXPECT_EQ(guitest::filmMean(*again.film), means[1][0]);

    manager.closeEditorWindows();
    guitest::runEventLoopOnce();
    UIMaterialWindowManager::clearInstance();
}
