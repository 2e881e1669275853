// The material preview panel: its stored preferences (and unusable ones), the requests it makes
// of a real preview manager and when, the context menu's choices, and the pictures it shows.
// Previews render with one thread from a preview scene the tests write into a resources folder
// of their own.

#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeRoot.h"
#include "graphics/Bitmap.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/PreviewWidget.h"
#include "qt/material_editor/MaterialPreviewManager.h"
#include "qt/material_editor/MaterialPreviewScene.h"
#include "tests/qt/material_editor/PreviewSceneFixture.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneNodeRef;

namespace
{

// The organisation and application names must be the ones the panel uses, or values stored here
// would not reach it, nor its choices be seen here. One static object serves all the tests.
QSettings& store()
{
    static QSettings settings("Brume Technologies", "Vestra Renderer");
    return settings;
}

// Removing the group's name removes the keys below it too, and sync writes that out at once. It
// runs before and after each test, so that preferences do not leak from one to the next.
void clearStore()
{
    store().remove("materialpreview");
    store().sync();
}

// The ticked entries of the menu, by text.
QStringList ticked(QMenu* menu)
{
    // The texts keep the order of the menu, so the expected lists must name the resolution, sample
    // count, scene and enabled entries in that order.
    QStringList out;
    for (QAction* a : menu->actions())
        if (a->isChecked())
            out << a->text();
    return out;
}

// The text must match exactly, and the first match wins. Callers trigger the result directly, so
// the entry has to exist in the menu.
QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The pixmap is taken by value, so an image kept for a later comparison does not change when the
// label gets a new picture.
QImage shownImage(const PreviewWidget& panel)
{
    return panel.previewLabel->pixmap(Qt::ReturnByValue).toImage();
}

// Each pixel encodes its place: 10 * x, 20 * y, 77 and then the alpha, cut to the channel count.
// Pixel (3, 2) thus holds 30, 40, 77 and alpha. With two channels the second one is 20 * y, and
// the alpha argument goes unused. Values wrap beyond 255, from x = 26 or y = 13, so pictures must
// stay small.
Reference<Vestra::UInt8Buffer> buffer(int w, int h, int channels, uint8_t alpha)
{
    Reference<Vestra::UInt8Buffer> b(new Vestra::UInt8Buffer());
    b->bitmap = std::make_unique<Bitmap>(size_t(w), size_t(h), size_t(channels), nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = b->getPixel(uint64_t(x), uint64_t(y));
            const uint8_t v[4] = {uint8_t(10 * x), uint8_t(20 * y), 77, alpha};
            for (int c = 0; c < channels; ++c)
                p[c] = v[c];
        }
    return b;
}

// Holds a real engine, a preview manager and the panel. SetUp writes two preview scenes, which the
// tests expect at indices 0 and 1, and makePanel builds the manager and panel once a test has
// stored its preferences.
class PreviewWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearStore();
        engine = std::make_unique<guitest::PreviewEngine>(app.path().toStdString());
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // engine that did not start.
        ASSERT_TRUE(engine->error.empty()) << engine->error;
        guitest::PreviewSceneText scene;
        scene.scene_name = kDefaultPreviewSceneName;
        guitest::writePreviewScene(resources.path().toStdString(), "a", "scene.vrs", scene);
        guitest::PreviewSceneText second;
        second.scene_name = "Second scene";
        guitest::writePreviewScene(resources.path().toStdString(), "b", "scene.vrs", second);
        main_root = new Vestra::SceneNodeRoot();
    }
    // The order follows the dependencies: the panel holds a plain pointer to the manager, and the
    // manager was built on the engine's context and data manager, so each goes before what it
    // uses.
    void TearDown() override
    {
        panel.reset();
        manager.reset();
        engine.reset();
        clearStore();
    }

    // A shown panel on a manager of the test's preview scenes.
    PreviewWidget& makePanel()
    {
        // The old panel has to go first, because replacing the manager destroys the one it points
        // to. Preferences must be stored before this call, as the new panel takes them up here.
        panel.reset();
        manager = std::make_unique<MaterialPreviewManager>(nullptr, engine->context, engine->data_manager,
                                                           resources.path().toStdString());
        panel = std::make_unique<PreviewWidget>();
        panel->setPreviewManager(manager.get());
        panel->show();
        return *panel;
    }

    // Adds a diffuse material of the given colour to the scene root and returns its node. The edit
    // test later locks that root's mutex while it changes the node.
    SceneNodeRef material(double r, double g, double b)
    {
        Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
        m->albedo = new Vestra::ConstantWavelengthDependentParam(new Vestra::RGBSpectrum(r, g, b, 1.0));
        Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        node->material = m;
        node->setName("m");
        main_root->addNode(node);
        return node;
    }

    // One folder is for the engine's own data, the other holds the preview scenes, so the manager
    // finds no scenes but the test's.
    QTemporaryDir app;
    QTemporaryDir resources;
    std::unique_ptr<guitest::PreviewEngine> engine;
    std::unique_ptr<MaterialPreviewManager> manager;
    std::unique_ptr<PreviewWidget> panel;
    Reference<Vestra::SceneNodeRoot> main_root;
};

TEST_F(PreviewWidgetTest, WithoutStoredSettingsThePanelTakesTheDefaults)
{
    PreviewWidget& p = makePanel();
    EXPECT_EQ(p.getResolution(), QSize(96, 96));
    EXPECT_EQ(p.getSamplesPerPixel(), 64.0);
    EXPECT_EQ(p.getSceneIndex(), 0);
    EXPECT_FALSE(p.isFitToWindow());
    EXPECT_TRUE(p.isPreviewEnabled());
    EXPECT_EQ(p.previewLabel->minimumSize(), QSize(96, 96));
    const QImage blank = shownImage(p);
    ASSERT_EQ(blank.size(), QSize(96, 96));
    // Two opposite corners are sampled to show that the placeholder fills the picture.
    EXPECT_EQ(blank.pixel(0, 0), QColor(Qt::darkGray).rgb());
    EXPECT_EQ(blank.pixel(95, 95), QColor(Qt::darkGray).rgb());
    EXPECT_EQ(ticked(p.getContextMenu()), QStringList({"96x96", "64 spp", kDefaultPreviewSceneName, "Enabled"}));
    // No node has been set, so there is nothing to request.
    EXPECT_EQ(p.getTicket(), nullptr);
}

TEST_F(PreviewWidgetTest, StoredSettingsAreReadAndUnusableOnesGiveTheDefaults)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, QVariant>> stored;
        QSize resolution;
        double spp;
        int scene;
        QStringList ticks;
        // Equals the resolution for a fixed size, but stays at 64x64 when fitting, so that the
        // label can shrink with the window.
        QSize label_minimum;
    };
    // Each preference is judged by itself: the infinite sample count gives 64, while the disabled
    // state stored beside it is kept. A count is used as stored even when the menu has no such
    // entry. 128.000004 is 4e-6 away from 128, within 1e-5, and ticks "128 spp"; 128.1 is used too
    // but ticks no count.
    const Case cases[] = {
        {"fit to window", {{"materialpreview/fittowindow", true}}, QSize(96, 96), 64, 0,
         {"Fit to window", "64 spp", kDefaultPreviewSceneName, "Enabled"}, QSize(64, 64)},
        {"128 within 1e-5", {{"materialpreview/spp", 128.000004}, {"materialpreview/resolution", QSize(160, 160)}},
         QSize(160, 160), 128.000004, 0, {"160x160", "128 spp", kDefaultPreviewSceneName, "Enabled"},
         QSize(160, 160)},
        {"128.1 ticks no count", {{"materialpreview/spp", 128.1}, {"materialpreview/scene", 1}}, QSize(96, 96), 128.1,
         1, {"96x96", "Second scene", "Enabled"}, QSize(96, 96)},
        {"junk", {{"materialpreview/resolution", QString("huge")}, {"materialpreview/spp", QString("lots")},
                  {"materialpreview/scene", QString("x")}},
         QSize(96, 96), 64, 0, {"96x96", "64 spp", kDefaultPreviewSceneName, "Enabled"}, QSize(96, 96)},
        {"out of range", {{"materialpreview/resolution", QSize(5000, 8)}, {"materialpreview/spp", -3.0},
                          {"materialpreview/scene", -2}},
         QSize(96, 96), 64, 0, {"96x96", "64 spp", kDefaultPreviewSceneName, "Enabled"}, QSize(96, 96)},
        {"not finite", {{"materialpreview/spp", std::numeric_limits<double>::infinity()},
                        {"materialpreview/enabled", false}},
         QSize(96, 96), 64, 0, {"96x96", "64 spp", kDefaultPreviewSceneName}, QSize(96, 96)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case, since keys stored by the previous one would otherwise still
        // apply.
        clearStore();
        for (const auto& kv : c.stored)
            store().setValue(kv.first, kv.second);
        store().sync();
        PreviewWidget& p = makePanel();
        EXPECT_EQ(p.getResolution(), c.resolution);
        EXPECT_EQ(p.getSamplesPerPixel(), c.spp);
        EXPECT_EQ(p.previewLabel->minimumSize(), c.label_minimum);
        EXPECT_EQ(ticked(p.getContextMenu()), c.ticks);
        // A scene index the manager has is used; one it lacks would be its first scene.
        EXPECT_EQ(p.getSceneIndex(), c.scene);
    }
}

TEST_F(PreviewWidgetTest, OnlyMaterialAndMediumNodesStartAPreview)
{
    PreviewWidget& p = makePanel();
    const SceneNodeRef red = material(0.8, 0.1, 0.1);
    p.setNode(red);
    // Compared by address below, to tell a request that goes on from one that was replaced.
    PreviewRenderTicket* first = p.getTicket();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getNode(), red);
    EXPECT_EQ(first->width, 96);
    EXPECT_EQ(first->halt_samples_per_pixel, 64.0);

    // A mesh is ignored: the material stays, its request goes on.
    p.setNode(SceneNodeRef(new Vestra::SceneNodeMesh()));
    EXPECT_EQ(p.getNode(), red);
    EXPECT_EQ(p.getTicket(), first);

    // A medium starts a request of its own.
    const SceneNodeRef medium(new Vestra::SceneNodeMedium());
    main_root->addNode(medium);
    // A QPointer becomes null when its object is deleted, so it can be checked after the request
    // has gone. The turn of the event loop below gives a deferred deletion the chance to run.
    QPointer<PreviewRenderTicket> old(first);
    p.setNode(medium);
    ASSERT_NE(p.getTicket(), nullptr);
    EXPECT_EQ(p.getTicket()->getNode(), medium);
    guitest::runEventLoopOnce();
    EXPECT_TRUE(old.isNull()) << "the earlier request was not released";

    // An edit of another node does nothing while a request is held.
    PreviewRenderTicket* held = p.getTicket();
    // The panel now shows the medium, so a change of the red material must not disturb the request
    // held for it.
    p.nodeChanged(red);
    EXPECT_EQ(p.getTicket(), held);

    // Null releases the node and the request; the picture stays.
    const QImage before = shownImage(p);
    p.setNode(SceneNodeRef());
    EXPECT_EQ(p.getTicket(), nullptr);
    EXPECT_TRUE(p.getNode().isNull());
    EXPECT_EQ(shownImage(p), before);

    // Hidden, then shown: the request goes and comes back.
    p.setNode(red);
    ASSERT_NE(p.getTicket(), nullptr);
    p.hide();
    EXPECT_EQ(p.getTicket(), nullptr);
    // An edit while hidden must not bring the request back; showing the panel does that, because
    // the node is kept while hidden.
    p.nodeChanged(red);
    EXPECT_EQ(p.getTicket(), nullptr) << "a hidden panel requested a preview";
    p.show();
    EXPECT_NE(p.getTicket(), nullptr);

    // Disabled: no request, and the choice is stored.
    entry(p.getContextMenu(), "Enabled")->trigger();
    EXPECT_EQ(p.getTicket(), nullptr);
    EXPECT_EQ(store().value("materialpreview/enabled").toBool(), false);
    p.nodeChanged(red);
    EXPECT_EQ(p.getTicket(), nullptr);
}

TEST_F(PreviewWidgetTest, ANewSampleCountReachesARunningPreviewAndRestartsAFinishedOne)
{
    PreviewWidget& p = makePanel();
    const SceneNodeRef red = material(0.8, 0.1, 0.1);
    // The smallest size the menu offers, so that the preview finishes soon.
    entry(p.getContextMenu(), "64x64")->trigger();
    EXPECT_EQ(store().value("materialpreview/resolution").toSize(), QSize(64, 64));
    p.setNode(red);
    PreviewRenderTicket* ticket = p.getTicket();
    ASSERT_NE(ticket, nullptr);
    // The next step is about a preview that is rendering, so the test waits for the start; a
    // request still in the queue would be another case.
    ASSERT_TRUE(guitest::waitUntil([&] { return ticket->isRendering(); }, 20000, "the preview to start"));

    entry(p.getContextMenu(), "512 spp")->trigger();
    // The running request is kept and its limit raised in place, so the samples already rendered
    // are not thrown away.
    EXPECT_EQ(p.getTicket(), ticket) << "a new request while the preview renders";
    EXPECT_EQ(ticket->halt_samples_per_pixel, 512.0);
    EXPECT_EQ(store().value("materialpreview/spp").toDouble(), 512.0);

    // Let it finish at once, then choose again: a new request at the new count.
    ticket->halt_samples_per_pixel = 1.0;
    ASSERT_TRUE(guitest::waitUntil([&] { return !ticket->isRendering(); }, 20000, "the preview to finish"));
    // Taken before the menu choice, which may delete the finished request; the plain pointer must
    // not be used after that.
    QPointer<PreviewRenderTicket> finished(ticket);
    entry(p.getContextMenu(), "1024 spp")->trigger();
    ASSERT_NE(p.getTicket(), nullptr);
    guitest::runEventLoopOnce();
    EXPECT_TRUE(finished.isNull());
    EXPECT_EQ(p.getTicket()->halt_samples_per_pixel, 1024.0);

    // The scene entry: stored and requested.
    entry(p.getContextMenu(), "Second scene")->trigger();
    EXPECT_EQ(store().value("materialpreview/scene").toInt(), 1);
    ASSERT_NE(p.getTicket(), nullptr);
    EXPECT_EQ(p.getTicket()->scene_index, 1);

    // A new panel reads the choices back.
    panel.reset();
    // The earlier reference belongs to the destroyed panel, so from here on the test uses just the
    // new one. The store is not cleared in between, as the stored choices are what is read back.
    PreviewWidget& again = makePanel();
    EXPECT_EQ(again.getResolution(), QSize(64, 64));
    EXPECT_EQ(again.getSamplesPerPixel(), 1024.0);
    EXPECT_EQ(again.getSceneIndex(), 1);
}

TEST_F(PreviewWidgetTest, ASeriesOfResizesMakesOneRequestOnlyWhenFittingTheWindow)
{
    for (bool fit : {true, false})
    {
        SCOPED_TRACE(fit ? "fit to window" : "fixed size");
        clearStore();
        store().setValue("materialpreview/fittowindow", fit);
        PreviewWidget& p = makePanel();
        p.setNode(material(0.2, 0.6, 0.2));
        QPointer<PreviewRenderTicket> before(p.getTicket());
        ASSERT_FALSE(before.isNull());
        // The timer is reached as a child object of the panel, since it waits out a series of
        // resizes before a new request is made.
        QTimer* timer = p.findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        // Five sizes from 150 to 190 follow one another without a turn of the event loop, so the
        // timer cannot run out between them.
        for (int i = 0; i < 5; ++i)
            p.resize(150 + 10 * i, 150 + 10 * i);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 500);
        EXPECT_FALSE(before.isNull()) << "a request before the series ended";
        ASSERT_TRUE(guitest::waitUntil([&] { return !timer->isActive(); }, 15000, "the end of the series"));
        // Lets a deferred deletion of the replaced request run, so that the pointer checked below
        // is up to date.
        guitest::runEventLoopOnce();
        // The single-shot timer ran once: at most one restart came of the series.
        EXPECT_EQ(before.isNull(), fit);
        if (fit)
        {
            ASSERT_NE(p.getTicket(), nullptr);
            // When fitting, the request takes the label's size after the last resize and not the
            // stored resolution.
            EXPECT_EQ(QSize(p.getTicket()->width, p.getTicket()->height), p.previewLabel->geometry().size());
        }
        else
            EXPECT_EQ(p.getTicket(), before.data());
        panel.reset();
    }
}

TEST_F(PreviewWidgetTest, ThreeChannelPicturesShowOpaqueAndFourChannelOnesKeepTheirAlpha)
{
    PreviewWidget& p = makePanel();
    // The alpha argument of 0 is not written with three channels; the picture must come out opaque
    // all the same.
    p.imageUpdate(buffer(5, 4, 3, 0));
    QImage shown = shownImage(p);
    ASSERT_EQ(shown.size(), QSize(5, 4));
    EXPECT_EQ(shown.pixel(3, 2), qRgba(30, 40, 77, 255));
    p.imageUpdate(buffer(5, 4, 4, 100));
    // A pixmap may hold its colours multiplied by alpha, and converting back loses precision: 30
    // at alpha 100 becomes about 12, which returns as about 31. Hence the tolerance of 2 for the
    // colours, while alpha itself is exact.
    shown = shownImage(p).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(shown.pixel(3, 2)), 100);
    EXPECT_NEAR(qRed(shown.pixel(3, 2)), 30, 2);
    EXPECT_NEAR(qGreen(shown.pixel(3, 2)), 40, 2);
    // Grey pictures: grey, opaque, and grey with alpha.
    p.imageUpdate(buffer(5, 4, 1, 0));
    // The single channel, 10 * 3 = 30, is repeated for red, green and blue.
    EXPECT_EQ(shownImage(p).pixel(3, 2), qRgba(30, 30, 30, 255));
    // The second channel serves as alpha: 20 * 2 = 40 at the sampled pixel, not the 0 passed here.
    p.imageUpdate(buffer(5, 4, 2, 0));
    EXPECT_EQ(qAlpha(shownImage(p).convertToFormat(QImage::Format_ARGB32).pixel(3, 2)), 40);
}

TEST_F(PreviewWidgetTest, ASelectedMaterialIsRenderedAndAnEditUpdatesItsPreview)
{
    // Stored directly because this is smaller than the menu's sizes, which keeps the rendering
    // short.
    store().setValue("materialpreview/resolution", QSize(32, 32));
    PreviewWidget& p = makePanel();
    const Reference<Vestra::SceneNodeMaterial> node = material(0.8, 0.1, 0.1).downcast<Vestra::SceneNodeMaterial>();
    p.setNode(node);
    // Taken before the event loop has run again, so it is still the placeholder, and the wait can
    // recognise the first rendered picture as a different one.
    const QImage blank = shownImage(p);
    ASSERT_TRUE(guitest::waitUntil([&] { return shownImage(p).size() == QSize(32, 32) && shownImage(p) != blank; },
                                   20000, "the first preview image"));
    const QRgb red_centre = shownImage(p).pixel(16, 16);
    EXPECT_GT(qRed(red_centre), qBlue(red_centre));

    // An albedo edit, announced with its dirty flag.
    {
        // The lock covers both the new albedo and the dirty flag, so that code holding the same
        // mutex sees either the old state or the complete edit. The block releases it before
        // nodeChanged is called.
        Vestra::Lock lock(main_root->getMutex());
        auto* d = dynamic_cast<Vestra::DiffuseMaterial*>(node->material.getPointer());
        ASSERT_NE(d, nullptr);
        d->albedo = new Vestra::ConstantWavelengthDependentParam(new Vestra::RGBSpectrum(0.1, 0.1, 0.8, 1.0));
        node->setDirtyFlags(1);
    }
    p.nodeChanged(node);
    // The edit swaps the red and blue parts, 0.8 and 0.1. The centre had more red than blue until
    // then, so this condition cannot be met by the old picture.
    ASSERT_TRUE(guitest::waitUntil(
        [&] {
            const QRgb c = shownImage(p).pixel(16, 16);
            return qBlue(c) > qRed(c);
        },
        20000, "the preview of the edited material"));
}

} // namespace
