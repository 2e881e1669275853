#pragma once

#include "foundation/RefCounted.h"

#include <QString>

#include <string>

class MainWindow;

// An image file opened in the main window instead of a scene: its pixels as a film, tone-mapped
// with the window's imaging controls, and saved in every format.
class ImageViewer : public RefCounted
{
public:
    explicit ImageViewer(MainWindow* window);
    ~ImageViewer() override;

    // Opens the file and shows it with the node data stored with it.
    void loadNodeData(const std::string& path);
    // Tone-maps the shown image again with the window's imaging controls.
    void applyImagingSettings();
    // Shows a finished tone-mapping run.
    void pollToneMapping();
    void saveImage(const std::string& path, const std::string& extension, const QString& filter);
    // Gives the window its view and panels back.
    void close();

    MainWindow* getWindow() const { return window; }

private:
    MainWindow* window;
};
