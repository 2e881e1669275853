#pragma once

#include <QDialog>
#include <QString>

#include <string>

// A modal report of a problem: a title, a rich text of the window's own, and a warning or error
// text shown as typed. Top-level, without parent; remembers its geometry.
class ErrorDialog : public QDialog
{
    Q_OBJECT

public:
    ErrorDialog(const QString& title, const QString& rich_text);
    ~ErrorDialog() override;

    // Replaces the shown text with the UTF-8 text as plain text.
    void setText(const std::string& text);
};
