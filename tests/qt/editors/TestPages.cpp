/*
 * Binds small sets of value controls to a scene node in both directions. Filling goes from node to
 * control with signals blocked; editing goes from a control's signal to a write of one field,
 * passed either to a deferred notifier or to editNodeNow together with the node and a change flag.
 * The controls exist from construction on but have a node to write to only after setNode, which
 * must be given a node of the type the page casts to.
 */
#include "tests/qt/editors/TestPages.h"

#include "foundation/Vec2d.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/Vec2dControl.h"
#include "qt/controls/Vec3dControl.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace guitest
{

namespace
{

// The change flag passed along with every edit made by the pages here.
const uint32_t kChanged = 1;

} // namespace

SectionPlaneTestPage::SectionPlaneTestPage()
    : notifier(*this), point(new Vec3dControl(this)), normal(new Vec3dControl(this)),
      height(new RealControl(this)), enabled(new QCheckBox(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(point);
    layout->addWidget(normal);
    layout->addWidget(height);
    layout->addWidget(enabled);
    point->setRange(-1e6, 1e6, 0.1);
    normal->setRange(-1, 1, 0.1);
    height->setMinimum(-100);
    height->setMaximum(100);
    height->setSliderResolution(200);
    // Connected after the ranges are set, so that a value adjusted by a range call cannot reach
    // the slots while node is still null.
    connect(point, &Vec3dControl::valueChanged, this, &SectionPlaneTestPage::pointEdited);
    connect(normal, &Vec3dControl::valueChanged, this, &SectionPlaneTestPage::normalEdited);
    connect(height, &RealControl::valueChanged, this, &SectionPlaneTestPage::heightEdited);
    connect(enabled, &QCheckBox::toggled, this, &SectionPlaneTestPage::enabledEdited);
}

// The cast is unchecked: node must hold a section plane, and setNode already reads through the
// result.
Vestra::SceneNodeSectionPlane* SectionPlaneTestPage::plane() const
{
    return static_cast<Vestra::SceneNodeSectionPlane*>(node.getPointer());
}

void SectionPlaneTestPage::setNode(Vestra::SceneNodeRef new_node)
{
    // Silences the page's own signals only. Each control needs its own blocker as well, since its
    // valueChanged would still run the page's slot and turn the filling into an edit of the node.
    // The blockers restore the earlier state when their scope ends.
    const QSignalBlocker page_blocker(this);
    node = new_node;
    const Vestra::SceneNodeSectionPlane* p = plane();
    {
        const QSignalBlocker b(point);
        point->setValue(p->point);
    }
    {
        const QSignalBlocker b(normal);
        normal->setValue(p->normal);
    }
    {
        const QSignalBlocker b(height);
        height->setValue(p->point.z);
    }
    {
        const QSignalBlocker b(enabled);
        enabled->setChecked(p->enabled);
    }
}

void SectionPlaneTestPage::pageHidden()
{
    // Edits of this page are deferred, so the notifier is told to finish with them before the page
    // goes out of sight.
    notifier.flush();
}

void SectionPlaneTestPage::pointEdited(const Vec3d& v)
{
    // The write captures v by reference, so it has to run before this call returns.
    notifier.edit(node, kChanged, [&] { plane()->point = v; });
}

void SectionPlaneTestPage::normalEdited(const Vec3d& v)
{
    notifier.edit(node, kChanged, [&] { plane()->normal = v; });
}

void SectionPlaneTestPage::heightEdited(double z)
{
    // Changes z alone, where pointEdited replaces the whole vector: a point (1, 2, 3) with height
    // 7 becomes (1, 2, 7).
    notifier.edit(node, kChanged, [&] { plane()->point.z = z; });
}

void SectionPlaneTestPage::enabledEdited(bool on)
{
    notifier.edit(node, kChanged, [&] { plane()->enabled = on; });
}

ToneMappingTestPage::ToneMappingTestPage()
    : scale(new RealControl(this)), preScale(new RealControl(this)), burn(new RealControl(this))
{
    auto* layout = new QVBoxLayout(this);
    for (RealControl* c : {scale, preScale, burn})
    {
        layout->addWidget(c);
        c->setMaximum(100);
        c->setSliderMaximum(10);
    }
    // The lambdas capture the page, not a node, and read node when the signal comes. A later
    // setNode therefore redirects them without a new connection.
    connect(scale, &RealControl::valueChanged, this,
            [this](double v) { editNodeNow(node, kChanged, [&] { toneMapping()->scale = v; }); });
    connect(preScale, &RealControl::valueChanged, this,
            [this](double v)
            { editNodeNow(node, kChanged, [&] { toneMapping()->pre_scale = v; }); });
    connect(burn, &RealControl::valueChanged, this,
            [this](double v) { editNodeNow(node, kChanged, [&] { toneMapping()->burn = v; }); });
}

Vestra::SceneNodeTonemapping* ToneMappingTestPage::toneMapping() const
{
    return static_cast<Vestra::SceneNodeTonemapping*>(node.getPointer());
}

void ToneMappingTestPage::setNode(Vestra::SceneNodeRef new_node)
{
    const QSignalBlocker page_blocker(this);
    node = new_node;
    const Vestra::SceneNodeTonemapping* t = toneMapping();
    // Must stay in the same order as controls below, as the loop pairs them by index.
    const double values[] = {t->scale, t->pre_scale, t->burn};
    RealControl* const controls[] = {scale, preScale, burn};
    for (int i = 0; i < 3; ++i)
    {
        RealControl* c = controls[i];
        const QSignalBlocker b(c);
        c->setValue(values[i]);
    }
}

TwentyControlsTestPage::TwentyControlsTestPage()
{
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 14; ++i)
    {
        auto* c = new RealControl(this);
        c->setMinimum(-1e6);
        c->setMaximum(1e6);
        c->setSliderMinimum(-10);
        c->setSliderMaximum(10);
        layout->addWidget(c);
        reals.append(c);
    }
    for (int i = 0; i < 4; ++i)
    {
        auto* c = new Vec3dControl(this);
        c->setRange(-1e6, 1e6, 0.1);
        layout->addWidget(c);
        vec3s.append(c);
    }
    for (int i = 0; i < 2; ++i)
    {
        auto* c = new Vec2dControl(this);
        c->setRange(-1e6, 1e6, 0.1);
        layout->addWidget(c);
        vec2s.append(c);
    }
}

void TwentyControlsTestPage::setNode(Vestra::SceneNodeRef new_node)
{
    const QSignalBlocker page_blocker(this);
    node = new_node;
    const auto* p = static_cast<const Vestra::SceneNodeSectionPlane*>(node.getPointer());
    const double components[] = {p->point.x,  p->point.y,  p->point.z,
                                 p->normal.x, p->normal.y, p->normal.z};
    for (int i = 0; i < reals.size(); ++i)
    {
        const QSignalBlocker b(reals[i]);
        // The six components repeat over the fourteen controls, and adding the index keeps
        // controls that share one apart: with point.y at 2, controls 1, 7 and 13 show 3, 9 and 15.
        reals[i]->setValue(components[i % 6] + i);
    }
    for (int i = 0; i < vec3s.size(); ++i)
    {
        const QSignalBlocker b(vec3s[i]);
        vec3s[i]->setValue(Vec3d(p->point.x + i, p->point.y, p->normal.z));
    }
    for (int i = 0; i < vec2s.size(); ++i)
    {
        const QSignalBlocker b(vec2s[i]);
        vec2s[i]->setValue(Vec2d(p->point.x - i, p->normal.x));
    }
}

} // namespace guitest
