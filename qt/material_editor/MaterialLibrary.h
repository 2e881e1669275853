#pragma once

// The local material library: the application-data folder's "materials" folder, one sub-folder
// per material the user downloaded, and the SQLite database "cache.db" beside them with one row
// per material, reached through Qt's "QSQLITE" driver under the connection name "cache"; and the
// saving of a material node as a material file. GUI thread only. Every value reaches SQL bound
// to a placeholder, never in the statement's text. Failures are thrown as Vestra::Exception.

#include "api/scene/SceneNode.h"

#include <QSqlDatabase>

#include <string>

class QWidget;

// The application-data folder's "materials" folder, made when missing.
std::string getMaterialsDir(const std::string& app_data_dir);

// Once per process (until closeMaterialDatabase): opens "cache.db" in the materials folder,
// making it with its table when it is missing or empty, and appending the column user_name to
// a table written without it. A file that is no database is left as it is, and its message
// names it. A failure leaves the connection unregistered, so the next call starts afresh.
void openMaterialDatabase(const std::string& app_data_dir);
// Registers the connection, makes the database file at the path and its table "materials" of
// the columns mId, name, description, material_path, preview_path, user_name, in that order.
void createMaterialDatabase(const std::string& db_path);
// The open connection, opening the database first.
QSqlDatabase getMaterialDatabase(const std::string& app_data_dir);
// Closes and unregisters the connection; nothing when it was never opened. The next library
// call opens the database again.
void closeMaterialDatabase();

// Inserts one row. The material file (material_path, relative to the materials folder) is
// loaded first: an empty name becomes the name of its last material node, an empty description
// the description of its first metadata node when that is not empty. A file that does not load
// writes no row.
void insertMaterial(const std::string& app_data_dir, const std::string& name,
                    const std::string& description, const std::string& user_name,
                    const std::string& material_path, const std::string& preview_path,
                    QSqlDatabase& db);

// Makes a library entry of a packed material file, or of a plain one (".vrm"), which is packed
// first into the process's private temporary folder: a new folder named after the material
// (made safe as a file name, "_0", "_1", ... appended while the name is taken) holding the
// archive's files and a copy of the preview image when the path names a file, and its row.
// Returns the full path of the material file in the entry. Any failure after the folder was
// made removes the folder with everything in it, so that no folder without a row is left.
std::string unpackMaterialToLibrary(const std::string& app_data_dir,
                                    const std::string& material_path,
                                    const std::string& preview_path, const std::string& name,
                                    const std::string& description,
                                    const std::string& user_name);

// Writes the material node (and the nodes it refers to) as a plain material file when the
// path's extension is "vrm", else as a packed one; with ask_for_path the "Save Material As..."
// dialog chooses the path and, by its filter, the format version (3 for the "version 3.x
// compatible" filters, else 0). The file is written under a temporary name in its folder and
// moved into place, so a failure, which is shown in an error box, leaves any earlier file as it
// was. The path written, or empty when nothing was written.
std::string saveMaterialAs(QWidget* parent, const Vestra::SceneNodeRef& material,
                           const std::string& initial_path, bool ask_for_path);
