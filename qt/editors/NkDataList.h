#pragma once

// The measured reflection data (Nk data) files that the material page offers, and the mapping
// between a material's Nk data path and the name the page shows. The files lie in "nkdata/" of
// the program's data under these names; the page stores lower-cased paths, which the engine
// finds whatever the case of the file's name.

#include <QString>
#include <QStringList>

// The 203 file names, in the order of the page's list.
const QStringList& nkDataFileNames();

// The path stored for a shown (lower-cased) name: "nkdata/" and the name.
QString nkDataPathFor(const QString& shown_name);

// The name under which a stored path is shown: back slashes turned into slashes, lower-cased,
// every "nkdata/" removed. A path outside the list gives a name no item shows.
QString nkDataShownName(const QString& path);
