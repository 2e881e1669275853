#include "qt/material_editor/MaterialLibrary.h"

std::string getMaterialsDir(const std::string&)
{
    return std::string();
}

void closeMaterialDatabase() {}

std::string saveMaterialAs(QWidget*, const Vestra::SceneNodeRef&, const std::string&, bool)
{
    return std::string();
}
