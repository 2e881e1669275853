#pragma once

#include "ui_ErrorDialog.h"

#include <QDialog>
#include <QString>

#include <string>

// A modal report of a problem: a title, a rich text of the window's own, and a warning or error
// text shown as typed. Top-level, without parent; remembers its geometry under
// "errordialog/geometry" from one dialog to the next, also across runs.
//
// The rich text is shown as HTML: a caller that puts outside text into it (a path, a parser's
// message) escapes it first (QtUtils::escapeHTML).
class ErrorDialog : public QDialog, public Ui_ErrorDialog
{
    Q_OBJECT

public:
    ErrorDialog(const QString& title, const QString& rich_text);
    ~ErrorDialog() override;

    // Replaces the shown text with the UTF-8 text as plain text: markup in it shows as typed.
    void setText(const std::string& text);
};
