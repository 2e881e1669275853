/*
 * Answers background, sky and environment map elements with an exception. Each parse method passes
 * its element to notReadYet, which throws SceneParserExcep, so control leaves through the
 * exception and no settings node or material is returned. The String parameters are unnamed
 * because nothing here uses them.
 */
#include "api/Material.h"
#include "api/SceneNodeBackgroundSettings.h"
#include "api/SceneParser.h"

#include <string>

namespace Vestra
{

namespace
{

// Filled in as these elements get their readers.
[[noreturn]] void notReadYet(pugi::xml_node element)
{
    // The tag name comes from the element itself, so one helper serves all the methods below: an
    // element named "abc" gives "Reading 'abc' elements is not supported yet.", followed by the
    // element's context.
    throw SceneParserExcep("Reading '" + std::string(element.name()) +
                           "' elements is not supported yet." +
                           SceneParseUtils::getElementContext(element).toStdString());
}

} // namespace

Reference<SceneNodeBackgroundSettings> SceneParser::parseBackgroundSettings(pugi::xml_node element,
                                                                            const String&)
{
    // notReadYet is marked noreturn, which is why this method and the ones below need no return
    // statement despite their return types.
    notReadYet(element);
}

Reference<Material> SceneParser::parseBackgroundMaterial(pugi::xml_node element, const String&)
{
    notReadYet(element);
}

Reference<Material> SceneParser::parseSunSkyMaterial(pugi::xml_node element)
{
    notReadYet(element);
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseSkylight(pugi::xml_node element)
{
    notReadYet(element);
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseBackground(pugi::xml_node element)
{
    notReadYet(element);
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseEnvMap(pugi::xml_node element,
                                                                const String&)
{
    notReadYet(element);
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseLatLongEnvMap(pugi::xml_node element,
                                                                       const String&)
{
    notReadYet(element);
}

Reference<SceneNodeBackgroundSettings> SceneParser::parseSphericalEnvMap(pugi::xml_node element,
                                                                         const String&)
{
    notReadYet(element);
}

} // namespace Vestra
