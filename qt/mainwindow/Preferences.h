#pragma once

// The GUI's preferences store, QSettings("Brume Technologies", "Vestra Renderer"), is outside
// input: its file may hold anything. The eight preferences the main window writes at its first
// start read, wherever they are read, as their default when the key is absent or its value is
// not of the preference's kind (a word where a number belongs, a number that is not finite).

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Preferences
{

// The default of one of the eight keys; an invalid QVariant for any other key.
QVariant defaultValue(const QString& key);

// Writes the default of each of the eight keys that is absent; a key present with a value of
// the wrong kind is left as the user's file has it.
void writeMissingDefaults(QSettings& settings);

// The stored value of the key when it is of the kind asked for, else the key's default (false,
// 0 for a key without one). Booleans are "true" or "false" in any letter case, or 1 or 0.
bool readBool(const QSettings& settings, const QString& key);
int readInt(const QSettings& settings, const QString& key);
double readDouble(const QSettings& settings, const QString& key);

// The same readers for keys other than the eight, with the value used when the key is absent or
// of the wrong kind. readString takes only a stored text (a list or a number reads as fallback).
bool readBool(const QSettings& settings, const QString& key, bool fallback);
int readInt(const QSettings& settings, const QString& key, int fallback);
QString readString(const QSettings& settings, const QString& key, const QString& fallback);
// A list of texts: a stored list (of a list of mixed values, its texts), or a single text as a
// list of one; anything else is empty.
QStringList readStringList(const QSettings& settings, const QString& key);

// "mouse_sensitivity" within the options dialog's range, -5 to 5: the camera's speed factor is
// the golden ratio to its power, which a stored 10^6 would make infinite.
int readMouseSensitivity(const QSettings& settings);
const int kMinMouseSensitivity = -5;
const int kMaxMouseSensitivity = 5;

// "gl_draw_textures", which the first start does not write: absent (or not a boolean) it reads
// as true, the OpenGL view drawing textures. Every reader of the key goes through this.
bool readDrawTextures(const QSettings& settings);

// "mainwindow/recentFiles": the non-empty paths in stored order, at most kMaxRecentFiles.
QStringList readRecentFiles(const QSettings& settings);
const int kMaxRecentFiles = 20;

} // namespace Preferences
