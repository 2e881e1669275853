#pragma once

// The value types that the value controls' signals carry, and the scene-node reference that the
// panels' and pages' signals carry, declared to Qt's type system.

#include "api/scene/SceneNode.h"
#include "foundation/Matrix2d.h"
#include "foundation/Vec2d.h"
#include "foundation/Vec3d.h"

#include <QMetaType>

Q_DECLARE_METATYPE(Vec2d)
Q_DECLARE_METATYPE(Vec3d)
Q_DECLARE_METATYPE(Matrix2d)
Q_DECLARE_METATYPE(Vestra::SceneNodeRef)

// Registers Vec2d, Vec3d and Matrix2d under their names, for queued connections and signal
// spies. Idempotent; the vector controls' constructors call it.
void registerValueMetaTypes();

// Registers Vestra::SceneNodeRef and Vestra::SceneNodeUID under their names. Idempotent.
void registerSceneNodeMetaTypes();
