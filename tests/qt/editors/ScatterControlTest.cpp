/*
 * Checks the scatter node's editor page against a small scene: what it shows when a node is set,
 * what its widgets write back, and how its two links behave. The tests set the scene's scatter
 * node on a ScatterControl and then act on the page's widgets. Filling the page must leave the
 * node's dirty flags and the nodeChanged signal untouched, while an edit writes its field, sets
 * bit 1 and announces once.
 */
#include "qt/editors/ScatterControl.h"

#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/LinkField.h"
#include "qt/editors/GroupHeader.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using Vestra::SceneNodeRef;
using Vestra::SceneNodeScatter;

namespace
{

// A root with two models, a material and a scatter node aimed at the first model and the material.
// Tests declare it before the page, so the page is destroyed first.
struct Scene
{
    Scene()
    {
        target = new Vestra::SceneNodeModel();
        target->setName("ground");
        root->addNode(target);
        other = new Vestra::SceneNodeModel();
        other->setName("hill");
        root->addNode(other);
        material = new Vestra::SceneNodeMaterial();
        material->setName("grass");
        root->addNode(material);
        auto* s = new SceneNodeScatter();
        // The target object is kept both as a reference and as a UID, and the two must name the
        // same node. The material is given by UID alone.
        s->target_object = target;
        s->target_object_uid = target->getUID();
        s->target_material_uid = material->getUID();
        scatter = s;
        root->addNode(scatter);
    }
    // The cast is unchecked; it holds because the constructor puts a SceneNodeScatter in this
    // reference and no test replaces it.
    SceneNodeScatter& node() { return static_cast<SceneNodeScatter&>(*scatter); }

    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    SceneNodeRef target, other, material, scatter;
};

} // namespace

TEST(ScatterControlTest, FillingEmitsNothingAndHidesThePrototypeGroup)
{
    // Created before the page, so that Qt warnings from building it are recorded too.
    guitest::QtMessageRecorder messages;
    Scene scene;
    SceneNodeScatter& s = scene.node();
    s.view_culling = true;
    s.seed = 77;
    s.density = 2.5;
    s.evenness = 0.25;
    s.scale_std_dev = -3;
    s.height_std_dev = 0.5;
    ScatterControl page;
    EXPECT_EQ(page.nodeType(), 14);
    EXPECT_EQ(page.size(), QSize(356, 335));
    EXPECT_EQ(page.verticalLayout->itemAt(0)->widget(), page.getScatterHeader());
    EXPECT_EQ(page.verticalLayout->itemAt(2)->widget(), page.getPrototypeObjectsHeader());
    EXPECT_EQ(page.label_4->text(), "Orient towards\ntarget normals:");
    EXPECT_EQ(page.densitySpin->suffix(), QString::fromUtf8(" objects/m\xc2\xb2"));
    EXPECT_EQ(page.seedSpin->maximum(), 2147483647);
    // Connected before setNode, so a widget that passes its filling on as an edit is counted.
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.show();
    page.setNode(scene.scatter);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(page.viewCullingCheck->isChecked());
    EXPECT_FALSE(page.orientNormalCheck->isChecked());
    EXPECT_EQ(page.seedSpin->value(), 77);
    EXPECT_EQ(page.densitySpin->value(), 2.5);
    EXPECT_EQ(page.evennessSpin->value(), 0.25);
    EXPECT_EQ(page.scaleStdDevSpin->value(), -3.0);
    EXPECT_EQ(page.linkTargetObject->getUID(), int32_t(scene.target->getUID()));
    EXPECT_EQ(page.linkTargetMaterial->getUID(), int32_t(scene.material->getUID()));
    EXPECT_FALSE(page.prototypeObjectsGroup->isVisible());
    EXPECT_TRUE(page.getPrototypeObjectsHeader()->isVisible());
    // Collapsing and expanding the header brings the group back. The next setNode hides it again,
    // even though the node is the same.
    page.getPrototypeObjectsHeader()->setExpanded(false);
    page.getPrototypeObjectsHeader()->setExpanded(true);
    EXPECT_TRUE(page.prototypeObjectsGroup->isVisible());
    page.setNode(scene.scatter);
    EXPECT_FALSE(page.prototypeObjectsGroup->isVisible());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(s.getDirtyFlags(), 0u);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

// An edit must not copy the whole page into the node. Seed 0 shows as 1 and density 1e-6 as
// 0.00001, so writing every widget back on a click of view culling would change both fields.
TEST(ScatterControlTest, AnEditWritesOnlyItsOwnFieldWithBitOneAndOneAnnouncement)
{
    Scene scene;
    SceneNodeScatter& s = scene.node();
    // Values the widgets cannot show.
    s.seed = 0;
    s.density = 1e-6;
    s.evenness = 0.123456;
    ScatterControl page;
    page.setNode(scene.scatter);
    EXPECT_EQ(page.seedSpin->value(), 1);
    EXPECT_EQ(page.densitySpin->value(), 0.00001);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    struct Edit
    {
        const char* what;
        std::function<void()> edit;
        std::function<bool()> written;
    };
    const Edit edits[] = {
        {"view culling", [&] { page.viewCullingCheck->click(); }, [&] { return s.view_culling; }},
        {"orientation", [&] { page.orientNormalCheck->click(); }, [&] { return s.orient_normal; }},
        {"scale variation", [&] { page.scaleStdDevSpin->setValue(0.4); },
         [&] { return s.scale_std_dev == 0.4; }},
        {"height variation", [&] { page.heightStdDevSpin->setValue(-2); },
         [&] { return s.height_std_dev == -2; }},
    };
    int announced = 0;
    for (const Edit& e : edits)
    {
        // Cleared before each edit, so the bit found afterwards was set by this edit and not left
        // by the one before.
        s.setDirtyFlags(0);
        e.edit();
        EXPECT_TRUE(e.written()) << e.what;
        EXPECT_EQ(s.getDirtyFlags(), 1u) << e.what;
        EXPECT_EQ(spy.count(), ++announced) << e.what;
        EXPECT_EQ(s.seed, 0) << e.what;
        EXPECT_EQ(s.density, 1e-6) << e.what;
        EXPECT_EQ(s.evenness, 0.123456) << e.what;
    }
    // Its own widget writes what it shows.
    page.seedSpin->setValue(5);
    EXPECT_EQ(s.seed, 5);
    EXPECT_EQ(s.density, 1e-6);
    page.densitySpin->setValue(3);
    EXPECT_EQ(s.density, 3.0);
    // Junk typed into the seed leaves it in range.
    page.seedSpin->selectAll();
    QTest::keyClicks(page.seedSpin, "-0x7z");
    // Return makes the spin box settle on a value from whatever text the keys left. No particular
    // number is expected, just one of at least 1 that the node and the widget share.
    QTest::keyClick(page.seedSpin, Qt::Key_Return);
    EXPECT_GE(page.seedSpin->value(), 1);
    EXPECT_EQ(s.seed, page.seedSpin->value());
}

// The links treat emptying differently: the object link leaves the node's target as it was, while
// the material link writes NO_UID. In the link widget itself, -1 stands for empty.
TEST(ScatterControlTest, TheTwoLinks)
{
    Scene scene;
    SceneNodeScatter& s = scene.node();
    ScatterControl page;
    page.setNode(scene.scatter);
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);

    // Emptying the target-object link changes nothing.
    page.linkTargetObject->clearButton->click();
    EXPECT_EQ(page.linkTargetObject->getUID(), -1);
    EXPECT_EQ(spy.count(), 0);
    // The link now shows nothing while the node keeps its target, so the two differ until another
    // model is linked.
    EXPECT_EQ(s.target_object.getPointer(), scene.target.getPointer());
    EXPECT_EQ(s.target_object_uid, scene.target->getUID());
    EXPECT_EQ(s.getDirtyFlags(), 0u);
    // A link to another model takes it, with bit 1, at once.
    page.linkTargetObject->setLink(int32_t(scene.other->getUID()));
    EXPECT_EQ(s.target_object.getPointer(), scene.other.getPointer());
    EXPECT_EQ(s.target_object_uid, scene.other->getUID());
    EXPECT_EQ(s.getDirtyFlags(), 1u);
    // The reference and the UID change together under one announcement.
    ASSERT_EQ(spy.count(), 1);

    // Emptying the target-material link writes none.
    s.setDirtyFlags(0);
    page.linkTargetMaterial->clearButton->click();
    EXPECT_EQ(s.target_material_uid, Vestra::NO_UID);
    EXPECT_EQ(s.getDirtyFlags(), 1u);
    EXPECT_EQ(spy.count(), 2);
    page.linkTargetMaterial->setLink(int32_t(scene.material->getUID()));
    EXPECT_EQ(s.target_material_uid, scene.material->getUID());
    EXPECT_EQ(spy.count(), 3);
}

// The showNode signal carries the node itself and not its UID, so the link's UID has to lead to a
// node before there is anything to send.
TEST(ScatterControlTest, ShowButtonsAskOnlyForNodesThatExist)
{
    Scene scene;
    ScatterControl page;
    page.setNode(scene.scatter);
    QSignalSpy show(&page, &BaseNodeEditor::showNode);
    page.linkTargetObject->showNodeButton->click();
    ASSERT_EQ(show.count(), 1);
    EXPECT_EQ(show.at(0).at(0).value<SceneNodeRef>().getPointer(), scene.target.getPointer());
    // Empty and dangling links ask for nothing.
    page.linkTargetMaterial->setLink(-1);
    page.linkTargetMaterial->showNodeButton->click();
    page.linkTargetObject->setLink(987654);
    page.linkTargetObject->showNodeButton->click();
    EXPECT_EQ(show.count(), 1);
}
