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
