#include "tests/qt/support/TinyRender.h"

#include "qt/controls/SignalBlocking.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/TinyScene.h"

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

} // namespace guitest
