/*
 * Sets up the parts of the material page that stay the same for every node: the items of its two
 * combo boxes, the signal connections, the tooltips, and the lists of labels and channel rows that
 * other methods walk. Everything here runs once, from the constructor, and starts with setupUi,
 * because all later steps use the widgets it creates. No material is bound yet at this point;
 * setNode does that later and only fills and rebinds widgets, so no connection is made twice.
 * Edits in the channel rows all arrive at one slot, channelChanged, while proposed material links
 * go to a checking slot each, before the link changes.
 */
#include "qt/editors/MaterialControl.h"

#include "qt/editors/NkDataList.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QSignalBlocker>
#include <QVariant>

MaterialControl::MaterialControl(QWidget* parent) : BaseNodeEditor(parent)
{
    // 1. The form, its slots connected by name.
    setupUi(this);

    // 2. The theme draws the three channel groups alike.
    for (QWidget* group : {collabsableEmission, collabsableGeneral, collabsableSurfaceDetail})
        group->setProperty("class", QVariant(QStringLiteral("MaterialParamGroup")));

    // 3. The material types, with their codes; Sum (9) and Sun/Sky (10) have no item.
    {
        // Adding the first item to an empty combo box makes it current and emits
        // currentIndexChanged, and setupUi has already connected that signal to the page's slot.
        // The blocker keeps the filling from looking like an edit.
        const QSignalBlocker blocker(materialTypeComboBox);
        // The table order is the order shown, and it differs from the codes: Phong is at index 1
        // but has code 5. Code that needs the type must therefore read the item data, or search it
        // with findData as fillWidgets does, and never take the index for the type.
        const struct
        {
            // Source text, passed through tr when the item is added.
            const char* text;
            int code;
        } types[] = {{"Diffuse", 1},   {"Phong", 5},   {"Diffuse Transmitter", 2},
                     {"Oren Nayar", 4}, {"Specular", 6}, {"Glossy Transparent", 7},
                     {"Blend", 0},     {"Double-Sided Thin", 12}, {"Coating", 11},
                     {"Null", 3},      {"Exit Portal", 8}, {"Measured", 13}, {"Fast SSS", 14}};
        for (const auto& type : types)
            materialTypeComboBox->addItem(QIcon(), tr(type.text), QVariant(type.code));
        // The list has 13 items, more than the 10 Qt shows by default before it scrolls.
        materialTypeComboBox->setMaxVisibleItems(20);
    }

    // 4. The Nk data files, shown lower-cased, with their positions in the list.
    {
        // Blocked for the same reason as the type box: the "None" item would become current and
        // call the slot.
        const QSignalBlocker blocker(nkDataComboBox);
        // "None" must stay the first item with data -1: selectNkItem falls back to index 0 when a
        // file is not in the list, and the change slot takes -1 to mean that no data file is used.
        nkDataComboBox->addItem(tr("None"), QVariant(-1));
        const QStringList& names = nkDataFileNames();
        // Because of "None", the file at position i becomes item i + 1. The lower-cased text is
        // more than display: selectNkItem searches for it case-sensitively, and the change slot
        // derives the file path from it, so the case must stay in step with nkDataShownName and
        // nkDataPathFor.
        for (int i = 0; i < names.size(); ++i)
            nkDataComboBox->addItem(names[i].toLower(), QVariant(i));
    }

    // 5.
    buildLists();

    // 6. The material links are checked before they change.
    connect(linkMaterialA, &LinkField::wantsToChangeUID, this,
            &MaterialControl::linkMaterialAWantsUIDChange);
    // These slots answer by writing to the UIDChangeStruct they get by reference. That works
    // because field and page live in one thread, so the connection is direct and the answer is in
    // place when the field's emit returns; a queued connection would answer too late.
    connect(linkMaterialB, &LinkField::wantsToChangeUID, this,
            &MaterialControl::linkMaterialBWantsUIDChange);
    connect(linkMaterialFront, &LinkField::wantsToChangeUID, this,
            &MaterialControl::linkMaterialFrontWantsUIDChange);
    connect(linkMaterialBack, &LinkField::wantsToChangeUID, this,
            &MaterialControl::linkMaterialBackWantsUIDChange);
    // The medium link has no check of this kind, since the cycle search follows references between
    // materials only.
    connect(linkMaterialSubstrate, &LinkField::wantsToChangeUID, this,
            &MaterialControl::linkMaterialSubstrateWantsUIDChange);

    // 7.
    for (LinkField* field : {linkMaterialA, linkMaterialB, linkMaterialFront, linkMaterialBack,
                             linkMaterialSubstrate, linkMedium})
        connect(field, &LinkField::nodeAdded, this, &BaseNodeEditor::nodeAdded);

    // 8.
    setToolTips();
    // A range-for over a braced list needs all elements to have one type, hence the casts to
    // QWidget*.
    for (QWidget* box : {static_cast<QWidget*>(transparentCheckbox),
                         static_cast<QWidget*>(rndTriColoursCheckbox),
                         static_cast<QWidget*>(shadowCatcherCheckBox)})
        box->setProperty("checkBoxToAlign", QVariant(true));

    // Each channel row reaches the page once, for the page's life, however many nodes it binds.
    connect(albedoChannel, &WavelengthDependentControl2::channelChanged, this,
            QOverload<>::of(&MaterialControl::channelChanged));
    // QOverload<>::of picks the slot without arguments, as channelChanged also has a bool
    // overload. The rows are handled in one loop per class, because each connect names the signal
    // of a particular class; a new row belongs in the loop of its own class. Without a connection
    // its edits would never be announced.
    for (WavelengthDependentControl2* row :
         {specularReflectivityChannel, absorptionLayerChannel, emissionChannel,
          baseEmissionChannel, transmittanceChannel, absorptionChannel})
        connect(row, &WavelengthDependentControl2::channelChanged, this,
                QOverload<>::of(&MaterialControl::channelChanged));
    for (WavelengthIndependentControl2* row :
         {roughnessChannel, sigmaChannel, fresnelScaleChannel, frontRoughnessChannel,
          backRoughnessChannel, frontFresnelScaleChannel, backFresnelScaleChannel, r_fChannel,
          thicknessChannel})
        connect(row, &WavelengthIndependentControl2::channelChanged, this,
                QOverload<>::of(&MaterialControl::channelChanged));
    // The displacement row needs no slot of its own: channelChanged recognises it through sender()
    // and adds the geometry bit.
    for (DisplacementControl2* row : {bumpChannel, displacementChannel, blendChannel})
        connect(row, &DisplacementControl2::channelChanged, this,
                QOverload<>::of(&MaterialControl::channelChanged));
    connect(normalChannel, &Vec3ParamControl::channelChanged, this,
            QOverload<>::of(&MaterialControl::channelChanged));
}

MaterialControl::~MaterialControl() = default;

// Must run after setupUi and only once: the first two lists are assigned, but channelLabels is
// appended to, so a second call would double its entries.
void MaterialControl::buildLists()
{
    // Labels that belong to the page itself rather than to a channel row. alignPageLabels gives
    // them a different width from the channel labels, so the two kinds are kept in separate lists.
    pageLabels = {materialTypeLabel,  materialNameLabel,      materialALabel,
                  materialBLabel,     stepBlendLabel,         mediumLabel,
                  transparentLabel,   archglassLabel,         iorLabel,
                  nkdataLabel,        materialFrontLabel,     materialBackLabel,
                  materialSubstrateLabel, interferenceLabel,  backfaceEmitLabel,
                  lightLayerLabel,    samplingFactorLabel,    randomTriColLabel,
                  shadowCatcherLabel, BRDFPathLabel};
    // Holds the same 20 rows that bindChannels binds. A new row has to be added in both places,
    // and its label is then aligned with the others.
    channelControls = {r_fChannel,
                       transmittanceChannel,
                       frontRoughnessChannel,
                       backRoughnessChannel,
                       frontFresnelScaleChannel,
                       backFresnelScaleChannel,
                       thicknessChannel,
                       absorptionChannel,
                       albedoChannel,
                       emissionChannel,
                       baseEmissionChannel,
                       displacementChannel,
                       bumpChannel,
                       sigmaChannel,
                       roughnessChannel,
                       fresnelScaleChannel,
                       absorptionLayerChannel,
                       specularReflectivityChannel,
                       blendChannel,
                       normalChannel};
    // Keeps channelLabels parallel to channelControls: entry i is the label of row i. The label is
    // found by its object name, so each row needs a QLabel child called "channelName"; findChild
    // returns null otherwise, and that null would go into the list.
    for (QWidget* control : channelControls)
        channelLabels.append(control->findChild<QLabel*>(QStringLiteral("channelName")));
}

void MaterialControl::setToolTips()
{
    // One tip per widget. For a channel row the tip is set on the row as a whole, and Qt shows it
    // over any child that has no tip of its own.
    const struct
    {
        QWidget* widget;
        const char* tip;
    } tips[] = {
        {albedoChannel, "Controls the colour of the material."},
        {baseEmissionChannel, "The base emission, used to make a material emit light."},
        {emissionChannel,
         "A multiplier for the base emission.  Can be used for textured emission etc.."},
        {bumpChannel, "For bump-mapping.  Adds apparent surface detail."},
        {displacementChannel,
         "For displacement mapping.  Displaces surface along surface normals."},
        {sigmaChannel, "Controls the roughness of the material.  Higher sigma = rougher,  with "
                       "more back-scattering."},
        {roughnessChannel,
         "Controls the roughness of the material.  0 = perfectly smooth, 1 = very rough"},
        {fresnelScaleChannel, "A multiplier for the Fresnel specular reflection.  0 = no "
                              "specular reflection, 1 = full specular reflection"},
        {absorptionLayerChannel, "Applies absorption at the interface."},
        {specularReflectivityChannel, "Sets the colour of metallic phong materials."},
        {blendChannel, "Controls the blend between material a and b. 0 = all material a, 1 = "
                       "all material b"},
        {normalChannel, "For normal-mapping.  Adds apparent surface detail."},
        {transmittanceChannel, "Controls the amount of light transmitted through the surface."},
        {r_fChannel, "Controls the amount of light reflected back from the surface substrate."},
        {frontFresnelScaleChannel,
         "A multiplier for the Fresnel specular reflection on the front face.  0 = no specular "
         "reflection, 1 = full specular reflection."},
        {backFresnelScaleChannel,
         "A multiplier for the Fresnel specular reflection on the back face.  0 = no specular "
         "reflection, 1 = full specular reflection."},
        {frontRoughnessChannel, "Controls the roughness of the coating on the front face.  0 = "
                                "perfectly smooth, 1 = very rough."},
        {backRoughnessChannel, "Controls the roughness of the coating on the back face.  0 = "
                               "perfectly smooth, 1 = very rough."},
        {absorptionChannel, "Controls the amount of absorption in the coating layer."},
        {thicknessChannel, "Controls the thickness of the coating layer."},
        {materialNameLabel, "Name of the material."},
        {materialTypeLabel, "Type of the material."},
    };
    for (const auto& t : tips)
        t.widget->setToolTip(tr(t.tip));

    // Here a label and its field are separate widgets side by side, so both must be given the tip.
    // The arrays behind the initializer lists live as long as this local table, so the lists must
    // not be kept beyond this function.
    const struct
    {
        std::initializer_list<QWidget*> widgets;
        const char* tip;
    } shared[] = {
        {{mediumLabel, linkMedium}, "Selects the medium contained by this material."},
        {{iorLabel, phongIORSpin},
         "Index of refraction.  A higher IOR results in more specular reflection."},
        {{backfaceEmitLabel, backfaceEmitCheckBox},
         "If checked, will emit light from the backface of a surface"},
        {{randomTriColLabel, rndTriColoursCheckbox},
         "If checked, each triangle will be given a random colour"},
        {{shadowCatcherLabel, shadowCatcherCheckBox},
         "If checked, this material will render a shade of grey based on the shadowing "
         "fraction.\nOnly works in 'Shadows' render mode."},
        {{nkdataLabel, nkDataComboBox},
         "Measured reflection data.  Useful for making metal materials."},
        {{transparentLabel, transparentCheckbox},
         "If checked, the material transmits light, otherwise only reflects light."},
        {{archglassLabel, archglassCheckbox},
         "Enables architectural glass, allowing faster rendering for reasonably flat glass "
         "surfaces."},
        {{singleFaceLabel, singleFaceCheckBox},
         "For architectural glass applied to a single face, instead of a surface modelled with "
         "thickness and 2 faces."},
        {{stepBlendLabel, stepBlendCheckBox}, "Forces the blend factor to be either 0 or 1."},
        {{interferenceLabel, interferenceCheckBox},
         "Enabled interference effects in the coating layer."},
        {{materialFrontLabel},
         "Sets the substrate material (material under the coating) for the front face."},
        {{materialBackLabel},
         "Sets the substrate material (material under the coating) for the back face."},
        {{materialSubstrateLabel, linkMaterialSubstrate},
         "Sets the substrate material (material under the coating)."},
        {{lightLayerLabel, lightLayerSpinBox},
         "Sets the light layer that this material's emission is recorded on"},
        {{samplingFactorLabel, emissionSamplingFactorDoubleSpinBox},
         "Emission Sampling Multiplier: A multiplier for the amount of sampling emission from "
         "this light material will receive."},
    };
    for (const auto& t : shared)
        for (QWidget* widget : t.widgets)
            widget->setToolTip(tr(t.tip));
}
