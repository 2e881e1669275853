#include "qt/editors/ModelControl.h"

#include "api/materials/DisplacementParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/LinkField.h"
#include "qt/controls/Vec3dControl.h"
#include "qt/controls/VestraDoubleSpinBox.h"
#include "qt/editors/EmissionScaleControl.h"
#include "qt/editors/GroupHeader.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using Vestra::EmissionScale;
using Vestra::KeyFrame;
using Vestra::SceneNodeModel;
using Vestra::SceneNodeRef;

namespace
{

const int kPeriod = DeferredNodeNotifier::kIntervalMs;

// A model placing a mesh with a list of materials, under a root.
struct Scene
{
    explicit Scene(int num_materials = 2)
    {
        mesh = new Vestra::SceneNodeMesh();
        mesh->setName("the mesh");
        root->addNode(mesh);
        other_mesh = new Vestra::SceneNodeMesh();
        other_mesh->setName("another mesh");
        root->addNode(other_mesh);
        for (int i = 0; i < num_materials; ++i)
            materials.push_back(addMaterial("material " + std::to_string(i), false));
        displaced = addMaterial("displaced", true);
        auto* m = new SceneNodeModel();
        m->rotation = new Vestra::AxisRotation(0, 0, 1, 0);
        m->setGeometry(mesh);
        for (int i = 0; i < num_materials; ++i)
            m->setMaterial(size_t(i), materials[size_t(i)]);
        model = m;
        root->addNode(model);
    }
    SceneNodeRef addMaterial(const std::string& name, bool displacement)
    {
        auto* node = new Vestra::SceneNodeMaterial();
        node->setName(Vestra::String(name));
        if (displacement)
            node->material->displacement = new Vestra::ConstantDisplacementParam(0.01);
        root->addNode(SceneNodeRef(node));
        return SceneNodeRef(node);
    }
    SceneNodeModel& node() { return static_cast<SceneNodeModel&>(*model); }

    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    SceneNodeRef mesh, other_mesh, displaced, model;
    std::vector<SceneNodeRef> materials;
};

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QTest::qWait(10);
}

// The material rows of the page: the link fields or the emission-scale controls not hidden, in
// layout order, once the rows dropped by earlier fills are deleted.
template <class T> std::vector<T*> rows(ModelControl& page)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<T*> found;
    for (int i = 0; i < page.verticalLayout_2->count(); ++i)
        if (auto* w = qobject_cast<T*>(page.verticalLayout_2->itemAt(i)->widget()))
            if (!w->isHidden())
                found.push_back(w);
    return found;
}

Vec3d degrees(const Vec3d& radians)
{
    return Vec3d(radians.x * 180 / M_PI, radians.y * 180 / M_PI, radians.z * 180 / M_PI);
}

} // namespace

TEST(ModelControlTest, AxisAndAngleToHeadingAttitudeAndBank)
{
    struct Case
    {
        Vec3d axis;
        double angle;
        Vec3d expected_degrees;
    };
    const Case cases[] = {
        // test = 1 > 0.998: heading 2 atan2(0, cos(pi/4)) = 0, attitude 90, bank 0.
        {Vec3d(0, 0, 1), M_PI / 2, Vec3d(0, 90, 0)},
        // test < -0.998.
        {Vec3d(0, 0, -1), M_PI / 2, Vec3d(0, -90, 0)},
        // The upper branch with an unnormalised axis: test = 2 sin(pi/2) = 2; the heading uses
        // the stored x: 2 atan2(0.5 sin(pi/4), cos(pi/4)) = 2 atan(0.5).
        {Vec3d(0.5, 0, 2), M_PI / 2, Vec3d(2 * std::atan(0.5) * 180 / M_PI, 90, 0)},
        // The lower branch, unnormalised: test = -3.
        {Vec3d(1, 0, -3), M_PI / 2, Vec3d(-2 * std::atan(1.0) * 180 / M_PI, -90, 0)},
        // Plain turns about y (heading) and x (bank).
        {Vec3d(0, 1, 0), M_PI / 4, Vec3d(45, 0, 0)},
        {Vec3d(1, 0, 0), -M_PI / 3, Vec3d(0, 0, -60)},
        {Vec3d(1, 0, 0), 0, Vec3d(0, 0, 0)},
        // A turn about z below the pole: the attitude alone.
        {Vec3d(0, 0, 1), M_PI / 6, Vec3d(0, 30, 0)},
        // Unnormalised in the general branch: the stored length enters the formulas.
        {Vec3d(0, 2, 0), M_PI / 2,
         degrees(Vec3d(std::atan2(2.0, 1 - 4.0), 0, std::atan2(0.0, 1.0)))},
    };
    for (const Case& k : cases)
    {
        const Vec3d got = degrees(ModelControl::headingAttitudeBank(k.axis, k.angle));
        EXPECT_NEAR(got.x, k.expected_degrees.x, 1e-12) << k.axis.x << k.axis.y << k.axis.z;
        EXPECT_NEAR(got.y, k.expected_degrees.y, 1e-12) << k.axis.x << k.axis.y << k.axis.z;
        EXPECT_NEAR(got.z, k.expected_degrees.z, 1e-12) << k.axis.x << k.axis.y << k.axis.z;
    }
}

TEST(ModelControlTest, HeadingAttitudeAndBankToAxisAndAngle)
{
    struct Case
    {
        Vec3d hab;
        Vec3d axis;
        double angle;
    };
    const Case cases[] = {
        // Nothing turns: the axis part vanishes and (1, 0, 0) stands in.
        {Vec3d(0, 0, 0), Vec3d(1, 0, 0), 0},
        {Vec3d(0, 90, 0), Vec3d(0, 0, 1), M_PI / 2},
        {Vec3d(45, 0, 0), Vec3d(0, 1, 0), M_PI / 4},
        {Vec3d(0, 0, -60), Vec3d(-1, 0, 0), M_PI / 3},
        {Vec3d(180, 0, 0), Vec3d(0, 1, 0), M_PI},
        // Below about 3.6 degrees the squared axis part is under 0.001: the axis becomes
        // (1, 0, 0) although the turn is about y. Deliberate: the transform controls are never
        // shown, and the angle is kept.
        {Vec3d(3.5, 0, 0), Vec3d(1, 0, 0), 3.5 * M_PI / 180},
        {Vec3d(0, -2, 0), Vec3d(1, 0, 0), 2 * M_PI / 180},
        // Just above the threshold the true axis is kept.
        {Vec3d(3.7, 0, 0), Vec3d(0, 1, 0), 3.7 * M_PI / 180},
    };
    for (const Case& k : cases)
    {
        Vec3d axis(9, 9, 9);
        double angle = -1;
        ModelControl::axisAngleFromDegrees(k.hab, axis, angle);
        const std::string where = "H " + std::to_string(k.hab.x) + " P " +
                                  std::to_string(k.hab.y) + " R " + std::to_string(k.hab.z);
        EXPECT_NEAR(angle, k.angle, 1e-12) << where;
        EXPECT_NEAR(axis.x, k.axis.x, 1e-12) << where;
        EXPECT_NEAR(axis.y, k.axis.y, 1e-12) << where;
        EXPECT_NEAR(axis.z, k.axis.z, 1e-12) << where;
    }
}

TEST(ModelControlTest, RandomTurnsSurviveTheRoundTrip)
{
    std::mt19937_64 random(20261219);
    std::uniform_real_distribution<double> heading(-179.9, 179.9), attitude(-85, 85),
        bank(-179.9, 179.9);
    int tried = 0;
    double worst = 0;
    while (tried < 1000)
    {
        const Vec3d hab(heading(random), attitude(random), bank(random));
        Vec3d axis;
        double angle = 0;
        ModelControl::axisAngleFromDegrees(hab, axis, angle);
        if (angle < 5 * M_PI / 180 || angle > 2 * M_PI - 5 * M_PI / 180)
            continue;
        ++tried;
        const Vec3d back = degrees(ModelControl::headingAttitudeBank(axis, angle));
        for (double d : {back.x - hab.x, back.y - hab.y, back.z - hab.z})
            worst = std::max(worst, std::fabs(d));
        ASSERT_NEAR(back.x, hab.x, 1e-9) << hab.x << " " << hab.y << " " << hab.z;
        ASSERT_NEAR(back.y, hab.y, 1e-9) << hab.x << " " << hab.y << " " << hab.z;
        ASSERT_NEAR(back.z, hab.z, 1e-9) << hab.x << " " << hab.y << " " << hab.z;
    }
    std::printf("1000 random turns: worst round-trip error %.3g degrees\n", worst);
}

TEST(ModelControlTest, TheFormAndWhatAModelShows)
{
    guitest::QtMessageRecorder messages;
    Scene scene;
    SceneNodeModel& m = scene.node();
    KeyFrame frame;
    frame.pos = Vec3d(1, 2, 3);
    frame.axis = Vec3d(0, 0, 1);
    frame.angle = M_PI / 2;
    m.keyframes.push_back(frame);
    m.scale = 2.5;
    m.invisible_to_camera = true;
    ModelControl page;
    EXPECT_EQ(page.nodeType(), 5);
    EXPECT_EQ(page.size(), QSize(404, 246));
    EXPECT_TRUE(page.transform_controls->isHidden());
    EXPECT_EQ(page.verticalLayout->itemAt(2)->widget(), page.getMaterialsHeader());
    EXPECT_EQ(page.getMaterialsHeader()->checkBox->text(), "Materials");
    EXPECT_EQ(page.vec3dRotation->spinX->suffix(), QString::fromUtf8(" \xc2\xb0"));
    EXPECT_EQ(page.vec3dPosition->spinZ->suffix(), " m");
    EXPECT_EQ(page.vec3dPosition->spinX->maximum(), 1e9);
    EXPECT_TRUE(page.getNotifier().timer().isActive());

    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.setNode(scene.model);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(page.invisibleToCameraCheckBox->isChecked());
    EXPECT_EQ(page.spinScale->value(), 2.5);
    EXPECT_EQ(page.vec3dPosition->value().y, 2.0);
    EXPECT_NEAR(page.vec3dRotation->value().x, 0, 1e-4);
    EXPECT_NEAR(page.vec3dRotation->value().y, 90, 1e-4);
    EXPECT_NEAR(page.vec3dRotation->value().z, 0, 1e-4);
    EXPECT_EQ(page.linkGeometry->getUID(), int32_t(scene.mesh->getUID()));
    // Two material rows: a link and an emission-scale control each.
    const auto links = rows<LinkField>(page);
    const auto scales = rows<EmissionScaleControl>(page);
    ASSERT_EQ(links.size(), 2u);
    ASSERT_EQ(scales.size(), 2u);
    EXPECT_EQ(links[1]->getUID(), int32_t(scene.materials[1]->getUID()));
    EXPECT_EQ(links[1]->userData().toUInt(), 1u);
    EXPECT_TRUE(scales[0]->materialNameLabel->isHidden());
    EXPECT_TRUE(scales[0]->openMaterialButton->isHidden());
    // No scale in the model: "None" and 100, nothing added.
    EXPECT_EQ(scales[0]->measureComboBox->currentText(), "None");
    EXPECT_EQ(scales[0]->valueSpinBox->value(), 100.0);
    EXPECT_EQ(m.emission_scales.size(), 0u);

    // A model without key frames shows zeros.
    Scene bare;
    page.setNode(bare.model);
    EXPECT_EQ(page.vec3dPosition->value().x, 0.0);
    EXPECT_EQ(page.vec3dRotation->value().y, 0.0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(m.getDirtyFlags(), 0u);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

TEST(ModelControlTest, TogglesWithinOnePeriodAreAnnouncedOnceWithTheLastState)
{
    Scene scene;
    SceneNodeModel& m = scene.node();
    ModelControl page;
    page.setNode(scene.model);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.invisibleToCameraCheckBox->click();
    page.invisibleToCameraCheckBox->click();
    page.invisibleToCameraCheckBox->click();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(m.invisible_to_camera);
    ASSERT_TRUE(guitest::waitUntil([&] { return spy.count() > 0; }, 3 * kPeriod, "the tick"));
    EXPECT_EQ(spy.at(0).at(0).value<SceneNodeRef>().getPointer(), &m);
    EXPECT_TRUE(m.invisible_to_camera);
    EXPECT_EQ(m.getDirtyFlags(), 65u);
    spinFor(kPeriod + 100);
    EXPECT_EQ(spy.count(), 1);
}

TEST(ModelControlTest, EditsOfOneTickOrTheirBits)
{
    Scene scene;
    SceneNodeModel& m = scene.node();
    ModelControl page;
    page.setNode(scene.model);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.invisibleToCameraCheckBox->click();
    page.spinScale->setValue(4.5);
    EXPECT_EQ(m.scale, 4.5);
    EXPECT_EQ(m.getDirtyFlags(), 65u | 33u);
    page.timerFired();
    EXPECT_EQ(spy.count(), 1);

    // A geometry relink: 129 joins.
    page.linkGeometry->setLink(int32_t(scene.other_mesh->getUID()));
    EXPECT_EQ(m.geometry.getPointer(), scene.other_mesh.getPointer());
    EXPECT_EQ(m.geometry_uid, scene.other_mesh->getUID());
    EXPECT_EQ(m.getDirtyFlags(), 65u | 33u | 129u);
    EXPECT_EQ(spy.count(), 1);
    page.timerFired();
    EXPECT_EQ(spy.count(), 2);

    // Clearing the geometry link changes and reports nothing.
    m.setDirtyFlags(0);
    page.linkGeometry->clearButton->click();
    EXPECT_EQ(m.geometry.getPointer(), scene.other_mesh.getPointer());
    EXPECT_EQ(m.getDirtyFlags(), 0u);
    page.timerFired();
    EXPECT_EQ(spy.count(), 2);
}

TEST(ModelControlTest, APositionEditLeavesOneKeyFrameWithTheFirstsTimeAndStretch)
{
    Scene scene;
    SceneNodeModel& m = scene.node();
    for (int i = 0; i < 3; ++i)
    {
        KeyFrame f;
        f.time = 0.25 + i;
        f.pos = Vec3d(i, i, i);
        f.axis = Vec3d(0, 1, 0);
        f.angle = M_PI / 4;
        f.S = Matrix3d::identity();
        f.S.e[0] = 2.0 + i;
        m.keyframes.push_back(f);
    }
    ModelControl page;
    page.setNode(scene.model);
    EXPECT_NEAR(page.vec3dRotation->value().x, 45, 1e-4);
    page.vec3dPosition->setValue(Vec3d(7, 8, 9)); // three component edits
    ASSERT_EQ(m.keyframes.size(), 1u);
    const KeyFrame& k = m.keyframes[0];
    EXPECT_EQ(k.time, 0.25);
    EXPECT_EQ(k.S.e[0], 2.0);
    EXPECT_EQ(k.pos.x, 7.0);
    EXPECT_EQ(k.pos.z, 9.0);
    // The rotation shown is written back as its axis and angle.
    EXPECT_NEAR(k.axis.y, 1.0, 1e-6);
    EXPECT_NEAR(k.angle, M_PI / 4, 1e-6);
    EXPECT_EQ(m.getDirtyFlags(), 33u);

    // A rotation edit keeps the position.
    page.vec3dRotation->setValue(Vec3d(0, 30, 0));
    ASSERT_EQ(m.keyframes.size(), 1u);
    EXPECT_EQ(m.keyframes[0].pos.y, 8.0);
    EXPECT_NEAR(m.keyframes[0].axis.z, 1.0, 1e-12);
    EXPECT_NEAR(m.keyframes[0].angle, M_PI / 6, 1e-12);
    // A model without key frames gets one at time 0 with the identity stretch.
    Scene bare;
    page.setNode(bare.model);
    page.vec3dPosition->setValue(Vec3d(1, 0, 0));
    ASSERT_EQ(bare.node().keyframes.size(), 1u);
    EXPECT_EQ(bare.node().keyframes[0].time, 0.0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(bare.node().keyframes[0].S.e[i], Matrix3d::identity().e[i]) << i;
}

TEST(ModelControlTest, AMaterialsFirstScaleEditAppendsOneScaleOnce)
{
    Scene scene(3);
    SceneNodeModel& m = scene.node();
    ModelControl page;
    page.setNode(scene.model);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    auto scales = rows<EmissionScaleControl>(page);
    ASSERT_EQ(scales.size(), 3u);
    scales[1]->measureComboBox->setCurrentIndex(1); // luminous flux
    ASSERT_EQ(m.emission_scales.size(), 1u);
    EXPECT_EQ(m.getDirtyFlags(), 17u);
    const EmissionScale* added = m.emission_scales[0].getPointer();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->measure, EmissionScale::LuminousFlux);
    EXPECT_EQ(added->value, 100.0);
    EXPECT_EQ(added->material.getPointer(), scene.materials[1].getPointer());
    // Further edits of that control change the same scale, and add nothing.
    scales[1]->valueSpinBox->setValue(800);
    scales[1]->measureComboBox->setCurrentIndex(3);
    ASSERT_EQ(m.emission_scales.size(), 1u);
    EXPECT_EQ(m.emission_scales[0]->value, 800.0);
    EXPECT_EQ(m.emission_scales[0]->measure, EmissionScale::Luminance);
    // Another slot's first edit adds its own, one element more, no empty entries.
    scales[2]->valueSpinBox->setValue(5);
    ASSERT_EQ(m.emission_scales.size(), 2u);
    for (const auto& s : m.emission_scales)
        EXPECT_TRUE(s.nonNull());
    EXPECT_EQ(spy.count(), 0);
    page.timerFired();
    EXPECT_EQ(spy.count(), 1);

    // Shown again, the rows find the model's scales by their materials.
    page.setNode(scene.model);
    scales = rows<EmissionScaleControl>(page);
    ASSERT_EQ(scales.size(), 3u);
    EXPECT_EQ(scales[1]->measureComboBox->currentText(), "Luminance");
    EXPECT_EQ(scales[1]->valueSpinBox->value(), 800.0);
    EXPECT_EQ(scales[0]->measureComboBox->currentText(), "None");
    // Junk typed into a value box leaves the scale equal to what the box shows.
    scales[1]->valueSpinBox->selectAll();
    QTest::keyClicks(scales[1]->valueSpinBox, "1e400q");
    QTest::keyClick(scales[1]->valueSpinBox, Qt::Key_Return);
    EXPECT_LE(scales[1]->valueSpinBox->value(), 1e8);
    EXPECT_EQ(m.emission_scales[0]->value, scales[1]->valueSpinBox->value());
    EXPECT_EQ(m.emission_scales.size(), 2u);
}

TEST(ModelControlTest, RelinkingAMaterialSlot)
{
    Scene scene;
    SceneNodeModel& m = scene.node();
    ModelControl page;
    page.setNode(scene.model);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);

    struct Step
    {
        const char* what;
        SceneNodeRef target;
        uint32_t bits;
    };
    const Step steps[] = {
        {"plain to plain", scene.materials[1], 1},
        {"plain to displaced", scene.displaced, 5},
        {"displaced to plain", scene.materials[0], 5},
    };
    int announced = 0;
    for (const Step& step : steps)
    {
        m.setDirtyFlags(0);
        rows<LinkField>(page)[0]->setLink(int32_t(step.target->getUID()));
        EXPECT_EQ(m.materials[0].getPointer(), step.target.getPointer()) << step.what;
        EXPECT_EQ(m.getDirtyFlags(), step.bits) << step.what;
        // At once, not at the tick.
        ASSERT_EQ(spy.count(), ++announced) << step.what;
        EXPECT_EQ(rows<LinkField>(page)[0]->getUID(), int32_t(step.target->getUID()));
    }
    // A link to a node that is not a material changes nothing.
    m.setDirtyFlags(0);
    rows<LinkField>(page)[1]->setLink(int32_t(scene.mesh->getUID()));
    EXPECT_EQ(m.materials[1].getPointer(), scene.materials[1].getPointer());
    EXPECT_EQ(m.getDirtyFlags(), 0u);
    EXPECT_EQ(spy.count(), announced);
    EXPECT_FALSE(page.getNotifier().isPending());
}

TEST(ModelControlTest, RowsRebuiltInsideTheirOwnSignal)
{
    Scene scene(1);
    SceneNodeModel& m = scene.node();
    ModelControl page;
    page.setNode(scene.model);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // Each relink deletes the row that sent it once control is back in the event loop; the
    // sanitizer watches the row's code that runs after its signal.
    for (int i = 0; i < 50; ++i)
    {
        std::vector<LinkField*> links = rows<LinkField>(page);
        ASSERT_EQ(links.size(), 1u);
        const SceneNodeRef& target = i % 2 ? scene.displaced : scene.materials[0];
        links[0]->setLink(int32_t(target->getUID()));
        EXPECT_EQ(m.materials[0].getPointer(), target.getPointer());
    }
    EXPECT_EQ(spy.count(), 50);
    EXPECT_EQ(rows<LinkField>(page).size(), 1u);
    EXPECT_EQ(rows<EmissionScaleControl>(page).size(), 1u);

    // A receiver of the announcement that shows another model with fewer slots drops the row
    // that is still sending: it goes once control is back in the event loop.
    Scene other(0);
    QPointer<LinkField> sender = rows<LinkField>(page)[0];
    QObject::connect(&page, &BaseNodeEditor::nodeChanged, &page,
                     [&](SceneNodeRef) { page.setNode(other.model); });
    sender->setLink(int32_t(scene.materials[0]->getUID()));
    ASSERT_FALSE(sender.isNull());
    EXPECT_TRUE(sender->isHidden());
    EXPECT_TRUE(rows<LinkField>(page).empty());
    EXPECT_TRUE(sender.isNull());
}

TEST(ModelControlTest, AnEmptySlotShowsAnEmptyLink)
{
    Scene scene(1);
    SceneNodeModel& m = scene.node();
    // The third slot set leaves the second empty.
    m.materials.push_back(SceneNodeRef());
    m.materials.push_back(scene.materials[0]);
    ModelControl page;
    page.setNode(scene.model);
    const auto links = rows<LinkField>(page);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[1]->getUID(), -1);
    // Only the slots with a material have an emission scale to edit.
    EXPECT_EQ(rows<EmissionScaleControl>(page).size(), 2u);
    // Linking the empty slot fills it.
    links[1]->setLink(int32_t(scene.displaced->getUID()));
    EXPECT_EQ(m.materials[1].getPointer(), scene.displaced.getPointer());
    EXPECT_EQ(rows<EmissionScaleControl>(page).size(), 3u);
}

TEST(ModelControlTest, AShowRequestFromALinkReachesThePropertyEditorsHistory)
{
    Scene scene;
    UIMaterialWindowManager manager;
    UIMaterialWindowManager::setInstance(&manager);
    {
        PropertyEditor editor;
        editor.createPages();
        auto* page = qobject_cast<ModelControl*>(editor.getPage(5));
        ASSERT_NE(page, nullptr);
        editor.showNodeAndAddToHistory(scene.model);
        ASSERT_EQ(editor.getCurrentPage(), page);
        page->linkGeometry->showNodeButton->click();
        ASSERT_EQ(editor.getHistory().size(), 2);
        EXPECT_EQ(editor.getHistory()[1], scene.mesh->getUID());
        EXPECT_EQ(editor.getCurrentPage(), editor.getPage(4));
        // Back on the model, a material row's link asks for its material.
        editor.on_historyBack_clicked(); // without a loaded scene: stays
        editor.showNodeAndAddToHistory(scene.model);
        rows<LinkField>(*page)[1]->showNodeButton->click();
        ASSERT_EQ(editor.getHistory().size(), 4);
        EXPECT_EQ(editor.getHistory()[3], scene.materials[1]->getUID());
        // The pages are registered for their types.
        EXPECT_EQ(editor.getPage(14)->nodeType(), 14);
        EXPECT_EQ(editor.getPage(10)->nodeType(), 10);
    }
    UIMaterialWindowManager::clearInstance();
}
