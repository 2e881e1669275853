// The message dialogs and the information frame: their forms, the geometry the two dialogs keep
// across instances, texts shown as typed, the missing-assets log and a frame that fits its text.

#include "host/HostMessages.h"
#include "qt/shell/CentralInfoFrame.h"
#include "qt/shell/ErrorDialog.h"
#include "qt/shell/MissingAssetsDialog.h"
#include "qt/shell/VestraRTCompatabilityWarningDialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The message tests pass this function to each message they build, which is how a message gets
// deleted. The delete goes through the base class, so it needs a virtual destructor there.
void destroyMessage(Vestra::InterfaceBase* m)
{
    delete m;
}

} // namespace

TEST(MessageDialogsTest, TheFormsAreAsDesigned)
{
    // The constructor takes its text as HTML, so the tags vanish and only "rich" is left as plain
    // text. setText, tested below, keeps them as characters.
    ErrorDialog error("A title", "<i>rich</i>");
    EXPECT_EQ(error.objectName(), "ErrorDialog");
    EXPECT_EQ(error.parent(), nullptr);
    EXPECT_EQ(error.windowTitle(), "A title");
    EXPECT_EQ(error.minimumSize(), QSize(400, 300));
    EXPECT_EQ(error.textBrowser->toPlainText(), "rich");
    EXPECT_TRUE(error.textBrowser->openExternalLinks());
    EXPECT_EQ(error.buttonBox->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_TRUE(error.buttonBox->centerButtons());

    VestraRTCompatabilityWarningDialog warning;
    EXPECT_EQ(warning.objectName(), "VestraRTCompatabilityWarninDialog");
    EXPECT_EQ(warning.windowTitle(), "Vestra RT Compatability Warning");
    EXPECT_EQ(warning.size(), QSize(400, 300));
    EXPECT_TRUE(warning.textBrowser->toPlainText().isEmpty());
    EXPECT_EQ(warning.buttonBox->standardButtons(), QDialogButtonBox::Ok);

    // The constructor restores a stored geometry, as the geometry test below relies on, so 595 x
    // 398 is seen only while the settings hold no other size for this dialog.
    MissingAssetsDialog missing(nullptr);
    EXPECT_EQ(missing.windowTitle(), "Missing Assets");
    EXPECT_EQ(missing.size(), QSize(595, 398));
    EXPECT_TRUE(missing.missingAssetsLog->isReadOnly());
    EXPECT_EQ(missing.missingAssetsLog->tabStopDistance(), 10.0);
    EXPECT_EQ(missing.clearLogBtn->text(), "Clear");
    EXPECT_FALSE(missing.shown_once);
    // No context-help button in the title bar.
    EXPECT_FALSE(missing.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));

    CentralInfoFrame frame(nullptr);
    EXPECT_EQ(frame.objectName(), "centralInfoFrame");
    EXPECT_EQ(frame.frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(frame.frameShadow(), QFrame::Raised);
    EXPECT_EQ(frame.label_1->text(), "TextLabel");
}

TEST(MessageDialogsTest, TheErrorDialogShowsItsTextAsTypedAndAcceptsOnOk)
{
    ErrorDialog dialog("Warning", "");
    dialog.setText("<b>x</b> & y\nsecond line");
    EXPECT_EQ(dialog.textBrowser->toPlainText(), "<b>x</b> & y\nsecond line");
    // The markup is text, not a bold run.
    EXPECT_TRUE(dialog.textBrowser->toHtml().contains("&lt;b&gt;x&lt;/b&gt; &amp; y"));
    // The two bytes c3 a9 are one character in UTF-8. Comparing with fromUtf8 fails if the text is
    // read as Latin-1, which would show two characters.
    dialog.setText("caf\xc3\xa9");
    EXPECT_EQ(dialog.textBrowser->toPlainText(), QString::fromUtf8("caf\xc3\xa9"));
    // show() returns at once, where exec() would block before the click could be sent. The result
    // of a new QDialog is Rejected, so Accepted can only come from the button.
    dialog.show();
    QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(MessageDialogsTest, BothDialogsKeepTheirGeometryForTheNextOne)
{
    // Declared outside the block, so the expected bytes outlive the dialogs whose destructors
    // write the settings.
    QByteArray saved_error, saved_missing;
    {
        ErrorDialog error("t", "");
        error.show();
        // This size, and the one for the other dialog, differs from the designed 400 x 300 and 595
        // x 398, so a dialog that restored nothing would be noticed.
        error.setGeometry(120, 90, 530, 410);
        MissingAssetsDialog missing(nullptr);
        missing.show();
        missing.setGeometry(60, 70, 640, 420);
        // Lets pending show and resize events arrive first, so that the bytes taken here describe
        // the same state that the destructors store.
        QCoreApplication::processEvents();
        saved_error = error.saveGeometry();
        saved_missing = missing.saveGeometry();
    }
    // A new store object reads what the destructors wrote.
    QSettings settings("Brume Technologies", "Vestra Renderer");
    EXPECT_EQ(settings.value("errordialog/geometry").toByteArray(), saved_error);
    EXPECT_EQ(settings.value("missing_assets_dialog/geometry").toByteArray(), saved_missing);

    // These two are never shown, so the sizes checked must have been restored during construction.
    ErrorDialog error("t", "");
    MissingAssetsDialog missing(nullptr);
    EXPECT_EQ(error.size(), QSize(530, 410));
    EXPECT_EQ(missing.size(), QSize(640, 420));
}

TEST(MessageDialogsTest, TheMissingAssetsLogHasAHeadedGroupPerSceneUntilCleared)
{
    MissingAssetsDialog dialog(nullptr);
    Vestra::Vector<Vestra::String> first;
    first.push_back(Vestra::String("/textures/wood.png"));
    first.push_back(Vestra::String("/textures/caf\xc3\xa9 tiles.jpg"));
    Vestra::Vector<Vestra::String> second;
    second.push_back(Vestra::String("bump.exr"));
    // The reference owns the message, and the dialog is only lent it through *a.
    const Vestra::Reference<Vestra::AssetsMissingMessage> a(
        new Vestra::AssetsMissingMessage(&destroyMessage, first));
    const Vestra::Reference<Vestra::AssetsMissingMessage> b(
        new Vestra::AssetsMissingMessage(&destroyMessage, second));
    dialog.addMissingTextures(*a, "/scenes/room.vrs");
    dialog.addMissingTextures(*b, "/scenes/the \"best\" scene.vrs");
    // The second call appends below the first group. Each file has its own line after a tab,
    // quotes inside a scene path are not escaped, and no line break follows the last entry.
    EXPECT_EQ(dialog.missingAssetsLog->toPlainText(),
              QString::fromUtf8("The scene \"/scenes/room.vrs\" is missing textures:\n"
                                "\t/textures/wood.png\n"
                                "\t/textures/caf\xc3\xa9 tiles.jpg\n"
                                "The scene \"/scenes/the \"best\" scene.vrs\" is missing textures:\n"
                                "\tbump.exr"));
    dialog.show();
    QTest::mouseClick(dialog.clearLogBtn, Qt::LeftButton);
    EXPECT_TRUE(dialog.missingAssetsLog->toPlainText().isEmpty());
    // A message without files still heads its scene.
    const Vestra::Reference<Vestra::AssetsMissingMessage> none(
        new Vestra::AssetsMissingMessage(&destroyMessage, Vestra::Vector<Vestra::String>()));
    dialog.addMissingTextures(*none, "");
    EXPECT_EQ(dialog.missingAssetsLog->toPlainText(), "The scene \"\" is missing textures:");
}

TEST(MessageDialogsTest, TheInformationFrameFitsItsLabels)
{
    // Declared before the frame so that it is destroyed after it. The frame then leaves its parent
    // first, and the parent does not try to delete an object on the stack.
    QWidget parent;
    parent.resize(800, 600);
    CentralInfoFrame frame(&parent);
    parent.show();
    frame.setLabel1Text("Error while updating Scene:");
    frame.setLabel2Text("short");
    // With "short" below it, the heading is the wider label, so it sets this base width.
    const int base = frame.width();
    frame.setLabel2Text("a much longer text than the heading above it, which the frame must hold");
    const int wide = frame.width();
    EXPECT_GT(wide, base);
    EXPECT_GE(wide, frame.label_2->sizeHint().width());
    // The frame must shrink as well as grow: the width returns exactly to the base instead of
    // staying at the widest text so far.
    frame.setLabel2Text("short");
    EXPECT_EQ(frame.width(), base);
    // Shortening the heading takes the width below the base, which shows that the first label
    // counts in the fit too.
    frame.setLabel1Text("x");
    EXPECT_LT(frame.width(), base);
    EXPECT_EQ(frame.label_1->text(), "x");
    EXPECT_EQ(frame.label_2->text(), "short");
}
