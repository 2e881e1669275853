// The side panels filled from the open scene: the render-settings panel and the preferences it
// feeds, the white balance, the camera controller's pitching, the light-layer controls and the
// alignment of the settings forms' labels. Filling writes nothing back into the scene.

#include "api/host/Lock.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/WhitePoint.h"
#include "qt/controls/RealControl.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"

#include <QLabel>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{

// Opens a small scene in a real main window, changes the loaded nodes directly, runs the panel
// fill and compares widgets, stored preferences and the camera controller with what was set.
// open() has to come first, since root() and the helpers built on it read the scene loaded in the
// fixture's window. editSettings() leaves the node's dirty flags at zero, so dirtyFlags() after a
// fill tells whether the fill itself wrote to the node. The layer and label cases call the
// window's own functions in place of the fill.
typedef Vestra::SceneNodeRenderSettings RS;

class SceneUITest : public guitest::TinyRenderFixture
{
protected:
    MainWindow& open()
    {
        guitest::TinyScene tiny;
        return openTiny(tiny, tiny.text());
    }

    // Looked up anew at each call, so after setRoot() it gives the replacement. A test that wants
    // the old root back must hold a reference to it first.
    Vestra::Reference<Vestra::SceneNodeRoot> root() { return MainWindowTestAccess::loadedScene(*window).root; }

    // Edits the scene's render settings as another part of the program would, and clears the
    // dirty marks, so that the fill's own writes show.
    void editSettings(const std::function<void(RS&)>& edit)
    {
        // The callback runs with the root's mutex held, and the flags are cleared under the same
        // hold, so another thread taking this mutex cannot find the edit half done or still
        // marked.
        Vestra::Lock lock(root()->getMutex());
        RS* s = renderSettingsOf(root());
        edit(*s);
        s->clearDirtyFlags();
    }

    // Takes the mutex itself; a test that already holds it reads getDirtyFlags() from the node
    // directly.
    uint32_t dirtyFlags()
    {
        Vestra::Lock lock(root()->getMutex());
        return renderSettingsOf(root())->getDirtyFlags();
    }
};

} // namespace

TEST_F(SceneUITest, TheRenderSettingsFillThePanelWithoutWritingBack)
{
    MainWindow& w = open();
    editSettings([](RS& s) {
        s.width.set(40);
        s.height.set(30);
        s.super_sample_factor.set(3);
        s.aperture_diffraction.set(true);
        s.info_overlay.set(true);
        s.watermark.set(true);
        s.save_vri.set(true);
        s.image_save_period.set(33.0);
        s.metropolis.set(true);
        s.bidirectional.set(false);
        s.render_foreground_alpha.set(true);
        s.gpu.set(false);
        s.clamp_contributions.set(true);
        s.max_contribution.set(4.5);
        s.gpu_max_depth.set(12);
        s.halt_samples_per_pixel.set(7.0);
        s.halt_time.set(12.9);
        s.close_gui_on_halt.set(true);
        s.setWhitePoint(0.3, 0.3);
    });
    // Reset right before the fill, so the check for 0 at the end speaks of the fill alone.
    MainWindowTestAccess::loadedScene(w).setModified(0);
    // Made after the edits and before the fill, to catch a control that emits while it is being
    // filled: such a signal could carry the value back into the scene. qOverload picks the int
    // signal, as QSpinBox may have a text one of the same name.
    QSignalSpy halt_time_changes(w.numHaltTime, qOverload<int>(&QSpinBox::valueChanged));
    QSignalSpy diffraction_changes(w.apertureDiffractionCheckBox, &QCheckBox::stateChanged);

    RenderTestAccess::updateUIFromScene(w);

    EXPECT_EQ(w.rendererSettingsWidth->value(), 40);
    EXPECT_EQ(w.rendererSettingsHeight->value(), 30);
    // 40 x 30 is 1200 pixels, 0.0012 MP, shown with two decimals. Supersampling by 3 in each
    // direction would make it 120 x 90 = 10800 pixels and "0.01", so the label leaves that factor
    // out.
    EXPECT_EQ(w.labelResolution->text(), "0.00 MP");
    EXPECT_EQ(w.SSFSpinBox->value(), 3);
    EXPECT_TRUE(w.apertureDiffractionCheckBox->isChecked());
    EXPECT_TRUE(w.renderForegroundAlphaCheckBox->isChecked());
    EXPECT_FALSE(w.gpuAccelerationCheckBox->isChecked());
    EXPECT_TRUE(w.clampContributionsCheckBox->isChecked());
    // The limit's field is usable because clamping is on.
    EXPECT_TRUE(w.maxContributionSpinBox->isEnabled());
    EXPECT_EQ(w.maxContributionSpinBox->value(), 4.5);
    EXPECT_EQ(w.gpuMaxPathDepthSpinBox->value(), 12);
    EXPECT_EQ(w.numHaltSpp->value(), 7);
    // The node holds 12.9 and the spin box whole numbers: the fraction is cut, not rounded to 13.
    EXPECT_EQ(w.numHaltTime->value(), 12);
    EXPECT_TRUE(RenderTestAccess::closeOnHalt(w));
    // Metropolis is on and bidirectional off, in that order. As the two differ, swapped entries
    // would fail here.
    const bool* modes = MainWindowTestAccess::renderModeFlags(w);
    EXPECT_TRUE(modes[0]);
    EXPECT_FALSE(modes[1]);
    EXPECT_EQ(w.whitepoint_x_spin->value(), 0.3);
    EXPECT_EQ(w.whitepoint_y_spin->value(), 0.3);
    // No preset has the white point (0.3, 0.3), so the combo box must show no entry rather than
    // keep an earlier one.
    EXPECT_EQ(w.WhiteBalanceComboBox->currentIndex(), -1);

    // These four settings are looked for in the stored preferences, not in a widget. QSettings
    // objects on the same store within one process see each other's changes, so no sync() is
    // needed first.
    QSettings prefs("Brume Technologies", "Vestra Renderer");
    EXPECT_TRUE(prefs.value("info_overlay").toBool());
    EXPECT_TRUE(prefs.value("watermark").toBool());
    EXPECT_TRUE(prefs.value("save_vri").toBool());
    EXPECT_EQ(prefs.value("image_save_period").toDouble(), 33.0);

    // Nothing went back into the scene.
    EXPECT_EQ(halt_time_changes.count(), 0);
    EXPECT_EQ(diffraction_changes.count(), 0);
    EXPECT_EQ(dirtyFlags(), 0u);
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);

    // A preset's own white point selects it.
    const Vec2d d65 = Vestra::getStandardIlluminantWhitePoint("D65");
    editSettings([&](RS& s) { s.setWhitePoint(d65.x, d65.y); });
    RenderTestAccess::updateUIFromScene(w);
    EXPECT_EQ(w.WhiteBalanceComboBox->currentText(), "D65");
}

TEST_F(SceneUITest, ASphericalCameraStopsPitchingAndAThinLensOneAllowsItAgain)
{
    MainWindow& w = open();
    // getCamera() is narrowed to the concrete camera node; the assertion ends the test before a
    // null pointer is used.
    auto* camera = dynamic_cast<Vestra::SceneNodeCamera*>(root()->getCamera().getPointer());
    ASSERT_NE(camera, nullptr);
    CameraController& controller = MainWindowTestAccess::cameraController(w);
    EXPECT_TRUE(controller.isPitchingAllowed());
    camera->camera_type = Vestra::SceneNodeCamera::Spherical;
    RenderTestAccess::updateUIFromScene(w);
    EXPECT_FALSE(controller.isPitchingAllowed());
    // Going back matters: a fill that only ever forbade pitching would pass the first half.
    camera->camera_type = Vestra::SceneNodeCamera::ThinLensPerspective;
    RenderTestAccess::updateUIFromScene(w);
    EXPECT_TRUE(controller.isPitchingAllowed());
}

TEST_F(SceneUITest, ASceneWithoutRenderSettingsLeavesThePanelButSetsTheCamera)
{
    MainWindow& w = open();
    // Whatever the opened scene put into the panel is the reference, so the test does not depend
    // on particular defaults.
    const int width = w.rendererSettingsWidth->value();
    const int halt = w.numHaltSpp->value();
    const double white_x = w.whitepoint_x_spin->value();
    // A root of its own: the parser gives every scene file its render settings.
    Vestra::Reference<Vestra::SceneNodeRoot> bare(new Vestra::SceneNodeRoot());
    Vestra::Reference<Vestra::SceneNodeCamera> camera(new Vestra::SceneNodeCamera());
    camera->camera_type = Vestra::SceneNodeCamera::Spherical;
    bare->addNode(camera);
    // Holding the loaded root keeps it alive while the bare one takes its place, and lets the last
    // line put it back.
    const Vestra::Reference<Vestra::SceneNodeRoot> loaded = root();
    MainWindowTestAccess::loadedScene(w).setRoot(bare);
    RenderTestAccess::updateUIFromScene(w);
    EXPECT_EQ(w.rendererSettingsWidth->value(), width);
    EXPECT_EQ(w.numHaltSpp->value(), halt);
    EXPECT_EQ(w.whitepoint_x_spin->value(), white_x);
    // The missing render settings must not end the fill early: the camera part still has to run.
    EXPECT_FALSE(MainWindowTestAccess::cameraController(w).isPitchingAllowed());
    MainWindowTestAccess::loadedScene(w).setRoot(loaded);
}

TEST_F(SceneUITest, LayerSettingsGrowToTheLayersButNeverShrink)
{
    MainWindow& w = open();
    editSettings([](RS& s) {
        Vestra::Vector<Vestra::LayerSettingRef> five;
        for (int i = 0; i < 5; ++i)
            five.push_back(Vestra::LayerSettingRef(new Vestra::LayerSetting(Vestra::String("named " + std::to_string(i)))));
        s.setLayerSettings(five);
    });
    // Five settings and three layers: all five entries stay, unmarked, but only three get
    // controls.
    w.showImageViewerSettings(root()->getRenderSettings(), 3);
    {
        Vestra::Lock lock(root()->getMutex());
        const RS* s = renderSettingsOf(root());
        // An assertion, since the next line reads index 4.
        ASSERT_EQ(s->layer_settings.size(), 5u);
        EXPECT_EQ(s->layer_settings[4]->name.toStdString(), "named 4");
        EXPECT_EQ(s->getDirtyFlags(), 0u);
    }
    EXPECT_EQ(RenderTestAccess::layerControls(w).size(), 3u);

    w.showImageViewerSettings(root()->getRenderSettings(), 7);
    {
        Vestra::Lock lock(root()->getMutex());
        const RS* s = renderSettingsOf(root());
        EXPECT_EQ(s->layer_settings.size(), 7u);
        // Growing from five to seven writes to the node, so bit 0 must be set; the other bits are
        // left open.
        EXPECT_EQ(s->getDirtyFlags() & 1u, 1u);
    }
    EXPECT_EQ(RenderTestAccess::layerControls(w).size(), 7u);
    // The added entries mark the node dirty, yet do not count as a change the user made to the
    // scene.
    EXPECT_EQ(MainWindowTestAccess::loadedScene(w).modified, 0);

    // Without a node the controls go.
    w.showImageViewerSettings(Vestra::SceneNodeRef(), 3);
    // A layer count of 3 is still passed; the null node alone decides.
    EXPECT_TRUE(RenderTestAccess::layerControls(w).empty());
}

TEST_F(SceneUITest, TheThreeSettingsFormsShareTheWidestLabelWidth)
{
    MainWindow& w = open();
    RenderTestAccess::alignSettingsLabels(w);
    QList<QLabel*> labels;
    collectFormLabels(labels, w.renderSettingsFormLayout);
    // The count after the first form; a larger total later proves that the other two forms added
    // labels, so the comparison really spans forms.
    const int first_form = labels.size();
    collectFormLabels(labels, w.gpuOptionsLayout);
    collectFormLabels(labels, w.metadataLayout);
    ASSERT_GT(first_form, 0);
    ASSERT_GT(labels.size(), first_form);
    // One width for all, wide enough for the widest text.
    const int width = labels.front()->minimumWidth();
    EXPECT_GT(width, 0);
    for (QLabel* label : labels)
    {
        EXPECT_EQ(label->minimumWidth(), width) << label->text().toStdString();
        // horizontalAdvance() is the text's width in the label's own font, so no text may need
        // more than the shared width.
        EXPECT_GE(width, label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
    }
}
