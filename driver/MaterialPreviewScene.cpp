#include "driver/MaterialPreviewScene.h"

#include "api/host/UIDMap.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

const char* const kMaterialPreviewScenePath =
    "data/preview_scenes/mat_db/matpreviewscene_vrmesh.vrs";

namespace
{

const char* const kPlaceholderName = "previewmaterial";
const int32_t kPreviewSubdivisionLimit = 2;

using Vestra::SceneNode;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeType;

bool modelShowsMaterial(const Vestra::SceneNodeModel& model, const SceneNode* material)
{
    // Before linking a model knows its materials by UID only; after it, by node.
    for (const SceneNodeRef& m : model.materials)
        if (m.getPointer() == material)
            return true;
    for (uint32_t uid : model.material_uids)
        if (uid == material->getUID())
            return true;
    return false;
}

SceneNode* modelGeometry(Vestra::SceneNodeRoot& root, const Vestra::SceneNodeModel& model)
{
    if (model.geometry.nonNull())
        return model.geometry.getPointer();
    return root.findNode(model.geometry_uid);
}

// Displacement subdivides a mesh to the pixel; a preview does not need more than a couple of
// levels to show the relief, and must stay quick to build.
void limitPreviewSubdivisions(Vestra::SceneNodeRoot& root, const SceneNode* material)
{
    for (const SceneNodeRef& node : root.nodes)
    {
        if (node.isNull() || node->getType() != SceneNodeType::Model)
            continue;
        const auto& model = static_cast<const Vestra::SceneNodeModel&>(*node);
        if (!modelShowsMaterial(model, material))
            continue;
        SceneNode* geometry = modelGeometry(root, model);
        if (geometry != nullptr && geometry->getType() == SceneNodeType::Mesh)
            static_cast<Vestra::SceneNodeMesh*>(geometry)->max_num_subdivisions =
                kPreviewSubdivisionLimit;
    }
}

} // namespace

Vestra::Reference<Vestra::SceneNodeRoot>
loadMaterialPreviewScene(const std::string& resources_dir, const Vestra::String& settings_text,
                         const Vestra::Vector<Vestra::SceneNodeRef>& material_nodes,
                         uint32_t& material_uid_out)
{
    // The last material of the list is the one shown; the others are what it refers to.
    SceneNodeRef preview;
    for (size_t i = material_nodes.size(); i-- > 0;)
        if (material_nodes[i].nonNull() && material_nodes[i]->getType() == SceneNodeType::Material)
        {
            preview = material_nodes[i];
            break;
        }
    if (preview.isNull())
        throw Vestra::Exception("No material node to preview was given.");

    const std::string path = FileUtils::join(resources_dir, kMaterialPreviewScenePath);
    const Vestra::Reference<Vestra::SceneNodeRoot> root = asSceneParsingError(
        [&]
        {
            Vestra::SceneParser parser;
            return parser.parseSceneFile(
                Vestra::String(path),
                {Vestra::String(FileUtils::getDirectory(path)), Vestra::String(resources_dir)},
                settings_text);
        });

    try
    {
        // The given nodes come from another document: their UIDs, and the UIDs they refer to,
        // move past every UID of the preview scene.
        Vestra::SceneNodeOperation shift(Vestra::SceneNodeOperation::OffsetUIDs);
        shift.uidOffset = root->getNextUID();
        for (const SceneNodeRef& node : material_nodes)
            if (node.nonNull())
                node->processRecursive(shift);
        for (const SceneNodeRef& node : material_nodes)
            if (node.nonNull() && node.getPointer() != preview.getPointer())
                root->addNode(node);

        Vestra::Vector<SceneNode*> placeholders;
        Vestra::Vector<int32_t> types;
        types.push_back(static_cast<int32_t>(SceneNodeType::Material));
        root->findNodesByName(Vestra::String(kPlaceholderName), placeholders, types);
        if (!placeholders.empty())
        {
            preview->setUID(placeholders[0]->getUID());
            Vestra::NodeRefMap replacement;
            replacement.insert(preview->getUID(), preview);
            root->replaceNodes(replacement);
        }

        root->loadDependencies(Vestra::String(path));

        // After linking, so that the displacement of a material the preview refers to (a
        // component of a blend) counts as well.
        if (!placeholders.empty() &&
            static_cast<const Vestra::SceneNodeMaterial&>(*preview).materialHasDisplacement())
            limitPreviewSubdivisions(*root, preview.getPointer());
    }
    catch (const Vestra::Exception&)
    {
        throw;
    }
    catch (const Vestra::VestraException& e)
    {
        throw Vestra::Exception(e.what());
    }
    catch (const SceneParserExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }

    material_uid_out = preview->getUID();
    return root;
}
