/*
 * Answers dialogs that block a GUI test in exec, which the test itself cannot do while it waits. A
 * guard polls on a timer, which keeps firing in the dialog's own event loop, finds the waiting
 * dialog, notes what it showed and runs the next queued answer of the newest DialogCloser. A
 * dialog without an answer, an answer that leaves its dialog open and an answer that is not used
 * are test failures. The guard must be installed before a closer is made, and closers stay
 * registered with it until they are destroyed.
 */
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QErrorMessage>
#include <QFileDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace guitest
{

namespace
{

QString plainButtonText(const QAbstractButton* b)
{
    return b->text().remove('&');
}

// The text comes from the message box itself, from the text view inside a QErrorMessage, or from
// the labels of another widget joined by newlines.
SeenDialog describe(QWidget* w)
{
    SeenDialog s;
    s.kind = QString::fromLatin1(w->metaObject()->className());
    s.title = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w))
    {
        s.text = box->text();
        s.informative_text = box->informativeText();
    }
    else if (qobject_cast<QErrorMessage*>(w))
    {
        if (auto* edit = w->findChild<QTextEdit*>())
            s.text = edit->toPlainText();
    }
    else
    {
        QStringList texts;
        for (QLabel* label : w->findChildren<QLabel*>())
            texts.append(label->text());
        s.text = texts.join('\n');
    }
    return s;
}

void dismiss(QWidget* w)
{
    if (auto* dialog = qobject_cast<QDialog*>(w))
        dialog->reject();
    else
        w->close();
}

bool isAccepting(QMessageBox::ButtonRole role)
{
    return role == QMessageBox::AcceptRole || role == QMessageBox::YesRole ||
           role == QMessageBox::ApplyRole;
}

bool isRejecting(QMessageBox::ButtonRole role)
{
    return role == QMessageBox::RejectRole || role == QMessageBox::NoRole;
}

// The dialog a test waits on: the active modal widget, or else a visible dialog running exec. A
// dialog shown before exec (QErrorMessage::showMessage shows its box) keeps the modality it was
// shown with, so Qt does not count it as modal although exec waits for it.
QWidget* waitingDialog()
{
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
    {
        // exec sets WA_ShowModal, which tells a waiting dialog from one that is merely shown. With
        // several matches the last one listed is taken.
        if (qobject_cast<QDialog*>(w) && w->isVisible() && w->testAttribute(Qt::WA_ShowModal))
            found = w;
    }
    return found;
}

} // namespace

class DialogGuard : public QObject
{
public:
    DialogGuard()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    // Not owned. The last entry is the newest closer and the one asked, so a nested closer takes
    // over until it is destroyed.
    std::vector<DialogCloser*> closers;

private:
    void poll()
    {
        QWidget* w = waitingDialog();
        if (!w || !w->isVisible())
            return;
        if (w == handled)
        {
            // An answer that did not close its dialog: fail rather than wait for ever.
            if (since_handled.elapsed() > minimum_wait_ms)
            {
                ADD_FAILURE() << "Dialog '" << w->windowTitle().toStdString()
                              << "' stayed open after its answer";
                // Forgotten, so that if it survives the dismissal the next poll treats it as a new
                // dialog.
                handled = nullptr;
                dismiss(w);
            }
            return;
        }
        // Set before the answer runs, so later polls time this dialog and do not spend a second
        // answer on it. The QPointer clears itself when the dialog is deleted, so a new one at the
        // same address is not mistaken for it.
        handled = w;
        since_handled.start();
        const SeenDialog seen = describe(w);
        DialogCloser* closer = closers.empty() ? nullptr : closers.back();
        if (closer)
            closer->seen_dialogs.push_back(seen);
        if (closer && !closer->answers.empty())
        {
            // Copied, because pop_front destroys the queued function and a reference would dangle.
            const std::function<void(QWidget*)> answer = closer->answers.front();
            closer->answers.pop_front();
            answer(w);
            return;
        }
        ADD_FAILURE() << "Unexpected dialog " << seen.kind.toStdString() << " '"
                      << seen.title.toStdString() << "': " << seen.text.toStdString();
        dismiss(w);
    }

    QTimer timer;
    QPointer<QWidget> handled;
    QElapsedTimer since_handled;
};

namespace
{

std::unique_ptr<DialogGuard>& guard()
{
    static std::unique_ptr<DialogGuard> g;
    return g;
}

} // namespace

// The guard's timer needs the application's event dispatcher, so this comes after the QApplication
// is made.
void installDialogGuard()
{
    guard().reset(new DialogGuard);
}

void removeDialogGuard()
{
    guard().reset();
}

DialogCloser::DialogCloser()
{
    if (guard())
        guard()->closers.push_back(this);
    else
        ADD_FAILURE() << "DialogCloser made without the dialog guard (GuiTestMain installs it)";
}

DialogCloser::~DialogCloser()
{
    if (guard())
    {
        auto& closers = guard()->closers;
        // Without this the guard would keep a dangling pointer.
        closers.erase(std::remove(closers.begin(), closers.end(), this), closers.end());
    }
    if (!answers.empty())
        ADD_FAILURE() << answers.size() << " expected dialog(s) never appeared";
}

DialogCloser& DialogCloser::answer(QMessageBox::ButtonRole role)
{
    answers.push_back(
        [role](QWidget* w)
        {
            QList<QAbstractButton*> buttons;
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            QDialogButtonBox* button_box = box ? nullptr : w->findChild<QDialogButtonBox*>();
            if (box)
                buttons = box->buttons();
            else if (button_box)
                buttons = button_box->buttons();
            for (QAbstractButton* b : buttons)
            {
                // The two enums give the same number to the same role, so the cast keeps its
                // meaning.
                const QMessageBox::ButtonRole r =
                    box ? box->buttonRole(b)
                        : static_cast<QMessageBox::ButtonRole>(button_box->buttonRole(b));
                if (r == role)
                {
                    b->click();
                    return;
                }
            }
            auto* dialog = qobject_cast<QDialog*>(w);
            // Accept or reject stands in for a click when the dialog has no buttons at all; one
            // with buttons but none of this role is a failure.
            if (dialog && buttons.isEmpty() && isAccepting(role))
                dialog->accept();
            else if (dialog && buttons.isEmpty() && isRejecting(role))
                dialog->reject();
            else
            {
                ADD_FAILURE() << "Dialog '" << w->windowTitle().toStdString()
                              << "' has no button of role " << role;
                dismiss(w);
            }
        });
    return *this;
}

DialogCloser& DialogCloser::answerButton(const QString& text)
{
    answers.push_back(
        [text](QWidget* w)
        {
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            {
                // Mnemonic marks are removed from both sides, so &Save and Save match.
                if (plainButtonText(b) == QString(text).remove('&'))
                {
                    b->click();
                    return;
                }
            }
            ADD_FAILURE() << "Dialog '" << w->windowTitle().toStdString() << "' has no button '"
                          << text.toStdString() << "'";
            dismiss(w);
        });
    return *this;
}

DialogCloser& DialogCloser::answerFile(const QString& path)
{
    answers.push_back(
        [path](QWidget* w)
        {
            auto* file_dialog = qobject_cast<QFileDialog*>(w);
            if (!file_dialog)
            {
                ADD_FAILURE() << "Expected a file dialog, got " << w->metaObject()->className()
                              << " '" << w->windowTitle().toStdString() << "'";
                dismiss(w);
                return;
            }
            // accept takes the current selection, so the path goes in first.
            file_dialog->selectFile(path);
            // Through QDialog, where accept is public; the file dialog's own accept runs.
            static_cast<QDialog*>(file_dialog)->accept();
        });
    return *this;
}

DialogCloser& DialogCloser::answerWith(std::function<void(QWidget*)> action)
{
    // The action must close the dialog, or the guard reports it as still open.
    answers.push_back(std::move(action));
    return *this;
}

} // namespace guitest
