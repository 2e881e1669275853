#pragma once

// The material-database client's tests: a stand-in catalogue whose packed materials are written
// with the library's own saveMaterialAs, image bytes, the stand-in's requests by path, a capture
// of the console, and a fixture that gives each test an empty library, an empty thumbnail cache
// and a private temporary folder.

#include "tests/qt/support/MaterialDbStandin.h"

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class MaterialDBDialog;
class QLabel;

namespace materialdbtest
{

// PNG or JPEG bytes of a w x h image of one colour.
QByteArray imageBytes(const QColor& colour, const char* format, int w = 8, int h = 8);

// A packed material file holding one diffuse material of the name, written with saveMaterialAs.
std::string writePackedMaterial(const std::string& path, const std::string& material_name);

// The stand-in's catalogue folder.
class Catalogue
{
public:
    Catalogue();

    QString path() const { return dir.path(); }
    QString filesDir() const { return dir.path() + "/files"; }

    // Adds an entry whose thumbnail file holds the bytes; with no material file name the entry's
    // packed material is "<id>.pvrm", written with saveMaterialAs for the name.
    void add(int id, const QString& name, const QString& description, const QString& user,
             const QString& thumbnail_file, const QByteArray& thumbnail_bytes,
             const QString& material_file = QString());
    // Writes raw bytes as a file of the catalogue.
    void writeFile(const QString& name, const QByteArray& bytes);

private:
    void save();

    QTemporaryDir dir;
    std::vector<QJsonObject> entries;
};

// The stand-in's logged requests of that path, oldest first.
std::vector<QJsonObject> requestsTo(const guitest::MaterialDbStandin& standin,
                                    const QString& path);
// The logged header of a request ("" when absent); names are matched in any letter case.
QString header(const QJsonObject& request, const QString& name);

// Everything written to the standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    // What was written so far.
    std::string text() const;

private:
    int saved_fd = -1;
    QString path;
};

// Whether every pixel of the label's pixmap is white (the placeholders); false for no pixmap.
bool showsWhitePlaceholder(const QLabel* label);
// The colour of the centre pixel of the label's pixmap; invalid for no pixmap.
QColor centreColour(const QLabel* label);

class MaterialDbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string appData() const;
    std::string materialsDir() const;
    QString dbPath() const;
    QString thumbnailCacheDir() const;
    std::string downloadDir() const;

    // Runs the dialog's search and waits until it ends (its status bar leaves "Contacting").
    void searchAndWait(MaterialDBDialog& dialog, const QString& text);

    QTemporaryDir temp;
};

} // namespace materialdbtest
