/*
 * Answers sphere, parametric surface, displaced quad, section plane and metadata elements with an
 * exception. Each method goes straight to notReadYet, which throws before any scene node is
 * created.
 */
#include "api/SceneNodeDisplacedQuad.h"
#include "api/SceneNodeMetaData.h"
#include "api/SceneNodeParametricSurface.h"
#include "api/SceneNodeSectionPlane.h"
#include "api/SceneNodeSphere.h"
#include "api/SceneParser.h"

#include <string>

namespace Vestra
{

namespace
{

// Filled in as these elements get their readers.
[[noreturn]] void notReadYet(pugi::xml_node element)
{
    // getElementContext is added last, so the message first says what was refused and then where.
    // Its result is converted with toStdString because the rest of the expression is a
    // std::string.
    throw SceneParserExcep("Reading '" + std::string(element.name()) +
                           "' elements is not supported yet." +
                           SceneParseUtils::getElementContext(element).toStdString());
}

} // namespace

// No return statement is needed, as the helper is declared noreturn.
Reference<SceneNodeSphere> SceneParser::parseSphere(pugi::xml_node element)
{
    notReadYet(element);
}

Reference<SceneNodeParametricSurface> SceneParser::parseParametricSurface(pugi::xml_node element)
{
    notReadYet(element);
}

Reference<SceneNodeDisplacedQuad> SceneParser::parseDisplacedQuad(pugi::xml_node element,
                                                                  const String&)
{
    notReadYet(element);
}

Reference<SceneNodeSectionPlane> SceneParser::parseSectionPlane(pugi::xml_node element)
{
    notReadYet(element);
}

Reference<SceneNodeMetaData> SceneParser::parseMetaData(pugi::xml_node element)
{
    notReadYet(element);
}

} // namespace Vestra
