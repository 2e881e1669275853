/*
 * Turns a text into a tonemapping node and a render settings node in one pass over the root's
 * children. Parse failures end in the error string instead of leaving the function as exceptions.
 */
#include "qt/controls/VriNodeData.h"

#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "foundation/Exception.h"
#include "foundation/VestraXMLDoc.h"

#include <cstring>

VriNodeData readVriNodeData(const std::string& text)
{
    VriNodeData result;
    if (text.empty())
        return result;
    std::string failure;
    try
    {
        VestraXMLDoc doc(text.data(), text.size());
        Vestra::SceneParser parser;
        const pugi::xml_node root = doc.getRootElement();
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling())
        {
            // Comments and text between the elements are children too, and are passed over here.
            if (child.type() != pugi::node_element)
                continue;
            if (std::strcmp(child.name(), "tonemapping") == 0)
                result.tonemapping = parser.parseTonemapping(child);
            else if (std::strcmp(child.name(), "renderer_settings") == 0)
                result.render_settings = Vestra::SceneNodeRenderSettings::merge(
                    Vestra::SceneNodeRenderSettings::getDefaults(), parser.parseRendererSettings(child));
        }
        return result;
    }
    catch (const VestraXMLDocExcep& e)
    {
        failure = e.what();
    }
    catch (const SceneParserExcep& e)
    {
        failure = e.what();
    }
    catch (const Vestra::VestraException& e)
    {
        failure = e.what();
    }
    catch (const Vestra::Exception& e)
    {
        failure = e.what();
    }
    // Drops what was parsed before the failure: a good tonemapping element followed by a
    // renderer_settings element that throws gives two null nodes and the error, not half a result.
    result.tonemapping = Vestra::Reference<Vestra::SceneNodeTonemapping>();
    result.render_settings = Vestra::SceneNodeRenderSettingsRef();
    result.error = "Error while loading node data: " + failure;
    return result;
}
