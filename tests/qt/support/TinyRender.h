#pragma once

// Renders of the tiny scene from the main window. The side panel is set as the scene's
// hand-over leaves it to the panel's own page: the scene's size, super-sampling 1, its halt by
// samples (no time limit), plain path tracing, no clamping, the foreground's alpha as asked.

#include "tests/qt/support/MainWindowFixture.h"

#include <QStringList>

#include <string>

class MainWindow;

namespace guitest
{

struct TinyScene;

void setPanelToTinyScene(MainWindow& window, const TinyScene& tiny, bool foreground_alpha = false);

// A window test that renders the tiny scene.
class TinyRenderFixture : public MainWindowFixture
{
protected:
    // Opens the window with the scene's seed and the extra arguments, writes the text as
    // tiny.vrs into the application-data folder (scene_path), opens it and sets the panel.
    MainWindow& openTiny(const TinyScene& tiny, const std::string& text,
                         const QStringList& extra_args = {}, bool foreground_alpha = false);

    std::string scene_path;
};

} // namespace guitest
