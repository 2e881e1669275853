#pragma once

// Small scene graphs for the scene-graph panel's and the link field's tests, built in memory.

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"

#include <cstdint>
#include <string>
#include <vector>

class QAbstractItemModel;

namespace guitest
{

typedef Vestra::Reference<Vestra::SceneNodeRoot> RootRef;

// A new node of the type code (1-8, 10-16) named name; added to the root, under its mutex,
// when a root is given. Type codes without a node class (0, 9) are refused with a failure.
Vestra::SceneNodeRef makeNode(int32_t type, const std::string& name);
Vestra::SceneNodeRef addNode(Vestra::SceneNodeRoot& root, int32_t type, const std::string& name);

// Takes the node out of the root's list and UID map, as deleting a node from the scene does;
// the node is freed when nothing else holds it. False when the root lists no node of that UID.
bool removeNode(Vestra::SceneNodeRoot& root, Vestra::SceneNodeUID uid);

// The panel's scene, in this order: camera "Camera", material "Material 2", material "Matte",
// medium "Glass", mesh "Teapot", section plane "Cut".
RootRef makePanelScene();

// A scene of n nodes for the speed figures: materials "Material <i>", meshes "Mesh <i>", models
// "Model <i>" and media "Medium <i>" in turn: every name holds an "m", a quarter "mat".
RootRef makeLargeScene(int n);

// The display texts of the model's first column, top row first.
std::vector<std::string> firstColumnTexts(const QAbstractItemModel& model);

} // namespace guitest
