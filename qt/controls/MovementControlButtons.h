#pragma once

#include <QWidget>

class CameraController;

// Rotate, pan and dolly buttons that steer the interactive camera while one is dragged.
class MovementControlButtons : public QWidget
{
    Q_OBJECT

public:
    explicit MovementControlButtons(QWidget* parent = nullptr);
    ~MovementControlButtons() override;

    void setCameraController(CameraController* controller);

signals:
    void cameraUpdated();
    void cameraManipulationStarted();
    void cameraManipulationEnded();
};
