// Scene files from any source, their materials read into the GUI's editing model: every material
// node's material and the background material are read into a UI material, built back against
// the scene and written out, as the material editor does after an edit. Bad input must end in
// the parser's exception; the model itself never fails on a parsed material.

#include "api/host/BufferOStream.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "fuzz/SceneFuzzDirectory.h"
#include "qt/material_editor/UIMaterial.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const SceneFuzzDirectory& fuzzDirectory()
{
    static const SceneFuzzDirectory d("vestra_fuzz_uimaterial");
    return d;
}

void tripThroughTheModel(const Vestra::MaterialRef& material, bool background,
                         const Vestra::SceneNodeRootRef& root)
{
    if (material.isNull())
        return;
    const UIMaterialRef ui = new UIMaterial(material, background);
    Vestra::MaterialRef built;
    try
    {
        built = ui->buildMaterial(root);
    }
    catch (const Vestra::Exception&)
    {
        // A parsed material holds only kinds the records know: their build cannot fail.
        abort();
    }
    if (built.isNull() || built->getType() != material->getType())
        abort();
    Vestra::BufferOStream stream;
    Vestra::XMLWriteOptions options;
    try
    {
        built->writeXML(stream, 0, options);
    }
    catch (const Vestra::VestraException&)
    {
        // A sum whose weight and material lists differ in length, as it was read.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SceneFuzzDirectory& d = fuzzDirectory();
    SceneFuzzDirectory::writeFile(d.scene_path,
                                  std::string(reinterpret_cast<const char*>(data), size));
    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(d.dir);
    dirs.settings_directory = Vestra::String(d.dir);
    Vestra::SceneNodeRootRef root;
    try
    {
        Vestra::SceneParser parser;
        // Not linked: linking loads the meshes the file names. References then stay unset,
        // which the model reads as no UID.
        root = parser.parseSceneFile(Vestra::String(d.scene_path), dirs, Vestra::String());
    }
    catch (const SceneParserExcep&)
    {
    }
    if (root.isNull())
        return 0;
    for (const Vestra::SceneNodeRef& node : root->nodes)
    {
        if (node.isNull())
            continue;
        if (node->getType() == Vestra::SceneNodeType::Material)
            tripThroughTheModel(static_cast<Vestra::SceneNodeMaterial&>(*node).material, false,
                                root);
        else if (node->getType() == Vestra::SceneNodeType::BackgroundSettings)
            tripThroughTheModel(
                static_cast<Vestra::SceneNodeBackgroundSettings&>(*node).background_material, true,
                root);
    }
    return 0;
}
