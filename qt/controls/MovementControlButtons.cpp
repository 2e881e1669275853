#include "qt/controls/MovementControlButtons.h"

MovementControlButtons::MovementControlButtons(QWidget* parent) : QWidget(parent) {}

MovementControlButtons::~MovementControlButtons() = default;

void MovementControlButtons::setCameraController(CameraController*) {}
