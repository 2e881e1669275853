#pragma once

#include "api/host/String.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "ui_LayerControl.h"

#include <QString>
#include <QWidget>

#include <array>

// The weight of one light layer in the imaging panel: a header with the layer's name (a check box
// that collapses the control), a colour patch shown while collapsed and an enable box, above three
// tab pages, one per kind of layer scale: an RGB colour with a brightness, a black-body
// temperature with a gain, or a CIE XYZ triple with a gain. The current page is the scale's mode.
// Each page's narrow colour button, and the patch, preview the layer's colour; a page's button is
// brought up to date only while its page is current.
//
// Every edit announces itself with layerChanged(); resets announce once. The control never
// changes a record handed to it: getLayerSetting and getLayerScale build new ones. GUI thread
// only.
class LayerControl : public QWidget, public Ui_LayerControl
{
    Q_OBJECT

public:
    // A display colour, each component in 0..1 (larger values show as full intensity, negative
    // ones and NaN as none).
    typedef std::array<float, 3> Colour;

    explicit LayerControl(QWidget* parent = nullptr);
    ~LayerControl() override;

    // Takes the name and the enabled state, and the scale's page and values when the setting has
    // a scale of a known kind (otherwise page and values stay). Signals are not blocked: a
    // connected receiver hears the page switch and every value that changes.
    void setLayerSetting(const Vestra::LayerSetting& setting);
    // A new setting with the control's name, getLayerScale() and isLayerEnabled().
    Vestra::LayerSettingRef getLayerSetting() const;
    // A new scale of the current page's kind holding that page's values.
    Vestra::LayerScaleRef getLayerScale() const;
    bool isLayerEnabled() const;

    // The style sheet that paints a colour button with the colour.
    static QString colourButtonStyleSheet(const Colour& colour);

signals:
    void layerChanged();

public slots:
    void resetRGB();
    void resetBlackbody();
    void resetXYZ();
    void onRGBButtonClicked();
    void onLayerChanged();
    void onMinimizeClicked();

private:
    // The current page's colour, painted on that page's colour button.
    Colour updatePageColour();
    // updatePageColour, and the header patch painted with the same colour.
    void refreshHeaderPatch();
    // Sets the page's values with this control's announcements held back, then announces once.
    template <class SetValues> void resetPage(SetValues&& set_values);

    // Empty until setLayerSetting gives one; the header text alone is not the name.
    Vestra::String name;
};
