// What the scene view draws of a scene: preview objects made from model, mesh, material and
// background nodes (every material becomes a colour, an optional texture, a transparency and
// two gloss values), the frame overlays in clip space and the sky texture of a sun-and-sky
// background. GUI thread, with the view's context current.

#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/host/VestraException.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/ImageMap.h"
#include "graphics/TextureServer.h"
#include "graphics/TextureServerExcep.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/VestraGlWidget.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/ColourSpaceConverter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

constexpr double pi = 3.14159265358979323846;

// Compound materials may refer to one another in a loop a scene file can describe; the walk
// stops at the depth the scene graph's own walks allow.
constexpr int max_material_depth = 100;

// Only a parameter of type 0 may be cast to the constant class. Null and varying parameters both
// give a null result, which lets callers chain an if over several parameters and fall back to a
// default.
const Vestra::ConstantWavelengthIndependentParam*
asConstant(const Vestra::Reference<Vestra::WavelengthIndependentParam>& param)
{
    if (param.isNull() || param->getType() != 0)
        return nullptr;
    return static_cast<const Vestra::ConstantWavelengthIndependentParam*>(param.getPointer());
}

// The material of a component node, or null when it has none.
Vestra::Reference<Vestra::Material> materialOf(const Vestra::Reference<Vestra::SceneNodeMaterial>& n)
{
    return n.nonNull() ? n->material : Vestra::Reference<Vestra::Material>();
}

void setGrey(OpenGLMaterial& r, float v)
{
    r.albedo_rgb = Colour3f(v, v, v);
}

// The environment sphere's texture coordinates are longitude and polar angle in radians.
void setSphereTexMatrix(OpenGLMaterial& m)
{
    // Dividing by a full turn makes one trip round the sphere exactly one texture width, and
    // dividing by pi takes v from 0 at the zenith to 1 at the nadir; a polar angle of pi/2 gives v
    // = 0.5. The minus sign makes u run from 0 down to -1, so the texture has to wrap by
    // repeating.
    m.tex_matrix[0] = (float)(-1.0 / (2.0 * pi));
    m.tex_matrix[1] = 0.f;
    m.tex_matrix[2] = 0.f;
    m.tex_matrix[3] = (float)(1.0 / pi);
}

// An overlay quad mapped straight to clip space.
RefPtr<OverlayObject> makeOverlay(float sx, float sy, float sz, float tx, float ty, float tz,
                                  const Colour3f& colour, float alpha)
{
    RefPtr<OverlayObject> ob = new OverlayObject();
    Matrix4f m = Matrix4f::scaleMatrix(sx, sy, sz);
    // The offset is written after the scale matrix is made, so it is in clip units and isn't
    // scaled itself. For a quad over 0 to 1, a scale of 2 with an offset of -1 covers the view
    // from -1 to 1.
    m.e[12] = tx;
    m.e[13] = ty;
    m.e[14] = tz;
    ob->ob_to_world = m;
    ob->mesh_data = OpenGLEngine::makeQuadMeshData();
    ob->material.albedo_rgb = colour;
    ob->material.alpha = alpha;
    return ob;
}

uint8_t toByte(float v)
{
    const float scaled = v * 255.f;
    if (!(scaled > 0.f)) // NaN too
        return 0;
    // Converting a float beyond 255 to a byte is undefined in C++, so large values and infinity
    // stop here. Below that the fraction is cut off, not rounded: 0.5 gives 127.5 and then 127.
    if (scaled >= 255.f)
        return 255;
    return (uint8_t)scaled;
}

} // namespace

// Dispatches on the node's type, which is also what makes the static casts below valid. With no
// engine there is nothing to build into, so the call does nothing.
void VestraGlWidget::buildGLObject(const Vestra::SceneNodeRef& node, bool update)
{
    if (node.isNull() || engine.isNull())
        return;
    switch (node->getType())
    {
    case Vestra::SceneNodeType::Material:
        // A new material node needs no work here: buildModel builds its record when the first
        // model using it is built. Only an edit has to reach objects that already exist.
        if (update)
            updateMaterialNode(static_cast<const Vestra::SceneNodeMaterial&>(*node));
        break;
    case Vestra::SceneNodeType::BackgroundSettings:
        buildBackground(static_cast<const Vestra::SceneNodeBackgroundSettings&>(*node));
        break;
    case Vestra::SceneNodeType::Model:
        buildModel(node, update);
        break;
    default:
        break;
    }
}

void VestraGlWidget::updateMaterialNode(const Vestra::SceneNodeMaterial& node)
{
    // The record starts from the defaults and not from the cached one, because
    // buildMaterialAtDepth writes only the fields its material type concerns; starting from the
    // old record would leave an earlier texture or transparency behind.
    OpenGLMaterial r;
    buildMaterial(node.material, r);
    // The id goes on before the record is copied. The loop below finds material slots by this id,
    // so a copy without it would be missed by the next edit.
    r.material_id = node.getUID();
    engine->assignShaderProgToMaterial(r);

    // Models built later in this scene take the edit too.
    material_cache[node.getUID()] = std::make_unique<OpenGLMaterial>(r);

    TextureServer fallback_server;
    TextureServer& server = texture_server ? *texture_server : fallback_server;
    for (const RefPtr<GLObject>& object : engine->objects)
    {
        // One object may show the material in several slots. The flag gathers them, so the engine
        // is told once per object, after all its slots are replaced.
        bool uses = false;
        for (OpenGLMaterial& m : object->materials)
            if (m.material_id == node.getUID())
            {
                m = r;
                uses = true;
            }
        if (uses)
            engine->objectMaterialsChanged(object, server);
    }
}

void VestraGlWidget::buildBackground(const Vestra::SceneNodeBackgroundSettings& node)
{
    // Cleared first so that the rotation of an earlier textured background can't carry over to a
    // sky or to a background without a rotation.
    engine->setEnvMapTransform(Matrix3f::identity());
    // This sun direction stays for every background but a sun-and-sky one; after the normalisation
    // at the end each component is about 0.577.
    double s[3] = {1, 1, 1};

    const Vestra::Reference<Vestra::Material>& material = node.background_material;
    if (material.nonNull())
    {
        if (material->getType() == Vestra::Material::SunSky)
        {
            const auto& sunsky = static_cast<const Vestra::SunSkyMaterial&>(*material);
            // The stored direction may have any length, and both sky models below receive the
            // normalised one: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
            const double len = std::sqrt(sunsky.sundir[0] * sunsky.sundir[0] +
                                         sunsky.sundir[1] * sunsky.sundir[1] +
                                         sunsky.sundir[2] * sunsky.sundir[2]);
            // A sun direction without a length means straight up, as for the render's sky.
            if (len > 0.0 && std::isfinite(len))
                for (int i = 0; i < 3; ++i)
                    s[i] = sunsky.sundir[i] / len;
            else
                s[0] = s[1] = 0, s[2] = 1;
            const std::string model = sunsky.model.toStdString();
            try
            {
                // Each sky object lives only inside its branch. That is enough because
                // buildSkyEnvMaterial samples it into bytes before returning. A model name
                // matching neither branch leaves the environment material as it is, and the sun
                // direction is still updated.
                if (model == "captured-simulation")
                {
                    const SkyModel2 sky(resource_dir,
                                        Vec4f((float)s[0], (float)s[1], (float)s[2], 0.f), 0, 0);
                    buildSkyEnvMaterial(sky);
                }
                else if (model == "original")
                {
                    StandardPrintOutput log;
                    const SkyLight sky(s[0], s[1], s[2], sunsky.extra_atmospheric,
                                       sunsky.enable_sky, log, 0, sunsky.turbidity, 0);
                    buildSkyEnvMaterial(sky);
                }
            }
            catch (const Vestra::Exception& e)
            {
                // The environment stays as it was; the sun still follows the node.
                consolePrint("Warning: failed to build the sky texture: " + e.what());
            }
        }
        else if (material->getType() == Vestra::Material::Diffuse)
        {
            // The emission wins over the base emission. The flag is tested again before the
            // parameter's type is read, because the base emission may be null; a rotation is
            // therefore taken only from a textured emission.
            const bool have_emission = material->emission.nonNull();
            const Vestra::Reference<Vestra::WavelengthDependentParam>& param =
                have_emission ? material->emission : material->base_emission;
            OpenGLMaterial r;
            r.material_id = node.getUID();
            loadParamColourAndTexture(param, true, r);

            Matrix3f rotation = Matrix3f::identity();
            if (have_emission && param->getType() == 2)
            {
                const auto& tex =
                    static_cast<const Vestra::TextureWavelengthDependentParam&>(*param).texture;
                if (tex.tex_coord_generation.nonNull() &&
                    tex.tex_coord_generation->getType() == 1)
                {
                    const Vestra::Reference<Vestra::Rotation>& rot =
                        static_cast<const Vestra::SphericalTexCoordGenerator&>(
                            *tex.tex_coord_generation)
                            .rotation;
                    if (rot.nonNull() && rot->getType() == 1)
                    {
                        // About the axis as stored, by the negated angle.
                        const auto& a = static_cast<const Vestra::AxisRotation&>(*rot);
                        const float x = (float)a.axis[0], y = (float)a.axis[1],
                                    z = (float)a.axis[2];
                        // These are the terms of Rodrigues' formula, which gives a pure rotation
                        // for an axis of unit length. For the axis (0, 0, 1) and the angle pi/2, c
                        // is 0 and sn is -1, so m[1] becomes 1, m[3] becomes -1 and m[8] stays 1.
                        const float c = std::cos((float)-a.angle), sn = std::sin((float)-a.angle);
                        const float k = 1.f - c;
                        const float m[9] = {x * x * k + c,      x * y * k - z * sn, x * z * k + y * sn,
                                            x * y * k + z * sn, y * y * k + c,      y * z * k - x * sn,
                                            x * z * k - y * sn, y * z * k + x * sn, z * z * k + c};
                        rotation = Matrix3f(m);
                    }
                    else if (rot.nonNull() && rot->getType() == 0)
                    {
                        const auto& mr = static_cast<const Vestra::MatrixRotation&>(*rot);
                        float m[9];
                        for (int i = 0; i < 9; ++i)
                            m[i] = (float)mr.matrix[i];
                        // The transpose of a rotation is its inverse, so this form turns the
                        // opposite way to the stored matrix, just as the axis form does through
                        // its negated angle.
                        rotation = Matrix3f(m).transpose();
                    }
                }
            }
            engine->setEnvMapTransform(rotation);
            // Has to come after loadParamColourAndTexture, which flips the matrix for mesh
            // textures and may fill it from a UV generator. The sphere's own mapping replaces all
            // four entries.
            setSphereTexMatrix(r);
            engine->setEnvMat(r);
        }
    }

    // The length can't be zero here: s is (1, 1, 1), a normalised sun direction or (0, 0, 1).
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    engine->setSunDir(Vec4f((float)(s[0] / len), (float)(s[1] / len), (float)(s[2] / len), 0.f));
}

void VestraGlWidget::buildModel(const Vestra::SceneNodeRef& node, bool update)
{
    // An edited model replaces the object built for it before, outline included; a model the
    // edit leaves unshowable is shown no more.
    bool was_selected = false;
    const auto previous = node_objects.find(node.getPointer());
    if (update && previous != node_objects.end())
    {
        // A counted copy, not a reference into the map: the erase below destroys the map's entry
        // while the object is still needed.
        const RefPtr<GLObject> old = previous->second;
        was_selected = selected_object.getPointer() == old.getPointer();
        engine->removeObject(old);
        node_objects.erase(previous);
        if (was_selected)
            selected_object = nullptr;
    }

    const auto& model = static_cast<const Vestra::SceneNodeModel&>(*node);
    // The checks follow the removal above on purpose, so an edited model that fails them has
    // already left the engine, the map and the selection. The type test also makes the cast to a
    // mesh node valid.
    if (model.geometry.isNull() || model.geometry->getType() != Vestra::SceneNodeType::Mesh ||
        model.keyframes.empty())
        return;
    const auto& mesh_node = static_cast<const Vestra::SceneNodeMesh&>(*model.geometry);

    // The first key frame's rotation turns by the negated angle, as the render's key frames do.
    const Vestra::KeyFrame& k = model.keyframes[0];
    Matrix4f a = Matrix4f::identity();
    // A zero angle keeps the identity and skips the axis check, so an unrotated model may have an
    // axis of zero length.
    if (k.angle != 0.0 || std::isnan(k.angle))
    {
        const float x = (float)k.axis.x, y = (float)k.axis.y, z = (float)k.axis.z;
        const float l = std::sqrt(x * x + y * y + z * z);
        // Written as a negated test so that a NaN length fails as well. Testing the reciprocal
        // also refuses an axis so short that 1 / l overflows to infinity.
        if (!(l > 0.f && std::isfinite(1.f / l)))
            throw Vestra::Exception("Key frame rotation axis must have a finite, non-zero length.");
        a = Matrix4f::rotationMatrix(Vec3f(x / l, y / l, z / l), -(float)k.angle);
    }
    // Position is written straight into the translation entries, after the rotation is made, so
    // the key frame's rotation doesn't turn it.
    a.e[12] = (float)k.pos.x;
    a.e[13] = (float)k.pos.y;
    a.e[14] = (float)k.pos.z;

    float stretch[9];
    for (int i = 0; i < 9; ++i)
        stretch[i] = (float)k.S.e[i];
    // The rightmost factor acts first on a point: the model's own rotation when there is one, then
    // the stretch, then the key frame's rotation and position. Swapping factors changes the shape
    // whenever the stretch isn't uniform.
    Matrix4f m = a * Matrix4f(Matrix3f(stretch), Vec3f(0.f, 0.f, 0.f));
    if (model.rotation.nonNull())
    {
        Matrix3f rm;
        // Both failures are turned into the exception type also thrown for a bad key frame axis,
        // so the caller has one type to handle.
        try
        {
            rm = rotationToMatrix(model.rotation);
        }
        catch (const Vestra::VestraException& e)
        {
            throw Vestra::Exception(e.what());
        }
        catch (const Vestra::SceneLoaderExcep& e)
        {
            throw Vestra::Exception(e.what());
        }
        m = m * Matrix4f(rm, Vec3f(0.f, 0.f, 0.f));
    }
    m.scaleUpper3((float)model.scale);

    RefPtr<GLObject> object = new GLObject();
    object->ob_to_world = m;

    const Vestra::Reference<Vestra::Mesh>& mesh = mesh_node.mesh;
    const uint32_t n = mesh.nonNull() ? mesh->num_materials_referenced : 0;
    object->materials.reserve(n);
    // The object gets exactly one slot per material the mesh refers to, however long the model's
    // list is. A missing or unsuitable entry repeats the slot before it, and slot 0 falls back to
    // grey: with three slots, the list (A, none, C) gives A, A, C, and an empty list gives three
    // greys.
    for (uint32_t i = 0; i < n; ++i)
    {
        const Vestra::SceneNode* entry =
            i < model.materials.size() ? model.materials[i].getPointer() : nullptr;
        if (entry && entry->getType() == Vestra::SceneNodeType::Material)
        {
            const auto& material_node = static_cast<const Vestra::SceneNodeMaterial&>(*entry);
            const uint32_t u = material_node.getUID();
            // Indexing creates an empty entry for a material seen for the first time, and it is
            // filled at once. The object receives a copy of the record, which is why
            // updateMaterialNode has to write both the cache and the objects.
            std::unique_ptr<OpenGLMaterial>& cached = material_cache[u];
            if (!cached)
            {
                cached = std::make_unique<OpenGLMaterial>();
                buildMaterial(material_node.material, *cached);
                cached->material_id = u;
            }
            object->materials.push_back(*cached);
        }
        else if (i == 0)
        {
            OpenGLMaterial grey;
            setGrey(grey, 0.8f);
            object->materials.push_back(grey);
        }
        else
            object->materials.push_back(OpenGLMaterial(object->materials[i - 1]));
    }

    // A mesh without faces is not added to the engine. The null test also protects buildMeshData,
    // which dereferences the mesh unchecked.
    if (mesh.isNull() || (mesh->triangles.empty() && mesh->quads.empty()))
        return;
    // Keyed by the mesh node, so models that share a mesh share one set of render data.
    auto found = mesh_data_cache.find(mesh_node.getUID());
    if (found == mesh_data_cache.end())
    {
        buildMeshData(model.geometry);
        // Looked up again because the earlier iterator is the end iterator, and the insertion may
        // have invalidated it by rehashing.
        found = mesh_data_cache.find(mesh_node.getUID());
    }
    object->mesh_data = found->second;

    engine->addObject(object);
    // After an edit the old entry is gone, so the new object is recorded. Without an update, an
    // entry that already exists is kept and still names the first object built for the node.
    if (node_objects.find(node.getPointer()) == node_objects.end())
        node_objects[node.getPointer()] = object;
    // The selection is restored only once the replacement is in the engine. An edit that returned
    // or threw earlier leaves nothing selected.
    if (was_selected)
    {
        selected_object = object;
        engine->selectObject(object);
    }
}

// The node must be a mesh node with a mesh; buildModel checks both before calling. An existing
// entry for the same node is replaced.
void VestraGlWidget::buildMeshData(const Vestra::SceneNodeRef& mesh_node)
{
    const auto& node = static_cast<const Vestra::SceneNodeMesh&>(*mesh_node);
    mesh_data_cache[node.getUID()] = OpenGLEngine::buildMeshRenderData(*node.mesh);
}

void VestraGlWidget::buildMaterial(const Vestra::Reference<Vestra::Material>& material,
                                   OpenGLMaterial& r)
{
    buildMaterialAtDepth(material, r, 0);
}

// Fills the record from the material, following a single component of a compound one. As no level
// branches into two calls, a loop of materials costs at most 101 calls, for depths 0 to 100.
// Fields that a case doesn't mention keep the values the caller passed in.
void VestraGlWidget::buildMaterialAtDepth(const Vestra::Reference<Vestra::Material>& material,
                                          OpenGLMaterial& r, int depth)
{
    if (material.isNull() || depth > max_material_depth)
        return;
    using M = Vestra::Material;
    switch (material->getType())
    {
    case M::Blend:
    {
        const auto& blend = static_cast<const Vestra::BlendMaterial&>(*material);
        const Vestra::Reference<M> a = materialOf(blend.a_node), b = materialOf(blend.b_node);
        // The first component that exists and isn't of the Null type decides the whole look, so a
        // blend between Null and a visible material shows the visible one. If neither qualifies,
        // the blend is an opaque grey.
        if (a.nonNull() && a->getType() != M::Null)
            buildMaterialAtDepth(a, r, depth + 1);
        else if (b.nonNull() && b->getType() != M::Null)
            buildMaterialAtDepth(b, r, depth + 1);
        else
        {
            setGrey(r, 0.75f);
            r.transparent = false;
        }
        break;
    }
    case M::Diffuse:
        loadParamColourAndTexture(static_cast<const Vestra::DiffuseMaterial&>(*material).albedo,
                                  false, r);
        r.fresnel_scale = 0.f;
        break;
    case M::DiffuseTransmitterType:
        loadParamColourAndTexture(static_cast<const Vestra::DiffuseTransmitter&>(*material).albedo,
                                  false, r);
        r.fresnel_scale = 0.f;
        break;
    case M::OrenNayar:
        loadParamColourAndTexture(static_cast<const Vestra::OrenNayarMaterial&>(*material).albedo,
                                  false, r);
        r.fresnel_scale = 0.f;
        break;
    case M::Null:
        r.transparent = true;
        r.alpha = 0.2f;
        setGrey(r, 0.75f);
        r.fresnel_scale = 0.f;
        break;
    case M::Phong:
    {
        const auto& phong = static_cast<const Vestra::PhongMaterial&>(*material);
        // The colour comes from the first source present: the specular reflectivity, then a fixed
        // grey when nk data is named, and last the diffuse albedo.
        if (phong.specular_reflectivity.nonNull())
            loadParamColourAndTexture(phong.specular_reflectivity, false, r);
        else if (!phong.nk_data.empty())
            setGrey(r, 0.8f);
        else
            loadParamColourAndTexture(phong.diffuse_albedo, false, r);
        // A constant roughness is used as it is; otherwise a constant exponent n is converted by
        // (2 / (n + 2))^(1/6). For n = 126 that is (1/64)^(1/6) = 0.5, and n = 0 gives 1. If
        // neither is constant, the record's roughness stays.
        if (const auto* roughness = asConstant(phong.roughness))
            r.roughness = (float)roughness->value;
        else if (const auto* exponent = asConstant(phong.exponent))
            r.roughness = (float)std::pow(2.0 / (exponent->value + 2.0), 1.0 / 6.0);
        // Clamped to the range 0 to 1; a missing or varying scale counts as full strength.
        if (const auto* fresnel = asConstant(phong.fresnel_scale))
            r.fresnel_scale = (float)std::min(1.0, std::max(0.0, fresnel->value));
        else
            r.fresnel_scale = 1.f;
        r.specular_rgb = Colour3f(1.f, 1.f, 1.f);
        break;
    }
    case M::Specular:
        r.transparent = static_cast<const Vestra::SpecularMaterial&>(*material).transparent;
        r.alpha = 0.2f;
        setGrey(r, 0.75f);
        r.fresnel_scale = 1.f;
        break;
    case M::GlossyTransparentType:
        r.transparent = true;
        r.alpha = 0.2f;
        setGrey(r, 0.75f);
        r.fresnel_scale = 1.f;
        break;
    case M::Coating:
    case M::DoubleSidedThin:
    {
        const Vestra::Reference<M> inner =
            material->getType() == M::Coating
                ? materialOf(static_cast<const Vestra::CoatingMaterial&>(*material).substrate_node)
                : materialOf(
                      static_cast<const Vestra::DoubleSidedThinMaterial&>(*material).front_node);
        if (inner.nonNull())
            buildMaterialAtDepth(inner, r, depth + 1);
        else
        {
            setGrey(r, 0.75f);
            r.transparent = false;
        }
        // Set after the inner material is built, because a diffuse one writes 0 here and would
        // otherwise take the gloss away from the coating or the thin sheet.
        r.fresnel_scale = 1.f;
        break;
    }
    default: // exit portal, sum, sunsky, measured, fast SSS: the default colour shows
        break;
    }
}

// Turns a parameter into a flat colour or a texture in the record. Unsupported types and
// unreadable images return early and leave the record's colour and texture as they were, so the
// caller's defaults show.
void VestraGlWidget::loadParamColourAndTexture(
    const Vestra::Reference<Vestra::WavelengthDependentParam>& param, bool environment,
    OpenGLMaterial& r)
{
    if (param.isNull())
        return;
    if (param->getType() == 0)
    {
        const Vestra::Reference<Vestra::Spectrum>& spectrum =
            static_cast<const Vestra::ConstantWavelengthDependentParam&>(*param).spectrum;
        if (spectrum.isNull())
            return;
        // Uniform and RGB spectra are copied unscaled; a spectrum of another type leaves the
        // colour unchanged.
        if (spectrum->getType() == 4)
        {
            const float v = (float)static_cast<const Vestra::UniformSpectrum&>(*spectrum).value;
            r.albedo_rgb = Colour3f(v, v, v);
        }
        else if (spectrum->getType() == 2)
        {
            const double* rgb = static_cast<const Vestra::RGBSpectrum&>(*spectrum).rgb;
            r.albedo_rgb = Colour3f((float)rgb[0], (float)rgb[1], (float)rgb[2]);
        }
        return;
    }
    if (param->getType() != 2)
        return;

    const Vestra::Texture& texture =
        static_cast<const Vestra::TextureWavelengthDependentParam&>(*param).texture;
    std::string path = texture.path.toStdString();
    // When the lookup fails the path stays as written, and the load below decides whether the
    // image can be used. The path that results is also the key of the texture cache.
    try
    {
        path = FileUtils::findActualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }

    if (texture.tex_coord_generation.nonNull() && texture.tex_coord_generation->getType() == 0)
    {
        const auto& uv =
            static_cast<const Vestra::UVTexCoordGenerator&>(*texture.tex_coord_generation);
        for (int i = 0; i < 4; ++i)
            r.tex_matrix[i] = (float)uv.matrix[i];
        r.tex_translation = Vec2f((float)uv.translation[0], (float)uv.translation[1]);
    }
    // Images go up in their stored row order, top row first: v' = -v.
    r.tex_matrix[2] = -r.tex_matrix[2];
    // Together with the line above and the one below this negates the whole second coordinate: v =
    // 0.25 becomes -0.25, which repeat wrapping reads as 0.75. It is done before the cache lookup
    // because the mapping belongs to the record, so a cached texture needs it too.
    r.tex_matrix[3] = -r.tex_matrix[3];
    r.tex_translation.y = -r.tex_translation.y;

    // An entry may be null: the image was handled while textures were switched off. The record
    // then shows the plain grey, with no texture and an empty path.
    const auto cached = texture_cache.find(path);
    if (cached != texture_cache.end())
    {
        setGrey(r, 0.4f);
        r.albedo_texture = cached->second;
        r.albedo_tex_path = cached->second.nonNull() ? path : std::string();
        return;
    }

    RefPtr<Map2D> image;
    try
    {
        TextureServer fallback_server;
        TextureServer& server = texture_server ? *texture_server : fallback_server;
        image = server.getTexForPath(resource_dir, path);
    }
    catch (const TextureServerExcep&)
    {
        // Nothing is cached for an image that fails to load, so the next material using the path
        // tries again.
        return;
    }
    catch (const ImFormatExcep&)
    {
        return;
    }
    if (image.isNull())
        return;

    // A limit of 0 would leave no pixel to take a mean over.
    uint32_t limit = std::max<uint32_t>(1u, max_tex_res);
    // An environment image is spread over the whole sphere, so it may keep up to 2048 pixels a
    // side even when the limit for mesh textures is lower; a higher limit still applies.
    if (environment)
        limit = std::max<uint32_t>(2048u, limit);
    const uint32_t W = image->width(), H = image->height(), L = std::max(W, H);
    if (W == 0 || H == 0)
        return;

    RefPtr<OpenGLTexture> uploaded;
    const auto* bytes = dynamic_cast<const ImageMapUInt8*>(image.getPointer());
    // Images of three 8-bit channels within the limit go up as stored, with no resampling. No mean
    // is taken on this path, so the record's flat colour stays unchanged.
    if (bytes && bytes->channelCount() == 3 && L <= limit)
    {
        if (draw_textures)
        {
            uploaded = new OpenGLTexture();
            uploaded->load(W, H, bytes->getData(), engine.getPointer(), GL_RGB, GL_RGB,
                           GL_UNSIGNED_BYTE, OpenGLTexture::Filtering_Mipmapped,
                           OpenGLTexture::Wrapping_Repeat);
            r.albedo_texture = uploaded;
            r.albedo_tex_path = path;
        }
        else
            r.albedo_texture = nullptr;
    }
    else
    {
        uint32_t w = W, h = H;
        if (L > limit)
        {
            // Scales the longer side to the limit and keeps the proportions: 3000 x 1500 with a
            // limit of 512 becomes 512 x 256. Rounding up keeps a very thin image at one pixel or
            // more, as 4000 x 1 gives 512 x 1.
            w = (uint32_t)std::ceil((double)W / (double)L * (double)limit);
            h = (uint32_t)std::ceil((double)H / (double)L * (double)limit);
        }
        std::vector<uint8_t> buffer((size_t)w * h * 3);
        // Re-encodes samples that are not 8-bit for a display gamma of 2.2: an image with gamma
        // 2.2 gets the exponent 1 and is unchanged, a linear one with gamma 1 gets about 0.4545.
        const float g = image->gamma() / 2.2f;
        double sum[3] = {0, 0, 0};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                // The negated v keeps the rows in the stored, top-first order that the flipped
                // texture matrix expects.
                const Colour3f c =
                    image->sampleColourBilinear((float)x / (float)w, -((float)y / (float)h));
                uint8_t* out = &buffer[((size_t)y * w + x) * 3];
                const float channels[3] = {c.r, c.g, c.b};
                for (int i = 0; i < 3; ++i)
                {
                    // The mean is summed from the samples before the gamma step, so the flat
                    // colour below is in the image's own values and not in those of the uploaded
                    // bytes.
                    sum[i] += channels[i];
                    out[i] = bytes ? toByte(channels[i]) : toByte(std::pow(channels[i], g));
                }
            }
        const double count = (double)w * (double)h;
        r.albedo_rgb = Colour3f((float)(sum[0] / count), (float)(sum[1] / count),
                                (float)(sum[2] / count));
        if (draw_textures)
        {
            uploaded = new OpenGLTexture();
            uploaded->load(w, h, buffer.data(), engine.getPointer(), GL_RGB, GL_RGB,
                           GL_UNSIGNED_BYTE, OpenGLTexture::Filtering_Mipmapped,
                           OpenGLTexture::Wrapping_Repeat);
            r.albedo_texture = uploaded;
            r.albedo_tex_path = path;
        }
    }
    // Stored even when textures are off and the pointer is null, so later materials with this path
    // don't read and average the image again.
    texture_cache[path] = uploaded;
}

void VestraGlWidget::buildOverlayObject()
{
    if (settings_node.isNull() || engine.isNull())
        return;
    const auto* settings =
        dynamic_cast<const Vestra::SceneNodeRenderSettings*>(settings_node.getPointer());
    // Every early return comes before the old overlays are removed, so without a usable image size
    // the present ones stay. The size test also keeps the division below from a zero height.
    if (!settings || settings->width.value <= 0 || settings->height.value <= 0)
        return;
    const float W = (float)viewport_w, H = (float)viewport_h;
    const double v = viewport_aspect;
    const double a = (double)settings->width.value / (double)settings->height.value;

    while (!engine->overlay_objects.empty())
        engine->overlay_objects.pop_back();

    const Colour3f bar_colour(0.5f, 0.5f, 0.5f);
    const Colour3f line_colour(0.094f, 107.f / 255.f, 140.f / 255.f);
    const float bar_z = -0.998f, line_z = -0.999f;
    std::vector<RefPtr<OverlayObject>> overlays;
    // The view is wider than the image, so the image fills its height and spans -k to k across. A
    // view of aspect 2 with an image of aspect 1 gives k = 0.5: the bars start at 0.5 and -0.5 and
    // run outwards past the view's edges, the second mirrored by its negative scale.
    if (v > a)
    {
        const float k = (float)(a / v);
        frame_bar_1 = makeOverlay(1, 2, 1, k, -1, bar_z, bar_colour, 0.5f);
        frame_bar_2 = makeOverlay(-1, 2, 1, -k, -1, bar_z, bar_colour, 0.5f);
        // Clip space is 2 units across W pixels, so 1 / W makes a line half a pixel wide. Its
        // smaller z puts it in front of the bar.
        overlays = {frame_bar_1, frame_bar_2,
                    makeOverlay(-1 / W, 2, 1, -k, -1, line_z, line_colour, 1.f),
                    makeOverlay(1 / W, 2, 1, k, -1, line_z, line_colour, 1.f)};
    }
    else
    {
        // Equal aspects come here as well: k is 1, so the bars begin at the view's edge and cover
        // nothing of it.
        const float k = (float)(v / a);
        frame_bar_1 = makeOverlay(2, 1, 1, -1, k, bar_z, bar_colour, 0.5f);
        frame_bar_2 = makeOverlay(2, -1, 1, -1, -k, bar_z, bar_colour, 0.5f);
        overlays = {frame_bar_1, frame_bar_2,
                    makeOverlay(2, -1 / H, 2, -1, -k, line_z, line_colour, 1.f),
                    makeOverlay(2, 1 / H, 2, -1, k, line_z, line_colour, 1.f)};
    }
    const Colour3f dark(0.1f, 0.1f, 0.1f), light(0.9f, 0.9f, 0.9f);
    // A cross at the view's centre, each offset being minus half the size. A size of 6 / W is 3
    // pixels and 42 / H is 21 pixels; the light arms are 2 by 20 pixels and nearer, which leaves a
    // dark rim of half a pixel all round.
    overlays.push_back(makeOverlay(6 / W, 42 / H, 1, -3 / W, -21 / H, -0.899f, dark, 1.f));
    overlays.push_back(makeOverlay(42 / W, 6 / H, 1, -21 / W, -3 / H, -0.899f, dark, 1.f));
    overlays.push_back(makeOverlay(4 / W, 40 / H, 1, -2 / W, -20 / H, -0.999f, light, 1.f));
    overlays.push_back(makeOverlay(40 / W, 4 / H, 1, -20 / W, -2 / H, -0.999f, light, 1.f));
    for (const RefPtr<OverlayObject>& ob : overlays)
        engine->addOverlayObject(ob);
}

void VestraGlWidget::buildSkyEnvMaterial(const EnvEmitter& sky)
{
    const std::vector<uint8_t> buffer = skyTexture(sky);
    OpenGLMaterial m;
    // With textures off, the environment keeps the default colour of a new material. The texture
    // bypasses the path-keyed cache because it is computed from the sky and has no file.
    if (draw_textures)
    {
        RefPtr<OpenGLTexture> texture = new OpenGLTexture();
        texture->load(sky_texture_width, sky_texture_height, buffer.data(), engine.getPointer(),
                      GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, OpenGLTexture::Filtering_Mipmapped,
                      OpenGLTexture::Wrapping_Repeat);
        m.albedo_texture = texture;
    }
    setSphereTexMatrix(m);
    engine->setEnvMat(m);
}

// Uses neither the engine nor a widget's state, so it can run without a GL context.
std::vector<uint8_t> VestraGlWidget::skyTexture(const EnvEmitter& sky)
{
    const ColourSpaceConverter converter(0.333, 0.333);
    SpectralVector wavelengths;
    float xbar[8], ybar[8], zbar[8];
    for (int i = 0; i < 8; ++i)
    {
        // The samples are the midpoints of eight equal bands of 37.5 nm from 400 to 700 nm; the
        // first is 418.75 and the last 681.25.
        wavelengths[i] = 418.75f + 37.5f * (float)i;
        const Colour3f cmf = cieXYZForWavelength(wavelengths[i]);
        xbar[i] = cmf.r;
        ybar[i] = cmf.g;
        zbar[i] = cmf.b;
    }
    ThreadContext context;
    const int w = sky_texture_width, h = sky_texture_height;
    std::vector<uint8_t> buffer((size_t)w * h * 3);
    EnvEmission emission;
    for (int row = 0; row < h; ++row)
    {
        // Dividing by h - 1 and not h gives both poles a row of their own: row 0 has theta 0 and
        // row 127 has pi.
        const double theta = row * pi / (h - 1);
        for (int col = 0; col < w; ++col)
        {
            // The first and last columns are the same direction, at 0 and 2 pi, so the image meets
            // itself where it wraps. Column 51 lies at 2 pi / 5, or 72 degrees.
            const double phi = col * 2.0 * pi / (w - 1);
            const Vec4f d((float)(std::cos(phi) * std::sin(theta)),
                          (float)(std::sin(phi) * std::sin(theta)), (float)std::cos(theta), 0.f);
            sky.evaluate(context, d, wavelengths, nullptr, false, false, emission);
            double X = 0, Y = 0, Z = 0;
            for (int i = 0; i < 8; ++i)
            {
                X += emission.radiance[i] * xbar[i];
                Y += emission.radiance[i] * ybar[i];
                Z += emission.radiance[i] * zbar[i];
            }
            const double xyz[3] = {X, Y, Z};
            uint8_t* out = &buffer[((size_t)row * w + col) * 3];
            for (int c = 0; c < 3; ++c)
            {
                // The matrix is stored row by row, so entry 3 * c starts the row for output
                // channel c.
                const double* m = &converter.combined.e[3 * c];
                const double linear = 1e-9 * (m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2]);
                // Colours outside the RGB gamut can have negative channels, and a fractional power
                // of a negative number is NaN, so these become 0 first. A linear 0.5 gives about
                // 0.73 and the byte 186; values above 1 end at 255.
                out[c] = toByte(linear > 0 ? std::pow((float)linear, 0.45454544f) : 0.f);
            }
        }
    }
    return buffer;
}
