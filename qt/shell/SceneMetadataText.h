#pragma once

#include "api/scene/SceneNode.h"

#include <string>

// The program's version and the scene's metadata in one text, for support mail and problem
// reports: "Vestra version: " + the version description + " " + either "No scene metadata."
// (a null node or one that is no metadata node) or "Scene metadata: \t\t\tExporter: … |
// Platform: … | Author: … | Description: … | Date created: …". The fields are copied as they
// stand (UTF-8); callers that put the text into an address percent-encode it.
std::string sceneMetadataText(const Vestra::SceneNodeRef& metadata_node);
