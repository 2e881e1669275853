// The property panel: its form, the page chosen by node type, the history of the nodes shown
// and its buttons, the signals passed on from the current page only, and the save action.

#include "qt/editors/PropertyEditor.h"

#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "qt/controls/Vec3dControl.h"
#include "qt/editors/SectionPlaneControl.h"
#include "qt/mainwindow/LoadedScene.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using Vestra::SceneNodeRef;
using Vestra::SceneNodeUID;

namespace
{

// A page that records what the panel asks of it.
class RecordingPage : public BaseNodeEditor
{
public:
    // The type is the key by which the panel picks a page for a node. The tests pass 15 for
    // section planes and 3 for materials.
    explicit RecordingPage(int type) : type(type) {}
    int nodeType() const override { return type; }
    void setNode(SceneNodeRef n) override
    {
        node = n;
        ++set_count;
    }
    void pageHidden() override { ++hidden_count; }
    void visibilityChanged(bool visible) override { visibility.push_back(visible); }

    int type;
    SceneNodeRef node;
    // Counts calls rather than changes of node, so refilling the page with the node it already
    // holds still shows.
    int set_count = 0;
    int hidden_count = 0;
    std::vector<bool> visibility;
};

// Gives each test a fresh panel over a scene of 26 section planes, a material, a sphere and a
// tone-mapping node. No page is registered here: a test adds those it needs, and the history can
// be tested with none at all.
class PropertyEditorTest : public ::testing::Test
{
protected:
    PropertyEditorTest()
    {
        // QSignalSpy keeps signal arguments as QVariant values, so the node types have to be known
        // to the meta-type system before a test makes a spy and reads a SceneNodeRef back from it.
        registerNodeEditorMetaTypes();
        // The record's own setter belongs to the scene-loading code; the root is all the panel reads.
        scene.root = new Vestra::SceneNodeRoot();
        editor.setLoadedScene(&scene);
        // Nodes named A..Z: section planes, which have a page of their own.
        for (char c = 'A'; c <= 'Z'; ++c)
        {
            auto* plane = new Vestra::SceneNodeSectionPlane();
            plane->setName(std::string(1, c));
            // Gives each plane its own x, 0 for A up to 25 for Z, so a value read from a page
            // tells which plane filled it.
            plane->point = Vec3d(c - 'A', 0, 0);
            scene.root->addNode(SceneNodeRef(plane));
            named[c] = SceneNodeRef(plane);
        }
        material = new Vestra::SceneNodeMaterial();
        material->setName("Paint");
        scene.root->addNode(material);
        sphere = new Vestra::SceneNodeSphere();
        scene.root->addNode(sphere);
        tone_mapping = new Vestra::SceneNodeTonemapping(1.0);
        scene.root->addNode(tone_mapping);
    }

    // Runs a sequence: a letter shows that node, "<" and ">" press the buttons.
    void run(const std::string& steps)
    {
        // A character other than the two arrows must be one of A to Z; named.at throws for
        // anything else, which fails the test instead of adding an empty node to the map.
        for (char c : steps)
        {
            if (c == '<')
                editor.on_historyBack_clicked();
            else if (c == '>')
                editor.on_historyForward_clicked();
            else
                editor.showNodeAndAddToHistory(named.at(c));
        }
    }

    // The history as letters.
    std::string historyText() const
    {
        // Turns each UID back into its letter by searching the named planes, oldest entry first.
        // Entries that are not planes, such as the material or a UID with no node, become a
        // question mark, so the length of the text still equals the length of the history.
        std::string text;
        for (SceneNodeUID uid : editor.getHistory())
        {
            bool found = false;
            for (const auto& entry : named)
                if (entry.second->getUID() == uid)
                {
                    text += entry.first;
                    found = true;
                }
            if (!found)
                text += '?';
        }
        return text;
    }

    SceneNodeUID uid(char c) const { return named.at(c)->getUID(); }

    // Declared before the editor, which was given its address: members are destroyed in reverse
    // order, so the scene outlives the panel.
    LoadedScene scene;
    PropertyEditor editor;
    std::map<char, SceneNodeRef> named;
    SceneNodeRef material;
    SceneNodeRef sphere;
    SceneNodeRef tone_mapping;
};

} // namespace

TEST_F(PropertyEditorTest, TheFormHasItsButtonsMenuAndScrollArea)
{
    EXPECT_EQ(editor.windowTitle(), "Form");
    EXPECT_EQ(editor.size(), QSize(400, 300));
    EXPECT_EQ(editor.verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(editor.horizontalLayout->contentsMargins(), QMargins(8, 0, 0, 0));
    EXPECT_EQ(editor.verticalLayout_29->contentsMargins(), QMargins(8, 6, 8, 6));
    EXPECT_EQ(editor.verticalLayout_29->spacing(), 6);
    for (QPushButton* b : {editor.historyBack, editor.historyForward})
    {
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_TRUE(b->isFlat());
        EXPECT_EQ(b->maximumSize(), QSize(26, 26));
        EXPECT_EQ(b->iconSize(), QSize(14, 14));
        EXPECT_EQ(b->property("smallButton").toString(), "true");
        // With an empty history there is nowhere to step in either direction.
        EXPECT_FALSE(b->isEnabled());
    }
    EXPECT_EQ(editor.historyBack->toolTip(), "Back");
    EXPECT_EQ(editor.historyForward->toolTip(), "Forward");
    // The icons are installed where the form looks for them.
    for (const char* icon : {"history_arrow_left.png", "history_arrow_right.png"})
        EXPECT_TRUE(QFileInfo::exists(guitest::resourcesDir() + "/config/themes/default/icons/" +
                                      icon))
            << icon;
    EXPECT_EQ(editor.attributeManagerScrollArea->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(editor.attributeManagerScrollArea->horizontalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(editor.attributeManagerScrollArea->widgetResizable());

    auto* bar = qobject_cast<QMenuBar*>(editor.verticalLayout->menuBar());
    ASSERT_NE(bar, nullptr);
    // A native menu bar would leave the panel on platforms with a global one, such as macOS.
    EXPECT_FALSE(bar->isNativeMenuBar());
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->text(), "&File");
    ASSERT_EQ(bar->actions()[0]->menu()->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->menu()->actions()[0], editor.getSaveMaterialAction());
    EXPECT_EQ(editor.getSaveMaterialAction()->text(), "&Save Material");
    EXPECT_FALSE(editor.getSaveMaterialAction()->isEnabled());
    // An empty history reports position 0, the same as a history standing at its first entry, so
    // the position alone does not tell the two apart.
    EXPECT_EQ(editor.getHistoryPosition(), 0);
}

TEST_F(PropertyEditorTest, CreatePagesRegistersTheSectionPlanePageAndListensToTheManager)
{
    UIMaterialWindowManager manager;
    // The instance is set before createPages so that the panel can find the manager while it
    // builds its pages. It is cleared straight afterwards, yet the signal emitted below still
    // arrives, because the connection is to the manager object itself.
    UIMaterialWindowManager::setInstance(&manager);
    editor.createPages();
    UIMaterialWindowManager::clearInstance();
    auto* page = qobject_cast<SectionPlaneControl*>(editor.getPage(15));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), editor.attributeManagerScrollAreaContents);
    // The panel is not shown in this test, so isVisible would be false for any page. isVisibleTo
    // asks whether the page would appear if the panel did, which tells a chosen page from a hidden
    // one.
    EXPECT_FALSE(page->isVisibleTo(&editor));
    EXPECT_EQ(editor.verticalLayout_29->count(), 0);
    EXPECT_EQ(editor.getCurrentPage(), nullptr);

    QSignalSpy changed(&editor, &PropertyEditor::nodeChanged);
    // The manager sends only a UID; the panel looks the node up in the scene and passes on a
    // reference to it.
    emit manager.nodeChanged(material->getUID());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<SceneNodeRef>().getPointer(), material.getPointer());

    // Showing a plane fills the real page from the node.
    editor.showNodeAndAddToHistory(named['D']);
    EXPECT_EQ(editor.getCurrentPage(), page);
    EXPECT_TRUE(page->isVisibleTo(&editor));
    // Plane D was placed at x = 'D' - 'A' = 3.
    EXPECT_EQ(page->positionSpin->value().x, 3);
    // The page and the spacer that pushes it to the top.
    ASSERT_EQ(editor.verticalLayout_29->count(), 2);
    EXPECT_EQ(editor.verticalLayout_29->itemAt(0)->widget(), page);
    QSpacerItem* spacer = editor.verticalLayout_29->itemAt(1)->spacerItem();
    ASSERT_NE(spacer, nullptr);
    EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
}

TEST_F(PropertyEditorTest, HistorySequences)
{
    // The position is a zero-based index into the history, and the two flags are the expected
    // states of the Back and Forward buttons after the last step.
    struct Case
    {
        const char* steps;
        const char* history;
        int position;
        bool back_enabled;
        bool forward_enabled;
    };
    // Showing a node after stepping back cuts the tail: in "ABC<<D" the position goes from 2 to 0,
    // B and C are dropped, and D lands at 1. The cut comes after the last occurrence of the node
    // stood on, not at the position: in "ABA<<C" the position is also 0, but A occurs again at
    // index 2, so all of ABA stays and C lands at 3. Showing the same node twice makes two
    // entries, and extra arrows at either end change nothing.
    const Case cases[] = {
        {"ABC<<D", "AD", 1, true, false},
        {"ABA<<C", "ABAC", 3, true, false},
        {"ABC<", "ABC", 1, true, true},
        {"ABC<<", "ABC", 0, false, true},
        {"ABC<<>", "ABC", 1, true, true},
        {"ABC<<>>>", "ABC", 2, true, false},
        {"ABC<<<<", "ABC", 0, false, true},
        {"AA", "AA", 1, true, false},
        {"A", "A", 0, false, false},
        {"<>", "", 0, false, false},
        {"ABCD<<B", "ABB", 2, true, false},
        {"ABCB<<<E", "AE", 1, true, false},
    };
    for (const Case& c : cases)
    {
        // The cases share one panel, so entries left by the previous case would otherwise come
        // before this one's.
        editor.clearHistory();
        run(c.steps);
        EXPECT_EQ(historyText(), c.history) << c.steps;
        EXPECT_EQ(editor.getHistoryPosition(), c.position) << c.steps;
        EXPECT_EQ(editor.historyBack->isEnabled(), c.back_enabled) << c.steps;
        EXPECT_EQ(editor.historyForward->isEnabled(), c.forward_enabled) << c.steps;
    }
}

TEST_F(PropertyEditorTest, SteppingShowsTheEntryAndDoesNothingAtTheEnds)
{
    editor.addPage(new RecordingPage(15));
    QSignalSpy shown(&editor, &PropertyEditor::currentNodeChanged);
    run("AA");
    // The second A is announced too, although the node shown does not change.
    ASSERT_EQ(shown.count(), 2);
    run("<");
    ASSERT_EQ(shown.count(), 3);
    EXPECT_EQ(shown.at(2).at(0).value<SceneNodeRef>().getPointer(), named['A'].getPointer());
    // At the first entry Back does nothing, nor Forward at the last.
    run("<");
    EXPECT_EQ(shown.count(), 3);
    // The first step goes from 0 to 1 and is announced; the second is already at the last entry,
    // so the count rises by one only.
    run(">>");
    EXPECT_EQ(shown.count(), 4);
    EXPECT_EQ(editor.getHistoryPosition(), 1);

    // Nothing happens without a scene root either.
    LoadedScene empty;
    // The history and its position survive the change of scene. The position is 1, so Back would
    // have an entry to go to; it is the absent root that stops it.
    editor.setLoadedScene(&empty);
    run("<");
    EXPECT_EQ(editor.getHistoryPosition(), 1);
    EXPECT_EQ(shown.count(), 4);
}

TEST_F(PropertyEditorTest, TheSixtyFifthNodeDropsTheOldest)
{
    // The letters wrap after Z, so the 65 calls end with i = 64, where 64 % 26 = 12 gives M. The
    // history holds 64 entries, so the first A has gone and B is the oldest.
    for (int i = 0; i < 65; ++i)
        editor.showNodeAndAddToHistory(named.at(char('A' + i % 26)));
    EXPECT_EQ(editor.getHistory().size(), 64);
    EXPECT_EQ(editor.getHistory().first(), uid('B'));
    EXPECT_EQ(editor.getHistory().last(), uid(char('A' + 64 % 26)));
    // Dropping the oldest entry shifts the others down by one, so the position stays on the last
    // index, 63, and does not grow to 64.
    EXPECT_EQ(editor.getHistoryPosition(), 63);
    editor.showNodeAndAddToHistory(named['Z']);
    EXPECT_EQ(editor.getHistory().size(), 64);
    EXPECT_EQ(editor.getHistory().first(), uid('C'));
}

TEST_F(PropertyEditorTest, ADeletedNodeMovesThePositionAndShowsNothing)
{
    auto* page = new RecordingPage(15);
    editor.addPage(page);
    run("A");
    // Puts an entry in the history without showing anything, which gives A at 0, the unknown UID
    // at 1 and C at 2.
    editor.addToHistory(0xABCDEF); // a node no longer in the scene
    run("C");
    QSignalSpy shown(&editor, &PropertyEditor::currentNodeChanged);
    run("<");
    // The position moves onto the entry before its node is looked up. That lets a second Back get
    // past the dead entry to A; if the position stayed at 2, Back would be stuck at C.
    EXPECT_EQ(editor.getHistoryPosition(), 1);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(page->node.getPointer(), named['C'].getPointer());
    // The buttons keep the state they had at C.
    EXPECT_TRUE(editor.historyBack->isEnabled());
    EXPECT_FALSE(editor.historyForward->isEnabled());
    // The save action finds no node there.
    editor.saveMaterialAction_triggered();
    run("<");
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).value<SceneNodeRef>().getPointer(), named['A'].getPointer());
    EXPECT_TRUE(editor.historyForward->isEnabled());
}

TEST_F(PropertyEditorTest, TheMousesBackAndForwardButtonsStepLikeTheButtons)
{
    editor.show();
    // The window must be on screen before mouse events are sent to it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, guitest::minimum_wait_ms));
    run("ABC");
    // The press goes to the panel itself, not to one of its buttons, so the panel's own mouse
    // handling is tested. From position 2 the three presses lead to 1, 0 and 1.
    QTest::mousePress(&editor, Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(editor.getHistoryPosition(), 1);
    QTest::mousePress(&editor, Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(editor.getHistoryPosition(), 0);
    QTest::mousePress(&editor, Qt::ForwardButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(editor.getHistoryPosition(), 1);
    QTest::mousePress(&editor, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mousePress(&editor, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(editor.getHistoryPosition(), 1);
    // The clickable buttons do the same.
    QTest::mouseClick(editor.historyForward, Qt::LeftButton);
    EXPECT_EQ(editor.getHistoryPosition(), 2);
    QTest::mouseClick(editor.historyBack, Qt::LeftButton);
    EXPECT_EQ(editor.getHistoryPosition(), 1);
}

TEST_F(PropertyEditorTest, SaveMaterialIsEnabledOnlyWhileAMaterialNodeIsShown)
{
    QAction* save = editor.getSaveMaterialAction();
    editor.showNodeAndAddToHistory(material);
    EXPECT_TRUE(save->isEnabled());
    editor.showNodeAndAddToHistory(SceneNodeRef());
    // A null node leaves the action as it was: still enabled after the material, still disabled
    // after the sphere below.
    EXPECT_TRUE(save->isEnabled());
    editor.showNodeAndAddToHistory(sphere);
    EXPECT_FALSE(save->isEnabled());
    editor.showNodeAndAddToHistory(SceneNodeRef());
    EXPECT_FALSE(save->isEnabled());
    // One step back from the sphere reaches the material, which also shows that the null nodes
    // made no history entries. Had they been stored, this step would land on the sphere and the
    // action would stay disabled.
    editor.on_historyBack_clicked();
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(PropertyEditorTest, ANodeWithoutAPageEmptiesTheAreaAndIsStillAnnounced)
{
    auto* page = new RecordingPage(15);
    editor.addPage(page);
    QSignalSpy shown(&editor, &PropertyEditor::currentNodeChanged);
    editor.showNodeAndAddToHistory(named['A']);
    EXPECT_EQ(editor.getCurrentPage(), page);
    // Only type 15 has a page here, so the panel finds none for this node and has no current page.
    editor.showNodeAndAddToHistory(tone_mapping);
    EXPECT_EQ(editor.getCurrentPage(), nullptr);
    EXPECT_EQ(page->hidden_count, 1);
    EXPECT_FALSE(page->isVisibleTo(&editor));
    ASSERT_EQ(editor.verticalLayout_29->count(), 1); // the spacer alone
    EXPECT_NE(editor.verticalLayout_29->itemAt(0)->spacerItem(), nullptr);
    ASSERT_EQ(shown.count(), 2);
    EXPECT_EQ(shown.at(1).at(0).value<SceneNodeRef>().getPointer(), tone_mapping.getPointer());

    // A null node empties the area; the page stays current and nothing is announced.
    editor.showNodeAndAddToHistory(named['B']);
    editor.showNodeAndAddToHistory(SceneNodeRef());
    // Not even the spacer remains, unlike the case of a node without a page, where the layout
    // keeps one item.
    EXPECT_EQ(editor.verticalLayout_29->count(), 0);
    EXPECT_EQ(editor.getCurrentPage(), page);
    // The three announcements are A, the tone-mapping node and B.
    EXPECT_EQ(shown.count(), 3);
    EXPECT_EQ(historyText(), "A?B"); // the tone-mapping node is no letter
}

TEST_F(PropertyEditorTest, NodeUpdatedRefillsTheShownNodeOnlyWithoutAHistoryEntry)
{
    auto* page = new RecordingPage(15);
    editor.addPage(page);
    run("AB");
    ASSERT_EQ(page->set_count, 2);
    // A is in the history, but B is the node shown, so the page is not filled again.
    editor.nodeUpdated(named['A']);
    EXPECT_EQ(page->set_count, 2);
    editor.nodeUpdated(named['B']);
    EXPECT_EQ(page->set_count, 3);
    EXPECT_EQ(page->node.getPointer(), named['B'].getPointer());
    EXPECT_EQ(historyText(), "AB");
    editor.nodeUpdated(SceneNodeRef());
    EXPECT_EQ(page->set_count, 3);
}

TEST_F(PropertyEditorTest, APagesSignalsReachThePanelOnlyWhileItIsCurrent)
{
    auto* planes = new RecordingPage(15);
    auto* materials = new RecordingPage(3);
    editor.addPage(planes);
    editor.addPage(materials);
    QSignalSpy changed(&editor, &PropertyEditor::nodeChanged);
    QSignalSpy added(&editor, &PropertyEditor::nodeAdded);
    run("A");
    emit planes->nodeChanged(named['A']);
    emit planes->nodeAdded();
    // The material page is registered but not current, so its signal is dropped and the counts
    // below stay at one.
    emit materials->nodeChanged(material);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(added.count(), 1);

    editor.showNodeAndAddToHistory(material);
    // The roles are now reversed: the planes page has been replaced, so only the second signal
    // adds to the count.
    emit planes->nodeChanged(named['A']);
    emit materials->nodeChanged(material);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).value<SceneNodeRef>().getPointer(), material.getPointer());

    // A page asking for another node gets it shown and remembered.
    emit materials->showNode(named['C']);
    // The request came from the material page, but C is a section plane, so the panel changes page
    // as it does for any node shown.
    EXPECT_EQ(editor.getCurrentPage(), planes);
    EXPECT_EQ(editor.getHistory().last(), uid('C'));

    // The panel's visibility reaches the current page.
    editor.visibilityChanged(false);
    // The planes page has already been shown, hidden and shown again, yet this is its first
    // visibility call. Changing pages does not go through visibilityChanged; that reports the
    // panel's own visibility.
    ASSERT_EQ(planes->visibility.size(), 1u);
    EXPECT_FALSE(planes->visibility[0]);
    EXPECT_TRUE(materials->visibility.empty());
}

TEST_F(PropertyEditorTest, EditorWindowChangesAreAnnouncedAndRefillTheShownNode)
{
    auto* materials = new RecordingPage(3);
    editor.addPage(materials);
    // A second material, in the scene but not shown, separates announcing a change from refilling
    // the page.
    Vestra::Reference<Vestra::SceneNodeMaterial> other = new Vestra::SceneNodeMaterial();
    scene.root->addNode(other);
    editor.showNodeAndAddToHistory(material);
    ASSERT_EQ(materials->set_count, 1);
    QSignalSpy changed(&editor, &PropertyEditor::nodeChanged);

    editor.nodeChangedFromShaderTextureEditor(other->getUID());
    // The change is announced for any node found in the scene, but the page is filled again only
    // when that node is the one shown.
    EXPECT_EQ(materials->set_count, 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<SceneNodeRef>().getPointer(), other.getPointer());

    editor.nodeChangedFromShaderTextureEditor(material->getUID());
    EXPECT_EQ(materials->set_count, 2);
    EXPECT_EQ(changed.count(), 2);

    // A UID that finds no node, or no scene at all, does nothing.
    editor.nodeChangedFromShaderTextureEditor(0xABCDEF);
    LoadedScene empty;
    editor.setLoadedScene(&empty);
    // This UID worked a moment ago; with no root there is nothing to look it up in, so the count
    // stays at two.
    editor.nodeChangedFromShaderTextureEditor(material->getUID());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(PropertyEditorTest, TheSaveActionSavesTheShownMaterialThroughTheDialog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.vrm");
    editor.showNodeAndAddToHistory(material);
    guitest::DialogCloser closer;
    // The answer has to be set up before the action is triggered, because the file is expected to
    // exist as soon as trigger returns.
    closer.answerFile(path);
    editor.getSaveMaterialAction()->trigger();
    ASSERT_TRUE(QFileInfo::exists(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Paint is the name the fixture gave the material, so finding it in the file shows that the
    // node on display was the one written.
    EXPECT_TRUE(f.readAll().contains("Paint"));

    // Not for another node.
    editor.showNodeAndAddToHistory(named['A']);
    // Calls the slot directly: the action is disabled for a plane, and triggering a disabled
    // QAction does nothing, so the slot's own check of the node would not be reached.
    editor.saveMaterialAction_triggered();
    // The closer has still met one dialog only, the one from the material, so the second call
    // returned without asking for a file.
    EXPECT_EQ(closer.seen().size(), 1u);
}
