#pragma once

#include <QColor>
#include <QGraphicsView>

class QGraphicsItemGroup;
class QGraphicsScene;
class QMouseEvent;

// The hue/saturation field of the RGB colour picker: hue grows to the right over the field's
// width, saturation falls from 1 at the top to 0 at the bottom, and the whole field is drawn at
// the value of the current colour. A crosshair marks the chosen point; pressing or dragging the
// left button moves it. The field is one pixel of the scene per pixel of the viewport, with the
// scene's origin at the viewport's top left.
class ColourSwatchGraphicsView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit ColourSwatchGraphicsView(QWidget* parent = nullptr);
    ~ColourSwatchGraphicsView() override;

    // Builds the scene and the crosshair for the view's present size (the frame takes one pixel
    // on each side). Called once, after the view has its final size; events before it are
    // ignored.
    void initScene();
    // Redraws the field at the colour's value and puts the crosshair on its hue and saturation.
    void setColour(const QColor& colour);

    int fieldWidth() const { return width_px; }
    int fieldHeight() const { return height_px; }
    // The crosshair's point in field pixels; (0, 0) before initScene.
    QPoint cursorPosition() const;
    const QColor& colour() const { return current; }

signals:
    // The colour under the crosshair after a press or a drag, at the remembered colour's value.
    void valueChanged(QColor colour);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void pointerEvent(QMouseEvent* event);
    void moveCursorTo(int x, int y);
    QColor colourUnderCursor() const;

    QColor current;
    int width_px = 0;
    int height_px = 0;
    QGraphicsItemGroup* cursor = nullptr;
    QGraphicsScene* field_scene = nullptr;
};
