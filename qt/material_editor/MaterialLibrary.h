#pragma once

// The local material library: the user's materials folder with its database of downloaded and
// saved materials, and the saving of a material node as a material file.

#include "api/scene/SceneNode.h"

#include <string>

class QWidget;

// The application-data folder's "materials" folder, made when missing.
std::string getMaterialsDir(const std::string& app_data_dir);

// Closes the library's database connection; nothing when it was never opened.
void closeMaterialDatabase();

// Writes the material node as a plain or packed material file at the path, asking for the path
// first when ask_for_path is set. The path written, or empty when nothing was written.
std::string saveMaterialAs(QWidget* parent, const Vestra::SceneNodeRef& material,
                           const std::string& initial_path, bool ask_for_path);
