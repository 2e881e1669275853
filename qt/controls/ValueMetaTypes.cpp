#include "qt/controls/ValueMetaTypes.h"

void registerValueMetaTypes()
{
    static const bool registered = []
    {
        qRegisterMetaType<Vec2d>("Vec2d");
        qRegisterMetaType<Vec3d>("Vec3d");
        qRegisterMetaType<Matrix2d>("Matrix2d");
        return true;
    }();
    (void)registered;
}

void registerSceneNodeMetaTypes()
{
    static const bool registered = []
    {
        qRegisterMetaType<Vestra::SceneNodeRef>("Vestra::SceneNodeRef");
        // A typedef of uint32_t, which Qt knows already: registered under its own name, so
        // that signals declared with it can be queued.
        qRegisterMetaType<Vestra::SceneNodeUID>("Vestra::SceneNodeUID");
        return true;
    }();
    (void)registered;
}
