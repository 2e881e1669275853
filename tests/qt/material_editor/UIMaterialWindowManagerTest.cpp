// The material window manager: its cache of UI nodes by scene-node UID, the texture and shader
// editor windows it opens, places and closes, and the change flags and announcements of edits
// made in those windows.

#include "qt/material_editor/UIMaterialWindowManager.h"

#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSphere.h"
#include "qt/controls/TextureEditorDialog.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Vestra::Reference;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeUID;

namespace
{

// Exercises the material window manager from outside: the tests build scene nodes under a root,
// ask the manager for their UI nodes, open editor windows on the textures and shaders of those
// nodes, and then emit the windows' own signals as if a user had edited something. The results are
// read back from the cached UI nodes, the window counts and positions, and the manager's signals.
// Because UI nodes are cached by UID, the object a test holds is the same one the manager marks as
// changed. Each test gets a new root and manager, and all windows are closed when it ends.
class UIMaterialWindowManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { registerNodeEditorMetaTypes(); }

    // Closes whatever a test left open while the manager still exists, then gives the event loop a
    // turn, since windows that delete themselves on close do so through a deferred event rather
    // than inside close().
    void TearDown() override
    {
        manager.closeEditorWindows();
        guitest::runEventLoopOnce();
    }

    // The node gets a name but no material of its own. It is attached to the root, so it is part
    // of a scene when the manager reads it.
    SceneNodeRef addMaterial(const char* name)
    {
        Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        node->setName(name);
        root->addNode(node);
        return node;
    }
    SceneNodeRef addMedium()
    {
        SceneNodeRef node = new Vestra::SceneNodeMedium();
        root->addNode(node);
        return node;
    }

    // The manager returns a plain QWidget, so the cast relies on it having created a
    // TextureEditorDialog. The default UID of 1 suits tests that look only at windows and not at a
    // node.
    TextureEditorDialog* openTexture(const UITextureRef& texture, SceneNodeUID uid = 1,
                                     UIChannelType channel = UIChannel::Albedo)
    {
        return static_cast<TextureEditorDialog*>(
            manager.openTextureEditor(texture, channel, uid, DisplayUnit()));
    }

    Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    UIMaterialWindowManager manager;
};

} // namespace

TEST_F(UIMaterialWindowManagerTest, OneUIMaterialPerNodeSharedByEveryCaller)
{
    const SceneNodeRef node = addMaterial("Gold");
    const UIMaterialRef first = manager.getUIMaterial(node);
    ASSERT_TRUE(first.nonNull());
    EXPECT_EQ(first->getName(), "Gold");
    const UIMaterialRef second = manager.getUIMaterial(node);
    EXPECT_EQ(first.getPointer(), second.getPointer());
    EXPECT_EQ(manager.findUIMaterial(node->getUID()).getPointer(), first.getPointer());
    // The general lookup and the typed ones share one cache, so all of them return the same
    // object.
    EXPECT_EQ(manager.getUINode(node->getUID()).getPointer(), first.getPointer());
    // An edit through one holder is seen by the other.
    first->ior = 2.5;
    EXPECT_EQ(second->ior, 2.5);
    EXPECT_TRUE(manager.getUIMaterial(SceneNodeRef()).isNull());
}

TEST_F(UIMaterialWindowManagerTest, AUIDCachedWithAnotherKindGivesNull)
{
    const SceneNodeRef material = addMaterial("Shared UID");
    const SceneNodeRef medium = addMedium();
    const SceneNodeUID uid = material->getUID();

    // Occupies the material's UID with a medium before any UI material has been made for it. The
    // typed getters must then return null instead of overwriting the entry or handing back the
    // wrong type.
    manager.addUINode(new UIMedium(), uid);
    EXPECT_TRUE(manager.getUIMaterial(material).isNull());
    EXPECT_TRUE(manager.findUIMaterial(uid).isNull());
    manager.addUINode(new UICamera(), uid);
    EXPECT_TRUE(manager.getUIMaterial(material).isNull());
    // The camera is still cached, so the refused getUIMaterial call above did not replace the
    // entry.
    EXPECT_EQ(manager.getUINode(uid)->nodeType(), 2);

    // addUINode replaces what was cached, also a material.
    manager.clearUINodes();
    ASSERT_TRUE(manager.getUIMaterial(material).nonNull());
    const UINodeRef camera = new UICamera();
    manager.addUINode(camera, uid);
    EXPECT_EQ(manager.getUINode(uid).getPointer(), camera.getPointer());
    manager.addUINode(UINodeRef(), uid); // a null node does nothing
    EXPECT_EQ(manager.getUINode(uid).getPointer(), camera.getPointer());

    const UIMediumRef ui_medium = manager.getUIMedium(medium);
    ASSERT_TRUE(ui_medium.nonNull());
    EXPECT_EQ(manager.getUIMedium(medium).getPointer(), ui_medium.getPointer());
    EXPECT_TRUE(manager.getUIMaterial(medium).isNull());
    manager.addUINode(new UICamera(), medium->getUID());
    EXPECT_TRUE(manager.getUIMedium(medium).isNull());

    // Two UIDs are filled at this point, so the null checks below show that clearing reaches more
    // than one entry.
    manager.clearUINodes();
    EXPECT_TRUE(manager.getUINode(uid).isNull());
    EXPECT_TRUE(manager.getUINode(medium->getUID()).isNull());
}

TEST_F(UIMaterialWindowManagerTest, NodesWithoutAUIMaterialLeaveTheCacheAlone)
{
    SceneNodeRef sphere = new Vestra::SceneNodeSphere();
    root->addNode(sphere);
    EXPECT_TRUE(manager.getUIMaterial(sphere).isNull());
    EXPECT_TRUE(manager.getUIMedium(sphere).isNull());
    // A failed request must not leave an entry behind, not even an empty one, under the sphere's
    // UID.
    EXPECT_TRUE(manager.getUINode(sphere->getUID()).isNull());
}

TEST_F(UIMaterialWindowManagerTest, ABackgroundWithoutMaterialGetsTheDefaultBackground)
{
    Reference<Vestra::SceneNodeBackgroundSettings> background =
        new Vestra::SceneNodeBackgroundSettings();
    root->addNode(background);
    // Guards the premise: if the node came with a material, the checks below would no longer test
    // the fallback.
    ASSERT_TRUE(background->background_material.isNull());
    const UIMaterialRef ui = manager.getUIMaterial(background);
    ASSERT_TRUE(ui.nonNull());
    // The background defaults: D65 light as a tabulated base emission.
    EXPECT_TRUE(ui->base_emission->enabled);
    EXPECT_EQ(ui->base_emission->constant->type, 3);
    EXPECT_EQ(ui->base_emission->constant->regular_spectrum->values.size(), 81u);
    // The default is cached like any other UI material. A second request returns the same object,
    // so edits to it are not lost to a newly made default.
    EXPECT_EQ(manager.getUIMaterial(background).getPointer(), ui.getPointer());

    // One with a material reads it, as a background.
    Reference<Vestra::SceneNodeBackgroundSettings> sky = new Vestra::SceneNodeBackgroundSettings();
    Reference<Vestra::SunSkyMaterial> sun_sky = new Vestra::SunSkyMaterial();
    sun_sky->turbidity = 4.5;
    sky->background_material = sun_sky;
    root->addNode(sky);
    const UIMaterialRef read = manager.getUIMaterial(sky);
    ASSERT_TRUE(read.nonNull());
    EXPECT_EQ(read->material_type, 10);
    EXPECT_EQ(read->turbidity, 4.5);
}

TEST_F(UIMaterialWindowManagerTest, TheEditorOfAnOpenTextureIsRaisedNotOpenedTwice)
{
    const SceneNodeRef node = addMaterial("Brick");
    const UIMaterialRef ui = manager.getUIMaterial(node);
    QWidget* first = openTexture(ui->albedo->texture, node->getUID());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Texture Editor: Brick [Colour]");
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    // Hidden first so that the visibility check after the second open means something; the window
    // would otherwise still be visible from the first one.
    first->hide();
    EXPECT_EQ(openTexture(ui->albedo->texture, node->getUID()), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(manager.numTextureEditors(), 1);

    // Another texture object gets its own window, even of the same channel.
    QWidget* other = openTexture(new UITexture(), node->getUID());
    EXPECT_NE(other, first);
    EXPECT_EQ(manager.numTextureEditors(), 2);

    QWidget* shader = manager.openShaderEditor(ui->roughness->shader, UIChannel::Roughness,
                                               node->getUID());
    EXPECT_EQ(shader->windowTitle(), "Shader Editor: Brick [Roughness]");
    // The same shader object finds its existing window, so the count stays at one.
    EXPECT_EQ(manager.openShaderEditor(ui->roughness->shader, UIChannel::Roughness,
                                       node->getUID()),
              shader);
    EXPECT_EQ(manager.numShaderEditors(), 1);
    // The channel and UID reach the window.
    auto* dialog = static_cast<ShaderEditorDialog*>(shader);
    EXPECT_EQ(dialog->getMaterialUID(), node->getUID());
    EXPECT_EQ(dialog->getChannelType(), UIChannel::Roughness);

    // A UID with nothing cached leaves the name out.
    EXPECT_EQ(openTexture(new UITexture(), 999, UIChannel::Emission)->windowTitle(),
              "Texture Editor: [Emission]");
}

TEST_F(UIMaterialWindowManagerTest, EditorsCascadeFromTheirPositionEachKindApart)
{
    // The position a dialog has when nobody has placed it, taken from a temporary made without the
    // manager, so it is not counted as an open editor. All expected places below are offsets from
    // it.
    const QPoint p = TextureEditorDialog(nullptr, 0, 1, DisplayUnit()).pos();
    QWidget* a = openTexture(new UITexture());
    QWidget* b = openTexture(new UITexture());
    QWidget* c = openTexture(new UITexture());
    EXPECT_EQ(a->pos(), p);
    // The starting place is taken by a, so b moves 20 right and 20 down; c finds both places taken
    // and ends at 40, 40.
    EXPECT_EQ(b->pos(), p + QPoint(20, 20));
    EXPECT_EQ(c->pos(), p + QPoint(40, 40));

    // The first moved away frees its place for the next.
    a->move(p + QPoint(300, 10));
    QWidget* d = openTexture(new UITexture());
    EXPECT_EQ(d->pos(), p);
    // Standing on a moved window's place pushes past it as well.
    QWidget* e = openTexture(new UITexture());
    // The search starts over from p: d stands there, b at 20, 40 is taken by c, and the first free
    // place is 60, 60.
    EXPECT_EQ(e->pos(), p + QPoint(60, 60));

    // The shader editors cascade among themselves only.
    QWidget* s1 = manager.openShaderEditor(new UIShader(), UIChannel::Albedo, 1);
    QWidget* s2 = manager.openShaderEditor(new UIShader(), UIChannel::Albedo, 1);
    // A texture editor, d, stands at p at this moment, and the first shader editor still gets that
    // place.
    EXPECT_EQ(s1->pos(), p);
    EXPECT_EQ(s2->pos(), p + QPoint(20, 20));
}

TEST_F(UIMaterialWindowManagerTest, ClosingAllEmptiesBothListsAtOnceAndDeletesEveryWindow)
{
    manager.closeEditorWindows(); // nothing open: nothing happens
    // A QPointer turns null when its widget is destroyed, which lets the test watch for deletion
    // without touching a dangling pointer.
    QList<QPointer<QWidget>> windows;
    for (int i = 0; i < 3; ++i)
        windows.append(openTexture(new UITexture()));
    for (int i = 0; i < 2; ++i)
        windows.append(manager.openShaderEditor(new UIShader(), UIChannel::Albedo, 1));
    ASSERT_EQ(manager.numTextureEditors(), 3);
    ASSERT_EQ(manager.numShaderEditors(), 2);

    manager.closeEditorWindows();
    // The counts are checked before the event loop runs again: the lists must be empty as soon as
    // the call returns, even though the windows themselves may be deleted later.
    EXPECT_EQ(manager.numTextureEditors(), 0);
    EXPECT_EQ(manager.numShaderEditors(), 0);
    guitest::waitUntil(
        [&]
        {
            for (const QPointer<QWidget>& w : windows)
                if (!w.isNull())
                    return false;
            return true;
        },
        2000, "every editor window deleted");

    // A window the user closes leaves its list when it is deleted.
    QPointer<QWidget> closed = openTexture(new UITexture());
    // A second window stays open, so the count going from 2 to 1 shows that only the closed one
    // left the list.
    openTexture(new UITexture());
    ASSERT_EQ(manager.numTextureEditors(), 2);
    closed->close();
    // The window deletes itself on close, but not within close(), so the count is read only after
    // the pointer has turned null.
    guitest::waitUntil([&] { return closed.isNull(); }, 2000, "the closed window deleted");
    EXPECT_EQ(manager.numTextureEditors(), 1);
    // The texture it showed can have a window again.
}

namespace
{

// One row of the change flag table. Each row runs twice, once through a texture window and once
// through a shader window, and must give the same flags both times.
struct FlagCase
{
    const char* what;
    // The channel sent with the signal, which need not be the one the window was opened for.
    UIChannelType channel;
    // Prepares the UI material before the edit.
    void (*prepare)(UIMaterial&);
    int32_t flags; // the change flags after the edit, from 0
};

// Fills the function pointer for rows that need no preparation, so the loop can call it without a
// null check.
void nothing(UIMaterial&) {}
// All rows act on the same UI material, so a switch set by one row stays set for later ones. Rows
// that depend on it therefore set it explicitly, on or off.
void enableDisplacement(UIMaterial& m) { m.displacement->enabled = true; }
void disableDisplacement(UIMaterial& m) { m.displacement->enabled = false; }
void enableBaseEmission(UIMaterial& m) { m.base_emission->enabled = true; }
void disableBaseEmission(UIMaterial& m) { m.base_emission->enabled = false; }
void enableEmission(UIMaterial& m) { m.emission->enabled = true; }
void disableEmission(UIMaterial& m) { m.emission->enabled = false; }

} // namespace

TEST_F(UIMaterialWindowManagerTest, EditsRaiseTheChannelsChangeFlagsAndAnnounceTheNode)
{
    // Every edit raises 1. An enabled displacement adds 4, giving 5, and an enabled emission or
    // base emission adds 2, giving 3. The extra bit depends on the edited channel as well as the
    // switch: the bump row enables displacement and still expects only 1.
    const FlagCase cases[] = {
        {"colour", UIChannel::Albedo, nothing, 1},
        {"displacement enabled", UIChannel::Displacement, enableDisplacement, 1 | 4},
        {"displacement disabled", UIChannel::Displacement, disableDisplacement, 1},
        {"base emission enabled", UIChannel::BaseEmission, enableBaseEmission, 1 | 2},
        {"base emission disabled", UIChannel::BaseEmission, disableBaseEmission, 1},
        {"emission enabled", UIChannel::Emission, enableEmission, 1 | 2},
        {"emission disabled", UIChannel::Emission, disableEmission, 1},
        {"bump", UIChannel::Bump, enableDisplacement, 1},
    };
    const SceneNodeRef node = addMaterial("Flags");
    const SceneNodeUID uid = node->getUID();
    const UIMaterialRef ui = manager.getUIMaterial(node);
    // Both windows are opened once, on the albedo, and serve for all rows. The manager must go by
    // the channel and UID in the signal, not by what the window shows.
    TextureEditorDialog* texture_window = openTexture(ui->albedo->texture, uid);
    auto* shader_window =
        static_cast<ShaderEditorDialog*>(manager.openShaderEditor(ui->albedo->shader, 0, uid));
    for (const FlagCase& c : cases)
        for (bool from_shader : {false, true})
        {
            // Flags accumulate, so without this reset the 4 of a displacement row would still be
            // there in the next one.
            ui->setChangeFlags(0);
            c.prepare(*ui);
            // A new spy for each edit, so the expected count is always one.
            QSignalSpy spy(&manager, &UIMaterialWindowManager::nodeChanged);
            if (from_shader)
                emit shader_window->shaderChanged(c.channel, uid, false);
            else
                emit texture_window->textureChanged(c.channel, uid);
            EXPECT_EQ(ui->getChangeFlags(), c.flags) << c.what << (from_shader ? " (shader)" : "");
            // Must stop the test on failure, because reading the first entry of an empty spy would
            // be out of range.
            ASSERT_EQ(spy.count(), 1) << c.what;
            EXPECT_EQ(spy.at(0).at(0).value<SceneNodeUID>(), uid) << c.what;
        }

    // Bits already raised stay.
    ui->setChangeFlags(8);
    emit texture_window->textureChanged(UIChannel::Albedo, uid);
    // The edit is combined with the earlier value: 8 and 1 give 9.
    EXPECT_EQ(ui->getChangeFlags(), 8 | 1);
}

TEST_F(UIMaterialWindowManagerTest, ARoughnessEditDropsTheExponentTheMaterialWasReadWith)
{
    Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
    Reference<Vestra::PhongMaterial> phong = new Vestra::PhongMaterial();
    // An empty roughness makes the UI material keep an exponent, which the assertion below
    // confirms before the edits start.
    phong->roughness = Reference<Vestra::WavelengthIndependentParam>();
    node->material = phong;
    root->addNode(node);
    const UIMaterialRef ui = manager.getUIMaterial(node);
    ASSERT_TRUE(ui->exponent.nonNull());
    TextureEditorDialog* window = openTexture(ui->roughness->texture, node->getUID());
    // An edit of another channel goes first, to show that the exponent is dropped by the roughness
    // edit and not by just any change.
    emit window->textureChanged(UIChannel::Albedo, node->getUID());
    EXPECT_TRUE(ui->exponent.nonNull());
    emit window->textureChanged(UIChannel::Roughness, node->getUID());
    EXPECT_TRUE(ui->exponent.isNull());
    // Two edits were made without a reset in between, but both raise the same bit, so the value is
    // still 1.
    EXPECT_EQ(ui->getChangeFlags(), 1);
    // The build now writes the roughness.
    const Vestra::MaterialRef built = ui->buildMaterial(root);
    const auto& built_phong = static_cast<const Vestra::PhongMaterial&>(*built);
    // The source material had no roughness, so a non-null one here can only come from the UI
    // material after the exponent was dropped.
    EXPECT_TRUE(built_phong.roughness.nonNull());
}

TEST_F(UIMaterialWindowManagerTest, MediaGetFlagOneAndUnknownUIDsOnlyTheAnnouncement)
{
    const SceneNodeRef medium = addMedium();
    const UIMediumRef ui = manager.getUIMedium(medium);
    auto* window = static_cast<ShaderEditorDialog*>(
        manager.openShaderEditor(ui->absorption->shader, UIChannel::Absorption, medium->getUID()));
    QSignalSpy spy(&manager, &UIMaterialWindowManager::nodeChanged);
    // Sends the displacement channel on purpose: a material may gain an extra bit from it, while a
    // medium gets 1 whatever the channel.
    emit window->shaderChanged(UIChannel::Displacement, medium->getUID(), true);
    EXPECT_EQ(ui->getChangeFlags(), 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SceneNodeUID>(), medium->getUID());

    // A camera's UI node is not marked; nothing is cached for an unknown UID.
    const UINodeRef camera = new UICamera();
    manager.addUINode(camera, 500);
    emit window->shaderChanged(UIChannel::Albedo, 500, false);
    EXPECT_EQ(camera->getChangeFlags(), 0);
    emit window->shaderChanged(UIChannel::Albedo, 777, true);
    // An edit for an unknown UID must not create a cache entry as a side effect.
    EXPECT_TRUE(manager.getUINode(777).isNull());
    // Medium, camera and unknown UID are each announced once, so listeners hear of a node even
    // when no UI node was marked.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(2).at(0).value<SceneNodeUID>(), 777u);
}

TEST_F(UIMaterialWindowManagerTest, AReloadInvalidatesTheFileThenAnnouncesTheNode)
{
    QTemporaryDir dir;
    const std::string image = dir.filePath("bricks.png").toStdString();
    guitest::writeFlatPng(image, 64, 64, 200, 100, 50);
    ThumbnailCache cache(guitest::resourcesDir().toStdString());
    ThumbnailCache::setInstance(&cache);
    // Declared after the cache, so it is destroyed first and the global instance is cleared while
    // the cache still exists. This also holds when a failed assertion leaves the test early.
    struct ClearCache
    {
        ~ClearCache() { ThumbnailCache::clearInstance(); }
    } clear_cache;

    const SceneNodeRef node = addMaterial("Reloaded");
    const UIMaterialRef ui = manager.getUIMaterial(node);
    // Needed for the flags checked after the reload: on the displacement channel an enabled
    // displacement gives 1 and 4, which is 5.
    ui->displacement->enabled = true;
    UITextureRef shown = new UITexture();
    shown->path = image;
    UITextureRef missing = new UITexture();
    missing->path = dir.filePath("gone.png").toStdString();
    TextureEditorDialog* requester = openTexture(shown, node->getUID());
    openTexture(missing, node->getUID()); // its file cannot be found: not the same file
    // The path text differs from the first one by "./" but leads to the same file, so windows must
    // be matched by the file and not by comparing strings.
    UITextureRef same_file = new UITexture();
    same_file->path = dir.filePath("./bricks.png").toStdString();
    openTexture(same_file, node->getUID());

    // Both signals write to one list, because separate spies would show that each was sent but not
    // which came first.
    QStringList order;
    QObject::connect(&manager, &UIMaterialWindowManager::resourceInvalidated,
            [&](const std::string& path) { order << "invalidated " + QString::fromStdString(path); });
    QObject::connect(&manager, &UIMaterialWindowManager::nodeChanged,
            [&](SceneNodeUID uid) { order << "changed " + QString::number(uid); });

    // Puts a thumbnail of the image into the cache, so the reload has something to throw away. The
    // decode count is taken after this, so that it leaves out earlier reads.
    ASSERT_NE(cache.getThumbnail(image, 20), nullptr);
    ASSERT_GT(cache.entryCount(), 0u);
    const uint64_t decodes = cache.decodeCount();
    emit requester->reloadTexture(UIChannel::Displacement, node->getUID(), image);
    EXPECT_EQ(order, QStringList({"invalidated " + QString::fromStdString(image),
                                  "changed " + QString::number(node->getUID())}));
    EXPECT_EQ(ui->getChangeFlags(), 1 | 4);
    // The other window of the file read it afresh, once: its old thumbnails were gone.
    EXPECT_EQ(cache.decodeCount(), decodes + 1);

    // An empty path refreshes nothing but is still announced, in the same order.
    order.clear();
    // Fills the cache again, so that the entry count checked after the reload shows that an empty
    // path did not clear it.
    ASSERT_NE(cache.getThumbnail(image, 20), nullptr);
    emit requester->reloadTexture(UIChannel::Albedo, node->getUID(), std::string());
    EXPECT_EQ(order, QStringList({"invalidated ", "changed " + QString::number(node->getUID())}));
    EXPECT_GT(cache.entryCount(), 0u);

    // A path that cannot be found matches no window, and nothing leaves the slot.
    order.clear();
    emit requester->reloadTexture(UIChannel::Albedo, node->getUID(), missing->path);
    // Both announcements are sent although no window was refreshed.
    EXPECT_EQ(order.size(), 2);
}
