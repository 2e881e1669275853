#pragma once

// The side panel set for a render of the tiny scene, as the scene's hand-over leaves it to the
// panel's own page: the scene's size, super-sampling 1, its halt by samples (no time limit),
// plain path tracing, no clamping, the foreground's alpha as asked. Signals blocked.

class MainWindow;

namespace guitest
{

struct TinyScene;

void setPanelToTinyScene(MainWindow& window, const TinyScene& tiny, bool foreground_alpha = false);

} // namespace guitest
