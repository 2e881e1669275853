/*
 * Keeps the local material library: a SQLite table whose rows point to files in folders under the
 * materials directory, by paths relative to it. Adding a material packs a plain file into a
 * temporary archive, unpacks the archive into a new folder, then loads the result and inserts its
 * row; a failure on the way removes the folder again. The database functions share one named Qt
 * connection and the flag database_opened, and the connection is opened on first use. Saving a
 * material to a chosen path does not touch the database.
 */
#include "qt/material_editor/MaterialLibrary.h"

#include "api/files/MaterialFile.h"
#include "api/files/VestraScenePacker.h"
#include "api/files/VestraScenePackerExcep.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/PrivateTempDirectory.h"
#include "qt/shell/QtUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using Vestra::Exception;

namespace
{

// Qt finds the connection by this name anywhere in the process, but a connection may be used only
// from the thread that made it.
const char* const CONNECTION = "cache";

// Without IF NOT EXISTS the statement fails when the table is already there, so
// prepareExistingDatabase looks for it first. AUTOINCREMENT keeps the id of a deleted row from
// being given out again.
const char* const CREATE_TABLE =
    "CREATE TABLE materials (mId INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, description TEXT, material_path TEXT, preview_path TEXT, "
    "user_name TEXT)";

// saveMaterialAs compares the filter the dialog hands back with these whole texts, so they must
// stay distinct and reach the dialog unchanged.
const char* const VRM_FILTER = "Vestra Material (*.vrm)";
const char* const PVRM_FILTER = "Packed Vestra Material (*.pvrm)";
const char* const VRM3_FILTER = "Vestra Material, version 3.x compatible (*.vrm)";
const char* const PVRM3_FILTER = "Packed Vestra Material, version 3.x compatible (*.pvrm)";

// Set once the database has been opened or made, cleared by closeMaterialDatabase.
bool database_opened = false;

// Closes and removes the connection. Every handle of it must be gone by now: Qt keeps a
// connection that a handle still uses.
void unregisterConnection()
{
    if (!QSqlDatabase::contains(CONNECTION))
        return;
    {
        // With false, a closed connection is not opened just to be closed. The block ends the
        // handle before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(CONNECTION, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(CONNECTION);
}

// Registers the connection on the file and opens it; a failure leaves nothing registered.
void registerAndOpen(const std::string& db_path)
{
    unregisterConnection();
    // Carries the result out of the block, so that the handle is gone when a failure unregisters
    // the connection.
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", CONNECTION);
        db.setDatabaseName(QtUtils::toQString(db_path));
        opened = db.open();
    }
    if (!opened)
    {
        unregisterConnection();
        throw Exception("Unable to establish a database connection.");
    }
}

// Runs one statement of fixed text; the error text on failure, empty on success.
std::string runStatement(const char* sql)
{
    // Both handles are local, so none is left when a caller answers an error by unregistering the
    // connection.
    QSqlDatabase db = QSqlDatabase::database(CONNECTION, false);
    QSqlQuery query(db);
    if (query.exec(sql))
        return std::string();
    return QtUtils::toStdString(query.lastError().text());
}

// Makes the table in the open database.
void createTable()
{
    const std::string error = runStatement(CREATE_TABLE);
    if (!error.empty())
        throw Exception("Invalid database query: " + error);
}

// The open database of an existing file: made when it holds no table (an empty file), given
// user_name when its table has none. A file SQLite cannot read is left untouched.
void prepareExistingDatabase(const std::string& db_path)
{
    bool has_table = false;
    bool has_user_name = false;
    // Kept as text so that the block can end the query and its handle before the schema is changed
    // or anything is thrown.
    std::string read_error;
    {
        QSqlDatabase db = QSqlDatabase::database(CONNECTION, false);
        QSqlQuery query(db);
        // SQLite opens a file without reading it, so a file that is no database gets through
        // registerAndOpen and fails only at this first query. An empty file counts as an empty
        // database: the query succeeds without a row.
        if (!query.exec("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                        "name = 'materials'"))
            read_error = QtUtils::toStdString(query.lastError().text());
        else
        {
            has_table = query.next();
            if (has_table)
                has_user_name = db.record("materials").indexOf("user_name") >= 0;
        }
    }
    if (!read_error.empty())
        throw Exception("The material library '" + db_path + "' cannot be read: " + read_error);
    if (!has_table)
    {
        createTable();
        return;
    }
    if (!has_user_name)
    {
        // Rows that are already there get NULL as their user_name.
        const std::string error = runStatement("ALTER TABLE materials ADD COLUMN user_name TEXT");
        if (!error.empty())
            throw Exception("Invalid database query: " + error);
    }
}

// The full path of the material file of a library entry.
std::string entryPath(const std::string& app_data_dir, const std::string& relative)
{
    return FileUtils::join(getMaterialsDir(app_data_dir), relative);
}

// A new, empty file of ours for the archive of a plain material, in the process's private
// temporary folder.
std::string makeTemporaryArchive()
{
    const std::string dir = PrivateTempDirectory::get();
    if (dir.empty())
        throw Exception("Unpack error: no private temporary folder to pack the material in.");
    std::string templ = FileUtils::join(dir, "material_XXXXXX.pvrm");
    // The 5 is the length of the suffix ".pvrm", which mkstemps leaves alone while it replaces the
    // six X before it.
    const int fd = mkstemps(templ.data(), 5);
    if (fd < 0)
    {
        // Saved first, because building the message may itself change errno.
        const int err = errno;
        throw Exception("Unpack error: could not make a temporary file in '" + dir +
                        "': " + std::strerror(err));
    }
    // Only the name is needed from here on; the empty file stays and keeps it taken until the
    // archive is written.
    close(fd);
    return templ;
}

// Removes a folder and what it holds, as well as it can: used while another failure is on its
// way out.
void removeFolderQuietly(const std::string& folder)
{
    try
    {
        FileUtils::deleteDirectoryRecursive(folder);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
}

// unpackMaterialToLibrary passes an empty path when it made no archive, or has already dealt with
// it. A failed unlink is ignored.
void removeFileQuietly(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}

// A new, empty file beside path, which only this call made (never an existing file or link).
std::string makeFileBeside(const std::string& path)
{
    // The same folder means the same file system, which the rename in writeMaterialReplacing needs
    // to replace the target in one step.
    const std::string dir = FileUtils::getDirectory(path);
    // For "oak.vrm" in process 4242 the first candidate is ".oak.vrm.saving-4242-0", the next ends
    // in "-1".
    const std::string stem = "." + FileUtils::getFilename(path) + ".saving-" +
                             std::to_string(getpid()) + "-";
    for (int attempt = 0;; ++attempt)
    {
        const std::string candidate = FileUtils::join(dir, stem + std::to_string(attempt));
        // O_EXCL makes the call fail on any existing name, links included. The mode 0666 is cut
        // down by the umask, so the saved material gets the permissions of an ordinary new file.
        const int fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            close(fd);
            return candidate;
        }
        const int err = errno;
        // Only a name already taken is worth another number; other errors end the search at once.
        // After attempt 1000, the 1001st name, it gives up as well.
        if (err != EEXIST || attempt >= 1000)
            throw Exception("Could not write the material file '" + path +
                            "': " + std::strerror(err));
    }
}

// Writes the material at path through a temporary file in the same folder.
void writeMaterialReplacing(const std::string& path, const Vestra::SceneNodeRef& material,
                            int32_t version)
{
    // Taken from the final path, since the temporary name has another ending. "oak.VRM" is written
    // plain; "oak.pvrm", or any other extension, is written packed.
    const bool packed = StringUtils::toLowerCase(StringUtils::getExtension(path)) != "vrm";
    const std::string temp = makeFileBeside(path);
    try
    {
        Vestra::Vector<Vestra::SceneNodeRef> nodes;
        Vestra::collectMaterialNodes(material, nodes);
        Vestra::writeMaterialFile(temp, nodes, packed, version);
    }
    catch (...)
    {
        // Whatever was thrown, only the temporary file goes; the file at path has not been touched
        // yet.
        removeFileQuietly(temp);
        throw;
    }
    if (rename(temp.c_str(), path.c_str()) != 0)
    {
        const int err = errno;
        removeFileQuietly(temp);
        throw Exception("Could not write the material file '" + path + "': " + std::strerror(err));
    }
}

} // namespace

// Makes the folder when it is missing, so merely asking for the path can write to disk, and can
// throw.
std::string getMaterialsDir(const std::string& app_data_dir)
{
    const std::string dir = FileUtils::join(app_data_dir, "materials");
    try
    {
        FileUtils::createDirIfDoesNotExist(dir);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Exception(e.what());
    }
    return dir;
}

void openMaterialDatabase(const std::string& app_data_dir)
{
    // Once open, app_data_dir is no longer looked at: another folder takes effect only after
    // closeMaterialDatabase.
    if (database_opened)
        return;
    const std::string db_path = FileUtils::join(getMaterialsDir(app_data_dir), "cache.db");
    if (FileUtils::fileExists(db_path))
    {
        registerAndOpen(db_path);
        try
        {
            prepareExistingDatabase(db_path);
        }
        catch (const Exception&)
        {
            // With the connection gone and database_opened still false, the next call starts
            // afresh.
            unregisterConnection();
            throw;
        }
    }
    else
        createMaterialDatabase(db_path);
    database_opened = true;
}

// Leaves the connection open on db_path but does not set database_opened. After a direct call, the
// next openMaterialDatabase therefore registers the connection anew on the library's own file.
void createMaterialDatabase(const std::string& db_path)
{
    registerAndOpen(db_path);
    try
    {
        createTable();
    }
    catch (const Exception&)
    {
        unregisterConnection();
        throw;
    }
}

// The handle returned here must be gone before closeMaterialDatabase is called, since a connection
// still in use cannot be removed properly.
QSqlDatabase getMaterialDatabase(const std::string& app_data_dir)
{
    openMaterialDatabase(app_data_dir);
    QSqlDatabase db = QSqlDatabase::database(CONNECTION, true);
    if (!db.isOpen())
        throw Exception("Unable to establish a database connection.");
    return db;
}

void closeMaterialDatabase()
{
    unregisterConnection();
    database_opened = false;
}

void insertMaterial(const std::string& app_data_dir, const std::string& name,
                    const std::string& description, const std::string& user_name,
                    const std::string& material_path, const std::string& preview_path,
                    QSqlDatabase& db)
{
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
    try
    {
        // Loading comes first: a material that cannot be read gets no row, and the nodes supply a
        // name or description the caller left empty.
        Vestra::loadMaterialFile(app_data_dir, entryPath(app_data_dir, material_path), *root);
    }
    catch (const Vestra::VestraException& e)
    {
        throw Exception(e.what());
    }

    std::string row_name = name;
    std::string row_description = description;
    const Vestra::Vector<Vestra::SceneNodeRef>& nodes = root->nodes;
    if (row_name.empty())
        for (size_t i = nodes.size(); i-- > 0;)
            if (nodes[i]->getType() == Vestra::SceneNodeType::Material)
            {
                row_name = nodes[i]->getName().toStdString();
                break;
            }
    if (row_description.empty())
        for (const Vestra::SceneNodeRef& node : nodes)
            if (node->getType() == Vestra::SceneNodeType::MetaData)
            {
                const auto& meta = static_cast<const Vestra::SceneNodeMetaData&>(*node);
                if (!meta.description.empty())
                    row_description = meta.description.toStdString();
                // The first metadata node decides, even when its description is empty.
                break;
            }

    QSqlQuery query(db);
    // The values are bound only when prepare succeeded, and the comma expression takes the result
    // of exec, so done is false if either fails. Binding also lets a name contain quotes without
    // changing the statement.
    const bool done =
        query.prepare("INSERT INTO materials (name, description, user_name, material_path, "
                      "preview_path) VALUES (:name, :description, :user_name, :material_path, "
                      ":preview_path)") &&
        (query.bindValue(":name", QtUtils::toQString(row_name)),
         query.bindValue(":description", QtUtils::toQString(row_description)),
         query.bindValue(":user_name", QtUtils::toQString(user_name)),
         query.bindValue(":material_path", QtUtils::toQString(material_path)),
         query.bindValue(":preview_path", QtUtils::toQString(preview_path)), query.exec());
    if (!done)
        throw Exception("Invalid database query in insertMaterial(): " +
                        QtUtils::toStdString(query.lastError().text()));
}

std::string unpackMaterialToLibrary(const std::string& app_data_dir,
                                    const std::string& material_file,
                                    const std::string& preview_path, const std::string& name,
                                    const std::string& description,
                                    const std::string& user_name)
{
    std::string archive = material_file;
    std::string temp_archive;
    // A plain material is packed first, so that both kinds go through the same extraction below;
    // any other extension is taken to be an archive already.
    if (StringUtils::hasExtension(material_file, "vrm"))
    {
        temp_archive = makeTemporaryArchive();
        try
        {
            VestraScenePacker::packScene(material_file, temp_archive, nullptr);
        }
        catch (const VestraScenePackerExcep& e)
        {
            // This failure lies outside the large try below, so the archive has to be removed
            // here.
            removeFileQuietly(temp_archive);
            throw Exception("Unpack error: " + e.what());
        }
        archive = temp_archive;
    }

    std::string folder;
    try
    {
        const std::string materials_dir = getMaterialsDir(app_data_dir);
        const std::string friendly = FileUtils::makeOSFriendlyFilename(name);
        std::string folder_name = friendly;
        // If "Oak" is taken, "Oak_0" is tried, then "Oak_1", so entries of the same name get
        // folders of their own.
        for (int i = 0; FileUtils::fileExists(FileUtils::join(materials_dir, folder_name)); ++i)
            folder_name = friendly + "_" + std::to_string(i);
        try
        {
            FileUtils::createDir(FileUtils::join(materials_dir, folder_name));
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            throw Exception("File error: " + e.what());
        }
        // Set only once the folder has been made, so the cleanup at the end cannot delete a folder
        // that belongs to another entry.
        folder = FileUtils::join(materials_dir, folder_name);

        std::string relative_material;
        std::string relative_preview;
        try
        {
            VestraScenePacker::extractZip(archive, folder, nullptr);
            for (const std::string& entry : FileUtils::getFilesInDir(folder))
                if (StringUtils::hasExtension(entry, "vrm") &&
                    !FileUtils::isDirectory(FileUtils::join(folder, entry)))
                {
                    // The row stores this as "Oak/oak.vrm", relative to the materials folder;
                    // entryPath puts the two together again. The first .vrm at the top level of
                    // the folder is taken.
                    relative_material = folder_name + "/" + entry;
                    break;
                }
            if (relative_material.empty())
                throw Exception("Failed to find .vrm in unpacked material.");

            // A preview that is missing or is a folder is no error: the entry is then stored with
            // an empty preview path.
            if (!preview_path.empty() && FileUtils::fileExists(preview_path) &&
                !FileUtils::isDirectory(preview_path))
            {
                const std::string image = FileUtils::getFilename(preview_path);
                std::string candidate = image;
                // The archive may have brought a file of the same name, which the preview must not
                // overwrite.
                for (int i = 0; FileUtils::fileExists(FileUtils::join(folder, candidate)); ++i)
                    candidate = image + "_" + std::to_string(i);
                FileUtils::copyFile(preview_path, FileUtils::join(folder, candidate));
                relative_preview = folder_name + "/" + candidate;
            }
        }
        catch (const VestraScenePackerExcep& e)
        {
            throw Exception("Unpack error: " + e.what());
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            throw Exception("File error: " + e.what());
        }

        QSqlDatabase db = getMaterialDatabase(app_data_dir);
        // Comes after the files are in place because it loads the unpacked material. If it throws,
        // the folder is removed, so no folder stays behind without a row.
        insertMaterial(app_data_dir, name, description, user_name, relative_material,
                       relative_preview, db);

        if (!temp_archive.empty())
        {
            const std::string done = temp_archive;
            // Cleared before the deletion, so that a failure does not make the outer handler try
            // the same file again.
            temp_archive.clear();
            try
            {
                FileUtils::deleteFile(done);
            }
            catch (const FileUtils::FileUtilsExcep& e)
            {
                // The entry and its row are complete: they stay.
                folder.clear();
                throw Exception("Failed to delete temp file: " + e.what());
            }
        }
        return FileUtils::join(materials_dir, relative_material);
    }
    catch (...)
    {
        // Empty when the failure came before the folder was made, or after the entry was complete.
        if (!folder.empty())
            removeFolderQuietly(folder);
        removeFileQuietly(temp_archive);
        throw;
    }
}

// Returns the path written, or an empty string when there is no material, the dialog was cancelled
// or the save failed. Failures are shown here, so a caller need not report them again.
std::string saveMaterialAs(QWidget* parent, const Vestra::SceneNodeRef& material,
                           const std::string& initial_path, bool ask_for_path)
{
    if (material.isNull())
        return std::string();
    QSettings settings("Brume Technologies", "Vestra Renderer");

    std::string path = initial_path;
    int32_t version = 0;
    if (ask_for_path)
    {
        QString selected = VRM_FILTER;
        if (StringUtils::hasExtension(initial_path, "pvrm"))
            selected = PVRM_FILTER;
        QString start = QtUtils::toQString(initial_path);
        if (initial_path.empty())
        {
            start = settings.value("mainwindow/lastVRMOpenedDir", QDir::homePath()).toString();
            // A folder that has gone since (or a setting that names none) starts at home.
            if (!QDir(start).exists())
                start = QDir::homePath();
        }
        const QString filters = QString(VRM_FILTER) + ";;" + PVRM_FILTER + ";;" + VRM3_FILTER +
                                ";;" + PVRM3_FILTER;
        path = QtUtils::toStdString(QFileDialog::getSaveFileName(
            parent, QCoreApplication::translate("MaterialLibrary", "Save Material As..."), start,
            filters, &selected));
        // The filter settles only the version. Whether the file is packed follows from the
        // extension of the path, in writeMaterialReplacing.
        version = (selected == VRM3_FILTER || selected == PVRM3_FILTER) ? 3 : 0;
    }
    if (path.empty())
        return std::string();

    // Stored before writing, so the folder is remembered even when the save fails, but not when
    // the dialog is cancelled.
    settings.setValue("mainwindow/lastVRMOpenedDir",
                      QtUtils::toQString(FileUtils::getDirectory(path)));
    try
    {
        // Text typed into a shader editor less than a second ago goes into the material first.
        if (UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
            manager->commitEditorText();
        writeMaterialReplacing(path, material, version);
        return path;
    }
    catch (const Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), parent);
    }
    catch (const Vestra::VestraException& e)
    {
        QtUtils::showErrorMessage(e.what(), parent);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), parent);
    }
    catch (const VestraScenePackerExcep& e)
    {
        QtUtils::showErrorMessage(e.what(), parent);
    }
    catch (const std::exception& e)
    {
        QtUtils::showErrorMessage(e.what(), parent);
    }
    // Reached only after an error was shown; a file that was already at path still has its old
    // content.
    return std::string();
}
