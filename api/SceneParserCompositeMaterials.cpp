/*
 * Answers the layered, blended and measured material elements with an exception that names the
 * element. The parse methods share one noreturn helper and keep no state, so a call leaves the
 * parser's members untouched.
 */
#include "api/Material.h"
#include "api/SceneParser.h"

#include <string>

namespace Vestra
{

namespace
{

// Filled in as these elements get their readers.
[[noreturn]] void notReadYet(pugi::xml_node element)
{
    // The std::string around the name makes the + operators join strings; two bare character
    // pointers could not be added.
    throw SceneParserExcep("Reading '" + std::string(element.name()) +
                           "' materials is not supported yet." +
                           SceneParseUtils::getElementContext(element).toStdString());
}

} // namespace

// The declared Reference is never produced, so a caller has to be ready for SceneParserExcep here.
Reference<Material> SceneParser::parseBlendMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Reference<Material> SceneParser::parseOldBlendMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Reference<Material> SceneParser::parseSumMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Reference<Material> SceneParser::parseCoatingMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Reference<Material> SceneParser::parseDoubleSidedThinMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Reference<Material> SceneParser::parseMeasuredMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Reference<Material> SceneParser::parseFastSSSMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

} // namespace Vestra
