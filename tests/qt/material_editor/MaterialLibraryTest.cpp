// The local material library on a real cache.db, judged by the sqlite3 command line: the
// database's creation and upgrade, entries unpacked from packed and plain material files, bad
// database files and archives, and "Save Material As...".

#include "qt/material_editor/MaterialLibrary.h"

#include "api/files/MaterialFile.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "qt/shell/PrivateTempDirectory.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/SqliteQuery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using Vestra::Reference;
using Vestra::SceneNodeRef;

namespace
{

// These must equal the dialog's own filters to the letter, since they are compared with its list
// and handed to selectNameFilter.
const char* const PVRM3 = "Packed Vestra Material, version 3.x compatible (*.pvrm)";
const char* const PVRM = "Packed Vestra Material (*.pvrm)";
const char* const VRM3 = "Vestra Material, version 3.x compatible (*.vrm)";

QByteArray readAll(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    // A missing file gives this text and not an empty array, so it cannot pass for an empty file
    // in a comparison.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

void writeAll(const std::string& path, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(path));
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Sorted because a directory listing has no fixed order. The order is by bytes, so "Gold" comes
// before "cache.db" in the expected lists.
std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names;
    for (const std::string& n : FileUtils::getFilesInDir(dir))
        if (n != "." && n != "..")
            names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

// A scene holding one diffuse material, with a texture of its own when textured.
struct MaterialScene
{
    // The root has an initializer in the class, so it exists before this body runs, although it is
    // declared below.
    MaterialScene(const std::string& name, const std::string& texture_path = std::string())
    {
        Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        node->setName(name);
        if (!texture_path.empty())
        {
            // Relies on a new material node holding a diffuse material from the start.
            auto* diffuse = static_cast<Vestra::DiffuseMaterial*>(node->material.getPointer());
            Reference<Vestra::TextureWavelengthDependentParam> albedo =
                new Vestra::TextureWavelengthDependentParam();
            albedo->texture.path = texture_path;
            diffuse->albedo = albedo;
        }
        root->addNode(node);
        material = node;
    }
    Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    SceneNodeRef material;
};

// Each test gets three fresh temporary folders of its own, while the database connection and the
// private folder's setting are shared by the whole process and have to be set up and put back
// around it.
class MaterialLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override { PrivateTempDirectory::set(temp.path().toStdString()); }
    void TearDown() override
    {
        // Runs before the folders below are destroyed. A connection left open would make the next
        // test's open do nothing, as ASecondOpenDoesNothing shows, and leave it on the database of
        // a folder that is gone.
        closeMaterialDatabase();
        PrivateTempDirectory::clear();
    }

    std::string appData() const { return app.path().toStdString(); }
    std::string materialsDir() const { return appData() + "/materials"; }
    std::string dbPath() const { return materialsDir() + "/cache.db"; }
    std::string work(const std::string& name) const
    {
        return work_dir.path().toStdString() + "/" + name;
    }

    // A material file; with a description, a metadata node is written before the material.
    std::string writeMaterial(const std::string& file, const std::string& material_name,
                              const std::string& description = std::string(),
                              bool textured = false)
    {
        // Stays empty for an untextured material, which MaterialScene reads as "no texture".
        std::string texture;
        if (textured)
        {
            texture = work("albedo.png");
            guitest::writeFlatPng(texture, 8, 8, 10, 200, 30);
        }
        MaterialScene scene(material_name, texture);
        Vestra::Vector<SceneNodeRef> nodes;
        if (!description.empty())
        {
            Reference<Vestra::SceneNodeMetaData> meta = new Vestra::SceneNodeMetaData();
            meta->description = description;
            nodes.push_back(meta);
        }
        nodes.push_back(scene.material);
        const std::string path = work(file);
        // The extension decides the packing: "plain.vrm" is written as a plain document,
        // "gold.pvrm" as a packed one.
        Vestra::writeMaterialFile(path, nodes, !StringUtils::hasExtension(file, "vrm"), 0);
        return path;
    }

    // The rows of the table, one per line, columns "|"-separated.
    std::string rows(const char* sql = "SELECT mId, name, description, material_path, "
                                       "preview_path, user_name FROM materials ORDER BY mId")
    {
        const guitest::SqliteResult r = guitest::sqliteQuery(QString::fromStdString(dbPath()), sql);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The SQL error goes into the failure text.
        EXPECT_EQ(r.exit_status, 0) << r.error;
        return r.output;
    }

    // Writes with the sqlite3 command line (the judge's own tool), before the code under test
    // opens the file.
    void sqliteWrite(const std::string& sql)
    {
        // sqlite3 creates a database file but not the folder it lies in.
        FileUtils::createDirIfDoesNotExist(materialsDir());
        const guitest::ProgramResult r =
            guitest::runProgram("sqlite3", {QString::fromStdString(dbPath()),
                                            QString::fromStdString(sql)});
        ASSERT_EQ(r.exit_status, 0) << r.describe();
    }

    // An archive of the given (entry name, file path) pairs, made with Python's zipfile.
    std::string zip(const std::string& file,
                    const std::vector<std::pair<std::string, std::string>>& entries)
    {
        const std::string archive = work(file);
        QStringList args = {"-c",
                            "import sys, zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                            "    for i in range(2, len(sys.argv), 2):\n"
                            "        z.write(sys.argv[i + 1], sys.argv[i])\n",
                            QString::fromStdString(archive)};
        // The script sees the archive as argument 1 and the pairs from 2 on, the entry's name
        // before the file's path; ZipFile.write wants them the other way round, hence the i + 1
        // before the i.
        for (const auto& e : entries)
            args << QString::fromStdString(e.first) << QString::fromStdString(e.second);
        const guitest::ProgramResult r = guitest::runProgram(VESTRA_PYTHON, args);
        EXPECT_EQ(r.exit_status, 0) << r.describe();
        return archive;
    }

    // The text of every .vrm entry of an archive, read with Python's zipfile.
    std::string vrmTextsOf(const std::string& archive)
    {
        // The texts are joined without a separator, so the result is one document only if the
        // archive holds one .vrm.
        const guitest::ProgramResult r = guitest::runProgram(
            VESTRA_PYTHON, {"-c",
                            "import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "for n in z.namelist():\n"
                            "    if n.endswith('.vrm'):\n"
                            "        sys.stdout.write(z.read(n).decode())\n",
                            QString::fromStdString(archive)});
        EXPECT_EQ(r.exit_status, 0) << r.describe();
        return r.out.toStdString();
    }

    // Exceptions of another type pass through and fail the test. The text for success is unlike
    // the expected messages, so an operation that wrongly succeeds fails the comparison.
    std::string failureOf(const std::function<void()>& operation)
    {
        try
        {
            operation();
        }
        catch (const Vestra::Exception& e)
        {
            return e.what();
        }
        return "<no failure>";
    }

    // Takes the place of the application's data folder; the library makes its materials folder
    // below it.
    QTemporaryDir app;
    // Holds the input files and the files saved, apart from the library, so a test can list either
    // folder whole.
    QTemporaryDir work_dir;
    // The private temporary folder in which plain materials are packed.
    QTemporaryDir temp;
};

} // namespace

TEST_F(MaterialLibraryTest, AFirstStartMakesTheFolderAndTheSixColumnsInOrder)
{
    ASSERT_FALSE(FileUtils::fileExists(materialsDir()));
    openMaterialDatabase(appData());
    EXPECT_TRUE(FileUtils::isDirectory(materialsDir()));
    EXPECT_EQ(rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('materials')"),
              "mId|INTEGER|1|1\n"
              "name|TEXT|1|0\n"
              "description|TEXT|0|0\n"
              "material_path|TEXT|0|0\n"
              "preview_path|TEXT|0|0\n"
              "user_name|TEXT|0|0\n");
    // The table information above does not show AUTOINCREMENT, so it is looked for in the stored
    // CREATE statement.
    EXPECT_EQ(rows("SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE name = "
                   "'materials'"),
              "1\n");

    // The first insert works.
    const std::string library_file = unpackMaterialToLibrary(
        appData(), writeMaterial("gold.pvrm", "Gold"), "", "Gold", "Shiny", "anna");
    EXPECT_TRUE(FileUtils::fileExists(library_file));
    EXPECT_EQ(rows("SELECT mId, name, description, user_name FROM materials"), "1|Gold|Shiny|anna\n");
}

TEST_F(MaterialLibraryTest, AFiveColumnTableGetsUserNameAppendedAndKeepsItsRows)
{
    // The table of five columns has to be there before the first open, because the upgrade takes
    // place in openMaterialDatabase.
    sqliteWrite("CREATE TABLE materials (mId INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name "
                "TEXT NOT NULL, description TEXT, material_path TEXT, preview_path TEXT);"
                "INSERT INTO materials (name, description, material_path, preview_path) VALUES "
                "('Old', 'kept', 'Old/old.vrm', '');");
    openMaterialDatabase(appData());
    EXPECT_EQ(rows("SELECT group_concat(name, ',') FROM pragma_table_info('materials')"),
              "mId,name,description,material_path,preview_path,user_name\n");
    // The preview path was stored empty and the new column holds nothing for this row, so the line
    // ends in two bars.
    EXPECT_EQ(rows(), "1|Old|kept|Old/old.vrm||\n");
}

TEST_F(MaterialLibraryTest, ASecondOpenDoesNothing)
{
    openMaterialDatabase(appData());
    ASSERT_TRUE(FileUtils::fileExists(dbPath()));
    // Removing the file makes the second open observable: had it opened the database anew, the
    // file would be back.
    FileUtils::deleteFile(dbPath());
    openMaterialDatabase(appData());
    EXPECT_FALSE(FileUtils::fileExists(dbPath()));
    // Closing lets the next call open (and here make) the file again.
    closeMaterialDatabase();
    openMaterialDatabase(appData());
    EXPECT_TRUE(FileUtils::fileExists(dbPath()));
}

TEST_F(MaterialLibraryTest, MaterialsOfOneNameLandInNumberedFoldersWithRelativePaths)
{
    const std::string packed = writeMaterial("gold.pvrm", "Gold");
    std::vector<std::string> returned;
    // The same file and name three times, so the folder name is free the first time and taken
    // after that.
    for (int i = 0; i < 3; ++i)
        returned.push_back(unpackMaterialToLibrary(appData(), packed, "", "Gold", "", ""));
    // The first folder has no number, and the count starts at 0 with the second.
    EXPECT_EQ(entriesOf(materialsDir()),
              std::vector<std::string>({"Gold", "Gold_0", "Gold_1", "cache.db"}));
    const char* folders[] = {"Gold", "Gold_0", "Gold_1"};
    std::string expected;
    for (int i = 0; i < 3; ++i)
    {
        std::string vrm;
        // The name of the document inside the folder is looked up and not assumed; the test only
        // needs there to be one.
        for (const std::string& e : entriesOf(materialsDir() + "/" + folders[i]))
            if (StringUtils::hasExtension(e, "vrm"))
                vrm = e;
        ASSERT_FALSE(vrm.empty()) << folders[i];
        const std::string relative = std::string(folders[i]) + "/" + vrm;
        // The call returns the full path, while the table holds the one relative to the materials
        // folder.
        EXPECT_EQ(returned[i], materialsDir() + "/" + relative);
        expected += std::to_string(i + 1) + "|Gold||" + relative + "||\n";
    }
    EXPECT_EQ(rows(), expected);
}

TEST_F(MaterialLibraryTest, FolderNamesAreMadeSafeAndNumberedFromTheSafeName)
{
    const std::string packed = writeMaterial("m.pvrm", "Slashed");
    // A character that cannot stand in a folder name becomes "_" and its decimal code: "/" is 47,
    // so "a/b" gives a_47b, and the second of that name a_47b_0. In the same way ":" gives _58 and
    // "*" gives _42.
    unpackMaterialToLibrary(appData(), packed, "", "a/b", "", "");
    unpackMaterialToLibrary(appData(), packed, "", "a/b", "", "");
    unpackMaterialToLibrary(appData(), packed, "", "x:y*", "", "");
    EXPECT_EQ(entriesOf(materialsDir()),
              std::vector<std::string>({"a_47b", "a_47b_0", "cache.db", "x_58y_42"}));
    // Cuts the path after its first slash, which leaves the folder alone, and shows that the name
    // column keeps the text as it was given.
    EXPECT_EQ(rows("SELECT name, substr(material_path, 1, instr(material_path, '/')) FROM "
                   "materials ORDER BY mId"),
              "a/b|a_47b/\na/b|a_47b_0/\nx:y*|x_58y_42/\n");
}

TEST_F(MaterialLibraryTest, NamesHoldingQuotesOrSQLAreStoredLiterally)
{
    // Pasted into a statement as text, the quote and bracket would end the value and the rest
    // would run as a command; the row can be read back only if the name was passed as data.
    const std::string name = "Robert'); DROP TABLE materials;--";
    const std::string description = "\"quoted\" and 'single', 100% _wild_";
    const std::string user = "o'brien";
    unpackMaterialToLibrary(appData(), writeMaterial("m.pvrm", "Named"), "", name, description,
                            user);
    EXPECT_EQ(rows("SELECT name, description, user_name FROM materials"),
              name + "|" + description + "|" + user + "\n");
}

TEST_F(MaterialLibraryTest, APlainMaterialIsPackedInThePrivateFolderUnderANameOfItsOwn)
{
    // A file where the old fixed name would go stays as it was.
    const std::string planted = temp.path().toStdString() + "/plain.pvrm";
    writeAll(planted, "planted");
    const std::string plain = writeMaterial("plain.vrm", "Plain", "", true);
    // No explicit open comes before this; unpacking opens the database itself.
    const std::string library_file =
        unpackMaterialToLibrary(appData(), plain, "", "Plain", "", "");
    EXPECT_EQ(readAll(planted), QByteArray("planted"));
    // The file packed on the way is gone again: only the planted one remains, so the packing used
    // another name and cleaned up after itself.
    EXPECT_EQ(entriesOf(temp.path().toStdString()), std::vector<std::string>({"plain.pvrm"}));
    // The entry holds the document and its texture.
    const std::vector<std::string> entry = entriesOf(materialsDir() + "/Plain");
    EXPECT_EQ(entry.size(), 2u);
    EXPECT_TRUE(std::find(entry.begin(), entry.end(), "albedo.png") != entry.end());
    EXPECT_TRUE(FileUtils::fileExists(library_file));

    // Without a private folder a plain file is refused before anything is made.
    PrivateTempDirectory::clear();
    EXPECT_EQ(failureOf([&] { unpackMaterialToLibrary(appData(), plain, "", "Again", "", ""); }),
              "Unpack error: no private temporary folder to pack the material in.");
    EXPECT_FALSE(FileUtils::fileExists(materialsDir() + "/Again"));
}

TEST_F(MaterialLibraryTest, PreviewsAreCopiedUnderAFreeNameOrLeftOut)
{
    const std::string vrm = writeMaterial("thumbed.vrm", "Thumbed");
    const std::string inner_thumb = work("inner.jpg");
    writeAll(inner_thumb, "inner thumbnail");
    // The archive brings a file with the same name as the preview, so the copy cannot keep that
    // name without overwriting it.
    const std::string archive = zip("thumbed.pvrm", {{"thumbed.vrm", vrm},
                                                     {"mat_thumb_7.jpg", inner_thumb}});
    QDir().mkpath(QString::fromStdString(work("previews")));
    const std::string preview = work("previews/mat_thumb_7.jpg");
    writeAll(preview, "downloaded thumbnail");

    unpackMaterialToLibrary(appData(), archive, preview, "Thumbed", "", "");
    // The number goes after the whole file name, extension included, and the two contents show
    // which file is which.
    EXPECT_EQ(readAll(materialsDir() + "/Thumbed/mat_thumb_7.jpg_0"),
              QByteArray("downloaded thumbnail"));
    EXPECT_EQ(readAll(materialsDir() + "/Thumbed/mat_thumb_7.jpg"), QByteArray("inner thumbnail"));

    // Empty, missing and folder previews give no copy and an empty preview_path.
    const std::string no_previews[] = {"", work("nothing.jpg"), work("previews")};
    for (const std::string& p : no_previews)
        unpackMaterialToLibrary(appData(), archive, p, "Bare", "", "");
    EXPECT_EQ(rows("SELECT name, preview_path FROM materials ORDER BY mId"),
              "Thumbed|Thumbed/mat_thumb_7.jpg_0\nBare|\nBare|\nBare|\n");
    // The folders hold just the two files of the archive, so nothing was copied for these
    // previews.
    for (const char* folder : {"Bare", "Bare_0", "Bare_1"})
        EXPECT_EQ(entriesOf(materialsDir() + "/" + folder),
                  std::vector<std::string>({"mat_thumb_7.jpg", "thumbed.vrm"}))
            << folder;
}

TEST_F(MaterialLibraryTest, AnEmptyNameAndDescriptionAreTakenFromTheFile)
{
    const std::string packed = writeMaterial("described.pvrm", "Copper", "Warm and red");
    unpackMaterialToLibrary(appData(), packed, "", "", "", "");
    // The same file again, now with both texts given: they win over those in the file.
    unpackMaterialToLibrary(appData(), packed, "", "Given", "Also given", "");
    // Without a metadata node the description stays empty.
    unpackMaterialToLibrary(appData(), writeMaterial("bare.pvrm", "Bare"), "", "", "", "");
    EXPECT_EQ(rows("SELECT name, description FROM materials ORDER BY mId"),
              "Copper|Warm and red\nGiven|Also given\nBare|\n");
}

TEST_F(MaterialLibraryTest, FailedUnpacksLeaveNoFolderAndNoRow)
{
    const std::string vrm = writeMaterial("ok.vrm", "Ok");
    const std::string text = work("notes.txt");
    writeAll(text, "no material here");
    const std::string broken = work("broken.vrm");
    writeAll(broken, "<?xml version=\"1.0\"?><scenedata><material><");
    // Where the entry "../x" would land if it were unpacked as written from a folder directly
    // below materials.
    const std::string outside_target = materialsDir() + "/x";
    struct Case
    {
        const char* what;
        std::string archive;
        std::string message_prefix;
    };
    // Each case fails at a different stage: no document found, an entry leaving the folder, a
    // document cut off in the middle, and a file that is no archive. Two of them hold a subfolder,
    // so the clean-up has to remove nested files too.
    const Case cases[] = {
        {"no vrm", zip("novrm.pvrm", {{"notes.txt", text}, {"textures/t.txt", text}}),
         "Failed to find .vrm in unpacked material."},
        {"unsafe entry", zip("slip.pvrm", {{"ok.vrm", vrm}, {"../x", text}}), "Unpack error: "},
        {"unparsable vrm", zip("bad.pvrm", {{"textures/t.txt", text}, {"broken.vrm", broken}}),
         "Failed to parse material: "},
        {"not an archive", text, "Unpack error: "},
    };
    // Opened beforehand, so that cache.db is in the listing after each case and a leftover folder
    // would stand out beside it.
    openMaterialDatabase(appData());
    for (const Case& c : cases)
    {
        const std::string message =
            failureOf([&] { unpackMaterialToLibrary(appData(), c.archive, "", "Failing", "", ""); });
        // Only the start is compared, since what follows it depends on the library that reports
        // the error.
        EXPECT_EQ(message.substr(0, c.message_prefix.size()), c.message_prefix)
            << c.what << ": " << message;
        EXPECT_EQ(entriesOf(materialsDir()), std::vector<std::string>({"cache.db"})) << c.what;
        EXPECT_FALSE(FileUtils::fileExists(outside_target)) << c.what;
    }
    EXPECT_EQ(rows(), "");
}

TEST_F(MaterialLibraryTest, AFileThatIsNoDatabaseIsNamedAndLeftAsItWas)
{
    FileUtils::createDirIfDoesNotExist(materialsDir());
    QByteArray garbage;
    // A fixed pattern, the same on each run: it begins 11, 48, 85, which is not how an SQLite file
    // begins, and the odd step takes it through all 256 byte values.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 37 + 11) & 0xff));
    writeAll(dbPath(), garbage);

    guitest::QtMessageRecorder messages;
    const std::string prefix = "The material library '" + dbPath() + "' cannot be read: ";
    // The second attempt must fail just like the first; a connection left registered by the first
    // would show in the check of "cache" or as a Qt warning.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const std::string message = failureOf([&] { getMaterialDatabase(appData()); });
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        EXPECT_NE(message.find("file is not a database"), std::string::npos) << message;
        EXPECT_FALSE(QSqlDatabase::contains("cache"));
    }
    // Neither attempt may have written to the file or replaced it with a new database.
    EXPECT_EQ(readAll(dbPath()), garbage);

    // Once the file is gone the next call makes it, with no duplicate connection.
    FileUtils::deleteFile(dbPath());
    QSqlDatabase db = getMaterialDatabase(appData());
    EXPECT_TRUE(db.isOpen());
    // Gives up this copy of the connection before the messages are looked at.
    db = QSqlDatabase();
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    EXPECT_EQ(rows("SELECT count(*) FROM pragma_table_info('materials')"), "6\n");
}

TEST_F(MaterialLibraryTest, AnEmptyFileGetsTheTable)
{
    FileUtils::createDirIfDoesNotExist(materialsDir());
    // SQLite takes a file of no bytes for a valid database without tables, unlike the garbage of
    // the test above, so here the table is simply made.
    writeAll(dbPath(), QByteArray());
    unpackMaterialToLibrary(appData(), writeMaterial("e.pvrm", "Empty"), "", "Empty", "", "");
    EXPECT_EQ(rows("SELECT name FROM materials"), "Empty\n");
}

TEST_F(MaterialLibraryTest, SaveWithoutANodeOrAPathWritesNothing)
{
    MaterialScene scene("Unsaved");
    guitest::DialogCloser closer; // no dialog may open
    // The three calls lack the node, then both node and path, then the path alone. The last
    // argument asks for the dialog, and in the second call the missing node must win over it.
    EXPECT_EQ(saveMaterialAs(nullptr, SceneNodeRef(), work("a.vrm"), false), "");
    EXPECT_EQ(saveMaterialAs(nullptr, SceneNodeRef(), "", true), "");
    EXPECT_EQ(saveMaterialAs(nullptr, scene.material, "", false), "");
    EXPECT_EQ(entriesOf(work_dir.path().toStdString()), std::vector<std::string>());
    // Tests further down store this key, so the check needs settings in which they have not run
    // yet.
    EXPECT_FALSE(QSettings("Brume Technologies", "Vestra Renderer").contains("mainwindow/lastVRMOpenedDir"));
}

TEST_F(MaterialLibraryTest, TheDialogsFilterChoosesTheVersionAndThePathThePacking)
{
    const std::string texture = work("albedo.png");
    guitest::writeFlatPng(texture, 8, 8, 10, 200, 30);
    MaterialScene scene("Textured", texture);
    struct Case
    {
        const char* filter;
        const char* file;
        bool packed;
        bool version3;
    };
    // The filter sets the version and the extension sets the packing. The third row puts them at
    // odds: a packed filter with the name plain.vrm must give a plain file.
    const Case cases[] = {
        {PVRM3, "v3.pvrm", true, true},
        {PVRM, "v0.pvrm", true, false},
        {PVRM, "plain.vrm", false, false}, // the name decides the packing
        {VRM3, "plain3.vrm", false, true},
    };
    for (const Case& c : cases)
    {
        const std::string path = work(c.file);
        QString shown_filter;
        guitest::DialogCloser closer;
        closer.answerWith(
            [&](QWidget* w)
            {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                // Leaves only this callback; the checks on the saved file below still run.
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->windowTitle(), "Save Material As...");
                EXPECT_EQ(dialog->nameFilters(),
                          QStringList({"Vestra Material (*.vrm)", PVRM, VRM3, PVRM3}));
                // Read before another filter is selected, so it is the one the dialog opened with.
                shown_filter = dialog->selectedNameFilter();
                dialog->selectNameFilter(c.filter);
                dialog->selectFile(QString::fromStdString(path));
                // accept() is protected in QFileDialog but public in QDialog; the call is virtual,
                // so the file dialog's own version still runs.
                static_cast<QDialog*>(dialog)->accept();
            });
        EXPECT_EQ(saveMaterialAs(nullptr, scene.material, "", true), path) << c.file;
        EXPECT_EQ(shown_filter, "Vestra Material (*.vrm)");
        const QByteArray bytes = readAll(path);
        std::string document;
        if (c.packed)
        {
            // A zip archive begins with the bytes "PK", so this tells a packed file from a
            // document without unpacking it.
            ASSERT_TRUE(bytes.startsWith("PK")) << c.file;
            document = vrmTextsOf(path);
        }
        else
        {
            ASSERT_TRUE(bytes.startsWith("<?xml")) << c.file;
            document = bytes.toStdString();
        }
        // The mark of a version 3 document is its texture_index, which is why the scene needs a
        // textured material: without a texture the cases could not be told apart.
        EXPECT_EQ(document.find("texture_index") != std::string::npos, c.version3)
            << c.file << "\n" << document;
        EXPECT_NE(document.find("Textured"), std::string::npos) << c.file;
    }
    // A save through the dialog remembers the folder of the chosen file.
    EXPECT_EQ(QSettings("Brume Technologies", "Vestra Renderer")
                  .value("mainwindow/lastVRMOpenedDir")
                  .toString(),
              work_dir.path());
    // Nothing but the files saved is left in the folder.
    EXPECT_EQ(entriesOf(work_dir.path().toStdString()),
              std::vector<std::string>({"albedo.png", "plain.vrm", "plain3.vrm", "v0.pvrm",
                                        "v3.pvrm"}));
}

TEST_F(MaterialLibraryTest, TheDialogStartsAtTheLastFolderOrAtHome)
{
    MaterialScene scene("Started");
    QSettings settings("Brume Technologies", "Vestra Renderer");
    struct Case
    {
        QString setting;
        QString initial;
        QString expected_dir;
        QString expected_filter;
    };
    // The remembered folder is used if it exists, and home if it is gone or was not stored. An
    // initial path goes before the setting, and its extension picks the filter even in capitals,
    // as x.PVRM shows.
    const Case cases[] = {
        {work_dir.path(), "", work_dir.path(), "Vestra Material (*.vrm)"},
        {work_dir.path() + "/gone/away", "", QDir::homePath(), "Vestra Material (*.vrm)"},
        {"", "", QDir::homePath(), "Vestra Material (*.vrm)"},
        {work_dir.path(), QString::fromStdString(work("sub/x.PVRM")), work_dir.path() + "/sub",
         PVRM},
    };
    // Made before the loop, so that the last case starts in a folder that exists.
    QDir().mkpath(work_dir.path() + "/sub");
    for (const Case& c : cases)
    {
        // An empty setting stands for a key that is absent, not for one that holds an empty text.
        if (c.setting.isEmpty())
            settings.remove("mainwindow/lastVRMOpenedDir");
        else
            settings.setValue("mainwindow/lastVRMOpenedDir", c.setting);
        settings.sync();
        guitest::DialogCloser closer;
        closer.answerWith(
            [&](QWidget* w)
            {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->directory().absolutePath(), c.expected_dir) << c.setting.toStdString();
                EXPECT_EQ(dialog->selectedNameFilter(), c.expected_filter);
                dialog->reject();
            });
        // The dialog was rejected, so the result is empty although a node was given.
        EXPECT_EQ(saveMaterialAs(nullptr, scene.material, c.initial.toStdString(), true), "");
    }
}

TEST_F(MaterialLibraryTest, AFailingSaveShowsItsMessageAndKeepsTheOldFile)
{
    MaterialScene scene("Good");
    Reference<Vestra::SceneNodeMaterial> sum_node = new Vestra::SceneNodeMaterial();
    Reference<Vestra::SumMaterial> sum = new Vestra::SumMaterial();
    sum->mat_uids.push_back(scene.material->getUID());
    sum->mat_nodes.push_back(
        Reference<Vestra::SceneNodeMaterial>(static_cast<Vestra::SceneNodeMaterial*>(scene.material.getPointer())));
    sum_node->material = sum; // a node and no weight: the writer refuses it
    scene.root->addNode(sum_node);

    // Both packings are tried, as either must leave the file at the target path alone when the
    // writer refuses the material.
    for (const char* file : {"sum.vrm", "sum.pvrm"})
    {
        const std::string path = work(file);
        writeAll(path, "the old file");
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        EXPECT_EQ(saveMaterialAs(nullptr, sum_node, path, false), "") << file;
        // ASSERT, because the lines below index into the list and must not run when it is empty.
        ASSERT_EQ(closer.seen().size(), 1u) << file;
        EXPECT_EQ(closer.seen()[0].title, "Error");
        EXPECT_TRUE(closer.seen()[0].text.contains("num materials != num weights."))
            << closer.seen()[0].text.toStdString();
        EXPECT_EQ(readAll(path), QByteArray("the old file")) << file;
    }
    // No half-written or temporary file may stay beside the old ones.
    EXPECT_EQ(entriesOf(work_dir.path().toStdString()),
              std::vector<std::string>({"sum.pvrm", "sum.vrm"}));

    // A good save replaces the old file whole.
    const std::string path = work("sum.vrm");
    guitest::DialogCloser closer;
    EXPECT_EQ(saveMaterialAs(nullptr, scene.material, path, false), path);
    EXPECT_TRUE(readAll(path).startsWith("<?xml"));
    // A folder that does not exist is reported, not created.
    closer.answer(QMessageBox::AcceptRole);
    // The target's folder is missing, so the error box appears, is answered as set just above, and
    // the result is empty.
    EXPECT_EQ(saveMaterialAs(nullptr, scene.material, work("none/x.vrm"), false), "");
    EXPECT_FALSE(FileUtils::fileExists(work("none")));
}

TEST_F(MaterialLibraryTest, ASavedPackedMaterialUnpacksIntoTheLibrary)
{
    const std::string texture = work("albedo.png");
    guitest::writeFlatPng(texture, 8, 8, 10, 200, 30);
    MaterialScene scene("Round trip", texture);
    const std::string path = work("trip.pvrm");
    ASSERT_EQ(saveMaterialAs(nullptr, scene.material, path, false), path);
    const std::string library_file =
        unpackMaterialToLibrary(appData(), path, "", "Round trip", "", "bob");
    EXPECT_EQ(rows("SELECT mId, name, user_name, preview_path FROM materials"),
              "1|Round trip|bob|\n");
    // The output ends in a newline, which the substr below cuts off before the path is joined to
    // the materials folder.
    const std::string relative = rows("SELECT material_path FROM materials");
    EXPECT_EQ(materialsDir() + "/" + relative.substr(0, relative.size() - 1), library_file);
    // The texture came along inside the packed file. A space, unlike a slash, stays as it is in
    // the folder name.
    EXPECT_TRUE(FileUtils::fileExists(materialsDir() + "/Round trip/albedo.png"));
}

TEST_F(MaterialLibraryTest, InsertAndSelectOverTenThousandRowsInTheTestTree)
{
    const std::string packed = writeMaterial("many.pvrm", "Many");
    unpackMaterialToLibrary(appData(), packed, "", "Many", "", "");
    // This copy of the connection ends with the test body, before TearDown closes the database.
    QSqlDatabase db = getMaterialDatabase(appData());
    {
        QSqlQuery fill(db);
        // The recursion runs from 1 to 9999, and the row unpacked above makes it 10000. The block
        // ends the query before the timing starts.
        ASSERT_TRUE(fill.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 9999) INSERT INTO materials (name, description, "
                              "material_path, preview_path, user_name) SELECT 'm' || i, 'd', "
                              "'Many/x.vrm', '', 'u' FROM n"));
    }
    // Row 1 is the material really unpacked; the others hold the made-up path 'Many/x.vrm'.
    const std::string relative = rows("SELECT material_path FROM materials WHERE mId = 1");
    std::vector<double> insert_ms, select_ms;
    for (int i = 0; i < 3; ++i)
    {
        QElapsedTimer t;
        t.start();
        insertMaterial(appData(), "Timed", "", "", relative.substr(0, relative.size() - 1), "", db);
        insert_ms.push_back(t.nsecsElapsed() / 1e6);
        // Starts the clock again, so the insert is not counted in the time of the SELECT.
        t.restart();
        QSqlQuery all(db);
        // Forward only spares the driver from keeping the rows already passed, so the time is that
        // of reading them once.
        all.setForwardOnly(true);
        ASSERT_TRUE(all.exec("SELECT * FROM materials"));
        int n = 0;
        // Column 1 is the name, after mId. Fetching it makes the loop read real data, and since
        // each row has a name the count equals the number of rows.
        while (all.next())
            n += all.value(1).toString().isEmpty() ? 0 : 1;
        select_ms.push_back(t.nsecsElapsed() / 1e6);
        // Each round has inserted one more row: 10001 in the first, 10003 in the last.
        EXPECT_EQ(n, 10001 + i);
    }
    // With three figures sorted, index 1 is the median.
    std::sort(insert_ms.begin(), insert_ms.end());
    std::sort(select_ms.begin(), select_ms.end());
    // Figures, not checks: speed is judged by the benchmarks, in an optimised build.
    std::printf("material library over 10^4 rows: insert median %.2f ms, full SELECT median "
                "%.2f ms (sanitized test tree)\n",
                insert_ms[1], select_ms[1]);
}
