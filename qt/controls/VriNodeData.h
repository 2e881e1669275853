#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"

#include <string>

// What the node data of a raw image (the header's second string) gives the image viewer.
struct VriNodeData
{
    // The last "tonemapping" element's node; null when the text has none.
    Vestra::Reference<Vestra::SceneNodeTonemapping> tonemapping;
    // The last "renderer_settings" element merged over the default settings (its values win);
    // null when the text has none.
    Vestra::SceneNodeRenderSettingsRef render_settings;
    // Empty when the text was read; otherwise "Error while loading node data: " and the cause,
    // and both nodes are null, so that the image opens with the defaults.
    std::string error;
};

// Reads the node data: XML whose top element's element children are "renderer_settings" and
// "tonemapping" elements in the scene file's form; other children are skipped and a later
// element of a name replaces an earlier one. Empty text gives two null nodes and no error. Never
// throws for any text.
VriNodeData readVriNodeData(const std::string& text);
