#pragma once

#include "qt/material_editor/UICamera.h"
#include "ui_ApertureControl.h"

#include <QWidget>

// Chooses a thin-lens camera's aperture shape (circular, generated from blades, or an image)
// and edits the shape's values in the camera page's UIAperture, which keeps the values of every
// shape, so switching shapes loses nothing. Each user edit writes the bound aperture and emits
// changed. Binding fills the widgets with their signals blocked and emits nothing. The camera
// page puts the shape's picture (drawAperturePreview) into "previewImage".
class ApertureControl : public QWidget, public Ui_ApertureControl
{
    Q_OBJECT

public:
    explicit ApertureControl(QWidget* parent = nullptr);
    ~ApertureControl() override;

    // Binds the aperture (edited in place) and shows it; null unbinds, and edits then write
    // nothing and emit nothing.
    void setAperture(const UIApertureRef& aperture);
    const UIApertureRef& getAperture() const { return aperture; }

signals:
    void changed();

private slots:
    void on_apertureTypeDropdown_currentIndexChanged(int index);
    void settingsChanged();

private:
    // Shows the group of the shape type: none for circular, the blades for generated, the path
    // for any other.
    void showGroupOf(int type);

    UIApertureRef aperture;
};
