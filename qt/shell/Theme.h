#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <map>
#include <string>

// The GUI's theme: a folder <resources>/config/themes/<name>/ holding the style sheet
// "theme.css", an optional second sheet "theme_mac.css" appended to it, the named constants
// "constants.txt" substituted into the sheets, and the icons the windows load from the folder.
// The state (current name and folder, the two background colours) is process-wide and used on
// the GUI thread only.
//
// constants.txt, line by line after leading spaces and tabs: a line that does not start with a
// letter or "_" is ignored; any other is "identifier = value" (the value runs to the line feed,
// trimmed). An identifier's key is "$" + identifier + "$"; a later definition replaces an
// earlier one. backgroundColour and backgroundColour2 must be defined as colours,
// "rgb(r, g, b)".
namespace Theme
{

// Loads the theme's style sheet with its constants substituted and sets the two background
// colours from it, each as soon as it is parsed. Throws Vestra::Exception; the current name and
// folder are not touched. The name comes from the preferences: one that is not a single plain
// path component (empty, ".", "..", or holding "/" or a NUL byte) is refused with
// "Invalid theme name '<name>'." before any file is read.
std::string loadTheme(const std::string& resources_dir, const std::string& theme_name);

// The names loadTheme accepts.
bool isValidThemeName(const std::string& theme_name);

// The theme a window uses for the stored preference: the name when loadTheme accepts it, it holds
// neither ".." nor "\" and its folder exists under <resources>/config/themes/; else "default".
std::string chooseThemeName(const std::string& resources_dir, const std::string& stored_name);

// The "dark" theme's palette: the start palette with, in every colour group, Light (10, 10, 10),
// Dark and Shadow (38, 38, 38), ButtonText (100, 100, 100) and Base the second background colour.
QPalette darkPalette(const QPalette& start);

// Records the theme the windows use; loads nothing.
void setCurrentTheme(const std::string& theme_name, const std::string& theme_dir);
std::string getCurrentThemeName(); // "default" until set
std::string getCurrentThemeDir();  // empty until set

QString getBackgroundColourString(); // "rgb(50, 50, 50)" until a theme is loaded
QColor getBackgroundColour2();
QString getBackgroundColour2String(); // "rgb(38, 38, 38)" until a theme is loaded
QString getBorderColourString();      // always "rgb(80, 80, 80)"

// Store the colour and its text "rgb(" + red + ", " + green + ", " + blue + ")".
void setBackgroundColour(const QColor& colour);
void setBackgroundColour2(const QColor& colour);

// "rgb", "(", three decimal 32-bit integers with optional signs separated by ",", ")", with
// whitespace allowed around the parentheses' contents and the commas; text after ")" is
// ignored. Alpha is 255. Throws Vestra::Exception: "Expected 'rgb'", "Expected '('",
// "Failed to parse integer", "Expected ','", "Expected ')'".
QColor parseColour(const std::string& text);

// The constants of a constants.txt text (CR LF already read as LF), by key "$identifier$".
// Throws Vestra::Exception "Expected '=" for an identifier not followed by "=".
std::map<std::string, std::string> parseConstants(const std::string& text);

// Replaces each key's occurrences by its value, key by key in ascending byte order: a value may
// use another constant only when that constant's key sorts after its own.
std::string substituteConstants(const std::string& sheet,
                                const std::map<std::string, std::string>& constants);

} // namespace Theme
