/*
 * Joins the version and the metadata fields into one string; a null node and a node of another
 * type both come out of the dynamic_cast as null and so give "No scene metadata."
 */
#include "qt/shell/SceneMetadataText.h"

#include "api/scene/SceneNodeMetaData.h"
#include "driver/ProductIdentity.h"

std::string sceneMetadataText(const Vestra::SceneNodeRef& node)
{
    const auto* meta = dynamic_cast<const Vestra::SceneNodeMetaData*>(node.getPointer());
    const std::string body =
        meta ? "Scene metadata: \t\t\tExporter: " + meta->exporter.toStdString() +
                   " | Platform: " + meta->platform.toStdString() +
                   " | Author: " + meta->author.toStdString() +
                   " | Description: " + meta->description.toStdString() +
                   " | Date created: " + meta->created_date.toStdString()
             : std::string("No scene metadata.");
    return "Vestra version: " + getVersionDescription() + " " + body;
}
