// The local material library reads two kinds of outside input: its database file, which any
// program may have written, and the archives downloaded into it. The first byte picks one; the
// rest is the file.
//
// 0: the bytes are cache.db. The library is opened and every row read back as the local
// database window lists them (a damaged file may fail there with SQLite's error). A file SQLite cannot read must fail with the library's message
// naming it and stay byte for byte as it was; a failed open leaves no connection registered.
// 1: the bytes are a downloaded packed material, unpacked into a library whose database is
// sound. The unpack either returns a material file inside a new entry with one new row, or
// fails and leaves the materials folder and the rows as they were.

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/shell/PrivateTempDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Never destroyed: tearing Qt down among the program's static destructors crashes it.
QCoreApplication* app = nullptr;
QTemporaryDir* root = nullptr;

void setUp()
{
    if (app)
        return;
    static int argc = 1;
    static char name[] = "fuzz_materiallibrary";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    root = new QTemporaryDir;
    QDir().mkpath(root->filePath("temp"));
    PrivateTempDirectory::set(root->filePath("temp").toStdString());
}

void check(bool condition)
{
    if (!condition)
        abort();
}

void writeFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile f(path);
    check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(data), qint64(size));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    check(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names = FileUtils::getFilesInDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Every row, every column read as text; -1 when the statement fails (a damaged file can open
// and still fail to give its rows).
int rowCount(QSqlDatabase& db)
{
    QSqlQuery all(db);
    all.setForwardOnly(true);
    if (!all.exec("SELECT * FROM materials"))
        return -1;
    int rows = 0;
    while (all.next())
    {
        for (int c = 0; c < all.record().count(); ++c)
            (void)all.value(c).toString();
        ++rows;
    }
    return rows;
}

void fuzzDatabase(const std::string& app_data, const uint8_t* data, size_t size)
{
    const QString db_path = QString::fromStdString(app_data) + "/materials/cache.db";
    QDir().mkpath(QString::fromStdString(app_data) + "/materials");
    writeFile(db_path, data, size);
    const QByteArray before = readFile(db_path);
    try
    {
        QSqlDatabase db = getMaterialDatabase(app_data);
        (void)rowCount(db);
    }
    catch (const Vestra::Exception& e)
    {
        check(!QSqlDatabase::contains("cache"));
        const std::string named = "The material library '" + db_path.toStdString() + "'";
        if (e.what().compare(0, named.size(), named) == 0)
            check(readFile(db_path) == before);
    }
    closeMaterialDatabase();
}

void fuzzArchive(const std::string& app_data, const uint8_t* data, size_t size)
{
    const std::string materials = getMaterialsDir(app_data);
    QSqlDatabase db = getMaterialDatabase(app_data);
    const int rows_before = rowCount(db);
    check(rows_before >= 0);
    const std::vector<std::string> before = entriesOf(materials);
    const QString archive = QString::fromStdString(app_data) + "/download.pvrm";
    writeFile(archive, data, size);
    try
    {
        const std::string file = unpackMaterialToLibrary(app_data, archive.toStdString(), "",
                                                         "Fuzzed", "", "");
        check(file.compare(0, materials.size() + 1, materials + "/") == 0);
        check(FileUtils::fileExists(file));
        check(rowCount(db) == rows_before + 1);
    }
    catch (const Vestra::Exception&)
    {
        check(entriesOf(materials) == before);
        check(rowCount(db) == rows_before);
    }
    db = QSqlDatabase();
    closeMaterialDatabase();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    if (size == 0)
        return 0;
    QTemporaryDir app_data(root->filePath("app-XXXXXX"));
    check(app_data.isValid());
    if (data[0] % 2 == 0)
        fuzzDatabase(app_data.path().toStdString(), data + 1, size - 1);
    else
        fuzzArchive(app_data.path().toStdString(), data + 1, size - 1);
    return 0;
}
