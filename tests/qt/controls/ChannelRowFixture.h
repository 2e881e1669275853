#pragma once

// A window of channel rows bound to the channel records of a UIMaterial (a coating) and a
// UIMedium read back from a written and parsed scene: the coating's thickness in micrometres
// and its roughness (scalar rows), its absorption and emission (spectral rows), its
// displacement in metres and its bump (displacement rows), its normal map (the vec3 row), and
// the medium's absorption and scattering (volume rows). The material window manager and the
// thumbnail cache are published before the first row is made, as the main window does.

#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/DisplacementControl2.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/Vec3ParamControl.h"
#include "qt/controls/VolumeControl2.h"
#include "qt/controls/WavelengthDependentControl2.h"
#include "qt/controls/WavelengthIndependentControl2.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/material_editor/UIMedium.h"

#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>

namespace guitest
{

class ChannelRowWindow
{
public:
    ChannelRowWindow();
    ~ChannelRowWindow();
    ChannelRowWindow(const ChannelRowWindow&) = delete;
    ChannelRowWindow& operator=(const ChannelRowWindow&) = delete;

    // Binds every row again to its record, as a page does when it shows the node.
    void bindAll();

    // A file in the window's own folder.
    std::string file(const std::string& name) const;

    QTemporaryDir dir;
    std::unique_ptr<UIMaterialWindowManager> manager;
    std::unique_ptr<ThumbnailCache> cache;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::SceneNodeRef material_node;
    Vestra::SceneNodeRef medium_node;
    UIMaterialRef material;
    UIMediumRef medium;
    DisplayUnit micrometres;
    DisplayUnit metres;

    QWidget window;
    WavelengthIndependentControl2* thickness;
    WavelengthIndependentControl2* roughness;
    WavelengthDependentControl2* absorption;
    WavelengthDependentControl2* emission;
    DisplacementControl2* displacement;
    DisplacementControl2* bump;
    Vec3ParamControl* normal;
    VolumeControl2* medium_absorption;
    VolumeControl2* scattering;
};

} // namespace guitest
