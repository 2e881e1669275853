#include "qt/mainwindow/SceneParseState.h"

SceneParseState::SceneParseState() : window(nullptr), done(false) {}

SceneParseState::~SceneParseState() = default;
