#pragma once

#include "api/host/String.h"

#include <QString>

#include <string>

class ArgumentParser;
class QAbstractButton;
class QLayout;
class QWidget;

// Helpers the whole GUI shares. Every std::string and Vestra::String of the GUI holds UTF-8; the
// conversions take the whole stored length, so embedded NUL bytes are carried over and nothing
// past the length is read. Invalid UTF-8 becomes U+FFFD.
//
// The conversions, escapeHTML and urlEncode keep no state and may run on any thread; the rest
// touch widgets and run on the GUI thread.
namespace QtUtils
{

QString toQString(const std::string& s);
QString apiStringToQString(const Vestra::String& s);
std::string toStdString(const QString& s);
// Texts of up to 16 bytes live in the string's inline buffer, longer ones in a heap block of
// exactly their length.
Vestra::String toAPIString(const QString& s);

// The filter of the file dialogs and selectors that choose texture and environment images.
QString imageFileFilter();

// A modal QErrorMessage titled "Error" showing "Error: " + text, HTML-escaped so that markup in
// the text shows as written; returns when it is closed. Each call makes a new dialog, so its
// "show this message again" box never outlives the one dialog.
void showErrorMessage(const std::string& text, QWidget* parent);
void showQErrorMessage(const QString& text, QWidget* parent);

// Applies the command line's "--thread_priority": absent or "belownormal" lowers the process
// priority and checks the button, "normal" unchecks it, any other value changes nothing. A
// failure to set the priority is ignored; the button may be null. A value of the wrong type
// raises ArgumentParserExcep.
void applyThreadPriorityOption(const ArgumentParser& args, QAbstractButton* button);

// Takes every item out of the layout and deletes it. A widget item's widget is scheduled for
// deletion when delete_widgets is set, else hidden and left with its parent; a nested layout
// goes as an item without its widgets being visited; a form layout loses its rows as well. A
// null or empty layout is left alone.
void clearLayout(QLayout* layout, bool delete_widgets);

// Clears the widget's layout, deleting its widgets, and deletes the layout, so that the widget
// can take a new one. A widget without a layout is left alone.
void deleteLayout(QWidget* widget);

// <, >, & and the double quote as their character entities.
std::string escapeHTML(const std::string& s);

// Every byte of the text's UTF-8 form other than ASCII letters, digits and "-", ".", "_", "~"
// as "%" and two upper-case hexadecimal digits.
std::string urlEncode(const std::string& s);

} // namespace QtUtils
