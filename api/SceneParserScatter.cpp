#include "api/SceneNodeScatter.h"
#include "api/SceneParser.h"

#include <string>

namespace Vestra
{

namespace
{

// Filled in as these elements get their readers.
[[noreturn]] void notReadYet(pugi::xml_node element)
{
    throw SceneParserExcep("Reading '" + std::string(element.name()) +
                           "' elements is not supported yet." +
                           SceneParseUtils::getElementContext(element).toStdString());
}

} // namespace

Reference<SceneNodeScatter> SceneParser::parseScatter(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

} // namespace Vestra
