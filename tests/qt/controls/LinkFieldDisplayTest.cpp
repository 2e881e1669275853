/*
 * Drives a LinkField as a user does, with key presses sent to its line edit and to the completer's
 * popup. The fixture builds a large scene, shows the field and waits until it is exposed, active
 * and focused, because the popup and the line edit depend on real window state. The tests then
 * type, read the rows the popup lists, pick one with the arrow and Return keys, and compare the
 * field's link, text and tint. A handler on wantsToChangeUID plays the owner, counting the
 * questions in asked and answering with allow.
 */
#include "qt/controls/LinkField.h"

#include "tests/qt/controls/SceneGraphFixtures.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using guitest::RootRef;

namespace
{

// A shown material field over 100 materials ("Matte 0", "Glass 1", "LIMA 2", "Matte 3", ...)
// with a mesh among every ten of them.
class LinkFieldDisplayTest : public ::testing::Test
{
protected:
    LinkFieldDisplayTest() : root(new Vestra::SceneNodeRoot())
    {
        EXPECT_EQ("xcb", QGuiApplication::platformName().toStdString());
        for (int i = 0; i < 100; ++i)
        {
            materials.push_back(stem(i) + std::to_string(i));
            guitest::addNode(*root, 3, materials.back());
            // "Mamba" also holds "ma", so a search that ignored node types would list these meshes
            // among the matches for "mA".
            if (i % 10 == 0)
                guitest::addNode(*root, 4, "Mamba " + std::to_string(i));
        }
        // The current folder is process-wide, so it points at the resources just while the
        // constructor loads its icons and is then put back.
        const QString previous = QDir::currentPath();
        EXPECT_TRUE(QDir::setCurrent(guitest::resourcesDir()));
        field.reset(new LinkField);
        QDir::setCurrent(previous);
        field->init(-1, root, {3});
        field->resize(400, 23);
        field->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(field.get(), guitest::minimum_wait_ms));
        // The line edit follows its completer's choices only while it has the focus, as it has
        // when the user types.
        field->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(field.get(), guitest::minimum_wait_ms));
        field->lineEdit->setFocus();
        EXPECT_TRUE(guitest::waitUntil([&] { return field->lineEdit->hasFocus(); }, 5000,
                                       "the line edit's focus"));
        // The struct arrives by reference and the handler runs inside the emit, so the answer is
        // there for the field when the emit returns.
        QObject::connect(field.get(), &LinkField::wantsToChangeUID,
                         [this](const Vestra::SceneNodeUID&, UIDChangeStruct& s)
                         {
                             ++asked;
                             s.allowed = allow;
                         });
    }

    static std::string stem(int i)
    {
        const char* stems[] = {"Matte ", "Glass ", "LIMA "};
        return stems[i % 3];
    }

    // Gives -1 for an unknown name, the same value as an empty link, so the added failure is what
    // makes a misspelt name visible.
    int32_t uidNamed(const std::string& name) const
    {
        for (const Vestra::SceneNodeRef& node : root->nodes)
            if (node->getName().toStdString() == name)
                return int32_t(node->getUID());
        ADD_FAILURE() << "no node named " << name;
        return -1;
    }

    QAbstractItemView* popup() const { return field->lineEdit->completer()->popup(); }

    std::vector<std::string> listed() const
    {
        return guitest::firstColumnTexts(*popup()->model());
    }

    RootRef root;
    std::vector<std::string> materials;
    std::unique_ptr<LinkField> field;
    int asked = 0;
    bool allow = true;
};

} // namespace

TEST_F(LinkFieldDisplayTest, EmptyingTheTextPopsUpTheFirst64AllowedNodes)
{
    // Typing a letter and deleting it empties the text by user edits. QLineEdit emits textEdited
    // for those, but not for clear() or setText().
    QTest::keyClicks(field->lineEdit, "x");
    QTest::keyClick(field->lineEdit, Qt::Key_Backspace);
    ASSERT_TRUE(guitest::waitUntil([&] { return popup()->isVisible(); }, 5000,
                                   "the completion list to show"));
    // The list stops at 64 entries, here "Matte 0" to "Matte 63", with the meshes between them
    // left out.
    EXPECT_EQ(listed(), std::vector<std::string>(materials.begin(), materials.begin() + 64));
    QTest::keyClick(popup(), Qt::Key_Escape);
    EXPECT_FALSE(popup()->isVisible());
}

TEST_F(LinkFieldDisplayTest, TypingListsMatchesInAnyCaseAndTheChosenOneIsAskedFor)
{
    QTest::keyClicks(field->lineEdit, "mA");
    ASSERT_TRUE(guitest::waitUntil([&] { return popup()->isVisible(); }, 5000,
                                   "the completion list to show"));
    // "mA" is found in "Matte" and "LIMA" but not in "Glass", which is i % 3 == 1. That makes 67
    // matches; the cap of 64 is reached at "LIMA 95".
    std::vector<std::string> expected;
    for (int i = 0; i < 100 && expected.size() < 64; ++i)
        if (i % 3 != 1)
            expected.push_back(materials[size_t(i)]);
    EXPECT_EQ(listed(), expected);

    // The second entry, refused: the link and the typing tint stay.
    allow = false;
    // The popup opens with no current row, so the first Down goes to "Matte 0" and the second to
    // "LIMA 2".
    QTest::keyClick(popup(), Qt::Key_Down);
    QTest::keyClick(popup(), Qt::Key_Down);
    QTest::keyClick(popup(), Qt::Key_Return);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(field->getUID(), -1);
    EXPECT_EQ(field->lineEdit->text().toStdString(), "LIMA 2");
    EXPECT_TRUE(field->frame->styleSheet().contains("rgb(200, 100, 100)"));

    // Accepted: linked, the tint gone.
    allow = true;
    // The refused choice left "LIMA 2" in the line edit, and without this the new keys would be
    // appended to it.
    field->lineEdit->clear();
    QTest::keyClicks(field->lineEdit, "lima 5");
    ASSERT_TRUE(guitest::waitUntil([&] { return popup()->isVisible(); }, 5000,
                                   "the completion list to show again"));
    // Materials with i % 3 == 2 are the LIMA ones, so of 5 and 50 to 59 just 5, 50, 53, 56 and 59
    // carry that stem.
    EXPECT_EQ(listed(), (std::vector<std::string>{"LIMA 5", "LIMA 50", "LIMA 53", "LIMA 56",
                                                  "LIMA 59"}));
    QTest::keyClick(popup(), Qt::Key_Down);
    QTest::keyClick(popup(), Qt::Key_Return);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(field->getUID(), uidNamed("LIMA 5"));
    EXPECT_EQ(field->lineEdit->text().toStdString(), "LIMA 5");
    EXPECT_FALSE(field->frame->styleSheet().contains("rgb(200, 100, 100)"));
}
