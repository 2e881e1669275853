#pragma once

// A stand-in for a render thread that holds the scene-graph root's mutex while an edit is
// made. Qt-free, for the threading tests as well as the GUI's.

#include "api/scene/SceneNodeRoot.h"

#include <chrono>
#include <functional>

namespace guitest
{

// Another thread takes the root's mutex; once it holds it, edit() starts on this thread, and
// the other thread lets go hold_ms after that start. Returns how long edit() took: at least
// hold_ms when the edit waits for the mutex.
std::chrono::milliseconds timeEditWhileRootIsHeld(Vestra::SceneNodeRoot& root,
                                                  const std::function<void()>& edit,
                                                  int hold_ms = 200);

} // namespace guitest
