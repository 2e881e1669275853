#pragma once

#include "api/scene/EmissionScale.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "foundation/Vec3d.h"
#include "qt/editors/BaseNodeEditor.h"
#include "qt/material_editor/UIMaterial.h"
#include "ui_BackgroundSettingsControl.h"

#include <QList>
#include <QString>

class GroupHeader;
class QLabel;

// The property-editor page of the background-settings node: what lights the scene from outside,
// nothing, an environment map (a diffuse material whose emission is an image) or the sun and
// sky, and for an environment map its emission scale. The page edits the node's UI material,
// which the material window manager keeps under the node's UID, and announces every edit at
// once; the main window then builds the background material from it. The one node field the
// page writes itself, under the root's mutex, is the emission scale, always as a copy: the
// scale control holds a private one.
//
// The environment map is shown in a simple form (one image turned about the up axis, and a
// spectrum) or in the advanced form (both emission channels); the form is chosen from the
// material when another node is shown, and kept while the same node is shown again.
class BackgroundSettingsControl : public BaseNodeEditor, public Ui_BackgroundSettingsControl
{
    Q_OBJECT

public:
    explicit BackgroundSettingsControl(QWidget* parent = nullptr);
    ~BackgroundSettingsControl() override;

    int nodeType() const override { return 10; }
    // Shows the background-settings node without emitting; a node of another type counts as
    // none (the page then writes nothing).
    void setNode(Vestra::SceneNodeRef node) override;
    void visibilityChanged(bool visible) override;

    Vestra::SceneNodeRef getNode() const { return node; }
    const UIMaterialRef& getUIMaterial() const { return uiMaterial; }
    GroupHeader* getEnvironmentHeader() const { return environmentHeader; }
    GroupHeader* getEmissionScaleHeader() const { return emissionScaleHeader; }

    // The sun direction of an azimuth and a zenith angle in degrees, computed in single
    // precision: (cos a sin z, sin a sin z, cos z).
    static Vec3d sunDirection(double azimuth_degrees, double zenith_degrees);
    // The azimuth and zenith in degrees of a direction, normalised in single precision; both 0
    // for a direction without a finite, non-zero length.
    static void sunAngles(const Vec3d& direction, double& azimuth_degrees, double& zenith_degrees);

public slots:
    // A channel row changed the UI material.
    void channelChanged();

private slots:
    void on_advancedModeCheckBox_toggled(bool checked);
    void on_envTypeComboBox_currentIndexChanged(int index);
    void on_rotationAroundUp_valueChanged(double value);
    void on_textureFileSelector_filenameChanged(const QString& filename);
    void on_modelComboBox_currentIndexChanged(int index);
    void on_turbiditySpin_valueChanged(double value);
    void on_angleSpin_valueChanged(double value);
    void on_elevationSpin_valueChanged(double value);
    void on_extraAtmosphericCheck_toggled(bool checked);
    void on_emissionScale_emissionScaleChanged(Vestra::EmissionScaleRef& scale);

private:
    Vestra::SceneNodeBackgroundSettings* background() const;
    void updateVisibility();
    void updateSunSkyEnabled();
    void bindAdvancedGroup();
    void bindSimpleGroup();
    // Writes the simple environment map's image and rotation into the UI material.
    void writeSimpleEnvironmentMap();
    void writeSunDirection();
    // Writes the node's emission scale under the root's mutex.
    void setNodeEmissionScale(const Vestra::EmissionScaleRef& scale);
    // Whether the emission channel is a spherically mapped image turned about the up axis.
    bool emissionFitsSimpleForm() const;
    void announce();

    Vestra::SceneNodeRef node;
    UIMaterialRef uiMaterial;
    GroupHeader* environmentHeader;
    GroupHeader* emissionScaleHeader;
    QList<QLabel*> simpleLabels;
    QList<QLabel*> advancedLabels;
};
