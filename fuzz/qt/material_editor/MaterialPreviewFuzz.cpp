// Outside input of the material previews: the installed preview scene files, and the materials
// a preview copies out of the user's scene. The first byte picks one; the rest is a scene file.
//
// 0: the bytes are a preview scene, listed and loaded as the preview manager loads the scenes
// of its resources folder. A scene that loads has a preview material node in its graph, a
// medium node of its own, a camera and a tone mapping; any other ends in the loader's message.
// 1: the bytes are the user's scene. Every material node of it is copied as a preview copies a
// material that refers to other nodes: the copy is a new node of a new material of the same
// type, never the original, and the nodes it refers to are new nodes too.

#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "fuzz/SceneFuzzDirectory.h"
#include "host/DataManager.h"
#include "host/VestraContext.h"
#include "qt/material_editor/MaterialPreviewManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{

// Never destroyed: tearing Qt down among the program's static destructors crashes it.
QCoreApplication* app = nullptr;
QTemporaryDir* resources = nullptr;

void setUp()
{
    if (app)
        return;
    static int argc = 1;
    static char name[] = "fuzz_materialpreview";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    resources = new QTemporaryDir;
    QDir().mkpath(resources->filePath("data/preview_scenes/scene"));
    std::ofstream(resources->filePath("inifile.xml").toStdString())
        << "<config><renderer_settings/></config>";
}

void check(bool condition)
{
    if (!condition)
        abort();
}

void fuzzPreviewScene(const std::string& text)
{
    const std::string path =
        resources->filePath("data/preview_scenes/scene/scene.vrs").toStdString();
    SceneFuzzDirectory::writeFile(path, text);
    // No context: the manager lists and loads scenes but renders nothing.
    MaterialPreviewManager manager(nullptr, Vestra::Reference<Vestra::VestraContext>(),
                                   Vestra::Reference<Vestra::DataManager>(),
                                   resources->path().toStdString());
    for (const MaterialPreviewSceneRef& scene : manager.getPreviewScenes())
    {
        check(scene->root.nonNull());
        check(scene->root->getCamera().nonNull());
        check(scene->root->getTonemapping().nonNull());
        check(scene->preview_material_node.nonNull());
        check(scene->preview_material_node->getRoot() == scene->root.getPointer());
        check(scene->root->findNode(scene->preview_medium_node->getUID()) ==
              scene->preview_medium_node.getPointer());
    }
}

const SceneFuzzDirectory& fuzzDirectory()
{
    static const SceneFuzzDirectory d("vestra_fuzz_materialpreview");
    return d;
}

void fuzzMaterialCopies(const std::string& text)
{
    const SceneFuzzDirectory& d = fuzzDirectory();
    SceneFuzzDirectory::writeFile(d.scene_path, text);
    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(d.dir);
    dirs.settings_directory = Vestra::String(d.dir);
    Vestra::SceneNodeRootRef root;
    try
    {
        Vestra::SceneParser parser;
        // Not linked: linking loads the meshes the file names.
        root = parser.parseSceneFile(Vestra::String(d.scene_path), dirs, Vestra::String());
    }
    catch (const SceneParserExcep&)
    {
        return;
    }
    for (const Vestra::SceneNodeRef& node : root->nodes)
    {
        if (node.isNull() || node->getType() != Vestra::SceneNodeType::Material)
            continue;
        try
        {
            const PreviewMaterialCopy copy = copyMaterialForPreview(node);
            check(copy.material_node.nonNull() &&
                  copy.material_node.getPointer() != node.getPointer());
            const auto& original = static_cast<const Vestra::SceneNodeMaterial&>(*node);
            const auto& copied = static_cast<const Vestra::SceneNodeMaterial&>(*copy.material_node);
            check(copied.material.nonNull() &&
                  copied.material.getPointer() != original.material.getPointer());
            check(copied.material->getType() == original.material->getType());
            for (const Vestra::SceneNodeRef& referenced : copy.referenced)
                check(referenced.nonNull() && referenced->getRoot() == nullptr);
        }
        catch (const Vestra::Exception&)
        {
            // A material its own writer refuses (a sum whose lists differ, say).
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzPreviewScene(text);
    else
        fuzzMaterialCopies(text);
    return 0;
}
