/*
 * Keeps the aperture widgets and one bound UIAperture in step. setAperture copies the model into
 * the widgets with signals blocked; a user edit runs settingsChanged, which copies the chosen
 * shape's widgets back and emits changed. Which group of widgets is visible follows the shape type
 * in both directions.
 */
#include "qt/controls/ApertureControl.h"

#include "qt/controls/SignalBlocking.h"
#include "qt/shell/QtUtils.h"

#include <QImage>
#include <QPixmap>

ApertureControl::ApertureControl(QWidget* parent) : QWidget(parent)
{
    // setupUi also connects the on_..._currentIndexChanged slot by its name, so that slot runs
    // before the connections made further down.
    setupUi(this);
    bladeOffsetSpin->setMinimum(0.01);
    bladeOffsetSpin->setMaximum(0.5);
    bladeOffsetSpin->setSingleStep(0.05);
    bladeOffsetSpin->setValue(0.3);
    curvatureRadiusSpin->setMaximum(10000);
    curvatureRadiusSpin->setSingleStep(0.1);
    curvatureRadiusSpin->setValue(0.6);
    startAngleSpin->setMinimum(-3.14);
    startAngleSpin->setMaximum(3.14);
    startAngleSpin->setSingleStep(0.1);
    startAngleSpin->setValue(0);

    QImage black(128, 128, QImage::Format_RGB888);
    black.fill(Qt::black);
    previewImage->setPixmap(QPixmap::fromImage(black));
    // The spin box takes radii up to 10000; the slider covers the useful ones.
    curvatureRadiusSpin->setSliderMaximum(5);
    generatedControls->hide();
    imageControls->hide();

    // After the by-name connection of the drop-down: its group is shown before the write.
    connect(apertureTypeDropdown, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ApertureControl::settingsChanged);
    connect(numBladesSpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ApertureControl::settingsChanged);
    for (RealControl* control : {bladeOffsetSpin, curvatureRadiusSpin, startAngleSpin})
        connect(control, &RealControl::valueChanged, this, &ApertureControl::settingsChanged);
    connect(apertureImagePath, &FileSelectWidget::filenameChanged, this,
            &ApertureControl::settingsChanged);
}

ApertureControl::~ApertureControl() = default;

void ApertureControl::setAperture(const UIApertureRef& new_aperture)
{
    // The reference is shared with the caller, so later edits show up in the caller's aperture
    // without a copy back.
    aperture = new_aperture;
    if (aperture.isNull())
        return;
    setComboIndexBlockingSignals(apertureTypeDropdown, aperture->shape);
    // The blocked drop-down does not reach its slot, so the group has to be switched here.
    showGroupOf(aperture->shape);
    setSpinValueBlockingSignals(numBladesSpin, aperture->num_blades);
    setRealControlValueBlockingSignals(bladeOffsetSpin, aperture->blade_offset);
    setRealControlValueBlockingSignals(curvatureRadiusSpin, aperture->blade_curvature_radius);
    setRealControlValueBlockingSignals(startAngleSpin, aperture->start_angle);
    setFilenameBlockingSignals(apertureImagePath,
                               QtUtils::apiStringToQString(aperture->image_path));
}

void ApertureControl::showGroupOf(int type)
{
    generatedControls->setVisible(type == 1);
    imageControls->setVisible(type != 0 && type != 1);
}

void ApertureControl::on_apertureTypeDropdown_currentIndexChanged(int index)
{
    showGroupOf(index);
}

void ApertureControl::settingsChanged()
{
    if (aperture.isNull())
        return;
    // Only the chosen shape's values are written. Going from blades (1) to image (2) sets shape
    // and image_path and leaves num_blades and the rest for a later return.
    switch (apertureTypeDropdown->currentIndex())
    {
    case 0:
        aperture->shape = 0;
        break;
    case 1:
        aperture->shape = 1;
        aperture->num_blades = numBladesSpin->value();
        aperture->blade_offset = bladeOffsetSpin->value();
        aperture->blade_curvature_radius = curvatureRadiusSpin->value();
        aperture->start_angle = startAngleSpin->value();
        break;
    case 2:
        aperture->shape = 2;
        aperture->image_path = QtUtils::toAPIString(apertureImagePath->getFilename());
        break;
    // An index of -1, a drop-down with no selection, changes nothing in the aperture, yet changed
    // is still emitted.
    default:
        break;
    }
    emit changed();
}
