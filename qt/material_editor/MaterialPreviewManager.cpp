#include "qt/material_editor/MaterialPreviewManager.h"

#include "host/DataManager.h"
#include "host/VestraContext.h"

MaterialPreviewManager::MaterialPreviewManager(MainWindow*,
                                               const Vestra::Reference<Vestra::VestraContext>&,
                                               const Vestra::Reference<Vestra::DataManager>&,
                                               const std::string&)
{
}

MaterialPreviewManager::~MaterialPreviewManager() = default;

void MaterialPreviewManager::clearTickets() {}
