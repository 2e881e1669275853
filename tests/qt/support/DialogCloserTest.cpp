/*
 * Checks the dialog guard with real modal dialogs, whose exec blocks in an event loop of its own
 * until something closes them. Answers are therefore queued on a DialogCloser before a dialog
 * opens, and the results and the closer's record are compared once exec has returned. The cases on
 * misuse turn the failure the guard or closer reports into the expected outcome, so that they pass
 * only when it is reported.
 */
#include "tests/qt/support/DialogCloser.h"

#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/Wait.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>

namespace
{

// Asks its question from a slot, as a window's action would.
class Asker : public QObject
{
public:
    void askSoon()
    {
        // The zero timer opens the question from the event loop, so askSoon returns at once and
        // the caller can go on to its wait. With the Asker as context, the call is dropped if the
        // Asker dies first.
        QTimer::singleShot(0, this,
                           [this]
                           {
                               answer = QMessageBox::question(
                                   nullptr, "Close scene", "The scene has <b>changes</b>.",
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
                           });
    }

    // Empty until the question returns. Cancel is a value too, so "not answered yet" stays
    // distinct from every button.
    std::optional<QMessageBox::StandardButton> answer;
};

} // namespace

TEST(DialogCloserTest, AQuestionFromASlotIsAnsweredByRoleAndRecorded)
{
    // Each of the three standard buttons has a different role, so a role picks out exactly one
    // button of this box.
    const struct
    {
        QMessageBox::ButtonRole role;
        QMessageBox::StandardButton button;
    } cases[] = {{QMessageBox::YesRole, QMessageBox::Yes},
                 {QMessageBox::NoRole, QMessageBox::No},
                 {QMessageBox::RejectRole, QMessageBox::Cancel}};
    for (const auto& c : cases)
    {
        // A new closer per case starts with an empty record, which the count of one below relies
        // on.
        guitest::DialogCloser closer;
        closer.answer(c.role);
        Asker asker;
        asker.askSoon();
        // The question opens only once events run, so it appears during this wait. On a timeout
        // the ASSERT leaves the test before the empty optional is read.
        ASSERT_TRUE(guitest::waitUntil([&] { return asker.answer.has_value(); }, 10000,
                                       "the question's answer"));
        EXPECT_EQ(c.button, *asker.answer);
        ASSERT_EQ(1u, closer.seen().size());
        EXPECT_EQ("QMessageBox", closer.seen()[0].kind.toStdString());
        EXPECT_EQ("Close scene", closer.seen()[0].title.toStdString());
        // The message box's text is recorded with its markup, not as the plain text the user sees.
        EXPECT_EQ("The scene has <b>changes</b>.", closer.seen()[0].text.toStdString());
        EXPECT_EQ(0u, closer.unanswered());
    }
}

TEST(DialogCloserTest, AnswersComeInOrderAndByButtonText)
{
    guitest::DialogCloser closer;
    // Both answers must be queued before the first exec, which blocks this function. The second
    // one fits the information box because its default OK button has the accept role.
    closer.answerButton("&Save").answer(QMessageBox::AcceptRole);
    QMessageBox first(QMessageBox::Warning, "First", "one");
    QPushButton* save = first.addButton("&Save", QMessageBox::AcceptRole);
    first.addButton("Discard", QMessageBox::DestructiveRole);
    first.exec();
    // Comparing the button itself shows that Save was clicked, which a dialog merely closed would
    // not.
    EXPECT_EQ(save, first.clickedButton());
    QMessageBox::information(nullptr, "Second", "two");
    ASSERT_EQ(2u, closer.seen().size());
    EXPECT_EQ("First", closer.seen()[0].title.toStdString());
    EXPECT_EQ("Second", closer.seen()[1].title.toStdString());
}

TEST(DialogCloserTest, APlainDialogIsAnsweredThroughItsButtonBox)
{
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::RejectRole).answer(QMessageBox::AcceptRole);
    // The expected results follow the queue: the reject answer meets the first dialog, the accept
    // answer the second.
    for (int expected : {QDialog::Rejected, QDialog::Accepted})
    {
        QDialog dialog;
        dialog.setWindowTitle("Options");
        // Made without a parent; adding it to the dialog's layout gives it to the dialog, which
        // deletes it.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // A button box only emits signals. Without these two connections a pressed button would
        // leave exec running.
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        (new QVBoxLayout(&dialog))->addWidget(buttons);
        EXPECT_EQ(expected, dialog.exec());
    }
}

TEST(DialogCloserTest, AFileDialogGetsTheFile)
{
    const QString path = guitest::programFolder() + "/scene.vrs";
    QFile f(path);
    // The file must exist: an open dialog refuses a missing file with a message box of its own and
    // stays open.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    guitest::DialogCloser closer;
    closer.answerFile(path);
    // Only Qt's own file dialog is a widget that the guard can find among the modal ones; a native
    // dialog is not.
    EXPECT_EQ(path, QFileDialog::getOpenFileName(nullptr, "Open", guitest::programFolder(),
                                                 "Scenes (*.vrs)", nullptr,
                                                 QFileDialog::DontUseNativeDialog));
    ASSERT_EQ(1u, closer.seen().size());
    EXPECT_EQ("QFileDialog", closer.seen()[0].kind.toStdString());
}

TEST(DialogCloserTest, AnUnexpectedDialogFailsTheTestInsteadOfHanging)
{
    QElapsedTimer clock;
    clock.start();
    int result = -1;
    const auto surprise = [&]
    {
        QMessageBox box(QMessageBox::Critical, "Surprise", "Nobody expects this", QMessageBox::Ok);
        result = box.exec();
    };
    // The macro passes when the statement causes exactly one non-fatal failure containing this
    // text, and keeps that failure from counting against the test.
    EXPECT_NONFATAL_FAILURE(surprise(),
                            "Unexpected dialog QMessageBox 'Surprise': Nobody expects this");
    // At one look every 20 ms, the limit leaves the guard about 100 chances to reject the box.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_NE(QMessageBox::Ok, result);
    // Also while a closer is active but has no answer left.
    guitest::DialogCloser closer;
    EXPECT_NONFATAL_FAILURE(QMessageBox::warning(nullptr, "Again", "no answer queued"),
                            "Unexpected dialog QMessageBox 'Again': no answer queued");
    // The unanswered "Again" is recorded; "Surprise" is not, as it came before this closer
    // existed.
    ASSERT_EQ(1u, closer.seen().size());
}

TEST(DialogCloserTest, AnAnswerNeverUsedFailsTheTest)
{
    // The lambda's scope ends the closer's life inside the macro's statement, where its destructor
    // reports the two answers still queued.
    const auto unused = []
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole).answer(QMessageBox::RejectRole);
    };
    EXPECT_NONFATAL_FAILURE(unused(), "2 expected dialog(s) never appeared");
}
