#pragma once

// Whether a material would contain itself. Materials refer to other material nodes by UID: a
// blend to its two children, a sum to its entries, a coating to its substrate, a double-sided
// thin material to its front and back. A chain of such references that leads back to where it
// started makes the material builder recurse without end, so the editors refuse any change that
// would close one. Free of Qt.

#include "api/materials/Material.h"
#include "api/scene/SceneNode.h"
#include "qt/material_editor/UIMaterial.h"

#include <functional>
#include <vector>

// The material nodes a UI material of the type refers to (0xFFFFFFFF entries left out). Only the
// links of that type count: a diffuse material keeps the children it had as a blend, unused.
std::vector<Vestra::SceneNodeUID> materialReferences(const UIMaterial& material, int type);
// The same for an API material, from the node references it holds.
std::vector<Vestra::SceneNodeUID> materialReferences(const Vestra::Material& material);

typedef std::function<std::vector<Vestra::SceneNodeUID>(Vestra::SceneNodeUID)> ReferencesOf;

// True when a chain of references starting at one of `start` reaches `self`, or reaches a node
// already on the chain (the scene holds a cycle already). Each node is searched once, with an
// explicit stack, so that long chains and scenes that already hold cycles end quickly.
bool referencesLeadBack(Vestra::SceneNodeUID self, const std::vector<Vestra::SceneNodeUID>& start,
                        const ReferencesOf& references_of);
