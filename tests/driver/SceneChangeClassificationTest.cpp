#include "driver/SceneChangeClassification.h"

#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/scene/SceneNodeTonemapping.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vestra;

namespace
{

// A node of the type code; background settings with or without a background material.
SceneNodeRef makeNode(int type, bool background_material = false)
{
    switch (type)
    {
    case 1: return SceneNodeRef(new SceneNodeCamera());
    case 2: return SceneNodeRef(new SceneNodeRenderSettings());
    case 3: return SceneNodeRef(new SceneNodeMaterial());
    case 4: return SceneNodeRef(new SceneNodeMesh());
    case 5: return SceneNodeRef(new SceneNodeModel());
    case 6: return SceneNodeRef(new SceneNodeSphere());
    case 7: return SceneNodeRef(new SceneNodeMedium());
    case 8: return SceneNodeRef(new SceneNodeTonemapping(1.0));
    case 10:
    {
        SceneNodeBackgroundSettings* b = new SceneNodeBackgroundSettings();
        if (background_material)
            b->background_material = new DiffuseMaterial();
        else
            b->background_material.setNull();
        return SceneNodeRef(b);
    }
    case 11: return SceneNodeRef(new SceneNodeMetaData());
    case 12: return SceneNodeRef(new SceneNodeParametricSurface());
    case 13: return SceneNodeRef(new SceneNodeDisplacedQuad());
    case 14: return SceneNodeRef(new SceneNodeScatter());
    case 15: return SceneNodeRef(new SceneNodeSectionPlane());
    default: return SceneNodeRef();
    }
}

struct Case
{
    int type;
    uint32_t dirty;
    bool gpu;
    bool merging;
    bool world_env;     // the world has an environment emitter
    bool node_env;      // background node with a background material
    bool world_update;  // expected
    bool full_rebuild;  // expected
    bool region_change; // expected
};

const Case kCases[] = {
    // type  dirty  gpu    merge  w_env  n_env   world  full   region
    // Without the changed bit a node asks for nothing, whatever else is set.
    {1, 0x0, false, false, false, false, false, false, false},
    {3, 0x2, true, true, false, false, false, false, false},
    {5, 0xFE, true, true, false, false, false, false, false},
    {14, 0x100, false, false, false, false, false, false, false},
    // Camera and medium: world update only.
    {1, 0x1, false, false, false, false, true, false, false},
    {1, 0x1, true, true, false, false, true, false, false},
    {7, 0x1, false, false, false, false, true, false, false},
    {7, 0x1, true, true, false, false, true, false, false},
    // Material: a rebuild only with gpu and the emission bit.
    {3, 0x1, false, false, false, false, true, false, false},
    {3, 0x3, false, false, false, false, true, false, false},
    {3, 0x1, true, false, false, false, true, false, false},
    {3, 0x3, true, false, false, false, true, true, false},
    // Model: a rebuild with merging; always a world update.
    {5, 0x1, false, false, false, false, true, false, false},
    {5, 0x1, false, true, false, false, true, true, false},
    {5, 0x31, false, false, false, false, true, false, false},
    {5, 0x31, true, true, false, false, true, true, false},
    // Background: gpu and a change of environment presence rebuild; otherwise world update.
    {10, 0x1, false, false, false, true, true, false, false},
    {10, 0x1, false, false, true, false, true, false, false},
    {10, 0x1, true, false, false, true, false, true, false},
    {10, 0x1, true, false, true, false, false, true, false},
    {10, 0x1, true, false, true, true, true, false, false},
    {10, 0x1, true, false, false, false, true, false, false},
    // Scatter and section plane: rebuild.
    {14, 0x1, false, false, false, false, false, true, false},
    {15, 0x1, false, false, false, false, false, true, false},
    // Kinds without an update of their own.
    {2, 0x1, false, false, false, false, false, false, false},
    {2, 0x201, true, true, false, false, false, false, false},
    {4, 0x1, false, false, false, false, false, false, false},
    {6, 0x1, false, false, false, false, false, false, false},
    {8, 0x1, false, false, false, false, false, false, false},
    {11, 0x1, false, false, false, false, false, false, false},
    {12, 0x1, false, false, false, false, false, false, false},
    {13, 0x1, false, false, false, false, false, false, false},
    // The bits that apply to every kind.
    {4, 0x5, false, false, false, false, false, true, false},
    {4, 0x81, false, false, false, false, false, true, false},
    {4, 0x41, false, false, false, false, false, false, false},
    {4, 0x41, false, true, false, false, false, true, false},
    {4, 0x41, true, false, false, false, false, false, false},
    {2, 0x101, false, false, false, false, false, false, true},
    {1, 0x101, false, false, false, false, true, false, true},
    {2, 0x185, false, false, false, false, false, true, true},
    {3, 0x45, false, true, false, false, true, true, false},
};

} // namespace

TEST(SceneChangeClassificationTest, TableOfNodeKindsBitsAndModes)
{
    for (const Case& c : kCases)
    {
        const SceneNodeRef node = makeNode(c.type, c.node_env);
        ASSERT_TRUE(node.nonNull()) << c.type;
        node->dirtyFlags = c.dirty;
        SceneChangeContext context;
        context.gpu = c.gpu;
        context.merging = c.merging;
        context.world_has_env_emitter = c.world_env;
        SceneChangeFlags flags;
        classifyNodeChange(context, node.getPointer(), flags);
        const std::string label = "type " + std::to_string(c.type) + " dirty " +
                                  std::to_string(c.dirty) + " gpu " + std::to_string(c.gpu) +
                                  " merging " + std::to_string(c.merging) + " env " +
                                  std::to_string(c.world_env) + "/" + std::to_string(c.node_env);
        EXPECT_EQ(flags.world_update, c.world_update) << label;
        EXPECT_EQ(flags.full_rebuild, c.full_rebuild) << label;
        EXPECT_EQ(flags.region_change, c.region_change) << label;
    }
}

TEST(SceneChangeClassificationTest, FlagsAccumulateAndChildrenAreVisited)
{
    // The root itself carries no kind of its own; its children are classified in turn.
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    SceneNodeRef camera = makeNode(1);
    SceneNodeRef settings = makeNode(2);
    SceneNodeRef section = makeNode(15);
    root->addNode(camera);
    root->addNode(settings);
    root->addNode(section);
    // Set directly: setDirtyFlags would also register the nodes, which this test does not need.
    camera->dirtyFlags = 0x1;
    settings->dirtyFlags = 0x101;

    SceneChangeFlags flags;
    classifyNodeChange(SceneChangeContext(), root.getPointer(), flags);
    EXPECT_TRUE(flags.world_update);
    EXPECT_TRUE(flags.region_change);
    EXPECT_FALSE(flags.full_rebuild);

    // A later node adds to the flags and never clears those already set.
    section->dirtyFlags = 0x1;
    classifyNodeChange(SceneChangeContext(), section.getPointer(), flags);
    EXPECT_TRUE(flags.world_update);
    EXPECT_TRUE(flags.region_change);
    EXPECT_TRUE(flags.full_rebuild);
}

TEST(SceneChangeClassificationTest, WithoutADriverGpuAndMergingAreOff)
{
    const SceneChangeContext context = sceneChangeContextOf(nullptr);
    EXPECT_FALSE(context.gpu);
    EXPECT_FALSE(context.merging);
    EXPECT_FALSE(context.world_has_env_emitter);

    // So a model edit is an in-place update, not a rebuild.
    SceneNodeRef model = makeNode(5);
    model->dirtyFlags = 0x1;
    SceneChangeFlags flags;
    classifyNodeChange(static_cast<const VestraDriver*>(nullptr), model.getPointer(), flags);
    EXPECT_TRUE(flags.world_update);
    EXPECT_FALSE(flags.full_rebuild);
}
