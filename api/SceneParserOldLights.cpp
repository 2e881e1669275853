/*
 * Answers older light elements, alias materials and layer names with a SceneParserExcep that
 * carries the element's name and context. The methods differ in return type but share the same
 * noreturn helper, so none of them returns normally.
 */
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

Vector<SceneNodeRef> SceneParser::parseRectangleLight(pugi::xml_node element)
{
    notReadYet(element);
}

Vector<SceneNodeRef> SceneParser::parseMeshLight(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Vector<SceneNodeRef> SceneParser::parseExitPortal(pugi::xml_node element)
{
    notReadYet(element);
}

// Being void, this method could report a failure in no other way than by the exception.
void SceneParser::parseAliasMaterial(pugi::xml_node element)
{
    notReadYet(element);
}

void SceneParser::parseLayerName(pugi::xml_node element)
{
    notReadYet(element);
}

} // namespace Vestra
