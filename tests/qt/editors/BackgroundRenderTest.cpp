// The background page drives a render: the tiny scene lit by sun and sky is rendered through
// the host interface (16 x 16, one thread) with the sun set on the page, applied to the node as
// the main window applies a background edit (the material built from the UI material under the
// root's mutex). Lowering the sun behind the box from 30 to 80 degrees off the zenith darkens the
// sky that lights the box's front face: the box's film mean falls by far more than the noise
// between two seeds.

#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/editors/BackgroundSettingsControl.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/support/HostRender.h"
#include "tests/qt/support/TinyScene.h"

#include <QComboBox>
#include <QDoubleSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using Vestra::Reference;
using Vestra::SceneNodeRef;

namespace
{

SceneNodeRef firstOfType(const Vestra::SceneNodeRoot& root, Vestra::SceneNodeType type)
{
    for (const SceneNodeRef& node : root.nodes)
        if (node->getType() == type)
            return node;
    return SceneNodeRef();
}

// Renders the scene to its halt and returns the mean of r + g + b over the film pixels of the
// box's front face (3 x 3 pixels of the image just below its middle, all on the box); not a
// number on failure, with the failure recorded.
double boxMean(const guitest::HostScene& scene, int seed)
{
    const guitest::HostRender render = scene.render(seed);
    if (!render.halted)
    {
        ADD_FAILURE() << (render.error.empty() ? "the render did not halt" : render.error);
        return NAN;
    }
    return guitest::filmMean(*render.film, 7, 8, 10, 11);
}

} // namespace

TEST(BackgroundRenderTest, LoweringTheSunOnThePageDarkensTheBox)
{
    guitest::TinyScene tiny;
    tiny.background = guitest::TinyScene::Background::SunSky;
    tiny.halt_spp = 64;
    const guitest::HostScene scene(tiny);
    ASSERT_EQ(scene.error, "");
    const Reference<Vestra::SceneNodeRoot>& root = scene.root;
    const SceneNodeRef node = firstOfType(*root, Vestra::SceneNodeType::BackgroundSettings);
    ASSERT_TRUE(node.nonNull());
    auto& background = static_cast<Vestra::SceneNodeBackgroundSettings&>(*node);

    UIMaterialWindowManager manager;
    UIMaterialWindowManager::setInstance(&manager);
    double means[2][2] = {};
    {
        BackgroundSettingsControl page;
        page.setNode(node);
        ASSERT_EQ(page.envTypeComboBox->currentIndex(), 2);
        // The main window's handling of a background edit.
        QObject::connect(&page, &BaseNodeEditor::nodeChanged,
                         [&](SceneNodeRef changed)
                         {
                             Vestra::Lock lock(root->getMutex());
                             background.background_material =
                                 page.getUIMaterial()->buildMaterial(root);
                             changed->setDirtyFlags(changed->getDirtyFlags() | 1);
                         });
        // The sun behind the box, whose front face looks at the camera on -y: the face is lit by
        // the sky away from the sun alone.
        page.angleSpin->setValue(90);
        const double zeniths[2] = {30, 80};
        for (int z = 0; z < 2; ++z)
        {
            page.elevationSpin->setValue(zeniths[z]);
            const auto& sky = static_cast<const Vestra::SunSkyMaterial&>(
                *background.background_material);
            EXPECT_NEAR(sky.sundir[2], std::cos(zeniths[z] * M_PI / 180), 1e-6);
            EXPECT_NEAR(sky.sundir[1], std::sin(zeniths[z] * M_PI / 180), 1e-6);
            EXPECT_NEAR(sky.sundir[0], 0.0, 1e-6);
            for (int s = 0; s < 2; ++s)
                means[z][s] = boxMean(scene, 11 + s);
        }
    }
    UIMaterialWindowManager::clearInstance();

    const double high = 0.5 * (means[0][0] + means[0][1]);
    const double low = 0.5 * (means[1][0] + means[1][1]);
    // The noise of a mean: the larger of the two differences between seeds.
    const double noise =
        std::max(std::fabs(means[0][0] - means[0][1]), std::fabs(means[1][0] - means[1][1]));
    std::printf("box film mean: zenith 30 %.4g and %.4g, zenith 80 %.4g and %.4g\n", means[0][0],
                means[0][1], means[1][0], means[1][1]);
    ASSERT_TRUE(std::isfinite(high) && std::isfinite(low));
    EXPECT_GT(high, 0.0);
    EXPECT_GT(high - low, 5 * noise);
}
