/*
 * Builds the geometry of the scene and puts it into the world as objects. A model fetches its
 * geometry through getGeometry, fills one material per slot, lays IES profiles and then emission
 * scales over those slots, and adds the finished object to context.world. Two stores avoid
 * repeated work: meshes, keyed by node UID, and meshCache, keyed by the mesh data's address and a
 * hash of the settings. Spheres use neither. A null result means that something was ignored, while
 * an exception means that the load fails.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/materials/Material.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/XXH64Hasher.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/geometry/RaySphere.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "renderer/lights/IESData.h"
#include "renderer/lights/IESDataCache.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/ParametricSurfaceProgram.h"
#include "renderer/shaders/DisplacedQuad.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// The builders of the nodes that place geometry in the world: models, spheres, and the meshes
// models refer to, shared through the mesh cache, with the per-slot IES profiles and emission
// scales of a model.

namespace Vestra
{

namespace
{

// The output is optional, and without it the warnings of this code are dropped.
void printLine(SceneLoadContext& context, const std::string& text)
{
    if (context.printOutput != nullptr)
        context.printOutput->print(text);
}

// Copies the frames into the container type that Object takes; an empty array gives an empty list.
std::vector<TransformPath::KeyFrame> toFrameList(const TransformPath::KeyFrameArray& frames)
{
    return std::vector<TransformPath::KeyFrame>(frames.data(), frames.data() + frames.size());
}

// The engine key frames of a node; a frame the conversion refuses fails the load.
void convertKeyFrames(const Vector<KeyFrame>& key_frames, TransformPath::KeyFrameArray& out)
{
    try
    {
        toEngineKeyFrames(key_frames, out);
    }
    catch (VestraException& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

// The material node a reference names; a reference to nothing or to another kind of node fails
// the load.
SceneNodeMaterial* materialNodeOf(const SceneNodeRef& ref)
{
    // The type is tested before the cast, because a reference may name any kind of node.
    SceneNode* node = ref.getPointer();
    if (node == nullptr || node->getType() != SceneNodeType::Material)
        throw SceneLoaderExcep("Invalid material reference.");
    return static_cast<SceneNodeMaterial*>(node);
}

std::string modelUIDSuffix(const SceneNode& node)
{
    return " (model UID: " + std::to_string(node.getUID()) + ")";
}

} // namespace

::MaterialEmissionScale toEmissionScaleSetting(const EmissionScale& scale)
{
    return ::MaterialEmissionScale(scale);
}

// Looks the node up by UID first, so that slots and models sharing a material node already in the
// map get the same engine material. Only a miss goes on to getMaterialForNode.
RefPtr<::Material> SceneLoader::engineMaterial(const SceneNodeRef& ref, SceneLoadContext& context)
{
    SceneNodeMaterial* material_node = materialNodeOf(ref);
    const auto cached = materials.find(material_node->getUID());
    if (cached != materials.end())
        return cached->second;
    return getMaterialForNode(material_node, context, true);
}

// ---- Models ----

RefPtr<::Object> SceneLoader::buildModel(SceneNodeModel* node, SceneLoadContext& context)
{
    // A model that is malformed throws, while one with nothing to show returns null and adds no
    // object. The second group is a model without geometry, a mesh without data or faces, and a
    // mesh that references no materials.
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid model node.");
    const std::string model_name = node->getName().toStdString();

    SceneNode* geometry_node = node->geometry.getPointer();
    if (geometry_node == nullptr)
    {
        printLine(context,
                  "WARNING: Model '" + model_name + "' doesn't reference a mesh, ignoring.");
        return RefPtr<::Object>();
    }
    // Tested after the geometry, so a model with neither geometry nor key frames is skipped with a
    // warning instead of failing the load.
    if (node->keyframes.size() == 0)
        throw SceneLoaderExcep("Model '" + model_name +
                               "' does not have any keyframes. At least one keyframe is required.");

    const RefPtr<::Geometry> geometry = getGeometry(context, geometry_node);
    // Null comes from a mesh that getMesh chose to ignore. The warning was printed there, so none
    // is added here.
    if (geometry.isNull())
        return RefPtr<::Object>();

    Matrix3f base;
    try
    {
        base = rotationToMatrix(node->rotation);
    }
    catch (VestraException& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    const float scale = static_cast<float>(node->scale);
    // The uniform scale is multiplied into the rotation matrix: with a scale of 2 each axis of the
    // base gets length 2. The movement stays apart, in the key frames.
    for (int i = 0; i < 9; ++i)
        base.e[i] *= scale;

    TransformPath::KeyFrameArray key_frames;
    convertKeyFrames(node->keyframes, key_frames);

    const int32_t geometry_type = static_cast<int32_t>(geometry_node->getType());
    size_t num_slots = 0;
    // Types 12 and 13 have a single material slot. Type 4 is the mesh node, whose slot count comes
    // from its data, and any other type is refused.
    if (geometry_type == 12 || geometry_type == 13)
        num_slots = 1;
    else if (geometry_type == 4)
    {
        const SceneNodeMesh* mesh_node = static_cast<const SceneNodeMesh*>(geometry_node);
        num_slots = mesh_node->mesh.nonNull() ? mesh_node->mesh->num_materials_referenced : 0;
    }
    else
        throw SceneLoaderExcep("Unknown geometry type " + std::to_string(geometry_type));

    // References beyond the number of slots are never read. Too few are filled up further down,
    // with a warning in the case of a mesh.
    const size_t num_refs = node->materials.size();
    if (geometry_type == 4)
    {
        // With no slots there would be no material for any face, so the model is left out.
        if (num_slots == 0)
        {
            printLine(context, "WARNING: Mesh '" + geometry_node->getName().toStdString() +
                                   "' (UID: " + std::to_string(geometry_node->getUID()) +
                                   ") used in Model '" + model_name +
                                   "' references zero materials, ignoring.");
            return RefPtr<::Object>();
        }
        if (num_refs == 0)
            printLine(context, "WARNING: Model '" + model_name +
                                   "' doesn't reference any materials. Using default material.");
        else if (num_refs < num_slots)
        {
            // Keeps a scene with thousands of such models from flooding the output. Counting from
            // 0, the values 0 to 99 print 100 warnings, 100 prints the notice, and later ones are
            // silent.
            if (materialRefWarningCount <= 99)
                printLine(context, "WARNING: Model '" + model_name +
                                       "' references fewer materials (" + std::to_string(num_refs) +
                                       ") than the geometry (" + std::to_string(num_slots) + ").");
            else if (materialRefWarningCount == 100)
                printLine(context, "Suppressing further warnings about material references.");
            // The count stops at its limit. If it ran over to a negative value, the test above
            // would let the warnings through again.
            if (materialRefWarningCount < INT32_MAX)
                ++materialRefWarningCount;
        }
    }

    try
    {
        // Slots without a reference repeat the one before. Two references A and B on four slots
        // give A, B, B, B, and with no references the default material goes into slot 0 and is
        // carried on to the rest.
        std::vector<RefPtr<::Material>> slot_materials(num_slots);
        for (size_t i = 0; i < num_slots; ++i)
        {
            if (i < num_refs)
                slot_materials[i] = engineMaterial(node->materials[i], context);
            else if (i > 0)
                slot_materials[i] = slot_materials[i - 1];
            else
                slot_materials[i] = defaultMaterial;
        }

        std::vector<const ::IESData*> ies_profiles;
        std::vector<::MaterialEmissionScale> emission_scales;
        try
        {
            // Profiles come first because they also set emission scales. The explicit scales read
            // after them then win in a slot that has both.
            loadModelIESProfiles(node->ies_profiles, slot_materials, ies_profiles, emission_scales);
        }
        catch (SceneLoaderExcep& e)
        {
            throw SceneLoaderExcep("Error while loading IES profiles: " + e.what() +
                                   modelUIDSuffix(*node));
        }
        try
        {
            getModelEmissionScales(node->emission_scales, slot_materials, emission_scales);
        }
        catch (SceneLoaderExcep& e)
        {
            throw SceneLoaderExcep("Error while loading emission scales: " + e.what() +
                                   modelUIDSuffix(*node));
        }

        RefPtr<::Object> object(new ::Object(geometry, base, toFrameList(key_frames),
                                             slot_materials, emission_scales, ies_profiles,
                                             node->invisible_to_camera));
        // Set before the object is handed over, so that the world receives it complete.
        object->source_node_uid = static_cast<int32_t>(node->getUID());
        if (context.world == nullptr)
            throw SceneLoaderExcep("Internal error: no world to load the scene into.");
        context.world->addObject(object);
        return object;
    }
    catch (ObjectExcep& e)
    {
        throw SceneLoaderExcep(e.what() + modelUIDSuffix(*node));
    }
}

// ---- Spheres and parametric surfaces ----

void SceneLoader::buildSphere(SceneNodeSphere* node, SceneLoadContext& context)
{
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid sphere node.");
    if (node->material.isNull())
        throw SceneLoaderExcep("Sphere node has no material applied to it.");
    // Resolved before the key frames are looked at, so a bad material reference is the error
    // reported when both are wrong.
    const RefPtr<::Material> material = engineMaterial(node->material, context);
    if (node->keyframes.size() == 0)
        throw SceneLoaderExcep("Sphere has no keyframes");

    TransformPath::KeyFrameArray key_frames;
    convertKeyFrames(node->keyframes, key_frames);

    // The sphere sits at the origin unless the block below moves it. The last component is 1
    // because this is a point.
    Vec4f centre(0.f, 0.f, 0.f, 1.f);
    // A sphere that stands still is placed by its centre, not by its transform. A translation of
    // (1, 2, 3) becomes the centre and the key frame is set to zero, or else the shift would be
    // applied twice. With several frames the position may change over time, so it has to stay in
    // them.
    if (key_frames.size() == 1)
    {
        const Vec4f& q = key_frames[0].rotation;
        // Only the exact identity rotation qualifies, since any other would turn the moved centre
        // about the origin. A rotation that is merely close to it keeps the translation in the key
        // frame, which places the sphere just as well.
        if (q.x[0] == 0.f && q.x[1] == 0.f && q.x[2] == 0.f && q.x[3] == 1.f)
        {
            const Vec4f& t = key_frames[0].translation;
            centre = Vec4f(t.x[0], t.x[1], t.x[2], 1.f);
            key_frames[0].translation = Vec4f(0.f, 0.f, 0.f, 0.f);
        }
    }

    try
    {
        RefPtr<::Geometry> sphere(new ::RaySphere(centre, node->radius));
        // The empty lists stand for no emission scales and no IES profiles, as for a model that
        // has none. The base is the identity because a sphere node has only a radius, and the
        // final false keeps it visible to the camera.
        RefPtr<::Object> object(new ::Object(sphere, Matrix3f::identity(), toFrameList(key_frames),
                                             std::vector<RefPtr<::Material>>(1, material),
                                             std::vector<::MaterialEmissionScale>(),
                                             std::vector<const ::IESData*>(), false));
        object->source_node_uid = static_cast<int32_t>(node->getUID());
        if (context.world == nullptr)
            throw SceneLoaderExcep("Internal error: no world to load the scene into.");
        context.world->addObject(object);
    }
    catch (ObjectExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

namespace
{

// Bytes a grid point of a parametric surface takes at most: its vertex, its UV pair, two
// triangles and their share of the tree.
const uint64_t SURFACE_BYTES_PER_POINT = 160;

// Refuses grids that cannot be built before anything is allocated.
void checkSurfaceGrid(const SceneNodeParametricSurface& node)
{
    // Negative counts are refused first, because the unsigned casts below would turn them into
    // huge ones.
    if (node.num_u < 0 || node.num_v < 0 || node.num_surfaces < 0)
        throw Vestra::Exception("num_u, num_v and num_surfaces must not be negative (" +
                                std::to_string(node.num_u) + ", " + std::to_string(node.num_v) +
                                ", " + std::to_string(node.num_surfaces) + ").");
    // One grid is below 2^62 points, so the product with the count below 2^31 does not wrap.
    const uint64_t grid = (uint64_t)node.num_u * (uint64_t)node.num_v;
    // The count is multiplied in only when one grid fits in 32 bits, which keeps the product below
    // 2^63. A larger grid is past the limit by itself: 65536 x 65536 is 2^32, one more than
    // UINT32_MAX, and is refused even with no surfaces.
    const uint64_t points = grid > (uint64_t)UINT32_MAX ? grid : grid * (uint64_t)node.num_surfaces;
    if (points > (uint64_t)UINT32_MAX)
        throw Vestra::Exception("num_u x num_v x num_surfaces (" + std::to_string(node.num_u) +
                                " x " + std::to_string(node.num_v) + " x " +
                                std::to_string(node.num_surfaces) +
                                ") is beyond the 32-bit vertex indices of a mesh.");
    const uint64_t memory = PlatformUtils::getPhysicalMemorySize();
    // A memory size of 0 is taken as unknown and skips the test. A single grid of 10000 x 10000
    // counts as 100 million points, or 16 billion bytes. The product cannot wrap, as points is at
    // most UINT32_MAX here.
    if (memory != 0 && points * SURFACE_BYTES_PER_POINT > memory)
        throw Vestra::Exception("num_u x num_v x num_surfaces = " + std::to_string(points) +
                                " vertices would take more memory than the machine has.");
}

// The grid coordinate of point i of n (0 for a line of one point).
inline float gridCoordinate(int32_t i, int32_t n)
{
    // Both ends are included: n = 5 gives 0, 0.25, 0.5, 0.75 and 1. The test avoids dividing by
    // zero when n is 1.
    return n > 1 ? (float)i / (float)(n - 1) : 0.f;
}

// An all-zero normal is the mark for a point that has none, so the comparison is exact and needs
// no tolerance.
inline bool isZero(const Vec3f& n)
{
    return n.x == 0.f && n.y == 0.f && n.z == 0.f;
}

// The normal of the grid's plane: the mean of its cells' cross products, else +z.
Vec3f gridPlaneNormal(const std::vector<Vec3f>& p, int32_t nu, int32_t nv)
{
    // The products are summed, not averaged, since dividing by the count would not change the
    // direction. Larger cells weigh more, because the length of a cross product is the cell's
    // area. The sum is kept in double so that many small cells still count.
    double s[3] = {0.0, 0.0, 0.0};
    for (int32_t j = 0; j + 1 < nv; ++j)
        for (int32_t i = 0; i + 1 < nu; ++i)
        {
            const Vec3f& a = p[(size_t)j * nu + i];
            const Vec3f& b = p[(size_t)j * nu + i + 1];
            const Vec3f& c = p[(size_t)(j + 1) * nu + i];
            // One edge runs along i and the other along j. For a = (0, 0, 0), b = (1, 0, 0) and c
            // = (0, 1, 0) the product is (0, 0, 1), the side that the triangles of
            // buildParametricSurface face too.
            const double e1[3] = {(double)b.x - a.x, (double)b.y - a.y, (double)b.z - a.z};
            const double e2[3] = {(double)c.x - a.x, (double)c.y - a.y, (double)c.z - a.z};
            s[0] += e1[1] * e2[2] - e1[2] * e2[1];
            s[1] += e1[2] * e2[0] - e1[0] * e2[2];
            s[2] += e1[0] * e2[1] - e1[1] * e2[0];
        }
    const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // Written as a negated test so that NaN is caught as well. A grid of one row or column has no
    // cells, so its sum is zero and it also ends here.
    if (!(length > 0.0) || !std::isfinite(length))
        return Vec3f(0.f, 0.f, 1.f);
    return Vec3f((float)(s[0] / length), (float)(s[1] / length), (float)(s[2] / length));
}

// Points where the parametrisation has no normal take a valid one of their eight neighbours
// (the first in row order), else the grid plane's.
void fillMissingNormals(const std::vector<Vec3f>& positions, std::vector<Vec3f>& normals,
                        int32_t nu, int32_t nv)
{
    // A first pass looks for gaps, so that a surface with all its normals present pays for neither
    // the plane nor the copy.
    bool any_missing = false;
    for (const Vec3f& n : normals)
        any_missing = any_missing || isZero(n);
    if (!any_missing)
        return;
    const Vec3f plane = gridPlaneNormal(positions, nu, nv);
    // Neighbours are read from this copy and not from the list being filled. Otherwise a normal
    // filled in at one point would be taken over by the next and spread along the row.
    const std::vector<Vec3f> given = normals;
    for (int32_t j = 0; j < nv; ++j)
        for (int32_t i = 0; i < nu; ++i)
        {
            Vec3f& n = normals[(size_t)j * nu + i];
            if (!isZero(n))
                continue;
            n = plane;
            bool found = false;
            // The point itself is visited too, but its entry in the copy is zero and is passed
            // over. For a gap at i = 0, j = 0 the candidates inside the grid are, in order, (1,
            // 0), (0, 1) and (1, 1).
            for (int32_t dj = -1; dj <= 1 && !found; ++dj)
                for (int32_t di = -1; di <= 1 && !found; ++di)
                {
                    const int32_t a = i + di, b = j + dj;
                    if (a < 0 || b < 0 || a >= nu || b >= nv)
                        continue;
                    const Vec3f& m = given[(size_t)b * nu + a];
                    if (!isZero(m))
                    {
                        n = m;
                        found = true;
                    }
                }
        }
}

} // namespace

// Samples the node's shader program on a grid of num_u by num_v points for each surface number,
// and appends all the surfaces to one mesh. Each surface passes through the scratch grids first,
// because a missing normal can be filled only when its neighbours are known. The finished mesh is
// registered under the node's UID.
RefPtr<::RayMesh> SceneLoader::buildParametricSurface(SceneNodeParametricSurface* node,
                                                      SceneLoadContext& context)
{
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid parametric surface node.");
    try
    {
        // Comes before the mesh and the scratch grids, since the later 32-bit index arithmetic and
        // the allocations rely on the limits it enforces.
        checkSurfaceGrid(*node);
        RefPtr<::RayMesh> mesh(new ::RayMesh(node->getName().toStdString(),
                                             /*normal_smoothing=*/true,
                                             /*max_num_subdivisions=*/0,
                                             /*subdivision_smoothing=*/true,
                                             /*view_dependent_subdivision=*/false,
                                             /*subdivide_pixel_threshold=*/0.0,
                                             /*subdivide_curvature_threshold=*/0.0,
                                             /*displacement_error_threshold=*/0.0));
        // One set matches the single UV pair that is added for each vertex below.
        mesh->setMaxNumTexcoordSets(1);

        ParametricSurfaceProgram program;
        program.build(context, node->shader.toStdString());

        const int32_t nu = node->num_u, nv = node->num_v;
        // Scratch of one grid, only when there is a surface to sample (the size check counts
        // grids times surfaces).
        const size_t grid = node->num_surfaces > 0 ? (size_t)nu * (size_t)nv : 0;
        std::vector<Vec3f> positions(grid), normals(grid);
        std::vector<Vec2f> uv(1);
        for (int32_t s = 0; s < node->num_surfaces; ++s)
        {
            // The vertices added so far are where this surface's indices start. With a grid of 3 x
            // 2 the second surface starts at 6. It has to be read before this round adds its own.
            const uint32_t base = (uint32_t)mesh->vertices.size();
            if (nu < 1 || nv < 1)
                continue;
            for (int32_t j = 0; j < nv; ++j)
            {
                const float v = gridCoordinate(j, nv);
                for (int32_t i = 0; i < nu; ++i)
                {
                    const float u = gridCoordinate(i, nu);
                    const Vec3f p = program.eval(u, v, s);
                    // One position that is not finite fails the entire node, and the message names
                    // the point so that the shader's author can find it.
                    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                        throw Vestra::Exception(
                            "eval gave a position that is not finite at (u, v) = (" +
                            StringUtils::floatToString(u) + ", " + StringUtils::floatToString(v) +
                            ") of surface " + std::to_string(s) + ".");
                    positions[(size_t)j * nu + i] = p;
                    // The argument order differs from eval: here the surface number comes first,
                    // there it comes last.
                    normals[(size_t)j * nu + i] = program.evalNormal(s, u, v);
                }
            }
            // Stands between sampling and adding, because it needs the whole grid and the mesh
            // must receive the completed normals.
            fillMissingNormals(positions, normals, nu, nv);
            for (int32_t j = 0; j < nv; ++j)
                for (int32_t i = 0; i < nu; ++i)
                {
                    const size_t k = (size_t)j * nu + i;
                    // Vertices go in row by row, so that point (i, j) has the index base + j * nu
                    // + i. The triangles below depend on this order.
                    mesh->addVertex(positions[k], normals[k]);
                    uv[0] = Vec2f(gridCoordinate(i, nu), gridCoordinate(j, nv));
                    mesh->addUVs(uv);
                }
            // A single row or column has no cells. Its points stay in the mesh as vertices without
            // triangles.
            if (nu < 2 || nv < 2)
                continue;
            for (int32_t i = 0; i + 1 < nu; ++i)
                for (int32_t j = 0; j + 1 < nv; ++j)
                {
                    // The corner of the cell with the lowest index. With nu = 3, base 0, i = 1 and
                    // j = 0, d is 1 and the triangles are (1, 2, 5) and (1, 5, 4). They share the
                    // diagonal from 1 to 5 and turn the same way, so both face the same side.
                    const uint32_t d = base + (uint32_t)j * (uint32_t)nu + (uint32_t)i;
                    const uint32_t first[3] = {d, d + 1, d + (uint32_t)nu + 1};
                    const uint32_t second[3] = {d, d + (uint32_t)nu + 1, d + (uint32_t)nu};
                    // The same indices are passed twice because there is exactly one UV pair per
                    // vertex, added in the same order.
                    mesh->addTriangle(first, first, 0, true);
                    mesh->addTriangle(second, second, 0, true);
                }
        }

        // Done last, so that a failure above registers nothing. Later models that use this node
        // get the mesh from getGeometry without running the shader again.
        meshes.insert(std::make_pair(node->getUID(), RefPtr<::Geometry>(mesh)));
        return mesh;
    }
    catch (const Vestra::Exception& e)
    {
        throw SceneLoaderExcep("Error while loading parametric surface: " + e.what());
    }
}

// The quad is not entered in meshes here or in getGeometry, so each model that refers to the node
// gets a new one. Failures carry the node's name, because the exception alone would not tell which
// quad was at fault.
RefPtr<::DisplacedQuad> SceneLoader::buildDisplacedQuad(SceneLoadContext& context,
                                                        SceneNodeDisplacedQuad* node)
{
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid displaced quad node.");
    if (node->shader.isNull())
        throw SceneLoaderExcep("Displaced quad '" + node->getName().toStdString() +
                               "' has no shader.");
    try
    {
        return RefPtr<::DisplacedQuad>(new ::DisplacedQuad(*node->shader, context.resourcesPath,
                                                           node->x_span, node->y_span));
    }
    catch (const Vestra::Exception& e)
    {
        throw SceneLoaderExcep("Error while loading displaced quad '" +
                               node->getName().toStdString() + "': " + e.what());
    }
}

// ---- Meshes and model geometry ----

uint64_t SceneLoader::meshSettingsHash(const SceneNodeMesh& mesh_node)
{
    // Covers the node settings that getMesh gives to a RayMesh. A setting added there has to be
    // added here too, or two nodes with the same data but different values would share one mesh.
    // The node's name is left out on purpose of sharing, so a shared mesh bears the name of the
    // node that built it first.
    XXH64Hasher hasher(1);
    hasher.updateBool(mesh_node.normal_smoothing);
    hasher.updateValue<int32_t>(mesh_node.max_num_subdivisions);
    hasher.updateValue<double>(mesh_node.subdivide_pixel_threshold);
    hasher.updateBool(mesh_node.subdivision_smoothing);
    hasher.updateValue<double>(mesh_node.subdivide_curvature_threshold);
    hasher.updateBool(mesh_node.view_dependent_subdivision);
    hasher.updateValue<double>(mesh_node.displacement_error_threshold);
    hasher.updateValue<int32_t>(mesh_node.num_smoothings);
    return hasher.digest();
}

// Answers from the finished geometry first, then from the nodes known to be ignored, and builds
// only when neither has the UID. Null means an ignored mesh, while a node of a kind that is not
// geometry throws.
RefPtr<::Geometry> SceneLoader::getGeometry(SceneLoadContext& context, SceneNode* geometry_node)
{
    if (geometry_node == nullptr)
        throw SceneLoaderExcep("Invalid geometry reference.");
    const SceneNodeUID uid = geometry_node->getUID();
    const auto found = meshes.find(uid);
    if (found != meshes.end())
        return found->second;
    // The warning for such a node was printed when it was first found empty, so it is skipped
    // silently from then on.
    if (ignoredMeshUIDs.count(uid) != 0)
        return RefPtr<::Geometry>();

    switch (geometry_node->getType())
    {
    case SceneNodeType::Mesh:
        return RefPtr<::Geometry>(getMesh(context, static_cast<SceneNodeMesh*>(geometry_node)));
    case SceneNodeType::ParametricSurface:
        return RefPtr<::Geometry>(buildParametricSurface(
            static_cast<SceneNodeParametricSurface*>(geometry_node), context));
    case SceneNodeType::DisplacedQuad:
        return RefPtr<::Geometry>(
            buildDisplacedQuad(context, static_cast<SceneNodeDisplacedQuad*>(geometry_node)));
    default:
        break;
    }
    throw SceneLoaderExcep("Invalid geometry reference.");
}

// Returns the render mesh for a node, building it only if no node with the same data and settings
// came before. Null means that the node has no data or no faces, and the model using it is then
// left out.
RefPtr<::RayMesh> SceneLoader::getMesh(SceneLoadContext& context, SceneNodeMesh* mesh_node)
{
    if (mesh_node == nullptr)
        throw SceneLoaderExcep("Invalid mesh node.");
    const std::string name = mesh_node->getName().toStdString();
    // The UID is not put among the ignored ones here, so each further model that uses the node
    // prints this warning again.
    if (mesh_node->mesh.isNull())
    {
        printLine(context,
                  "WARNING: Mesh node '" + name + "' does not contain mesh data, ignoring it.");
        return RefPtr<::RayMesh>();
    }

    const Mesh& data = *mesh_node->mesh;
    MeshCacheKey key;
    // The data is identified by its address and not by its content. Two nodes that point to the
    // same Mesh with equal settings share one RayMesh, while two equal copies of the data do not.
    key.meshIdentity = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&data));
    key.settingsHash = meshSettingsHash(*mesh_node);

    RefPtr<::RayMesh> mesh;
    const MeshCache::iterator cached = meshCache.find(key);
    if (cached != meshCache.end())
        mesh = cached->value.rayMesh;
    else
    {
        // Filled before it is stored, so that a failed fill leaves no half-built entry.
        mesh = new ::RayMesh(
            name, mesh_node->normal_smoothing,
            static_cast<uint32_t>(std::max(0, mesh_node->max_num_subdivisions)),
            mesh_node->subdivision_smoothing, mesh_node->view_dependent_subdivision,
            mesh_node->subdivide_pixel_threshold, mesh_node->subdivide_curvature_threshold,
            mesh_node->displacement_error_threshold);
        // Negative counts become 0 before the cast, since -1 as an unsigned value would be
        // 4294967295.
        mesh->num_smoothings = static_cast<uint32_t>(std::max(0, mesh_node->num_smoothings));
        try
        {
            mesh->fromVestraMesh(data);
        }
        catch (Vestra::Exception& e)
        {
            throw SceneLoaderExcep(e.what());
        }
        MeshCacheEntry entry;
        entry.rayMesh = mesh;
        // The entry holds a reference to the source data as well. Its address is the key, and
        // keeping the data alive stops another Mesh from turning up at the same address and
        // matching this entry.
        entry.meshData = mesh_node->mesh;
        meshCache.insert(key, entry);
    }

    // Tested for cached meshes as well as new ones, so that a second node with the same empty data
    // is also ignored under its own UID.
    if (mesh->triangles.size() == 0 && mesh->quads.size() == 0)
    {
        ignoredMeshUIDs.insert(mesh_node->getUID());
        printLine(context, "WARNING: Mesh '" + name + "' had zero triangles/quads, ignoring it.");
        return RefPtr<::RayMesh>();
    }
    // From here on getGeometry finds this node by UID and does not need to compute the cache key
    // again.
    meshes.insert(std::make_pair(mesh_node->getUID(), RefPtr<::Geometry>(mesh)));
    return mesh;
}

// ---- Per-slot IES profiles and emission scales ----

namespace
{

// Calls on_slot(slot) for every slot whose material was built from the material node uid;
// a uid that no slot has fails the model.
template <class OnSlot>
void forSlotsOfMaterial(const std::vector<RefPtr<::Material>>& materials_in_slots, uint32_t uid,
                        OnSlot&& on_slot)
{
    // One material may fill several slots, so the loop goes on after a match and the flag only
    // tells whether there was one.
    bool matched = false;
    for (size_t slot = 0; slot < materials_in_slots.size(); ++slot)
    {
        const RefPtr<::Material>& m = materials_in_slots[slot];
        // A negative UID matches no node. It has to be ruled out before the cast, or else -1 would
        // equal the UID 4294967295.
        if (m.isNull() || m->materialUID < 0 || static_cast<uint32_t>(m->materialUID) != uid)
            continue;
        on_slot(slot);
        matched = true;
    }
    if (!matched)
        throw SceneLoaderExcep("No material with UID " + std::to_string(uid) +
                               " assigned to model.");
}

} // namespace

// Without profiles both lists are left as they came, which for a model means empty. Otherwise each
// gets one entry per slot: slots without a profile keep a null pointer and a default scale.
void SceneLoader::loadModelIESProfiles(const Vector<Reference<IESProfile>>& profiles,
                                       const std::vector<RefPtr<::Material>>& materials_in_slots,
                                       std::vector<const ::IESData*>& ies_profiles_out,
                                       std::vector<::MaterialEmissionScale>& emission_scales_out)
{
    if (profiles.size() == 0)
        return;
    const size_t n = materials_in_slots.size();
    ies_profiles_out.resize(n, nullptr);
    emission_scales_out.resize(n, ::MaterialEmissionScale());

    // Profiles are applied in list order, so if two name the same material the later one stays.
    for (size_t p = 0; p < profiles.size(); ++p)
    {
        if (profiles[p].isNull())
            throw SceneLoaderExcep("Invalid IES profile.");
        const IESProfile& profile = *profiles[p];
        forSlotsOfMaterial(
            materials_in_slots, profile.getMaterialUID(),
            [&](size_t slot)
            {
                const ::IESData* data = nullptr;
                try
                {
                    // The bare pointer comes from the data managers' IES profiles, and no
                    // ownership is taken of it here.
                    data = dataManagers->getIESProfiles().getOrLoad(profile.path.toStdString());
                }
                catch (IESDataExcep& e)
                {
                    throw SceneLoaderExcep("IESDataExcep: " + e.what());
                }
                ies_profiles_out[slot] = data;
                // A profile also sets the strength: the slot is scaled to the luminous flux that
                // the profile reports, unless an explicit emission scale replaces it afterwards.
                emission_scales_out[slot] =
                    ::MaterialEmissionScale(::MaterialEmissionScale::LuminousFlux,
                                            static_cast<double>(data->getLuminousFlux()));
            });
    }
}

// Works on the list that loadModelIESProfiles may already have filled, and must therefore run
// after it.
void SceneLoader::getModelEmissionScales(const Vector<Reference<EmissionScale>>& emission_scales,
                                         const std::vector<RefPtr<::Material>>& materials_in_slots,
                                         std::vector<::MaterialEmissionScale>& emission_scales_out)
{
    if (emission_scales.size() == 0)
        return;
    const size_t n = materials_in_slots.size();
    // Growing the list keeps the entries it already has. With three slots, a profile on slot 1 and
    // a scale on slot 2, the result is the default, the profile's flux and the explicit scale. The
    // list stays empty only if the model has neither profiles nor scales.
    emission_scales_out.resize(n, ::MaterialEmissionScale());

    for (size_t s = 0; s < emission_scales.size(); ++s)
    {
        if (emission_scales[s].isNull())
            throw SceneLoaderExcep("Invalid emission scale.");
        const EmissionScale& scale = *emission_scales[s];
        // Every slot with the material gets the same scale. One that names a material the model
        // does not use is an error, to which buildModel adds the model's UID.
        forSlotsOfMaterial(materials_in_slots, scale.getMaterialUID(),
                           [&](size_t slot)
                           { emission_scales_out[slot] = toEmissionScaleSetting(scale); });
    }
}

} // namespace Vestra
