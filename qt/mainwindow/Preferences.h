#pragma once

// The GUI's preferences store, QSettings("Brume Technologies", "Vestra Renderer"), is outside
// input: its file may hold anything. The eight preferences the main window writes at its first
// start read, wherever they are read, as their default when the key is absent or its value is
// not of the preference's kind (a word where a number belongs, a number that is not finite).

#include <QSettings>
#include <QString>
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

} // namespace Preferences
