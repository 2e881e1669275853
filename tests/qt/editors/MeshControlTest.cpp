/*
 * Checks MeshControl, which edits a mesh node in place. A widget edit writes its own field, adds
 * dirty bits to the node and emits nodeChanged once; the page also lists the mesh's element counts
 * and how far subdivision can multiply them. Scene builds nodes with known counts, and
 * statistics() reads the list back as text. Expectations about edits need setNode() first, because
 * a page without a mesh node ignores them.
 */
#include "qt/editors/MeshControl.h"

#include "api/scene/SceneNodeRoot.h"
#include "qt/editors/GroupHeader.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/Wait.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

using Vestra::SceneNodeMesh;
using Vestra::SceneNodeRef;

namespace
{

// Both root and nodes hold references, so the plain reference returned by add() stays valid as
// long as the Scene does. nodes[i] is the node of the i-th add() call, counted from 0. Tests
// declare the Scene before the page so that it outlives it.
struct Scene
{
    // A mesh node under the root holding mesh data of the given counts (none when triangles is
    // negative).
    SceneNodeMesh& add(int triangles, int quads = 0)
    {
        auto* node = new SceneNodeMesh();
        if (triangles >= 0)
        {
            Vestra::Reference<Vestra::Mesh> mesh = new Vestra::Mesh();
            mesh->triangles.resize(size_t(triangles));
            mesh->quads.resize(size_t(quads));
            // The sizes are chosen to differ: add(1000, 3) gives 3007 positions, 11 normals and 2
            // UV sets, so a row that reads the wrong array is noticed.
            mesh->verts.resize(3 * size_t(triangles) + 7);
            mesh->normals.resize(11);
            mesh->setMaxNumTexcoordSets(2);
            node->mesh = mesh;
        }
        root->addNode(SceneNodeRef(node));
        nodes.push_back(SceneNodeRef(node));
        return *node;
    }
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    std::vector<SceneNodeRef> nodes;
};

// The statistics as "label=value" lines, with the deleted rows of earlier fills gone.
QStringList statistics(MeshControl& page)
{
    // Widgets released with deleteLater() go away when the event loop runs, which these tests do
    // not do between steps. Delivering the deferred deletions by hand, for all objects, keeps old
    // labels out of the rows read below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList rows;
    QFormLayout* form = page.infoFormLayout;
    for (int r = 0; r < form->rowCount(); ++r)
    {
        // Every row needs an item in both columns, as the result of itemAt() is used unchecked. A
        // widget that is not a QLabel is reported as "?".
        auto* label = qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::LabelRole)->widget());
        auto* value = qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::FieldRole)->widget());
        rows << (label ? label->text() : "?") + "=" + (value ? value->text() : "?");
    }
    return rows;
}

// Reads the form afresh on each call, so it reflects the latest edit. The label includes its
// colon: "Num quads:" has 10 characters, so mid(11) of "Num quads:=3" gives "3". The fallback text
// can't be mistaken for a count.
QString statistic(MeshControl& page, const QString& label)
{
    for (const QString& row : statistics(page))
        if (row.startsWith(label + "="))
            return row.mid(label.size() + 1);
    return "missing";
}

} // namespace

TEST(MeshControlTest, TheFormAndItsHeaders)
{
    guitest::QtMessageRecorder messages;
    MeshControl page;
    EXPECT_EQ(page.nodeType(), 4);
    EXPECT_EQ(page.size(), QSize(410, 396));
    ASSERT_EQ(page.verticalLayout->count(), 6);
    const QWidget* order[] = {page.getMeshHeader(), page.meshGroup,
                              page.getSubdivisionHeader(), page.subdivGroup,
                              page.getInformationHeader(), page.infoGroup};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page.verticalLayout->itemAt(i)->widget(), order[i]) << i;
    EXPECT_EQ(page.getSubdivisionHeader()->checkBox->text(), "Subdivision");
    page.getSubdivisionHeader()->setExpanded(false);
    EXPECT_TRUE(page.subdivGroup->isHidden());
    EXPECT_EQ(page.maxNumSubdivsSpinBox->maximum(), 100);
    EXPECT_EQ(page.numSmoothingsSpinBox->maximum(), 99);
    EXPECT_EQ(page.subdivCurvThreshold->decimals(), 2);
    EXPECT_EQ(page.displaceErrorThreshold->suffix(), " m");
    EXPECT_EQ(page.subdivPixelThreshold->value(), 4.0);
    // Equal minimum and maximum widths fix the size. The casts give the list one element type,
    // which the mixed spin box classes would not.
    for (QWidget* spin : {static_cast<QWidget*>(page.maxNumSubdivsSpinBox),
                          static_cast<QWidget*>(page.numSmoothingsSpinBox),
                          static_cast<QWidget*>(page.subdivCurvThreshold),
                          static_cast<QWidget*>(page.displaceErrorThreshold),
                          static_cast<QWidget*>(page.subdivPixelThreshold)})
    {
        EXPECT_EQ(spin->minimumWidth(), 80);
        EXPECT_EQ(spin->maximumWidth(), 80);
    }
    EXPECT_EQ(page.useShadingNormalsCheck->property("checkBoxToAlign"), QVariant(true));
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
}

TEST(MeshControlTest, StatisticsAndTheEnablingRule)
{
    Scene scene;
    SceneNodeMesh& mesh = scene.add(1000, 3);
    // Each level multiplies the faces by 4, so 3 levels give a factor of 64: 1000 triangles become
    // 64000 and 3 quads become 192.
    mesh.max_num_subdivisions = 3;
    mesh.view_dependent_subdivision = false;
    MeshControl page;
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    page.setNode(scene.nodes[0]);
    // Filling the widgets changes their values, yet none of that may go out as an edit.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(statistics(page),
              (QStringList{"Num triangles:=1000", "Num quads:=3", "Num vert positions:=3007",
                           "Num vert normals:=11", "Num UV sets:=2",
                           "Subdivision max num triangles:=64000",
                           "Subdivision max num quads:=192"}));
    // Subdivisions on, view-dependent subdivision off: only the pixel threshold is disabled.
    EXPECT_TRUE(page.viewDependentSubdivCheck->isEnabled());
    EXPECT_TRUE(page.subdivSmoothingCheck->isEnabled());
    EXPECT_TRUE(page.subdivCurvThreshold->isEnabled());
    EXPECT_TRUE(page.displaceErrorThreshold->isEnabled());
    EXPECT_FALSE(page.subdivPixelThreshold->isEnabled());

    // Edited to 0 levels: the plain counts, and the five dependent widgets disabled.
    page.maxNumSubdivsSpinBox->setValue(0);
    EXPECT_EQ(mesh.max_num_subdivisions, 0);
    EXPECT_EQ(statistic(page, "Subdivision max num triangles:"), "1000");
    EXPECT_EQ(statistic(page, "Subdivision max num quads:"), "3");
    for (QWidget* w : {static_cast<QWidget*>(page.viewDependentSubdivCheck),
                       static_cast<QWidget*>(page.subdivSmoothingCheck),
                       static_cast<QWidget*>(page.subdivCurvThreshold),
                       static_cast<QWidget*>(page.displaceErrorThreshold),
                       static_cast<QWidget*>(page.subdivPixelThreshold)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // These two do not depend on the number of subdivision levels.
    EXPECT_TRUE(page.useShadingNormalsCheck->isEnabled());
    EXPECT_TRUE(page.numSmoothingsSpinBox->isEnabled());
    // Refilling the statistics and disabling widgets is part of the same edit and must not
    // announce again.
    EXPECT_EQ(spy.count(), 1);
    // Subdivisions on and view-dependent: everything enabled.
    page.maxNumSubdivsSpinBox->setValue(1);
    page.viewDependentSubdivCheck->setChecked(true);
    // The pixel threshold needs both conditions: it was disabled above with 3 levels but no view
    // dependence.
    EXPECT_TRUE(page.subdivPixelThreshold->isEnabled());
}

TEST(MeshControlTest, SubdividedCountsAndTheirOverflow)
{
    struct Case
    {
        uint64_t count;
        int levels;
        bool fits;
        uint64_t result;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // The limits follow from count * 4^levels. 4^31 is 2^62 and fits, while 4^32 is 2^64, one more
    // than the type holds. max / 4 is 2^62 - 1, so one level gives 2^64 - 4, and one face more
    // overflows. Zero faces stay zero even at 100 levels, where the factor alone would not fit, so
    // the check can't look at the factor only.
    const Case cases[] = {
        {1000, 3, true, 64000},
        {1000, 0, true, 1000},
        {0, 100, true, 0},
        {1, 31, true, uint64_t(1) << 62},
        {1, 32, false, 0},
        {max / 4, 1, true, (max / 4) * 4},
        {max / 4 + 1, 1, false, 0},
        {max, 0, true, max},
        {3, 100, false, 0},
    };
    for (const Case& c : cases)
    {
        // No case expects 12345, so a call that reports success without writing its result fails
        // the comparison.
        uint64_t result = 12345;
        EXPECT_EQ(MeshControl::subdividedCount(c.count, c.levels, result), c.fits)
            << c.count << " at " << c.levels;
        // After an overflow the output value is left unspecified here; callers have to look at the
        // returned bool first.
        if (c.fits)
            EXPECT_EQ(result, c.result) << c.count << " at " << c.levels;
    }

    // On the page: 100 levels of a single triangle overflow, and a node without mesh data shows
    // zeros.
    Scene scene;
    SceneNodeMesh& big = scene.add(1);
    big.max_num_subdivisions = 100;
    scene.add(-1);
    MeshControl page;
    page.setNode(scene.nodes[0]);
    EXPECT_EQ(statistic(page, "Subdivision max num triangles:"), "overflow");
    // Triangles and quads are judged separately: an overflow in one row leaves the other its
    // number.
    EXPECT_EQ(statistic(page, "Subdivision max num quads:"), "0");
    page.setNode(scene.nodes[1]);
    EXPECT_EQ(statistics(page),
              (QStringList{"Num triangles:=0", "Num quads:=0", "Num vert positions:=0",
                           "Num vert normals:=0", "Num UV sets:=0",
                           "Subdivision max num triangles:=0", "Subdivision max num quads:=0"}));
}

TEST(MeshControlTest, AnEditWritesOnlyItsOwnFieldWithTheBitsAndOneAnnouncement)
{
    Scene scene;
    SceneNodeMesh& mesh = scene.add(10);
    // Values the widgets cannot show: finer than the decimals, above the maximum.
    mesh.subdivide_curvature_threshold = 0.001;
    mesh.displacement_error_threshold = 1e-7;
    mesh.max_num_subdivisions = 150;
    mesh.subdivide_pixel_threshold = 2.345;
    MeshControl page;
    page.setNode(scene.nodes[0]);
    EXPECT_EQ(page.maxNumSubdivsSpinBox->value(), 100);
    EXPECT_EQ(statistic(page, "Subdivision max num triangles:"), "overflow");
    // The box is clamped to 100 while the node keeps 150, so filling the page must not write the
    // shown value back.
    EXPECT_EQ(mesh.max_num_subdivisions, 150);
    // Attached after setNode(), so it counts edits alone.
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);

    struct Edit
    {
        const char* what;
        std::function<void()> edit;
        std::function<bool()> written;
    };
    // The clicks toggle, so their checks rest on the starting values: normal_smoothing off, the
    // other two flags on. A disabled check box ignores click(), so the last two also need the
    // non-zero subdivision count.
    const Edit edits[] = {
        {"shading normals", [&] { page.useShadingNormalsCheck->click(); },
         [&] { return mesh.normal_smoothing; }},
        {"smoothings", [&] { page.numSmoothingsSpinBox->setValue(5); },
         [&] { return mesh.num_smoothings == 5; }},
        {"subdivision smoothing", [&] { page.subdivSmoothingCheck->click(); },
         [&] { return !mesh.subdivision_smoothing; }},
        {"view dependence", [&] { page.viewDependentSubdivCheck->click(); },
         [&] { return !mesh.view_dependent_subdivision; }},
    };
    int announced = 0;
    for (const Edit& e : edits)
    {
        mesh.setDirtyFlags(0);
        e.edit();
        ++announced;
        EXPECT_TRUE(e.written()) << e.what;
        // Cleared before the edit, the flags show exactly what this edit added: 5 is bits 1 and 4
        // together.
        EXPECT_EQ(mesh.getDirtyFlags(), 5u) << e.what;
        EXPECT_EQ(spy.count(), announced) << e.what;
        EXPECT_EQ(spy.last().at(0).value<SceneNodeRef>().getPointer(), &mesh);
        // The untouched fields keep values their widgets cannot show.
        EXPECT_EQ(mesh.subdivide_curvature_threshold, 0.001) << e.what;
        EXPECT_EQ(mesh.displacement_error_threshold, 1e-7) << e.what;
        EXPECT_EQ(mesh.max_num_subdivisions, 150) << e.what;
        EXPECT_EQ(mesh.subdivide_pixel_threshold, 2.345) << e.what;
    }
    EXPECT_TRUE(scene.root->changedNodes.contains(&mesh));

    // The edited widget writes what it shows.
    page.subdivCurvThreshold->setValue(0.25);
    EXPECT_EQ(mesh.subdivide_curvature_threshold, 0.25);
    EXPECT_EQ(mesh.max_num_subdivisions, 150);
    // 99 and not 100, because the box already shows 100: setting the same value emits no
    // valueChanged, and the node would keep 150.
    page.maxNumSubdivsSpinBox->setValue(99);
    EXPECT_EQ(mesh.max_num_subdivisions, 99);
    EXPECT_EQ(mesh.displacement_error_threshold, 1e-7);
    // Bits of an edit the engine has not applied yet stay.
    mesh.setDirtyFlags(128);
    page.subdivPixelThreshold->setValue(8);
    // The edit ORs its bits in: 128 | 5 is 133. A plain assignment would lose the 128.
    EXPECT_EQ(mesh.getDirtyFlags(), 128u | 5u);

    // Junk typed into a box leaves it in range and the node equal to what it shows.
    page.subdivPixelThreshold->selectAll();
    // The box filters the text key by key, so the test does not fix which characters survive, just
    // the range and the agreement with the node.
    QTest::keyClicks(page.subdivPixelThreshold, "-1e99abc");
    QTest::keyClick(page.subdivPixelThreshold, Qt::Key_Return);
    EXPECT_GE(page.subdivPixelThreshold->value(), 0.0);
    EXPECT_LE(page.subdivPixelThreshold->value(), 1e6);
    EXPECT_EQ(mesh.subdivide_pixel_threshold, page.subdivPixelThreshold->value());
    page.maxNumSubdivsSpinBox->selectAll();
    QTest::keyClicks(page.maxNumSubdivsSpinBox, "9999");
    // Return commits the typed text, so the value compared below is final.
    QTest::keyClick(page.maxNumSubdivsSpinBox, Qt::Key_Return);
    EXPECT_LE(page.maxNumSubdivsSpinBox->value(), 100);
    EXPECT_EQ(mesh.max_num_subdivisions, page.maxNumSubdivsSpinBox->value());
}

TEST(MeshControlTest, WithoutANodeEditsDoNothing)
{
    MeshControl page;
    QSignalSpy spy(&page, &BaseNodeEditor::nodeChanged);
    // The widgets still change, but their handlers find no node to write to and must leave before
    // announcing.
    page.maxNumSubdivsSpinBox->setValue(4);
    page.useShadingNormalsCheck->click();
    EXPECT_EQ(spy.count(), 0);
    // A node of another type counts as none.
    Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot;
    page.setNode(SceneNodeRef(root.getPointer()));
    // The page drops the root node instead of keeping it, so the next edit can't treat it as a
    // mesh.
    EXPECT_TRUE(page.getNode().isNull());
    page.numSmoothingsSpinBox->setValue(7);
    EXPECT_EQ(spy.count(), 0);
}
