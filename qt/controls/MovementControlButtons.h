#pragma once

#include "ui_MovementControlButtons.h"

#include <QPoint>
#include <QWidget>

class CameraController;
class QEvent;
class QMouseEvent;

// Rotate, pan and dolly buttons that steer the interactive camera while one is dragged: the press
// grabs the mouse and hides the cursor, each mouse step moves the camera controller by the
// cursor's movement and puts the cursor back at the press point, and the release (or the loss of
// focus or of the window's activation mid-drag) gives the mouse back. GUI thread only.
class MovementControlButtons : public QWidget, public Ui_MovementControlButtons
{
    Q_OBJECT

public:
    explicit MovementControlButtons(QWidget* parent = nullptr);
    ~MovementControlButtons() override;

    // The controller the drags move (not owned); set before the widget is shown.
    void setCameraController(CameraController* controller);

    bool isDragging() const { return dragging; }

signals:
    void cameraManipulationStarted();
    void cameraUpdated();
    void cameraManipulationEnded();

private slots:
    void on_buttonRotate_pressed();
    void on_buttonPan_pressed();
    void on_buttonZoom_pressed();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startDrag();
    // Gives the mouse and cursor back, sets the buttons up and announces the end, once a drag.
    void endDrag();

    CameraController* cameraController;
    QPoint pressPoint;
    bool dragging;
};
