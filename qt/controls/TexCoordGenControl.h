#pragma once

#include "foundation/Matrix2d.h"
#include "foundation/Vec2d.h"
#include "qt/controls/ValueMetaTypes.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_TexCoordGenControl.h"

#include <QWidget>

// Edits how a texture finds its coordinates: the UITexCoordGenerator's mapping (UV, spherical or
// spherical environment) and the settings of the chosen one: a translation and a 2 x 2
// rotation/scale matrix for UV, a rotation for each spherical mapping. Each mapping keeps its own
// settings, so switching the mapping changes only its type. Every edit goes into the bound
// generator at once and is reported with texCoordGenChanged(), the rotation controls' changes
// included (one report per change, however often the control is bound). Binding fills the
// widgets with their signals blocked: it writes nothing and reports nothing.
class TexCoordGenControl : public QWidget, public Ui_TexCoordGenControl
{
    Q_OBJECT

public:
    explicit TexCoordGenControl(QWidget* parent = nullptr);
    ~TexCoordGenControl() override;

    // Binds the generator (edited in place) and shows it; null keeps the generator bound before.
    void setTexCoordGen(const UITexCoordGeneratorRef& generator);
    const UITexCoordGeneratorRef& getTexCoordGen() const { return generator; }

signals:
    void texCoordGenChanged();

private slots:
    void on_texCoordGenTypeComboBox_currentIndexChanged(int index);
    void on_uv_translation_valueChanged(const Vec2d& translation);
    void on_uv_matrix_valueChanged(const Matrix2d& m);

private:
    // Shows the settings of the mapping type alone (none for an unknown type).
    void showSettingsOf(int type);

    UITexCoordGeneratorRef generator;
};
