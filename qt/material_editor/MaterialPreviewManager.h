#pragma once

#include "api/host/Reference.h"

#include <string>

class MainWindow;

namespace Vestra
{
class DataManager;
class VestraContext;
}

// Renders the material previews of the GUI with its own engine objects, one ticket per preview
// asked for.
class MaterialPreviewManager
{
public:
    MaterialPreviewManager(MainWindow* window, const Vestra::Reference<Vestra::VestraContext>& context,
                           const Vestra::Reference<Vestra::DataManager>& data_manager,
                           const std::string& resources_dir);
    ~MaterialPreviewManager();

    MaterialPreviewManager(const MaterialPreviewManager&) = delete;
    MaterialPreviewManager& operator=(const MaterialPreviewManager&) = delete;

    // Drops every queued preview ticket.
    void clearTickets();
};
