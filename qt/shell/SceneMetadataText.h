#pragma once

#include "api/scene/SceneNode.h"

#include <string>

// The scene's metadata on one line, for problem reports: "Exporter: …, Platform: …, Author: …,
// Description: …, Date created: …", or "No metadata." when the node is null or holds no
// metadata. Line breaks inside the values become blanks.
std::string sceneMetadataText(const Vestra::SceneNodeRef& metadata_node);
