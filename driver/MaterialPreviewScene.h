#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNode.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

#include <cstdint>
#include <string>

namespace Vestra
{
class SceneNodeRoot;
}

// The installed scene in which a single material is previewed, below the resources directory.
extern const char* const kMaterialPreviewScenePath;

// Runs the operation, turning a failure of the scene parser, the scene graph or the file
// utilities into Vestra::Exception "Scene parsing error: " + its message: how a preview scene
// that cannot be read is reported.
template <class Operation> auto asSceneParsingError(Operation&& operation) -> decltype(operation())
{
    try
    {
        return operation();
    }
    catch (const SceneParserExcep& e)
    {
        throw Vestra::Exception("Scene parsing error: " + e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception("Scene parsing error: " + e.what());
    }
    catch (const Vestra::VestraException& e)
    {
        throw Vestra::Exception("Scene parsing error: " + e.what());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception("Scene parsing error: " + e.what());
    }
}

// Parses the installed preview scene (with settings_text merged into its render settings) and
// puts the material to preview, the last material node of material_nodes, in place of the
// scene's placeholder material (a material whose name contains "previewmaterial"). The other
// given nodes (the materials it refers to, for example) join the graph with their UIDs shifted
// past the scene's. A displaced material limits the meshes it is shown on to 2 subdivisions.
// material_uid_out receives the previewed material's UID in the new graph: the placeholder's,
// or its own shifted UID when the scene has no placeholder.
//
// Throws Vestra::Exception: "Scene parsing error: " + message for a missing or invalid preview
// scene, the loader's message for a dependency that cannot be loaded, and a message of its own
// for a list without any material node.
Vestra::Reference<Vestra::SceneNodeRoot>
loadMaterialPreviewScene(const std::string& resources_dir, const Vestra::String& settings_text,
                         const Vestra::Vector<Vestra::SceneNodeRef>& material_nodes,
                         uint32_t& material_uid_out);
