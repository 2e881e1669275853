// The texture editor windows as the window manager opens them, on the X display (no window
// manager runs there, so the windows stand where the program puts them): titles, raising,
// cascading, Escape and the shared saved geometry, the tagged change signal, and a reload that
// reaches the other windows of the same file.

#include "qt/controls/TextureEditorDialog.h"

#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/TextureControl2.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TypeInto.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using Vestra::SceneNodeUID;

namespace
{

// Fixture that owns the texture file, the cache, the scene and the window manager behind the
// windows under test. Members are destroyed in reverse order, so the manager goes before the node,
// the scene root, the cache and the folder.
class TextureEditorDialogDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerNodeEditorMetaTypes();
        qRegisterMetaType<UIChannelType>("UIChannelType");
        // No window is handed a cache, so the fixture's own is published before the first one
        // opens.
        ThumbnailCache::setInstance(&cache);
        node = new Vestra::SceneNodeMaterial();
        node->setName("Brick");
        root->addNode(node);
        material = manager.getUIMaterial(node);
        image = dir.filePath("bricks.png").toStdString();
        // The tests read this picture back: its width of 32 appears in a label and its colour 200,
        // 100, 50 in the preview.
        guitest::writeFlatPng(image, 32, 16, 200, 100, 50);
    }

    void TearDown() override
    {
        // Windows delete themselves on close, and Qt defers that to the event loop. One pass
        // therefore runs while the cache is still published, and only then is the instance
        // withdrawn.
        manager.closeEditorWindows();
        guitest::runEventLoopOnce();
        ThumbnailCache::clearInstance();
    }

    TextureEditorDialog* open(const UITextureRef& texture,
                              UIChannelType channel = UIChannel::Albedo)
    {
        // The cast is unchecked: it relies on the manager creating a TextureEditorDialog for a
        // texture.
        auto* window = static_cast<TextureEditorDialog*>(
            manager.openTextureEditor(texture, channel, node->getUID(), DisplayUnit()));
        // The wait for exposure lets the callers read positions, sizes and pixmaps of a window
        // that is really on the display.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, guitest::minimum_wait_ms));
        return window;
    }

    UITextureRef textureOf(const std::string& path)
    {
        // Each call makes a new texture object, so two calls with one path still give two textures
        // and hence two windows.
        UITextureRef t = new UITexture();
        t->path = path;
        return t;
    }

    QTemporaryDir dir;
    ThumbnailCache cache{guitest::resourcesDir().toStdString()};
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    Vestra::SceneNodeRef node;
    UIMaterialWindowManager manager;
    UIMaterialRef material;
    std::string image;
};

// Whether the pixel is the colour up to one 8-bit step (the bytes pass through gamma 2.2 and back).
bool near(QRgb p, int r, int g, int b)
{
    // A component of 200 passes from 199 to 201. The Qt accessors return int, so a difference
    // below zero is kept for std::abs.
    return std::abs(qRed(p) - r) <= 1 && std::abs(qGreen(p) - g) <= 1 && std::abs(qBlue(p) - b) <= 1;
}

} // namespace

TEST_F(TextureEditorDialogDisplayTest, OneWindowPerTextureTitledByMaterialAndChannel)
{
    material->albedo->texture->path = image;
    TextureEditorDialog* first = open(material->albedo->texture);
    EXPECT_EQ(first->windowTitle(), "Texture Editor: Brick [Colour]");
    EXPECT_EQ(first->textureControl->getTexture(), material->albedo->texture);
    EXPECT_EQ(first->textureControl->widthLabel->text(), "32");
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(first->parentWidget(), nullptr);
    // A second open raises the same window.
    first->lower();
    // The same texture object has to give back the same pointer and leave the count at 1.
    EXPECT_EQ(open(material->albedo->texture), first);
    EXPECT_EQ(manager.numTextureEditors(), 1);
}

TEST_F(TextureEditorDialogDisplayTest, WindowsForThreeTexturesCascadeTwentyPixelsApart)
{
    // All three textures name one file, which shows that windows are told apart by texture object
    // and not by path.
    TextureEditorDialog* a = open(textureOf(image));
    TextureEditorDialog* b = open(textureOf(image));
    TextureEditorDialog* c = open(textureOf(image));
    // Every step is taken from the window opened before, so the third stands 40 pixels right of
    // and below the first.
    EXPECT_EQ(b->pos(), a->pos() + QPoint(20, 20));
    EXPECT_EQ(c->pos(), b->pos() + QPoint(20, 20));
    EXPECT_EQ(manager.numTextureEditors(), 3);
}

TEST_F(TextureEditorDialogDisplayTest, EscapeClosesAndTheNextWindowHasTheSavedGeometry)
{
    // The QPointer turns null when the window object is destroyed, which tells a real deletion
    // from a window that is merely hidden.
    QPointer<TextureEditorDialog> first = open(textureOf(image));
    const QSize form_size = first->size();
    first->move(230, 170);
    first->resize(form_size + QSize(120, 90));
    // The X server applies moves and resizes asynchronously, so both must be seen to arrive before
    // the window closes and its geometry is saved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->pos() == QPoint(230, 170); },
                                guitest::minimum_wait_ms));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->size() == form_size + QSize(120, 90); },
                                guitest::minimum_wait_ms));
    first->activateWindow();
    // Without an active window the application may have no focus widget; the key then goes to the
    // window itself.
    ASSERT_TRUE(QTest::qWaitForWindowActive(first.data(), guitest::minimum_wait_ms));
    // Escape from wherever the focus is in the window.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : first.data();
    QTest::keyClick(focus, Qt::Key_Escape);
    // Deletion follows the close through the event loop, so the test waits for the pointer to
    // clear before it counts the editors.
    ASSERT_TRUE(guitest::waitUntil([&] { return first.isNull(); }, 5000, "the window to go"));
    EXPECT_EQ(manager.numTextureEditors(), 0);
    EXPECT_TRUE(QSettings("Brume Technologies", "Vestra Renderer")
                    .contains(TextureEditorDialog::geometryKey()));

    TextureEditorDialog* next = open(textureOf(image));
    // With no other editor open there is no cascade step, and the window lands exactly on the
    // saved position.
    EXPECT_EQ(next->pos(), QPoint(230, 170));
    EXPECT_EQ(next->size(), form_size + QSize(120, 90));

    // Other keys do not close it.
    QTest::keyClick(next, Qt::Key_A);
    EXPECT_TRUE(next->isVisible());
}

TEST_F(TextureEditorDialogDisplayTest, SavedGeometryOfJunkBytesGivesTheFormsSize)
{
    QSize form_size;
    {
        // A dialog built directly, without texture or manager, gives the reference size before any
        // junk is stored.
        TextureEditorDialog plain(nullptr, UIChannel::Albedo, 1, DisplayUnit());
        form_size = plain.size();
    }
    // Plain text, forty zero bytes and a string of just six bytes: none may change the size of the
    // window.
    for (const QByteArray& junk :
         {QByteArray("not a geometry"), QByteArray(40, '\0'), QByteArray::fromHex("01d9d0cb0003")})
    {
        // The temporary settings object ends with the statement, so the value is in place when the
        // next dialog is constructed.
        QSettings("Brume Technologies", "Vestra Renderer")
            .setValue(TextureEditorDialog::geometryKey(), junk);
        TextureEditorDialog window(nullptr, UIChannel::Albedo, 1, DisplayUnit());
        EXPECT_EQ(window.size(), form_size) << junk.toHex().toStdString();
    }
}

TEST_F(TextureEditorDialogDisplayTest, AnEditIsTaggedWithTheChannelAndMaterial)
{
    material->displacement->texture->path = image;
    TextureEditorDialog* window = open(material->displacement->texture, UIChannel::Displacement);
    QSignalSpy spy(window, &TextureEditorDialog::textureChanged);
    QSignalSpy node_changed(&manager, &UIMaterialWindowManager::nodeChanged);
    guitest::typeInto(window->textureControl->spinB, "0.5");
    // Typing three characters has to give one signal, not one for each key.
    ASSERT_EQ(spy.count(), 1);
    // The arguments come back out of QVariant, which is why SetUp registers the types.
    EXPECT_EQ(spy.at(0).at(0).value<UIChannelType>(), UIChannel::Displacement);
    EXPECT_EQ(spy.at(0).at(1).value<SceneNodeUID>(), node->getUID());
    EXPECT_EQ(node_changed.count(), 1);
    // The dialog edits the texture object it was opened with, so the material shows the new value
    // without being written to here.
    EXPECT_EQ(material->displacement->texture->b, 0.5);
}

TEST_F(TextureEditorDialogDisplayTest, AReloadRedrawsTheOtherWindowsOfTheSameFile)
{
    TextureEditorDialog* reloading = open(textureOf(image));
    // The same file under another form of its path, and a path that resolves to nothing.
    TextureEditorDialog* same = open(textureOf(dir.filePath("./bricks.png").toStdString()));
    TextureEditorDialog* lost = open(textureOf(dir.filePath("gone/bricks.png").toStdString()));
    // The pixmap is taken anew on each call, so the lambda shows what the label holds at that
    // moment, before or after the reload.
    auto original = [](TextureEditorDialog* w)
    { return w->textureControl->textureOriginal->pixmap(Qt::ReturnByValue).toImage(); };
    // A 32 x 16 picture fills a preview of 300 x 150, whose centre is (150, 75).
    ASSERT_TRUE(near(original(same).pixel(150, 75), 200, 100, 50));
    ASSERT_TRUE(original(lost).isNull());

    // At 64 x 16 the preview is 300 x 75, with rows 0 to 74. Row 75 would fall outside it, so the
    // later checks read row 40.
    guitest::writeFlatPng(image, 64, 16, 20, 220, 90);
    std::vector<std::string> reported;
    QObject::connect(reloading, &TextureEditorDialog::reloadTexture,
                     [&](UIChannelType, SceneNodeUID, const std::string& p) { reported.push_back(p); });
    // The click runs its handlers before it returns, so the checks below need no wait.
    reloading->textureControl->reloadImageButton->click();
    EXPECT_EQ(reported, std::vector<std::string>{image});
    // The other window of the file shows its new contents; 64 x 16 now.
    EXPECT_TRUE(near(original(same).pixel(150, 40), 20, 220, 90));
    EXPECT_EQ(same->textureControl->widthLabel->text(), "64");
    EXPECT_TRUE(near(original(reloading).pixel(150, 40), 20, 220, 90));
    // A reload of another file must leave a window whose path finds nothing as empty as it was.
    EXPECT_TRUE(original(lost).isNull());
    EXPECT_EQ(lost->textureControl->widthLabel->text(), "");
}
