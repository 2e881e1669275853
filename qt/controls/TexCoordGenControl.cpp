/*
 * Moves mapping settings both ways between the widgets and a generator record shared with the
 * caller. setTexCoordGen copies the record into the widgets, and the slots, connected by name in
 * setupUi, copy each edit back and report it. The generator reference stays null until the first
 * binding, so the slots check it before writing.
 */
#include "qt/controls/TexCoordGenControl.h"

#include "qt/controls/SignalBlocking.h"

#include <QSignalBlocker>

TexCoordGenControl::TexCoordGenControl(QWidget* parent) : QWidget(parent)
{
    registerValueMetaTypes();
    setupUi(this);
    // The first item inserted is selected, and its slot shows the UV settings alone.
    texCoordGenTypeComboBox->addItem(tr("UV"), 0);
    // The item data carries the type number that the record stores, so lookups go by data and do
    // not depend on the order of the rows.
    texCoordGenTypeComboBox->addItem(tr("Spherical"), 1);
    texCoordGenTypeComboBox->addItem(tr("Spherical Environment"), 2);
    uv_translation->setRange(-1000000, 1000000, 0.1);
    uv_translation->setLabels("U", "V");
    uv_matrix->setRange(-1000000, 1000000, 0.1);
    // One forwarding connection each, made here, so that a change is reported once whatever the
    // number of bindings.
    for (RotationControl* rotation : {SphericalSettings, SphericalEnvSettings})
        connect(rotation, &RotationControl::rotationChanged, this,
                &TexCoordGenControl::texCoordGenChanged);
}

TexCoordGenControl::~TexCoordGenControl() = default;

void TexCoordGenControl::setTexCoordGen(const UITexCoordGeneratorRef& new_generator)
{
    if (new_generator.isNull())
        return;
    generator = new_generator;

    // The rotation controls below are filled without blockers of their own, and their
    // rotationChanged is forwarded to this control's signal; blocking this object keeps a binding
    // from being reported as an edit.
    const QSignalBlocker own(this);
    setComboIndexBlockingSignals(texCoordGenTypeComboBox,
                                 texCoordGenTypeComboBox->findData(int(generator->type)));
    // The blocked combo box does not run its slot, so the settings are switched by hand. For a
    // type without an item, findData gives -1, which leaves the combo box without a selection, and
    // all three settings are hidden.
    showSettingsOf(generator->type);
    if (const Vestra::UVTexCoordGenerator* uv = generator->uv_generator.getPointer())
    {
        {
            const QSignalBlocker blocker(uv_translation);
            uv_translation->setValue(Vec2d(uv->translation[0], uv->translation[1]));
        }
        const QSignalBlocker blocker(uv_matrix);
        uv_matrix->setValue(Matrix2d(uv->matrix[0], uv->matrix[1], uv->matrix[2], uv->matrix[3]));
    }
    if (generator->spherical_rotation.nonNull())
        SphericalSettings->setRotation(generator->spherical_rotation);
    if (generator->spherical_env_rotation.nonNull())
        SphericalEnvSettings->setRotation(generator->spherical_env_rotation);
}

void TexCoordGenControl::showSettingsOf(int type)
{
    UvSettings->setVisible(type == 0);
    SphericalSettings->setVisible(type == 1);
    SphericalEnvSettings->setVisible(type == 2);
}

void TexCoordGenControl::on_texCoordGenTypeComboBox_currentIndexChanged(int index)
{
    const int type = texCoordGenTypeComboBox->itemData(index).toInt();
    // Filling the combo box in the constructor already calls this slot, before any generator is
    // bound.
    if (generator.nonNull())
        generator->type = type;
    showSettingsOf(type);
    emit texCoordGenChanged();
}

void TexCoordGenControl::on_uv_translation_valueChanged(const Vec2d& translation)
{
    if (generator.isNull() || generator->uv_generator.isNull())
        return;
    generator->uv_generator->translation[0] = translation.x;
    generator->uv_generator->translation[1] = translation.y;
    emit texCoordGenChanged();
}

void TexCoordGenControl::on_uv_matrix_valueChanged(const Matrix2d& m)
{
    if (generator.isNull() || generator->uv_generator.isNull())
        return;
    for (int i = 0; i < 4; ++i)
        generator->uv_generator->matrix[i] = m.e[i];
    emit texCoordGenChanged();
}
