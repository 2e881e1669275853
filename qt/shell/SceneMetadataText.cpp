#include "qt/shell/SceneMetadataText.h"

#include "api/scene/SceneNodeMetaData.h"

#include <algorithm>

namespace
{

std::string oneLine(std::string s)
{
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

} // namespace

std::string sceneMetadataText(const Vestra::SceneNodeRef& node)
{
    const auto* meta = dynamic_cast<const Vestra::SceneNodeMetaData*>(node.getPointer());
    if (!meta)
        return "No metadata.";
    return "Exporter: " + oneLine(meta->exporter.toStdString()) +
           ", Platform: " + oneLine(meta->platform.toStdString()) +
           ", Author: " + oneLine(meta->author.toStdString()) +
           ", Description: " + oneLine(meta->description.toStdString()) +
           ", Date created: " + oneLine(meta->created_date.toStdString());
}
