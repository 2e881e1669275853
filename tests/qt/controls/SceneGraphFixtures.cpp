/*
 * Builds small scene graphs in memory and changes them the way a running program would, for the
 * tests of the scene-graph panel and the link field. Nodes are made by type code, named, and put
 * under a root while its mutex is held; the two scene builders go through that same path. Removal
 * undoes an addition by hand, keeping the root's node list, UID map and child range in step. A
 * last helper reads a model's first column back as plain strings.
 */
#include "tests/qt/controls/SceneGraphFixtures.h"

#include "api/host/Lock.h"
#include "api/host/Vector.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/scene/SceneNodeTonemapping.h"

#include <QAbstractItemModel>

#include <gtest/gtest.h>

namespace guitest
{

Vestra::SceneNodeRef makeNode(int32_t type, const std::string& name)
{
    using namespace Vestra;
    SceneNodeRef node;
    switch (type)
    {
    case 1: node = new SceneNodeCamera(); break;
    case 2: node = new SceneNodeRenderSettings(); break;
    case 3: node = new SceneNodeMaterial(); break;
    case 4: node = new SceneNodeMesh(); break;
    case 5: node = new SceneNodeModel(); break;
    case 6: node = new SceneNodeSphere(); break;
    case 7: node = new SceneNodeMedium(); break;
    case 8: node = new SceneNodeTonemapping(1.0); break;
    case 10: node = new SceneNodeBackgroundSettings(); break;
    case 11: node = new SceneNodeMetaData(); break;
    case 12: node = new SceneNodeParametricSurface(); break;
    case 13: node = new SceneNodeDisplacedQuad(); break;
    case 14: node = new SceneNodeScatter(); break;
    case 15: node = new SceneNodeSectionPlane(); break;
    case 16:
    {
        // The curve is given one knot at 0 with one value, so both lists have the same length and
        // are not empty.
        Vector<float> knots, values;
        knots.push_back(0.f);
        values.push_back(0.f);
        node = new SceneNodeCurve1D(knots, values);
        break;
    }
    default:
        // Marks the test as failed but lets it run on; the null reference returned makes addNode
        // add nothing.
        ADD_FAILURE() << "no node class for type code " << type;
        return node;
    }
    node->setName(String(name));
    return node;
}

Vestra::SceneNodeRef addNode(Vestra::SceneNodeRoot& root, int32_t type, const std::string& name)
{
    Vestra::SceneNodeRef node = makeNode(type, name);
    if (node.nonNull())
    {
        // The node is finished before the lock is taken, so the mutex is held just for the
        // insertion.
        Vestra::Lock lock(root.getMutex());
        root.addNode(node);
    }
    return node;
}

bool removeNode(Vestra::SceneNodeRoot& root, Vestra::SceneNodeUID uid)
{
    // Held until return, so nobody who takes the mutex sees the list, the map and the range
    // disagree.
    Vestra::Lock lock(root.getMutex());
    for (size_t i = 0; i < root.nodes.size(); ++i)
    {
        if (root.nodes[i].isNull() || root.nodes[i]->getUID() != uid)
            continue;
        // Released here, not left behind in the slot the erase frees.
        root.nodes[i] = Vestra::SceneNodeRef();
        root.nodes.erase(i);
        // The UID stays in the map with a null node, so a later lookup of it finds no node instead
        // of a freed one.
        if (Vestra::SceneNode** entry = root.uidMap.find(uid))
            *entry = nullptr;
        // Both ends are taken again after the erase, because the list has become shorter and the
        // old end no longer fits.
        root.children_begin = root.nodes.begin();
        root.children_end = root.nodes.end();
        return true;
    }
    return false;
}

RootRef makePanelScene()
{
    RootRef root = new Vestra::SceneNodeRoot();
    addNode(*root, 1, "Camera");
    addNode(*root, 3, "Material 2");
    addNode(*root, 3, "Matte");
    addNode(*root, 7, "Glass");
    addNode(*root, 4, "Teapot");
    addNode(*root, 15, "Cut");
    return root;
}

RootRef makeLargeScene(int n)
{
    RootRef root = new Vestra::SceneNodeRoot();
    // The two tables are read with the same index, so type and name stay paired: i = 0 gives
    // "Material 0", i = 1 "Mesh 1", i = 252 "Material 252" again. With n = 10000 there are 2500 of
    // each kind.
    const int32_t types[] = {3, 4, 5, 7};
    const char* const stems[] = {"Material ", "Mesh ", "Model ", "Medium "};
    for (int i = 0; i < n; ++i)
        addNode(*root, types[i % 4], stems[i % 4] + std::to_string(i));
    return root;
}

// A cell without data comes out as an empty string, so the row of a removed node still takes its
// place in the list.
std::vector<std::string> firstColumnTexts(const QAbstractItemModel& model)
{
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.push_back(model.index(row, 0).data().toString().toStdString());
    return out;
}

} // namespace guitest
