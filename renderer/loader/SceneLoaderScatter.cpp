/*
 * Translates one scatter node into a renderer Scatter and hands it to the world. Each prototype
 * group is resolved to geometry, materials, an optional transform and a weight, taking geometry
 * and materials either from the group itself or from a model found by UID. Content that cannot be
 * strewn ends in a printed warning and no scatter, while the exceptions caught at the end are
 * rethrown as SceneLoaderExcep with the node's UID. The world is touched last, so a node that is
 * given up or fails adds no scatter.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/host/VestraException.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "renderer/shaders/ScatterShader.h"
#include "renderer/world/Scatter.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"

#include <algorithm>
#include <string>

// Scatter nodes: groups of prototypes strewn over a target object when the world is built.

namespace Vestra
{

void SceneLoader::buildScatter(SceneNodeScatter* node, SceneLoadContext& context)
{
    // Tested ahead of the try block because the name and the UID suffix used in the messages are
    // read from the node.
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid scatter node.");
    const std::string scatter_name = node->getName().toStdString();
    const std::string uid_suffix = " (model UID: " + std::to_string(node->getUID()) + ")";
    // Only prints; each caller has to return right after it. One unusable group thus drops the
    // whole scatter node, including groups already collected.
    auto giveUp = [&](const std::string& why)
    {
        if (context.printOutput != nullptr)
            context.printOutput->print("WARNING: Scatter object '" + scatter_name + "' " + why);
    };

    try
    {
        std::vector<::ProtoObjectGroup> groups;
        for (size_t g = 0; g < node->proto_object_groups.size(); ++g)
        {
            const Vestra::ProtoObjectGroup& group = node->proto_object_groups[g];
            RefPtr<::Geometry> geometry;
            std::vector<SceneNodeRef> material_refs;

            // NO_UID marks a group that brings its own geometry and materials. Otherwise the UID
            // names a model in the scene, and the group's own geometry and materials are not read.
            if (group.prototype_object_uid == NO_UID)
            {
                SceneNode* geometry_node = group.geometry.getPointer();
                if (geometry_node == nullptr)
                {
                    giveUp("doesn't reference a mesh, ignoring.");
                    return;
                }
                // The number of materials the geometry needs. Only a mesh node states its count;
                // other geometry is taken to need one.
                size_t num_slots = 1;
                if (geometry_node->getType() == SceneNodeType::Mesh)
                {
                    const SceneNodeMesh* mesh_node =
                        static_cast<const SceneNodeMesh*>(geometry_node);
                    num_slots =
                        mesh_node->mesh.nonNull() ? mesh_node->mesh->num_materials_referenced : 0;
                }
                geometry = getGeometry(context, geometry_node);
                for (size_t i = 0; i < group.materials.size(); ++i)
                    material_refs.push_back(group.materials[i]);
                if (material_refs.empty())
                    throw SceneLoaderExcep("prototype_materials was empty");
                // Pads with the last material until each slot has one: two materials A, B on a
                // mesh with four slots become A, B, B, B. Surplus materials are kept. The empty
                // check above is required, since back() on an empty vector is undefined.
                while (material_refs.size() < num_slots)
                    material_refs.push_back(material_refs.back());
            }
            else
            {
                // The search starts at the scene's root, so the prototype may sit anywhere below
                // it. A node without a root is handled like a UID that was not found.
                SceneNodeRoot* root = node->getRoot();
                SceneNode* prototype =
                    root != nullptr ? root->findNode(group.prototype_object_uid) : nullptr;
                if (prototype == nullptr || prototype->getType() != SceneNodeType::Model)
                {
                    giveUp("doesn't reference a model, ignoring.");
                    return;
                }
                const SceneNodeModel* model = static_cast<const SceneNodeModel*>(prototype);
                // A prototype model without geometry has nothing to strew.
                if (model->geometry.isNull())
                {
                    giveUp("doesn't reference a mesh, ignoring.");
                    return;
                }
                // Only the model's geometry and materials are used, without padding; placement
                // comes from the group's transform, not from the model.
                geometry = getGeometry(context, model->geometry.getPointer());
                for (size_t i = 0; i < model->materials.size(); ++i)
                    material_refs.push_back(model->materials[i]);
            }

            if (geometry.isNull())
            {
                giveUp("referred to a mesh with zero triangles or quads.");
                return;
            }

            ::ProtoObjectGroup record;
            record.geometry = geometry;
            for (const SceneNodeRef& ref : material_refs)
                record.materials.push_back(engineMaterial(ref, context));
            if (group.transform.nonNull())
            {
                // The type must be 0 before the cast to MatrixRotation below, which is unchecked.
                // A group without a transform leaves the record's default in place.
                if (group.transform->getType() != 0)
                    throw SceneLoaderExcep("scatter object group transform must be of matrix type");
                const MatrixRotation& m = static_cast<const MatrixRotation&>(*group.transform);
                for (int i = 0; i < 9; ++i)
                    record.transform.e[i] = static_cast<float>(m.matrix[i]);
            }
            record.weight = group.weight;
            groups.push_back(record);
        }

        RefPtr<::Scatter> scatter(new ::Scatter());
        scatter->name = scatter_name;
        // Written as a "greater than" test so that NaN, like a negative density, ends up as 0.
        scatter->density = node->density > 0 ? node->density : 0.0;
        scatter->seed = node->seed;
        scatter->view_culling = node->view_culling;
        scatter->orient_normal = node->orient_normal;
        scatter->scale_std_dev = node->scale_std_dev;
        scatter->height_std_dev = node->height_std_dev;
        // NaN becomes 0 as well.
        scatter->evenness = node->evenness >= 0 ? std::min(node->evenness, 1.0) : 0.0;
        scatter->z_offset = node->z_offset;
        scatter->proto_object_groups = groups;
        scatter->target_node = node->target_object.getPointer();
        // The list stays empty when no target material is set, so NO_UID itself is not stored as
        // if it were a material.
        if (node->target_material_uid != NO_UID)
            scatter->target_materials.push_back(static_cast<int32_t>(node->target_material_uid));
        if (node->shader.nonNull())
            scatter->evaluator = compileScatterShader(
                *node->shader, context.resourcesPath, buildShaderParamSource(node->shader));

        // A missing world is noticed only here, after the groups have been resolved and the shader
        // compiled.
        if (context.world == nullptr)
            throw SceneLoaderExcep("Internal error: no world to load the scene into.");
        context.world->addScatter(scatter);
    }
    catch (ObjectExcep& e)
    {
        throw SceneLoaderExcep(e.what() + uid_suffix);
    }
    catch (Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what() + uid_suffix);
    }
    catch (VestraException& e) // a shader parameter's name or value
    {
        throw SceneLoaderExcep(e.what() + uid_suffix);
    }
}

} // namespace Vestra
