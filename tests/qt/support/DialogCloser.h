#pragma once

// Modal dialogs in the GUI tests. GuiTestMain installs a guard that looks for a modal dialog
// (the active modal widget, or a dialog running exec) every 20 ms. A test that expects dialogs
// makes a DialogCloser and queues one answer per dialog, in order; the guard gives each new modal
// dialog the next answer of the innermost closer and records the dialog's title and text. A dialog
// that no answer awaits fails the test and is rejected, so a test never hangs in a dialog nobody
// closes.

#include <QMessageBox>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace guitest
{

struct SeenDialog
{
    QString kind;  // the dialog's class name, "QMessageBox", "QErrorMessage", ...
    QString title; // its window title
    // QMessageBox: its text; QErrorMessage: the message as shown (plain text); other dialogs:
    // the texts of their labels, one per line.
    QString text;
    QString informative_text; // QMessageBox only
};

class DialogCloser
{
public:
    DialogCloser();
    // Fails the test when an answer was never used.
    ~DialogCloser();
    DialogCloser(const DialogCloser&) = delete;
    DialogCloser& operator=(const DialogCloser&) = delete;

    // Presses the dialog's button of this role (QDialog::accept or reject when the dialog has
    // no such button and the role is an accepting or rejecting one).
    DialogCloser& answer(QMessageBox::ButtonRole role);
    // Presses the button with this text ("&" marks ignored).
    DialogCloser& answerButton(const QString& text);
    // A QFileDialog: selects the file and accepts.
    DialogCloser& answerFile(const QString& path);
    // Anything else: the action gets the dialog and must close it.
    DialogCloser& answerWith(std::function<void(QWidget*)> action);
    // Dialogs of this class (a class name such as "MaterialDownloadDialog") close themselves:
    // they are neither answered nor recorded, and dialogs they open are handled as usual.
    DialogCloser& letRun(const QString& class_name);

    // Every dialog this closer was given, answered or not, in order.
    const std::vector<SeenDialog>& seen() const { return seen_dialogs; }
    size_t unanswered() const { return answers.size(); }

private:
    friend class DialogGuard;
    std::deque<std::function<void(QWidget*)>> answers;
    std::vector<QString> running_kinds;
    std::vector<SeenDialog> seen_dialogs;
};

// Starts and stops the guard (GuiTestMain does both).
void installDialogGuard();
void removeDialogGuard();

} // namespace guitest
