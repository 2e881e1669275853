/*
 * Checks LinkField from its form and icons to the ways its link can change: setLink, the add and
 * clear buttons, a drop and a chosen completion. The fixture puts a field over a small scene and
 * records signals in events and owner questions in asked, while allow sets the owner's answer.
 * Most tests call init first, clear events, act, and then compare the field's state and the
 * records. Drops and completions ask the owner before linking; the add and clear buttons do not.
 * Most popup choices are imitated by emitting the completer's signal, so no window focus is
 * needed.
 */
#include "qt/controls/LinkField.h"

#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "qt/controls/SceneGraphModel.h"
#include "qt/shell/Theme.h"
#include "tests/qt/controls/SceneGraphFixtures.h"
#include "tests/qt/editors/RootMutexHolder.h"
#include "tests/qt/support/DragDrop.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QCompleter>
#include <QDir>
#include <QDragLeaveEvent>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using guitest::RootRef;

namespace
{

// The frame's style sheet as the field's definition spells it.
QString sheet(const QString& colour, bool red_border)
{
    // The background goes to both the frame and the line edit, so a tint covers the whole field,
    // while the border belongs to the frame alone. The tests compare the full string, so even a
    // changed space in the field's own sheet makes them fail.
    const QString b = "background-color: " + colour + ";";
    const QString r = red_border ? "border: 2px solid rgb(200, 30, 30);" : "border: 0px;";
    return ".QFrame { " + b + r + " }   .QLineEdit { " + b + " }";
}

// These are the sheets for a good or permitted empty link, for an empty or broken link that is not
// permitted, and for typing while such a link is set. The tint replaces the background and leaves
// the red border in place.
const QString kNormalSheet = sheet("palette(base)", false);
const QString kRedSheet = sheet("palette(base)", true);
const QString kTypingRedSheet = sheet("rgb(200, 100, 100)", true);

QString themeDir()
{
    return guitest::resourcesDir() + "/config/themes/default";
}

// A field made in the resources folder (the form's icons), over the panel's scene, with the
// "default" theme current. The scene: Camera, Material 2, Matte, Glass (medium), Teapot (mesh),
// Cut (section plane).
class LinkFieldTest : public ::testing::Test
{
protected:
    LinkFieldTest() : root(guitest::makePanelScene()), model(root)
    {
        // The current theme is shared by the whole process. It is set before the field exists, so
        // that theme icons come from the resources folder, and the destructor resets its path for
        // the tests that follow.
        Theme::setCurrentTheme("default", themeDir().toStdString());
        EXPECT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
        field.reset(new LinkField);
        // previous was filled by its member initializer before this body ran, so it still holds
        // the folder from before the switch.
        QDir::setCurrent(previous);
        field->resize(300, 23);
        field->show();
        connectSignals();
    }

    ~LinkFieldTest() override { Theme::setCurrentTheme("default", ""); }

    void connectSignals()
    {
        QObject::connect(field.get(), &LinkField::linkChanged, [this] { events.push_back("linkChanged"); });
        QObject::connect(field.get(), &LinkField::nodeAdded, [this] { events.push_back("nodeAdded"); });
        // The question must arrive with allowed already true, so an owner that does nothing
        // accepts. The handler records the UID and then writes its answer into the struct, which
        // the field reads after the emit.
        QObject::connect(field.get(), &LinkField::wantsToChangeUID,
                         [this](const Vestra::SceneNodeUID& uid, UIDChangeStruct& s)
                         {
                             EXPECT_TRUE(s.allowed);
                             asked.push_back(uid);
                             s.allowed = allow;
                         });
    }

    // Rows follow the order of the scene listed above the fixture: 1 is Material 2, 2 is Matte, 4
    // is the Teapot mesh.
    Vestra::SceneNodeUID uidOf(int row) const { return root->nodes[row]->getUID(); }

    // The names the completion list offers, from the last search.
    QStringList completions() const
    {
        // Reads the completer's source model, not the popup, so it works whether or not the list
        // is showing. The cast relies on the field giving its completer a QStringListModel.
        return static_cast<QStringListModel*>(field->lineEdit->completer()->model())->stringList();
    }

    // Builds the drag through the scene graph's own model, so the field gets the same payload as
    // from a dragged row. The caller owns what mimeData returns, hence the unique_ptr, which must
    // outlive the drop.
    std::unique_ptr<QMimeData> dragOf(int row, int column = 0)
    {
        return std::unique_ptr<QMimeData>(model.mimeData({model.index(row, column)}));
    }

    // The field's look and state in one record, for before-and-after comparisons.
    struct Shown
    {
        int32_t uid;
        QString text;
        bool clear_button;
        bool add_button;
        QString sheet;
        bool operator==(const Shown& o) const
        {
            return uid == o.uid && text == o.text && clear_button == o.clear_button &&
                   add_button == o.add_button && sheet == o.sheet;
        }
        // GoogleTest finds this by argument-dependent lookup and prints both records in readable
        // form when a comparison fails.
        friend void PrintTo(const Shown& s, std::ostream* os)
        {
            *os << "{uid " << s.uid << ", text \"" << s.text.toStdString() << "\", clear "
                << s.clear_button << ", add " << s.add_button << ", sheet \""
                << s.sheet.toStdString() << "\"}";
        }
    };
    Shown shown() const
    {
        // isHidden() reports the button's own hidden flag, whereas isVisible() would also be false
        // whenever a parent is not on screen.
        return {field->getUID(), field->lineEdit->text(), !field->clearButton->isHidden(),
                !field->nodeAddButton->isHidden(), field->frame->styleSheet()};
    }

    // The order of these members matters: model is built from root, and field is destroyed before
    // both, so the scene outlives the widget that shows it.
    RootRef root;
    SceneGraphModel model;
    QString previous = QDir::currentPath();
    std::unique_ptr<LinkField> field;
    std::vector<std::string> events;
    std::vector<Vestra::SceneNodeUID> asked;
    bool allow = true;
};

} // namespace

TEST_F(LinkFieldTest, TheForm)
{
    LinkField& f = *field;
    EXPECT_EQ(f.objectName(), "LinkField");
    EXPECT_EQ(f.windowTitle(), "Form");
    // The fixture has already resized its own field to 300 by 23, so the form's default size has
    // to be read from a new one.
    EXPECT_EQ(LinkField().size(), QSize(699, 23)); // before a layout has run
    EXPECT_EQ(f.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(f.sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    EXPECT_EQ(f.horizontalLayout->spacing(), 0);
    EXPECT_EQ(f.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(f.horizontalLayout_2->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(f.horizontalLayout->itemAt(0)->widget(), f.frame);
    EXPECT_EQ(f.horizontalLayout->itemAt(1)->widget(), f.showNodeButton);
    // The layout order is the order on screen from left to right: icon, text, add button, clear
    // button.
    const QWidget* in_frame[] = {f.labelNodeIcon, f.lineEdit, f.nodeAddButton, f.clearButton};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.horizontalLayout_2->itemAt(i)->widget(), in_frame[i]) << i;
    EXPECT_TRUE(f.acceptDrops());
    EXPECT_TRUE(f.frame->acceptDrops());
    EXPECT_EQ(f.frame->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(f.frame->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(f.labelNodeIcon->text(), "TextLabel");
    EXPECT_EQ(f.labelNodeIcon->minimumWidth(), 16);
    EXPECT_EQ(f.labelNodeIcon->maximumWidth(), 16);
    // QLineEdit takes text drops by default and would insert the dragged text. With that off, the
    // drag goes on to the frame and the field, which read the node's UID.
    EXPECT_FALSE(f.lineEdit->acceptDrops());
    EXPECT_FALSE(f.lineEdit->hasFrame());
    EXPECT_EQ(f.lineEdit->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(f.nodeAddButton->maximumSize(), QSize(20, 16));
    EXPECT_EQ(f.nodeAddButton->iconSize(), QSize(16, 16));
    EXPECT_EQ(f.clearButton->maximumSize(), QSize(14, 14));
    EXPECT_EQ(f.clearButton->iconSize(), QSize(12, 12));
    EXPECT_EQ(f.showNodeButton->iconSize(), QSize(10, 10));
    EXPECT_FALSE(f.showNodeButton->isFlat());
    for (const QPushButton* b : {f.nodeAddButton, f.clearButton, f.showNodeButton})
    {
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
        EXPECT_EQ(b->text(), "");
    }
    ASSERT_TRUE(f.lineEdit->completer());
    // In this mode the completer shows its model unfiltered, so the matching is left to the field,
    // which fills the model with the names it found.
    EXPECT_EQ(f.lineEdit->completer()->completionMode(), QCompleter::UnfilteredPopupCompletion);
    EXPECT_EQ(f.lineEdit->completer()->maxVisibleItems(), 14);
    EXPECT_EQ(f.getUID(), -1);
    EXPECT_FALSE(f.userData().isValid());
    // Before init: no root, so the empty link's border shows.
    EXPECT_EQ(f.frame->styleSheet(), kRedSheet);
}

TEST_F(LinkFieldTest, InitOffersTheAddButtonOfTheFirstKindAmongTheAllowedTypes)
{
    struct Case
    {
        std::vector<int32_t> types;
        QString tip;
        QString file;
    };
    // Type 3 gives the material button wherever it stands in the list, so {3, 7} and {7, 3} agree.
    // Type 7 counts only when 3 is absent, and a list with neither, even an empty one, gets the
    // general button.
    const Case cases[] = {
        {{3, 7}, "Add Material", "/icons/new_mat.png"},
        {{7, 3}, "Add Material", "/icons/new_mat.png"},
        {{4, 5, 3}, "Add Material", "/icons/new_mat.png"},
        {{7}, "Add Medium", "/icons/new_med.png"},
        {{4, 5}, "Add Node", "/icons/add_icon.png"},
        {{}, "Add Node", "/icons/add_icon.png"},
    };
    for (const Case& c : cases)
    {
        field->init(-1, root, c.types);
        EXPECT_EQ(field->nodeAddButton->toolTip(), c.tip);
        const QImage expected = QIcon(themeDir() + c.file).pixmap(16, 16).toImage();
        // Two null images compare equal, so without this stop a missing icon file could pass the
        // comparison below.
        ASSERT_FALSE(expected.isNull()) << c.file.toStdString();
        EXPECT_EQ(field->nodeAddButton->icon().pixmap(16, 16).toImage(), expected) << c.file.toStdString();
        EXPECT_TRUE(field->labelNodeIcon->isHidden());
    }
    // The three icons are told apart, and the theme's material icon is the one taken.
    EXPECT_NE(QImage(themeDir() + "/icons/new_mat.png"), QImage(themeDir() + "/icons/new_med.png"));
    EXPECT_NE(QImage(themeDir() + "/icons/new_mat.png"), QImage(themeDir() + "/icons/add_icon.png"));
}

TEST_F(LinkFieldTest, SetLinkShowsTheLinkedNameOrAnEmptyOrBrokenLink)
{
    field->init(-1, root, {3, 7});
    events.clear();
    struct Case
    {
        // show_add is the setting and add_button in expected is the outcome: the button shows just
        // when the setting is on and the UID is -1. announced tells whether setLink emits
        // linkChanged, which it does for a found node and for -1, but not for a UID that names no
        // node.
        const char* name;
        bool allow_empty;
        bool show_add;
        int32_t uid;
        Shown expected;
        bool announced;
    };
    const int32_t matte = int32_t(uidOf(2));
    const Case cases[] = {
        {"a node", false, true, matte, {matte, "Matte", true, false, kNormalSheet}, true},
        {"none", false, true, -1, {-1, "", false, true, kRedSheet}, true},
        {"none, no add button", false, false, -1, {-1, "", false, false, kRedSheet}, true},
        {"none allowed", true, true, -1, {-1, "", false, true, kNormalSheet}, true},
        // A UID that names no node stays, drawn like an empty link, with the clear button.
        {"a broken link", false, true, 999, {999, "", true, false, kRedSheet}, false},
        {"a broken link allowed empty", true, true, 999, {999, "", true, false, kNormalSheet}, false},
    };
    for (const Case& c : cases)
    {
        field->setAllowEmpty(c.allow_empty);
        field->setShowAddButton(c.show_add);
        // Cleared after the two setters, so that the count below covers setLink alone.
        events.clear();
        field->setLink(c.uid);
        EXPECT_EQ(shown(), c.expected) << c.name ;
        EXPECT_EQ(events.size(), c.announced ? 1u : 0u) << c.name;
    }

    // A node that leaves the root: the next setLink shows the link as broken, silently.
    field->setAllowEmpty(false);
    field->setLink(matte);
    ASSERT_TRUE(guitest::removeNode(*root, Vestra::SceneNodeUID(matte)));
    events.clear();
    field->setLink(matte);
    // The field keeps the UID of the removed node. The name is gone and the border is red, but the
    // clear button stays so the user can drop the link.
    EXPECT_EQ(shown(), (Shown{matte, "", true, false, kRedSheet}));
    EXPECT_TRUE(events.empty());
    // The clear button drops it without asking.
    QTest::mouseClick(field->clearButton, Qt::LeftButton);
    // The add button returns because the last case above left setShowAddButton on. The border
    // stays red because an empty link is not allowed here.
    EXPECT_EQ(shown(), (Shown{-1, "", false, true, kRedSheet}));
    EXPECT_EQ(events, std::vector<std::string>{"linkChanged"});
    EXPECT_TRUE(asked.empty());
}

TEST_F(LinkFieldTest, WithoutInitNothingLinksAndNothingIsAdded)
{
    // Without a root the UID is stored but cannot be looked up, so no name appears and linkChanged
    // is not emitted.
    field->setLink(int32_t(uidOf(1)));
    EXPECT_EQ(field->lineEdit->text(), "");
    EXPECT_TRUE(events.empty());
    const size_t nodes = root->nodes.size();
    QTest::mouseClick(field->nodeAddButton, Qt::LeftButton);
    EXPECT_EQ(root->nodes.size(), nodes);
    std::unique_ptr<QMimeData> drag = dragOf(1);
    guitest::dropOn(field.get(), *drag, QPoint(10, 10));
    // The dropped row carries the UID that is already stored, so it is the empty asked list below
    // that shows the drop was not taken up.
    EXPECT_EQ(field->getUID(), int32_t(uidOf(1)));
    EXPECT_TRUE(asked.empty());
}

TEST_F(LinkFieldTest, TheAddButtonAddsADiffuseMaterialUnderTheRootsMutexAndLinksIt)
{
    field->init(-1, root, {3, 7});
    // The new node's name is the two parts joined as they are, so the space must come with the
    // suffix.
    field->setNewNodeName("Blend", " A");
    events.clear();
    // Read before the click, because adding a node takes this UID and moves the counter on by one.
    const Vestra::SceneNodeUID next = root->getNextUID();
    const size_t nodes = root->nodes.size();
    // A render thread holds the root's mutex: the click waits for it.
    const auto took = guitest::timeEditWhileRootIsHeld(
        *root, [&] { QTest::mouseClick(field->nodeAddButton, Qt::LeftButton); }, 200);
    // The root is held for 200 ms, and the 10 ms of slack allows for timer error. A click that
    // changed the scene without taking the mutex would return far sooner.
    EXPECT_GE(took.count(), 190);

    ASSERT_EQ(root->nodes.size(), nodes + 1);
    Vestra::SceneNode* node = root->nodes[nodes].getPointer();
    EXPECT_EQ(node->getUID(), next);
    EXPECT_EQ(root->getNextUID(), next + 1);
    EXPECT_EQ(node->getType(), Vestra::SceneNodeType::Material);
    EXPECT_EQ(node->getName().toStdString(), "Blend A");
    // The new node must be flagged dirty and also be in the root's changedNodes; being in
    // root->nodes is not enough.
    EXPECT_EQ(node->getDirtyFlags(), 1u);
    EXPECT_TRUE(root->changedNodes.contains(node));
    auto* material_node = static_cast<Vestra::SceneNodeMaterial*>(node);
    // dynamic_cast gives null for any other material class, and the assertion after it stops the
    // test before the pointer is used. The albedo and the spectrum are unwrapped in the same way.
    auto* diffuse = dynamic_cast<Vestra::DiffuseMaterial*>(material_node->material.getPointer());
    ASSERT_TRUE(diffuse);
    EXPECT_FALSE(diffuse->random_triangle_colours);
    auto* albedo =
        dynamic_cast<Vestra::ConstantWavelengthDependentParam*>(diffuse->albedo.getPointer());
    ASSERT_TRUE(albedo);
    auto* rgb = dynamic_cast<Vestra::RGBSpectrum*>(albedo->spectrum.getPointer());
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->rgb[0], 0.8);
    EXPECT_EQ(rgb->rgb[1], 0.8);
    EXPECT_EQ(rgb->rgb[2], 0.8);
    EXPECT_EQ(rgb->gamma, 2.2);

    // The link is in place before nodeAdded goes out, so a listener to that signal can already
    // read the new UID from the field.
    EXPECT_EQ(events, (std::vector<std::string>{"linkChanged", "nodeAdded"}));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(shown(), (Shown{int32_t(next), "Blend A", true, false, kNormalSheet}));
}

TEST_F(LinkFieldTest, TheAddButtonOfAMediumFieldAddsABasicMediumWithFastSSSWhenAsked)
{
    for (bool fast_sss : {false, true})
    {
        // Starting again from an empty link brings the add button back, since the node linked in
        // the first round hides it. Both rounds use the same name, which the scene accepts, so the
        // new node is found by its place at the end.
        field->init(-1, root, {7});
        field->setNewNodeName("Matte", " Medium");
        field->setNewMediumFastSSS(fast_sss);
        QTest::mouseClick(field->nodeAddButton, Qt::LeftButton);
        Vestra::SceneNode* node = root->nodes[root->nodes.size() - 1].getPointer();
        ASSERT_EQ(node->getType(), Vestra::SceneNodeType::Medium);
        EXPECT_EQ(node->getName().toStdString(), "Matte Medium");
        EXPECT_EQ(node->getDirtyFlags(), 1u);
        auto* medium = dynamic_cast<Vestra::BasicMedium*>(
            static_cast<Vestra::SceneNodeMedium*>(node)->medium.getPointer());
        ASSERT_TRUE(medium);
        EXPECT_EQ(medium->fast_sss, fast_sss);
        EXPECT_EQ(field->getUID(), int32_t(node->getUID()));
    }
    // Neither kind allowed: nothing is made.
    field->init(-1, root, {4, 5});
    const size_t nodes = root->nodes.size();
    QTest::mouseClick(field->nodeAddButton, Qt::LeftButton);
    EXPECT_EQ(root->nodes.size(), nodes);
}

TEST_F(LinkFieldTest, ADroppedRowLinksOnlyANodeOfAnAllowedTypeThatTheOwnerAccepts)
{
    // Starts from a real link, so that a rejected drop can be seen to leave the old one untouched,
    // not just an empty field empty.
    field->init(int32_t(uidOf(2)), root, {3}); // Matte
    events.clear();
    const Shown before = shown();
    ASSERT_EQ(before.text, "Matte");

    // Builds a drag by hand under the format name the field looks for, for payloads that no row of
    // the model would produce.
    auto payload = [](const QByteArray& uid_bytes, const QString& text)
    {
        auto mime = std::make_unique<QMimeData>();
        mime->setData("vestra/scenenodeuid", uid_bytes);
        mime->setText(text);
        return mime;
    };
    struct Case
    {
        const char* name;
        std::unique_ptr<QMimeData> drag;
        bool allow;
        bool asks;
    };
    // The payload's length, the node's existence and its type are settled before the owner is
    // asked, so the first four cases leave asked empty. The last passes those checks and fails on
    // the owner's answer.
    Case cases[] = {
        {"a mesh row", dragOf(4), true, false},
        {"a 3-byte payload", payload(encodeSceneNodeUID(uidOf(1)).left(3), "Material 2"), true,
         false},
        {"a UID of no node", payload(encodeSceneNodeUID(999), "Ghost"), true, false},
        {"the root's UID", payload(encodeSceneNodeUID(0), ""), true, false},
        {"a refused material row", dragOf(1), false, true},
    };
    for (Case& c : cases)
    {
        allow = c.allow;
        asked.clear();
        const guitest::DropResult r = guitest::dropOn(field.get(), *c.drag, QPoint(20, 10));
        // Entering is accepted for any drag with the UID format, even a mesh or a cut payload,
        // because the node is judged at the drop. The drop must then undo the text shown while
        // hovering, which the comparison with before confirms.
        EXPECT_TRUE(r.enter_accepted) << c.name;
        EXPECT_FALSE(r.drop_accepted) << c.name;
        EXPECT_EQ(shown(), before) << c.name;
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << c.name;
        EXPECT_TRUE(events.empty()) << c.name;
    }

    // Any other drag is not taken in.
    QMimeData text_only;
    // The text matches a real material's name, but without the UID format the drag is turned away
    // on entry.
    text_only.setText("Material 2");
    EXPECT_FALSE(guitest::dropOn(field.get(), text_only, QPoint(20, 10)).enter_accepted);
    EXPECT_EQ(shown(), before);

    // A material row, accepted: linked, with the clear button and no border.
    allow = true;
    asked.clear();
    std::unique_ptr<QMimeData> material = dragOf(1);
    const guitest::DropResult r = guitest::dropOn(field.get(), *material, QPoint(20, 10));
    EXPECT_TRUE(r.drop_accepted);
    EXPECT_EQ(asked, std::vector<Vestra::SceneNodeUID>{uidOf(1)});
    EXPECT_EQ(shown(), (Shown{int32_t(uidOf(1)), "Material 2", true, false, kNormalSheet}));
    EXPECT_EQ(events, std::vector<std::string>{"linkChanged"});
}

TEST_F(LinkFieldTest, ADragPassingOverShowsTheDraggedNameThenTheLinkedOne)
{
    field->init(int32_t(uidOf(2)), root, {3});
    events.clear();
    // The type column makes the drag's text "Mesh" while the node is named "Teapot", so the check
    // below tells that the field shows the drag's text and does not look up the node.
    std::unique_ptr<QMimeData> drag = dragOf(4, 1); // the mesh row's type column
    QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction, drag.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(field.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(field->lineEdit->text(), "Mesh");
    // Leaving puts back the linked name. Hovering has changed the text alone, so no signal is
    // expected.
    QDragLeaveEvent leave;
    QApplication::sendEvent(field.get(), &leave);
    EXPECT_EQ(field->lineEdit->text(), "Matte");
    EXPECT_TRUE(events.empty());
}

TEST_F(LinkFieldTest, TypingSearchesTheAllowedNodesByNameInSceneOrder)
{
    // The panel scene has too few materials to reach the limit of 64, so this test builds its own.
    RootRef big = new Vestra::SceneNodeRoot();
    for (int i = 0; i < 100; ++i)
    {
        const char* stem[] = {"Matte ", "Glass ", "LIMA "};
        guitest::addNode(*big, 3, stem[i % 3] + std::to_string(i));
        if (i % 10 == 0)
            guitest::addNode(*big, 4, "Mamba " + std::to_string(i)); // not a material
    }
    field->init(-1, big, {3});

    // The search runs again after each key, and the list checked below is the one for the whole
    // text "mA".
    QTest::keyClicks(field->lineEdit, "mA");
    QStringList expected;
    for (int i = 0; i < 100 && expected.size() < 64; ++i)
        if (i % 3 != 1)
            expected << QString(i % 3 == 0 ? "Matte " : "LIMA ") + QString::number(i);
    EXPECT_EQ(completions(), expected);
    // Typing tints the field until the next setLink.
    EXPECT_EQ(field->frame->styleSheet(), kTypingRedSheet);

    // An emptied text lists every allowed node, at most 64, in scene order.
    field->lineEdit->selectAll();
    // With everything selected, one Backspace empties the text in a single user edit, which runs
    // the search with an empty string.
    QTest::keyClick(field->lineEdit, Qt::Key_Backspace);
    QStringList first64;
    for (int i = 0; i < 64; ++i)
        first64 << QString(i % 3 == 0 ? "Matte " : i % 3 == 1 ? "Glass " : "LIMA ") +
                       QString::number(i);
    EXPECT_EQ(completions(), first64);

    // The search text is plain text.
    field->lineEdit->setText("");
    // As a regular expression this would match every name; as plain text it is in none of them.
    QTest::keyClicks(field->lineEdit, ".*");
    EXPECT_TRUE(completions().isEmpty());
}

// Names are scene-file text: shown as written, and found by what they hold. Letters A to Z match
// in either case, as the scene graph's search compares them; other characters match as written.
TEST_F(LinkFieldTest, NamesFromAFileAreShownAndFoundAsWritten)
{
    // 10004 characters with "Tail" in the middle. Searching for "xtaily" spans both joins, so it
    // is found only if the name is kept whole.
    const std::string long_name = std::string(5000, 'x') + "Tail" + std::string(5000, 'y');
    struct Case
    {
        std::string name;
        QString typed;
        bool found;
    };
    // The first three cases share one name. "RGER" finds "rger" because A to Z ignore case, but a
    // small a-umlaut does not find the capital one. The percent signs would be altered if the name
    // passed through a formatting call.
    const Case cases[] = {
        {"\xC3\x84rger \xE2\x80\x94 \xCE\xA9", QString::fromUtf8("\xC3\x84rger"), true},
        {"\xC3\x84rger \xE2\x80\x94 \xCE\xA9", QString::fromUtf8("RGER \xE2\x80\x94 \xCE\xA9"),
         true},
        {"\xC3\x84rger \xE2\x80\x94 \xCE\xA9", QString::fromUtf8("\xC3\xA4rger"), false},
        {"100% %s %1", "% %S", true},
        {"two\nlines", "o\nL", true},
        {long_name, "xtaily", true},
    };
    for (const Case& c : cases)
    {
        RootRef scene = new Vestra::SceneNodeRoot();
        // A second material that matches none of the searches, so a list of everything cannot pass
        // for a match.
        guitest::addNode(*scene, 3, "Other");
        const Vestra::SceneNodeUID uid = guitest::addNode(*scene, 3, c.name)->getUID();
        field->init(int32_t(uid), scene, {3});
        EXPECT_EQ(field->lineEdit->text(), QString::fromStdString(c.name));
        EXPECT_FALSE(field->frame->grab().isNull());

        // Emitting the signal hands over the text exactly as it is, where key clicks would first
        // have to turn a line feed or an umlaut into keys.
        emit field->lineEdit->textEdited(c.typed);
        const QStringList expected =
            c.found ? QStringList{QString::fromStdString(c.name)} : QStringList();
        EXPECT_EQ(completions(), expected) << c.typed.toStdString();
    }

    // An empty list of allowed types finds nothing, as it links nothing.
    field->init(-1, root, {});
    emit field->lineEdit->textEdited("");
    EXPECT_TRUE(completions().isEmpty());
}

TEST_F(LinkFieldTest, AChosenCompletionIsAskedForAndARefusalKeepsTheTypingTint)
{
    field->init(-1, root, {3});
    events.clear();
    QTest::keyClicks(field->lineEdit, "mat");
    QCompleter* completer = field->lineEdit->completer();
    // "mat" finds "Material 2" in row 0 and "Matte" in row 1; both rows are used below.
    ASSERT_EQ(completer->model()->rowCount(), 2);

    allow = false;
    emit completer->activated(completer->model()->index(1, 0));
    EXPECT_EQ(asked, std::vector<Vestra::SceneNodeUID>{uidOf(2)});
    EXPECT_EQ(field->getUID(), -1);
    EXPECT_EQ(field->frame->styleSheet(), kTypingRedSheet);
    EXPECT_TRUE(events.empty());

    allow = true;
    // The refusal leaves the completion list in place, so another row can be chosen without typing
    // again.
    emit completer->activated(completer->model()->index(0, 0));
    EXPECT_EQ(field->getUID(), int32_t(uidOf(1)));
    EXPECT_EQ(field->lineEdit->text(), "Material 2");
    EXPECT_EQ(field->frame->styleSheet(), kNormalSheet);
    EXPECT_EQ(events, std::vector<std::string>{"linkChanged"});

    // Rows beyond the matches are ignored.
    emit completer->activated(QModelIndex());
    EXPECT_EQ(asked.size(), 2u);
}

namespace
{

struct RedPixels
{
    int edge_pixels = 0; // pixels of the frame's 2-pixel edge
    int red_edge = 0;    // of those, the ones within 1/255 of rgb(200, 30, 30)
    int red_inside = 0;  // such pixels inside the edge
};

// Draws the frame into an image and sorts its pixels into edge and inside, so the border is
// checked as painted and not just as written in the style sheet.
RedPixels redPixelsOf(QWidget* frame)
{
    const QImage image = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // An image of 4 pixels or fewer either way would be all edge, and the counts inside would say
    // nothing.
    EXPECT_GT(image.width(), 10);
    EXPECT_GT(image.height(), 10);
    RedPixels r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            const bool red = std::abs(qRed(p) - 200) <= 1 && std::abs(qGreen(p) - 30) <= 1 &&
                             std::abs(qBlue(p) - 30) <= 1;
            // For example, an image of 100 by 23 has 100 * 23 - 96 * 19 = 476 edge pixels.
            if (x < 2 || y < 2 || x >= image.width() - 2 || y >= image.height() - 2)
            {
                ++r.edge_pixels;
                r.red_edge += red;
            }
            else
            {
                r.red_inside += red;
            }
        }
    return r;
}

} // namespace

TEST_F(LinkFieldTest, AnEmptyOrBrokenLinkHasARedTwoPixelEdgeAndALinkedOneNone)
{
    field->init(-1, root, {3});
    const RedPixels empty = redPixelsOf(field->frame);
    // Equal counts mean the border is unbroken on all four sides, corners included, and the zero
    // below means it is no wider than 2 pixels.
    EXPECT_EQ(empty.red_edge, empty.edge_pixels);
    EXPECT_EQ(empty.red_inside, 0);

    field->setLink(int32_t(uidOf(1)));
    const RedPixels linked = redPixelsOf(field->frame);
    // The sum covers the whole image, so no red may remain anywhere from the empty link drawn
    // before.
    EXPECT_EQ(linked.red_edge + linked.red_inside, 0);

    // A UID that names no node: drawn like an empty link, with the clear button beside it.
    field->setLink(999);
    const RedPixels broken = redPixelsOf(field->frame);
    EXPECT_EQ(broken.red_edge, broken.edge_pixels);
    EXPECT_EQ(broken.red_inside, 0);
    EXPECT_FALSE(field->clearButton->isHidden());
}

TEST_F(LinkFieldTest, TheShowNodeButtonAndTheUserData)
{
    QSignalSpy show(field.get(), &LinkField::showNode);
    // The field has had no init and holds no link, yet the button still emits showNode; what to do
    // with it is up to the listener.
    QTest::mouseClick(field->showNodeButton, Qt::LeftButton);
    EXPECT_EQ(show.count(), 1);
    field->setUserData(QVariant(3));
    EXPECT_EQ(field->userData(), QVariant(3));
}
