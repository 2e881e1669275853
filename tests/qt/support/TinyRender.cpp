/*
 * Opens the main window with the scene's seed, loads a scene file written into the
 * application-data folder, then sets the side panel. The panel comes last, so its values are
 * applied on top of whatever opening the scene did.
 */
#include "tests/qt/support/TinyRender.h"

#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/TinyScene.h"

#include <fstream>

namespace guitest
{

void setPanelToTinyScene(MainWindow& w, const TinyScene& tiny, bool foreground_alpha)
{
    setSpinValueBlockingSignals(w.rendererSettingsWidth, tiny.width);
    setSpinValueBlockingSignals(w.rendererSettingsHeight, tiny.height);
    setSpinValueBlockingSignals(w.SSFSpinBox, 1);
    setSpinValueBlockingSignals(w.numHaltSpp, int(tiny.halt_spp));
    setSpinValueBlockingSignals(w.numHaltTime, 0);
    setComboIndexBlockingSignals(w.rendererSettingsMode, 0);
    setCheckedBlockingSignals(w.renderForegroundAlphaCheckBox, foreground_alpha);
    setCheckedBlockingSignals(w.clampContributionsCheckBox, false);
}

MainWindow& TinyRenderFixture::openTiny(const TinyScene& tiny, const std::string& text,
                                        const QStringList& extra_args, bool foreground_alpha)
{
    QStringList args = {"-seed", QString::number(tiny.seed)};
    args += extra_args;
    MainWindow& w = openWindow(args);
    scene_path = app_data.path() + "/tiny.vrs";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // openScene reads it.
    std::ofstream(scene_path, std::ios::binary) << text;
    // A failure is recorded but the function goes on, since it must still return the window.
    EXPECT_TRUE(openScene(scene_path));
    setPanelToTinyScene(w, tiny, foreground_alpha);
    return w;
}

} // namespace guitest
