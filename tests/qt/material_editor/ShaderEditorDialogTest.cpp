// The shader editor window: what it shows of a shader and its material, the delayed commit of
// typed text, the texture slot_list, the parameter rows and their dialogs, the shared parameters
// across the editors of one material, and the lifetime of rows and windows rebuilt or closed
// from inside their own signals.

#include "qt/material_editor/ShaderEditorDialog.h"

#include "api/materials/ShaderParam.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/ChannelRow.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/TextureShaderControl.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/WavelengthDependentControl2.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/AddParameterDialog.h"
#include "qt/material_editor/ShaderTextureControl.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/QtUtils.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeUID;

namespace
{

// Opens the settings under the names the windows use for theirs. QSettings cannot be copied;
// returning the temporary works because it is constructed directly in the caller's place. Separate
// objects with the same names see each other's changes within one process.
QSettings guiSettings()
{
    return QSettings(QStringLiteral("Brume Technologies"), QStringLiteral("Vestra Renderer"));
}

// The range and the value go in unchecked, so a test can pass a minimum above the maximum. The
// description "about it" is what RowsShowAndWriteTheirValues expects as the tooltip of the row.
Reference<Vestra::ShaderParam> realParam(const char* name, double min, double max, double value)
{
    return new Vestra::RealShaderParam(name, "about it", min, max, value);
}
Reference<Vestra::ShaderParam> intParam(const char* name, int min, int max, int value)
{
    return new Vestra::IntShaderParam(name, "", min, max, value);
}
Reference<Vestra::ShaderParam> colourParam(const char* name, double r, double g, double b)
{
    const double v[3] = {r, g, b};
    return new Vestra::Colour3ShaderParam(name, "", v);
}

// The file need not exist: an empty path stands for a slot with no file chosen yet, and a path to
// a missing file is used to provoke the checkerboard. The UV generator is set because textures
// added by the window have a generator as well.
Vestra::Texture textureAt(const std::string& path)
{
    Vestra::Texture t;
    t.path = path;
    t.tex_coord_generation = new Vestra::UVTexCoordGenerator();
    return t;
}

// The slot_list of a section that are not waiting for their deletion, in layout order.
std::vector<ShaderTextureControl*> slotsOf(ShaderEditorDialog* d)
{
    // itemAt(i)->widget() is null for spacers and nested layouts, and qobject_cast passes null
    // through, so such items drop out together with widgets of other classes. The result holds
    // plain pointers: read it again after a rebuild.
    std::vector<ShaderTextureControl*> out;
    for (int i = 0; i < d->texture_controls_layout->count(); ++i)
        if (auto* s = qobject_cast<ShaderTextureControl*>(
                d->texture_controls_layout->itemAt(i)->widget()))
            out.push_back(s);
    return out;
}

// Null both for an empty cell and for a cell whose item is not a widget, so callers that
// dereference the result must know the row exists.
QWidget* cell(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// The number of rows holding widgets.
int rowsOf(QGridLayout* grid)
{
    // rowCount() does not shrink when a QGridLayout loses its widgets, so after a rebuild with
    // fewer rows it would still give the old number. Counting the rows with a widget in column 0,
    // where the remove button sits, gives the rows really shown.
    int rows = 0;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (cell(grid, r, 0))
            ++rows;
    return rows;
}

// Column 1 holds the parameter's name. An empty string means that the row has no label there.
QString nameAt(QGridLayout* grid, int row)
{
    auto* label = qobject_cast<QLabel*>(cell(grid, row, 1));
    return label ? label->text() : QString();
}

// Detects a delayed commit by an active timer owned by the dialog itself. The search stops at
// direct children so that timers inside the text edit or other child widgets don't count. A second
// timer added directly to the dialog would make this answer wrong.
bool commitWaiting(ShaderEditorDialog* d)
{
    for (QTimer* t : d->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        if (t->isActive())
            return true;
    return false;
}

// The colour of the middle of a button's icon.
QColor iconColour(QPushButton* button)
{
    // The pixmap can differ in size from the 20 by 20 asked for, so the middle is taken from the
    // image received. A button without an icon gives an invalid QColor.
    const QImage image = button->icon().pixmap(20, 20).toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// The expected picture of an empty slot, scaled as the slot's icon is. QImage comparison treats
// images of different formats as different, hence the conversion to ARGB32 here and in
// showsCheckerboard.
QImage checkerboardImage()
{
    return ChannelRow::installedPixmap("icons/checkerboard.png")
        .scaledToWidth(20, Qt::FastTransformation)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// Compares pixel by pixel. A missing icon counts as no checkerboard, so a slot showing nothing at
// all fails the tests that expect one.
bool showsCheckerboard(ShaderTextureControl* slot)
{
    const QImage shown =
        slot->texturePreview->icon().pixmap(20, 20).toImage().convertToFormat(
            QImage::Format_ARGB32);
    return !shown.isNull() && shown == checkerboardImage();
}

// Gives each test its own scene root and window manager, with the manager installed as the global
// instance for the length of the test. Editors opened through the manager are closed in TearDown;
// dialogs a test builds on its stack are its own concern.
class ShaderEditorDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerNodeEditorMetaTypes();
        UIMaterialWindowManager::setInstance(&manager);
    }

    void TearDown() override
    {
        // The order matters. Closed windows are deleted by the event loop, so the loop has to turn
        // while the manager is still installed; after that the instance can be cleared, before the
        // manager member is destroyed.
        manager.closeEditorWindows();
        guitest::runEventLoopOnce();
        UIMaterialWindowManager::clearInstance();
    }

    // The root takes the node before it is returned, so the node stays alive through the scene
    // even if the test drops its own reference.
    SceneNodeRef addMaterial(const char* name)
    {
        Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        node->setName(name);
        root->addNode(node);
        return node;
    }

    // The cast relies on openShaderEditor handing back a ShaderEditorDialog. The uid need not
    // belong to a node: several tests pass numbers such as 77 or 5, which name nothing in the
    // scene.
    ShaderEditorDialog* open(const UIShaderRef& shader, SceneNodeUID uid,
                             UIChannelType channel = UIChannel::Albedo)
    {
        return static_cast<ShaderEditorDialog*>(manager.openShaderEditor(shader, channel, uid));
    }

    // A shader bound in a window of a material "Plain" without shared parameters.
    ShaderEditorDialog* openPlain(const UIShaderRef& shader)
    {
        // The result of getUIMaterial is dropped on purpose: the call is there so that the manager
        // knows a UI material for this node before the editor opens. The shader passed in is not
        // one of that material's channels.
        const SceneNodeRef node = addMaterial("Plain");
        manager.getUIMaterial(node);
        return open(shader, node->getUID());
    }

    // Declared before the manager, so it is destroyed after it and the nodes outlast the manager
    // that refers to them.
    Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    UIMaterialWindowManager manager;
};

} // namespace

TEST_F(ShaderEditorDialogTest, AChannelSwitchedToShaderOpensItsEditorWithOnlyTheBareControls)
{
    const SceneNodeRef node = addMaterial("Gold");
    const UIMaterialRef ui = manager.getUIMaterial(node);
    WavelengthDependentControl2 control;
    // The label "Colour" given here comes back in the brackets of the editor's title, after the
    // name of the node.
    control.setParam(ui->albedo, "Colour", node->getUID());
    TextureShaderControl* selector = control.findChild<TextureShaderControl*>();
    ASSERT_NE(selector, nullptr);
    QAction* shader_action = nullptr;
    for (QAction* a : selector->findChildren<QAction*>())
        if (a->text() == "Shader")
            shader_action = a;
    ASSERT_NE(shader_action, nullptr);
    // Triggering the menu entry switches the channel to a shader, and the click on the button then
    // opens the editor. In the other order the click would act on a channel that is not yet a
    // shader.
    shader_action->trigger();
    selector->textureButton->click();
    ASSERT_EQ(manager.numShaderEditors(), 1);
    // The click returns no pointer to the window, so the dialog is looked up among the top-level
    // widgets. The check that exactly one editor is open makes the match unambiguous.
    ShaderEditorDialog* d = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<ShaderEditorDialog*>(top))
            d = e;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Shader Editor: Gold [Colour]");
    EXPECT_EQ(d->shaderEdit->toPlainText(), QtUtils::toQString(ui->albedo->shader->shader));

    // No shared or own parameters, no textures: the sections are hidden, the buttons and the
    // text show. A material channel allows no wavelength dependence: no check box either.
    for (QWidget* hidden : {static_cast<QWidget*>(d->sharedParameterLabel),
                            static_cast<QWidget*>(d->sharedParameterWidget),
                            static_cast<QWidget*>(d->parameterLabel),
                            static_cast<QWidget*>(d->parameterWidget),
                            static_cast<QWidget*>(d->texturesLabel),
                            static_cast<QWidget*>(d->textureControlsWidget),
                            static_cast<QWidget*>(d->wavelengthDependentCheckBox)})
        EXPECT_FALSE(hidden->isVisibleTo(d)) << hidden->objectName().toStdString();
    for (QWidget* shown : {static_cast<QWidget*>(d->addParamButton),
                           static_cast<QWidget*>(d->addSharedParamButton),
                           static_cast<QWidget*>(d->addTextureButton),
                           static_cast<QWidget*>(d->shaderEdit)})
        EXPECT_TRUE(shown->isVisibleTo(d)) << shown->objectName().toStdString();

    // The source font is monospaced, the tab stop four characters of it.
    EXPECT_TRUE(QFontInfo(d->shaderEdit->font()).fixedPitch());
    EXPECT_DOUBLE_EQ(d->shaderEdit->tabStopDistance(),
                     QFontMetricsF(d->shaderEdit->font()).horizontalAdvance("eval"));
}

TEST_F(ShaderEditorDialogTest, BindingAShaderShowsItsRecordsAndAnnouncesNothing)
{
    UIShaderRef shader = new UIShader();
    shader->shader = "def eval(pos: vec3) vec3 : vec3(0.5)";
    shader->params = {realParam("a", 0, 1, 0.5), intParam("b", 0, 4, 2)};
    shader->textures = {textureAt(""), textureAt("")};
    shader->wavelength_dependence_allowed = true;
    shader->wavelength_dependent = true;

    // Built directly, without the manager, so nobody else listens to its signal or commits its
    // text. The UID 42 belongs to no node.
    ShaderEditorDialog d(nullptr, UIChannel::Absorption, 42);
    // The arguments of shaderChanged, as the tests read them: 0 is the channel, 1 the material's
    // UID, 2 whether the shared parameters were the ones changed.
    QSignalSpy spy(&d, &ShaderEditorDialog::shaderChanged);
    d.setShader(shader);
    d.show();
    guitest::runEventLoopOnce();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(commitWaiting(&d));
    EXPECT_TRUE(d.wavelengthDependentCheckBox->isVisible());
    EXPECT_TRUE(d.wavelengthDependentCheckBox->isChecked());
    EXPECT_EQ(rowsOf(d.parameter_layout), 2);
    EXPECT_EQ(slotsOf(&d).size(), 2u);
    // Nothing known of node 42: no shared section.
    EXPECT_FALSE(d.sharedParameterWidget->isVisible());
    EXPECT_EQ(d.getMaterialUID(), 42u);

    // A rebuild also emits nothing; the check box writes the flag and announces it.
    d.rebuildParameterControls();
    EXPECT_EQ(spy.count(), 0);
    // The box starts checked, so this click turns the flag from true to false. Argument 2 stays
    // false because the flag belongs to the shader itself and not to the shared parameters.
    d.wavelengthDependentCheckBox->click();
    EXPECT_FALSE(shader->wavelength_dependent);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<UIChannelType>(), UIChannel::Absorption);
    EXPECT_EQ(spy.at(0).at(2).toBool(), false);

    // A shader that allows no wavelength dependence hides the box for good.
    UIShaderRef other = new UIShader();
    // The flag is set without the permission that goes with it, which shows that the permission
    // decides about the box. Binding the first shader again, which does have the permission, must
    // not bring the box back.
    other->wavelength_dependent = true;
    d.setShader(other);
    d.setShader(shader);
    EXPECT_TRUE(d.wavelengthDependentCheckBox->isHidden());
    // With no shader bound the button has nothing to add to. The last shader keeps its two
    // textures, which proves that the dialog let go of it.
    d.setShader(UIShaderRef());
    d.addTextureButton->click();
    EXPECT_EQ(shader->textures.size(), 2u);
}

TEST_F(ShaderEditorDialogTest, ABurstOfKeysCommitsOnceASecondAfterTheLast)
{
    UIShaderRef shader = new UIShader();
    shader->shader = "vec3(0.1)";
    ShaderEditorDialog* d = openPlain(shader);
    QSignalSpy spy(d, &ShaderEditorDialog::shaderChanged);
    // Text set by the program leaves the cursor at the start; without this move the typed
    // characters would land before "vec3(0.1)".
    d->shaderEdit->moveCursor(QTextCursor::End);
    // Twenty keys in one go. Each of them restarts the wait, so a single commit follows and not
    // twenty.
    QTest::keyClicks(d->shaderEdit, "# twenty characters.");
    // Started after the last key, so the elapsed time measures the quiet period and not the
    // typing. Restarting the timer on the first key alone would show up here as a shorter time.
    QElapsedTimer since_last_key;
    since_last_key.start();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(shader->shader, "vec3(0.1)");
    ASSERT_TRUE(guitest::waitUntil([&] { return spy.count() > 0; }, 5000, "the commit"));
    EXPECT_GE(since_last_key.elapsed(), 1000);
    EXPECT_FALSE(commitWaiting(d));
    // One more turn of the event loop gives a second, unwanted commit the chance to appear before
    // the count is checked.
    guitest::runEventLoopOnce();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).value<SceneNodeUID>(), d->getMaterialUID());
    EXPECT_EQ(spy.at(0).at(2).toBool(), false);
    EXPECT_EQ(shader->shader, "vec3(0.1)# twenty characters.");
}

TEST_F(ShaderEditorDialogTest, TextTypedJustBeforeClosingIsKept)
{
    // Closed by the user: committed and announced once.
    UIShaderRef shader = new UIShader();
    // QPointer turns null when the dialog is deleted, which is how the wait below notices the end
    // of the window. A plain pointer would dangle.
    QPointer<ShaderEditorDialog> d = openPlain(shader);
    QSignalSpy spy(d.data(), &ShaderEditorDialog::shaderChanged);
    QTest::keyClicks(d->shaderEdit, "vec3(0.9)");
    // The commit happens inside close(), not through the timer: the count and the text are checked
    // with no event loop in between.
    d->close();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(shader->shader, "vec3(0.9)");
    guitest::waitUntil([&] { return d.isNull(); }, 2000, "the closed editor deleted");

    // Closed with every editor because the scene goes away: written, not announced.
    UIShaderRef second = new UIShader();
    QPointer<ShaderEditorDialog> e = open(second, 77);
    QSignalSpy second_spy(e.data(), &ShaderEditorDialog::shaderChanged);
    // This spy stays connected for the rest of the test, so its counts run on: 0 after the silent
    // close, 1 after the announced commit, and still 1 after a commit with nothing waiting.
    QSignalSpy node_spy(&manager, &UIMaterialWindowManager::nodeChanged);
    QTest::keyClicks(e->shaderEdit, "real");
    // The text has to reach the record although no signal is sent, so the record is checked first
    // and both spies afterwards.
    manager.closeEditorWindows();
    EXPECT_EQ(second->shader, "real");
    EXPECT_EQ(second_spy.count(), 0);
    EXPECT_EQ(node_spy.count(), 0);
    guitest::waitUntil([&] { return e.isNull(); }, 2000, "the editor deleted");

    // Before a save the manager commits what is waiting, announced.
    UIShaderRef third = new UIShader();
    ShaderEditorDialog* f = open(third, 78);
    QTest::keyClicks(f->shaderEdit, "int");
    manager.commitEditorText();
    EXPECT_EQ(third->shader, "int");
    EXPECT_EQ(node_spy.count(), 1);
    // Committing by hand must also stop the timer, or the same text would be announced again a
    // second later.
    EXPECT_FALSE(commitWaiting(f));
    manager.commitEditorText(); // nothing waits now
    EXPECT_EQ(node_spy.count(), 1);
}

TEST_F(ShaderEditorDialogTest, EscapeClosesAndTheNextEditorOpensWithTheSavedGeometry)
{
    // 882 by 511 is the size without a usable stored geometry, so the settings must not hold
    // another size when this test starts.
    QPointer<ShaderEditorDialog> first = openPlain(new UIShader());
    EXPECT_EQ(first->size(), QSize(882, 511));
    first->resize(700, 420);
    // The new size is chosen to differ from the designed one, so the second window can only have
    // it from the settings written on closing.
    QTest::keyClick(first.data(), Qt::Key_Escape);
    guitest::waitUntil([&] { return first.isNull(); }, 2000, "the editor closed by Escape");
    EXPECT_TRUE(guiSettings().contains("shadereditor/geometry"));
    ShaderEditorDialog* second = open(new UIShader(), 5);
    EXPECT_EQ(second->size(), QSize(700, 420));

    // A stored value that is no geometry gives the designed size.
    for (const QByteArray& junk : {QByteArray("not a geometry"), QByteArray(),
                                   QByteArray::fromHex("01d9d0cb00030000")})
    {
        // Written through a separate QSettings object; the dialog built next sees the value
        // because both use the same names within one process.
        guiSettings().setValue("shadereditor/geometry", junk);
        // The size is checked without showing the window, so the geometry has to be read, and
        // rejected, during construction.
        ShaderEditorDialog third(nullptr, 0, 6);
        EXPECT_EQ(third.size(), QSize(882, 511)) << junk.toHex().toStdString();
    }
}

TEST_F(ShaderEditorDialogTest, TexturesAreAddedChosenAndDeletedSlotBySlot)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("flat.png");
    guitest::writeFlatPng(png.toStdString(), 32, 32, 200, 100, 50);
    // Has the suffix of a picture but holds text, so a check of the file name alone would not be
    // enough to reject it.
    const QString not_image = dir.filePath("text.png");
    {
        // The inner block closes the file, which flushes it to disk before the thumbnail code
        // reads it.
        QFile f(not_image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    ThumbnailCache cache(guitest::resourcesDir().toStdString());
    ThumbnailCache::setInstance(&cache);
    // Clears the global instance on every way out, including the early return of a failed ASSERT.
    // Declared after the cache, it is destroyed before it, so the instance does not point to a
    // cache that is gone.
    struct ClearCache
    {
        ~ClearCache() { ThumbnailCache::clearInstance(); }
    } clear_cache;

    UIShaderRef shader = new UIShader();
    ShaderEditorDialog* d = openPlain(shader);
    QSignalSpy spy(d, &ShaderEditorDialog::shaderChanged);
    // Adding makes a slot with an empty path, which changes nothing in the rendered result yet:
    // the record grows, but there is no announcement until a file is chosen.
    d->addTextureButton->click();
    guitest::runEventLoopOnce();
    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(shader->textures.size(), 1u);
    ASSERT_TRUE(shader->textures[0].tex_coord_generation.nonNull());
    EXPECT_EQ(shader->textures[0].tex_coord_generation->getType(), 0);
    std::vector<ShaderTextureControl*> slot_list = slotsOf(d);
    ASSERT_EQ(slot_list.size(), 1u);
    EXPECT_EQ(slot_list[0]->label->text(), "Tex 0");
    EXPECT_TRUE(d->texturesLabel->isVisible());
    EXPECT_TRUE(showsCheckerboard(slot_list[0]));

    // Choosing a file in the slot's dialog.
    {
        // The answer is queued before the click because the file dialog runs inside the click,
        // which returns once the dialog has closed.
        guitest::DialogCloser closer;
        closer.answerFile(png);
        slot_list[0]->texturePreview->click();
    }
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(2).toBool(), false);
    EXPECT_EQ(shader->textures[0].path.toStdString(), png.toStdString());
    EXPECT_FALSE(showsCheckerboard(slot_list[0]));
    const QColor shown = iconColour(slot_list[0]->texturePreview);
    // The file is one flat colour, so any pixel would do; the tolerance of 2 leaves room for small
    // differences between the file and its thumbnail.
    EXPECT_NEAR(shown.red(), 200, 2);
    EXPECT_NEAR(shown.green(), 100, 2);
    EXPECT_NEAR(shown.blue(), 50, 2);

    // Missing files and files that are no image show the checkerboard.
    shader->textures = {textureAt(png.toStdString()), textureAt(dir.filePath("gone.png").toStdString()),
                        textureAt(not_image.toStdString())};
    // The records were replaced behind the dialog's back, so it has to be told. The slots are
    // collected again afterwards because a rebuild makes new ones.
    d->rebuildParameterControls();
    guitest::runEventLoopOnce();
    slot_list = slotsOf(d);
    ASSERT_EQ(slot_list.size(), 3u);
    EXPECT_FALSE(showsCheckerboard(slot_list[0]));
    EXPECT_TRUE(showsCheckerboard(slot_list[1]));
    EXPECT_TRUE(showsCheckerboard(slot_list[2]));
    EXPECT_EQ(slot_list[2]->label->text(), "Tex 2");

    // Deleting slot 1 of three leaves the first and the third as slot_list 0 and 1.
    QPointer<ShaderTextureControl> deleted = slot_list[1];
    // The button belongs to the slot being deleted. Deleting the slot at once would destroy the
    // sender in the middle of its own signal, so the deletion waits for the event loop.
    slot_list[1]->deleteButton->click();
    EXPECT_FALSE(deleted.isNull()); // alive until the event loop turns
    guitest::runEventLoopOnce();
    EXPECT_TRUE(deleted.isNull());
    // One announcement for the chosen file and one for the deletion; the rebuild in between adds
    // none.
    ASSERT_EQ(spy.count(), 2);
    ASSERT_EQ(shader->textures.size(), 2u);
    EXPECT_EQ(shader->textures[0].path.toStdString(), png.toStdString());
    EXPECT_EQ(shader->textures[1].path.toStdString(), not_image.toStdString());
    slot_list = slotsOf(d);
    ASSERT_EQ(slot_list.size(), 2u);
    EXPECT_EQ(slot_list[0]->label->text(), "Tex 0");
    EXPECT_EQ(slot_list[1]->label->text(), "Tex 1");
    // Checks the widget as well as the record: the slot labelled "Tex 1" must show the file that
    // was "Tex 2" before.
    EXPECT_EQ(slot_list[1]->texFileSelector->getFilename(), not_image);
}

TEST_F(ShaderEditorDialogTest, TheAddParameterDialogShowsTheRangesOfTheSelectedType)
{
    AddParameterDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Add Shader Parameter");
    EXPECT_TRUE(dialog.intRadio->isChecked());
    EXPECT_EQ(dialog.nameEdit->text(), "Default");
    EXPECT_TRUE(dialog.descriptionEdit->text().isEmpty());
    EXPECT_EQ(dialog.intMin->value(), 0);
    EXPECT_EQ(dialog.intMax->value(), 10);
    EXPECT_EQ(dialog.realMin->decimals(), 5);
    EXPECT_EQ(dialog.realMax->value(), 10.0);
    // Labels are listed with their boxes, so a label left behind when its box is hidden is found
    // too.
    QWidget* const int_rows[] = {dialog.intMin, dialog.intMinLabel, dialog.intMax,
                                 dialog.intMaxLabel};
    QWidget* const real_rows[] = {dialog.realMin, dialog.realMinLabel, dialog.realMax,
                                  dialog.realMaxLabel};
    struct Step
    {
        QRadioButton* radio;
        bool ints, reals;
    };
    // Int is selected when the dialog opens, so the steps begin with colour and end with Int: that
    // way each click changes the selection, and the return to the first state is covered.
    const Step steps[] = {{dialog.colourRadio, false, false},
                          {dialog.realRadio, false, true},
                          {dialog.intRadio, true, false}};
    // isHidden() reads the widget's own flag. The dialog is not shown in this test, so isVisible()
    // would be false for every row and prove nothing.
    for (QWidget* w : int_rows)
        EXPECT_FALSE(w->isHidden());
    for (QWidget* w : real_rows)
        EXPECT_TRUE(w->isHidden());
    for (const Step& s : steps)
    {
        s.radio->click();
        for (QWidget* w : int_rows)
            EXPECT_EQ(!w->isHidden(), s.ints) << s.radio->text().toStdString();
        for (QWidget* w : real_rows)
            EXPECT_EQ(!w->isHidden(), s.reals) << s.radio->text().toStdString();
    }
}

TEST_F(ShaderEditorDialogTest, NewParametersTakeTheDialogsFieldsOfTheirTypeOnly)
{
    UIShaderRef shader = new UIShader();
    shader->shader = "unchanged";
    ShaderEditorDialog* d = openPlain(shader);
    QSignalSpy spy(d, &ShaderEditorDialog::shaderChanged);
    {
        // Four answers are queued for the four clicks below and are used up in order: accept as it
        // is, a Real, a colour, cancel.
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole); // Int with the defaults
        closer.answerWith(
            [](QWidget* w)
            {
                auto* dialog = qobject_cast<AddParameterDialog*>(w);
                // A failed ASSERT leaves just this lambda, not the test, so the count of seen
                // dialogs is asserted again after the clicks.
                ASSERT_NE(dialog, nullptr);
                // Set while Int is still selected. The Real parameter must take its minimum from
                // the real box: r.min is expected to be 0 and not -7.
                dialog->intMin->setValue(-7); // hidden once Real is chosen: ignored
                dialog->realRadio->click();
                dialog->nameEdit->setText("gloss");
                dialog->descriptionEdit->setText("How glossy");
                dialog->accept();
            });
        closer.answerWith(
            [](QWidget* w)
            {
                auto* dialog = qobject_cast<AddParameterDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                dialog->colourRadio->click();
                dialog->accept();
            });
        closer.answer(QMessageBox::RejectRole); // cancelled: nothing
        for (int i = 0; i < 4; ++i)
            d->addParamButton->click();
        ASSERT_EQ(closer.seen().size(), 4u);
        EXPECT_EQ(closer.seen()[0].title, "Add Shader Parameter");
    }
    // Three announcements for four clicks, as the cancelled dialog changes nothing. Argument 2 is
    // false for each because these are the shader's own parameters.
    ASSERT_EQ(spy.count(), 3);
    for (const QList<QVariant>& args : spy)
        EXPECT_EQ(args.at(2).toBool(), false);
    ASSERT_EQ(shader->params.size(), 3u);
    // The cast is unchecked; the getType() test after each one (1 for Int, 0 for Real, 2 for
    // colour) is what confirms the class.
    const auto& i = static_cast<const Vestra::IntShaderParam&>(*shader->params[0]);
    EXPECT_EQ(i.getType(), 1);
    EXPECT_EQ(i.name.toStdString(), "Default");
    EXPECT_EQ(i.min, 0);
    EXPECT_EQ(i.max, 10);
    EXPECT_EQ(i.value, 0);
    const auto& r = static_cast<const Vestra::RealShaderParam&>(*shader->params[1]);
    EXPECT_EQ(r.getType(), 0);
    EXPECT_EQ(r.name.toStdString(), "gloss");
    EXPECT_EQ(r.description.toStdString(), "How glossy");
    EXPECT_EQ(r.min, 0.0);
    EXPECT_EQ(r.max, 10.0);
    EXPECT_EQ(r.value, 0.0);
    const auto& c = static_cast<const Vestra::Colour3ShaderParam&>(*shader->params[2]);
    EXPECT_EQ(c.getType(), 2);
    EXPECT_EQ(c.value[0], 0.0);
    EXPECT_EQ(c.value[1], 0.0);
    EXPECT_EQ(c.value[2], 0.0);
    EXPECT_EQ(shader->shader, "unchanged");

    // Lets the old rows' deferred deletion run before the rows are examined.
    guitest::runEventLoopOnce();
    ASSERT_EQ(rowsOf(d->parameter_layout), 3);
    // Column 2 holds the control, whose class depends on the parameter's type: spin box, real
    // control with slider, or a colour button.
    EXPECT_NE(qobject_cast<QSpinBox*>(cell(d->parameter_layout, 0, 2)), nullptr);
    EXPECT_NE(qobject_cast<RealControl*>(cell(d->parameter_layout, 1, 2)), nullptr);
    EXPECT_NE(qobject_cast<QPushButton*>(cell(d->parameter_layout, 2, 2)), nullptr);
    EXPECT_EQ(cell(d->parameter_layout, 1, 1)->toolTip(), "How glossy");
    EXPECT_TRUE(cell(d->parameter_layout, 2, 2)->styleSheet().contains("rgb(0, 0, 0)"));
}

TEST_F(ShaderEditorDialogTest, RowsShowAndWriteTheirValues)
{
    UIShaderRef shader = new UIShader();
    shader->params = {realParam("unit", 0, 1, 0.25), intParam("count", -3, 9, 4),
                      colourParam("grey", 0.5, 0.5, 0.5),
                      // Stored as entered: empty ranges and a minimum above the maximum.
                      realParam("upside", 5, 1, 5), intParam("flipped", 5, 1, 5),
                      realParam("point", 3, 3, 3)};
    ShaderEditorDialog* d = openPlain(shader);
    QSignalSpy spy(d, &ShaderEditorDialog::shaderChanged);

    auto* unit = qobject_cast<RealControl*>(cell(d->parameter_layout, 0, 2));
    ASSERT_NE(unit, nullptr);
    // For the range 0 to 1 the step is a twentieth of the width, 0.05, and the slider has 200
    // positions, so the value 0.25 stands at 0.25 * 200 = 50.
    EXPECT_DOUBLE_EQ(unit->realSpin->singleStep(), 0.05);
    EXPECT_EQ(unit->realSlider->minimum(), 0);
    EXPECT_EQ(unit->realSlider->maximum(), 200);
    EXPECT_EQ(unit->realSlider->value(), 50);
    EXPECT_DOUBLE_EQ(unit->value(), 0.25);
    EXPECT_EQ(unit->toolTip(), "about it");

    auto* count = qobject_cast<QSpinBox*>(cell(d->parameter_layout, 1, 2));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->minimum(), -3);
    EXPECT_EQ(count->maximum(), 9);
    EXPECT_EQ(count->value(), 4);

    auto* grey = qobject_cast<QPushButton*>(cell(d->parameter_layout, 2, 2));
    ASSERT_NE(grey, nullptr);
    // The stored 0.5 is linear. For display it becomes 0.5^(1/2.2) * 255, about 186.1, which is
    // cut to 186.
    EXPECT_EQ(grey->styleSheet(), "QPushButton { border: 1px solid rgb(80, 80, 80); "
                                  "background-color: rgb(186, 186, 186); }");
    EXPECT_EQ(grey->maximumWidth(), 25);
    for (QWidget* w : {cell(d->parameter_layout, 3, 2), cell(d->parameter_layout, 4, 2),
                       cell(d->parameter_layout, 5, 2)})
        ASSERT_NE(w, nullptr);
    // With a minimum of 5 above a maximum of 1 the row must still exist and show the stored 5.
    EXPECT_EQ(qobject_cast<QSpinBox*>(cell(d->parameter_layout, 4, 2))->value(), 5);
    // Here the exact value is left open. What counts is that a reversed range does not produce a
    // NaN; the range of zero width, 3 to 3, has to give 3.
    EXPECT_FALSE(std::isnan(qobject_cast<RealControl*>(cell(d->parameter_layout, 3, 2))->value()));
    EXPECT_EQ(qobject_cast<RealControl*>(cell(d->parameter_layout, 5, 2))->value(), 3.0);
    // Six rows were built and filled, some with odd ranges, and setting up a control must not be
    // taken for an edit.
    EXPECT_EQ(spy.count(), 0);

    // 0.75 is exact in binary, so the stored value can be compared without a tolerance.
    unit->realSpin->setValue(0.75);
    count->setValue(8);
    EXPECT_EQ(static_cast<const Vestra::RealShaderParam&>(*shader->params[0]).value, 0.75);
    EXPECT_EQ(static_cast<const Vestra::IntShaderParam&>(*shader->params[1]).value, 8);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(2).toBool(), false);

    // Picking (50, 50, 50) stores the linear value in single precision; rebuilt, the button
    // shows 49, the display conversion truncating a value just below 50.
    QColor offered;
    {
        guitest::DialogCloser closer;
        closer.answerWith(
            [&](QWidget* w)
            {
                auto* dialog = qobject_cast<QColorDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                // The colour offered at opening is captured for the check below: the picker has to
                // start from the displayed 186, not from the linear value.
                offered = dialog->currentColor();
                dialog->setCurrentColor(QColor(50, 50, 50));
                dialog->accept();
            });
        // The second answer belongs to the second click and rejects the picker, so the count stays
        // at 3: two edited values and one picked colour.
        closer.answerWith([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        grey->click();
        grey->click(); // cancelled: nothing
    }
    EXPECT_EQ(offered, QColor(186, 186, 186));
    ASSERT_EQ(spy.count(), 3);
    // Goes through float as the stored value does. Comparing with the double result of pow would
    // fail on the last digits.
    const double expected = static_cast<float>(std::pow(50.0 / 255.0, 2.2));
    const auto& colour = static_cast<const Vestra::Colour3ShaderParam&>(*shader->params[2]);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(colour.value[c], expected) << c;
    // Right after the pick the button shows the chosen colour itself; the round trip through the
    // stored value happens at the next rebuild.
    EXPECT_TRUE(grey->styleSheet().contains("rgb(50, 50, 50)"));
    d->rebuildParameterControls();
    // Looked up again, since the rebuild has replaced the button that grey points to.
    auto* rebuilt = qobject_cast<QPushButton*>(cell(d->parameter_layout, 2, 2));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->styleSheet().contains("rgb(49, 49, 49)"));
    EXPECT_EQ(spy.count(), 3);
}

// Covers the conversion by itself, beyond what a picker can produce: 4.0 would come out near 479
// and is held at 255, while negative values and NaN give 0. The last two cases differ just by the
// rounding to float, which tips the result from 50 to 49.
TEST_F(ShaderEditorDialogTest, TheDisplayColourTruncatesAndClamps)
{
    const struct
    {
        double c;
        int shown;
    } cases[] = {{0.0, 0},   {0.5, 186},  {1.0, 255},     {4.0, 255},
                 {-0.5, 0},  {NAN, 0},    {INFINITY, 255},
                 // (50, 50, 50) as stored, rounded to single precision: just below 50.
                 {static_cast<float>(std::pow(50.0 / 255.0, 2.2)), 49},
                 {std::pow(50.0 / 255.0, 2.2), 50}};
    for (const auto& c : cases)
        EXPECT_EQ(shaderColourDisplayValue(c.c), c.shown) << c.c;
}

TEST_F(ShaderEditorDialogTest, RemovingAParameterAsksAndRebuildsTheRowsThatHoldTheButton)
{
    UIShaderRef shader = new UIShader();
    shader->shader = "text";
    shader->params = {realParam("first", 0, 1, 0), intParam("second", 0, 1, 0),
                      colourParam("third", 1, 1, 1)};
    ShaderEditorDialog* d = openPlain(shader);
    QSignalSpy spy(d, &ShaderEditorDialog::shaderChanged);

    // Column 0 of row 0 is the remove button of "first". It is tracked because the click makes the
    // dialog delete the very row that holds it.
    QPointer<QWidget> button = cell(d->parameter_layout, 0, 0);
    {
        guitest::DialogCloser closer;
        // Declining leaves the rows alone, so the same button can be clicked again below.
        closer.answer(QMessageBox::NoRole);
        static_cast<QPushButton*>(button.data())->click();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Remove Parameter");
        EXPECT_EQ(closer.seen()[0].text, "Remove Parameter");
        EXPECT_EQ(closer.seen()[0].informative_text,
                  "Do you want remove this parameter?\nRemoving this parameter might stop the "
                  "shader from working.");
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(shader->params.size(), 3u);

    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::YesRole);
        static_cast<QPushButton*>(button.data())->click();
    }
    // The clicked button outlived its own slot and goes with the event loop.
    EXPECT_FALSE(button.isNull());
    // Runs the deferred deletion, after which the QPointer must be null.
    guitest::runEventLoopOnce();
    EXPECT_TRUE(button.isNull());
    ASSERT_EQ(spy.count(), 1);
    ASSERT_EQ(shader->params.size(), 2u);
    EXPECT_EQ(shader->params[0]->name.toStdString(), "second");
    EXPECT_EQ(shader->params[1]->name.toStdString(), "third");
    EXPECT_EQ(shader->shader, "text");
    EXPECT_EQ(rowsOf(d->parameter_layout), 2);
    EXPECT_EQ(nameAt(d->parameter_layout, 0), "second");
    EXPECT_EQ(nameAt(d->parameter_layout, 1), "third");

    // The rows' indices follow the list: the value of the new row 0 is the second parameter's.
    qobject_cast<QSpinBox*>(cell(d->parameter_layout, 0, 2))->setValue(1);
    // "second" has moved from index 1 to 0. A row keeping its old index would now point to the
    // colour parameter "third", with the wrong type for an integer.
    EXPECT_EQ(static_cast<const Vestra::IntShaderParam&>(*shader->params[0]).value, 1);
}

TEST_F(ShaderEditorDialogTest, SharedEditsRebuildTheOtherEditorsOfTheMaterialOnly)
{
    const SceneNodeRef node = addMaterial("Shared");
    const UIMaterialRef ui = manager.getUIMaterial(node);
    // Set before the editors open, so that their shared sections are built with this row.
    ui->shared_shader_info->params = {realParam("gloss", 0, 1, 0.2)};
    const SceneNodeRef other_node = addMaterial("Other");
    const UIMaterialRef other_ui = manager.getUIMaterial(other_node);
    // Same name and same value as in the first material, so a lookup by name instead of by
    // material would show up as a change in editor c.
    other_ui->shared_shader_info->params = {realParam("gloss", 0, 1, 0.2)};

    ShaderEditorDialog* a = open(ui->albedo->shader, node->getUID());
    // Two different channels of one node: separate shaders and windows, but one common list of
    // shared parameters.
    ShaderEditorDialog* b = open(ui->roughness->shader, node->getUID(), UIChannel::Roughness);
    ShaderEditorDialog* c = open(other_ui->albedo->shader, other_node->getUID());
    for (ShaderEditorDialog* d : {a, b, c})
    {
        EXPECT_TRUE(d->sharedParameterWidget->isVisible());
        EXPECT_FALSE(d->parameterWidget->isVisible());
    }
    QSignalSpy a_spy(a, &ShaderEditorDialog::shaderChanged);
    QSignalSpy b_spy(b, &ShaderEditorDialog::shaderChanged);
    // Watching the old controls tells a rebuild from an update: a rebuilt row loses its control,
    // an untouched one keeps it.
    QPointer<QWidget> a_row = cell(a->shared_parameter_layout, 0, 2);
    QPointer<QWidget> b_row = cell(b->shared_parameter_layout, 0, 2);
    QPointer<QWidget> c_row = cell(c->shared_parameter_layout, 0, 2);

    // The edit comes from inside a's own control, so a must keep that control alive; b is the
    // editor that has to be refreshed.
    qobject_cast<RealControl*>(a_row.data())->realSpin->setValue(0.7);
    ASSERT_EQ(a_spy.count(), 1);
    EXPECT_EQ(a_spy.at(0).at(2).toBool(), true);
    EXPECT_EQ(b_spy.count(), 0); // the rebuild announces nothing
    EXPECT_EQ(static_cast<const Vestra::RealShaderParam&>(*ui->shared_shader_info->params[0]).value,
              0.7);
    // Replaced rows are deleted by the event loop, so before this turn b_row would still be set.
    guitest::runEventLoopOnce();
    EXPECT_FALSE(a_row.isNull());
    EXPECT_TRUE(b_row.isNull());
    EXPECT_FALSE(c_row.isNull());
    auto* b_new = qobject_cast<RealControl*>(cell(b->shared_parameter_layout, 0, 2));
    ASSERT_NE(b_new, nullptr);
    EXPECT_DOUBLE_EQ(b_new->value(), 0.7);
    // Editor c belongs to the other material and keeps both its control and its 0.2.
    EXPECT_DOUBLE_EQ(qobject_cast<RealControl*>(c_row.data())->value(), 0.2);

    // A shared parameter added in one editor appears in the other.
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // Adds from b this time, so the refresh is shown to work in both directions. The default
        // dialog gives an Int named "Default", which a must list as its second row.
        b->addSharedParamButton->click();
    }
    ASSERT_EQ(b_spy.count(), 1);
    EXPECT_EQ(b_spy.at(0).at(2).toBool(), true);
    guitest::runEventLoopOnce();
    EXPECT_EQ(rowsOf(a->shared_parameter_layout), 2);
    EXPECT_EQ(nameAt(a->shared_parameter_layout, 1), "Default");
    EXPECT_EQ(rowsOf(c->shared_parameter_layout), 1);
}

TEST_F(ShaderEditorDialogTest, AMediumsShaderHasNoSharedSection)
{
    Reference<Vestra::SceneNodeMedium> node = new Vestra::SceneNodeMedium();
    root->addNode(node);
    // A medium is held apart from the materials in the manager, so the editor finds no shared
    // parameters for this UID.
    const UIMediumRef ui = manager.getUIMedium(node);
    ASSERT_TRUE(ui.nonNull());
    ShaderEditorDialog* d = open(ui->absorption->shader, node->getUID(), UIChannel::Absorption);
    QSignalSpy spy(d, &ShaderEditorDialog::shaderChanged);
    EXPECT_FALSE(d->sharedParameterWidget->isVisible());
    EXPECT_TRUE(d->wavelengthDependentCheckBox->isVisible());
    guitest::DialogCloser closer; // a dialog would fail the test
    // Without a shared list there is nothing to add to: the button must return before it opens a
    // dialog.
    d->addSharedParamButton->click();
    EXPECT_TRUE(closer.seen().empty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(d->sharedParameterWidget->isVisible());
}

TEST_F(ShaderEditorDialogTest, SlotsWithoutASenderOfTheirKindDoNothing)
{
    UIShaderRef shader = new UIShader();
    shader->params = {colourParam("c", 1, 0, 0), realParam("r", 0, 1, 0.5)};
    shader->textures = {textureAt("a.png")};
    ShaderEditorDialog* d = openPlain(shader);
    QSignalSpy spy(d, &ShaderEditorDialog::shaderChanged);
    guitest::DialogCloser closer; // no dialog may open
    // Invoked without a signal, a slot has no sender(), so it cannot tell which row is meant. The
    // true result shows that the slot exists under this name, which catches a renamed slot that
    // would otherwise make the test pass without testing.
    for (const char* slot : {"deleteParamButtonClicked", "colour3ButtonClicked",
                             "onTextureDeleted"})
        EXPECT_TRUE(QMetaObject::invokeMethod(d, slot)) << slot;
    EXPECT_TRUE(QMetaObject::invokeMethod(d, "realShaderParameterChanged", Q_ARG(double, 0.1)));
    EXPECT_TRUE(QMetaObject::invokeMethod(d, "intShaderParameterChanged", Q_ARG(int, 3)));
    // A texture slot whose index has left the list.
    ShaderTextureControl stray_slot(nullptr, 5, textureAt("b.png"));
    // The string form of connect finds the slot by its signature at run time, so the argument type
    // has to be written as in the declaration.
    QObject::connect(&stray_slot, SIGNAL(textureChanged(Vestra::Texture)), d,
                     SLOT(onTextureChanged(Vestra::Texture)));
    emit stray_slot.textureChanged(textureAt("b.png"));

    // Widgets of the wrong kind: a spin box carrying the colour row's data, a plain button
    // without any, and a row whose index has left the list.
    QSpinBox stray_spin;
    // Index 0 is the colour parameter, so an unchecked cast to an integer parameter would write
    // into an object of another type.
    stray_spin.setProperty(kShaderParameterControlUserData,
                           QVariant::fromValue(ShaderParameterControlUserData{0, false, QColor()}));
    QObject::connect(&stray_spin, SIGNAL(valueChanged(int)), d,
                     SLOT(intShaderParameterChanged(int)));
    // A new spin box stands at 0, so setting 5 does emit valueChanged and reaches the slot.
    stray_spin.setValue(5);
    QPushButton bare;
    QObject::connect(&bare, SIGNAL(clicked()), d, SLOT(deleteParamButtonClicked()));
    QObject::connect(&bare, SIGNAL(clicked()), d, SLOT(onTextureDeleted()));
    bare.click();
    QPushButton beyond;
    // The list has two parameters, with the indices 0 and 1, so 2 is the first one beyond its end.
    beyond.setProperty(kShaderParameterControlUserData,
                       QVariant::fromValue(ShaderParameterControlUserData{2, false, QColor()}));
    QObject::connect(&beyond, SIGNAL(clicked()), d, SLOT(deleteParamButtonClicked()));
    beyond.click();
    // A shared row of a shader whose node has no material.
    QPushButton shared;
    // Index 0 does exist among the shader's own parameters. Marked as shared, the row must not
    // remove that one instead.
    shared.setProperty(kShaderParameterControlUserData,
                       QVariant::fromValue(ShaderParameterControlUserData{0, true, QColor()}));
    QObject::connect(&shared, SIGNAL(clicked()), d, SLOT(deleteParamButtonClicked()));
    shared.click();

    // After all the stray calls neither a signal nor a dialog nor a changed record may be found;
    // the real parameter still has its 0.5 and not the 0.1 passed above.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(closer.seen().empty());
    EXPECT_EQ(shader->params.size(), 2u);
    EXPECT_EQ(static_cast<const Vestra::RealShaderParam&>(*shader->params[1]).value, 0.5);
    ASSERT_EQ(shader->textures.size(), 1u);
    EXPECT_EQ(shader->textures[0].path.toStdString(), "a.png");
}

TEST_F(ShaderEditorDialogTest, ClosingOneOfThreeEditorsThenAllLeavesTheManagerConsistent)
{
    const SceneNodeRef node = addMaterial("Three");
    const UIMaterialRef ui = manager.getUIMaterial(node);
    ui->shared_shader_info->params = {intParam("n", 0, 9, 1)};
    // Three channels of one material, so all three windows show the shared "n". The middle one is
    // closed first to leave a gap in the order of opening.
    QPointer<ShaderEditorDialog> editors[3] = {
        open(ui->albedo->shader, node->getUID()),
        open(ui->roughness->shader, node->getUID(), UIChannel::Roughness),
        open(ui->bump->shader, node->getUID(), UIChannel::Bump)};
    ASSERT_EQ(manager.numShaderEditors(), 3);
    editors[1]->close();
    // Waits for the real deletion, so that the shared edit below would hit a dead window if the
    // manager still listed it.
    guitest::waitUntil([&] { return editors[1].isNull(); }, 2000, "the middle editor deleted");
    EXPECT_EQ(manager.numShaderEditors(), 2);

    // A shared edit rebuilds the one other live editor and reaches no deleted one.
    QPointer<QWidget> third_row = cell(editors[2]->shared_parameter_layout, 0, 2);
    qobject_cast<QSpinBox*>(cell(editors[0]->shared_parameter_layout, 0, 2))->setValue(4);
    guitest::runEventLoopOnce();
    EXPECT_TRUE(third_row.isNull());
    EXPECT_EQ(qobject_cast<QSpinBox*>(cell(editors[2]->shared_parameter_layout, 0, 2))->value(), 4);

    manager.closeEditorWindows();
    // The count drops at once, before the windows are deleted; the wait that follows covers the
    // deletion itself.
    EXPECT_EQ(manager.numShaderEditors(), 0);
    guitest::waitUntil([&] { return editors[0].isNull() && editors[2].isNull(); }, 2000,
                       "every editor deleted");
    // The manager still opens editors afterwards.
    EXPECT_NE(open(ui->albedo->shader, node->getUID()), nullptr);
    EXPECT_EQ(manager.numShaderEditors(), 1);
}
