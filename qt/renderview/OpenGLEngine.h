#pragma once

// The small real-time renderer behind the OpenGL preview of the scene: its drawable objects with
// their materials and meshes, the camera and its culling frustum, the sun, the GLSL programs, the
// optional shadow map and the selection outline's resources. Every operation runs on the GUI
// thread with the scene view's OpenGL context current.
//
// Conventions: world and camera space are right-handed with z up; in camera space x points
// right, y forwards (the viewing direction) and z up. Matrices are column-major Matrix4f, as
// OpenGL takes them.

#include "foundation/Matrix3f.h"
#include "foundation/Matrix4f.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3f.h"
#include "foundation/Vec4f.h"
#include "graphics/Colour3f.h"
#include "qt/renderview/OpenGLFunctions.h"
#include "renderer/geometry/AABBox.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace Vestra
{
class Mesh;
}
class FrameBuffer;
class OpenGLMeshRenderData;
class OpenGLProgram;
class OpenGLTexture;
class ShadowMapping;

struct OpenGLEngineSettings
{
    // Builds the depth program and the shadow map at initialisation (the scene view passes false).
    bool shadow_mapping = false;
    // Half sizes of the orthographic box the shadow map covers: across the light (x and y) and
    // along it (z).
    float shadow_map_half_width = 20.f;
    float shadow_map_half_depth = 35.f;
};

// How the preview draws one material: a plain record copied by value (the texture and program
// references are counted).
class OpenGLMaterial
{
public:
    OpenGLMaterial();

    std::string albedo_tex_path; // empty for none
    Colour3f albedo_rgb;         // diffuse colour, linear RGB
    Colour3f specular_rgb;       // kept with the material; no program reads it
    float alpha;                 // opacity in the transparent program
    bool transparent;            // drawn blended in the transparent pass, never into the shadow map
    RefPtr<OpenGLTexture> albedo_texture;
    RefPtr<OpenGLProgram> shader_prog; // a material without one draws nothing
    // u' = m00 u + m01 v + tu, v' = m10 u + m11 v + tv; tex_matrix row by row.
    float tex_matrix[4];
    Vec2f tex_translation;
    float roughness;      // "roughness" of the phong program
    float fresnel_scale;  // "fresnel_scale" of the phong program
    uint64_t material_id; // the scene material shown; the scene view's, not read here
};

// A drawable object of the preview.
class GLObject : public RefCounted
{
public:
    GLObject();
    ~GLObject() override;

    Matrix4f ob_to_world;
    // The inverse transpose of ob_to_world's upper 3 x 3 with zero translation; set by addObject.
    Matrix4f normal_matrix;
    AABBox aabb_ws; // set by addObject
    RefPtr<OpenGLMeshRenderData> mesh_data;
    std::vector<OpenGLMaterial> materials; // indexed by each batch's material_index
};

// A mesh drawn over the view: ob_to_world takes it straight to clip space.
class OverlayObject : public RefCounted
{
public:
    OverlayObject();
    ~OverlayObject() override;

    Matrix4f ob_to_world;
    RefPtr<OpenGLMeshRenderData> mesh_data;
    OpenGLMaterial material;
};

// A world-space culling plane: x is outside when normal . x >= d; the normal is unit length and
// points out of the frustum.
struct FrustumPlane
{
    Vec3f normal;
    float d;
};

class TextureServer;
class Map2D;
struct OpenGLBatch;

class alignas(32) OpenGLEngine : public ThreadSafeRefCounted
{
public:
    // Sets the defaults and makes the environment object; no GL call, so it may run before the
    // context exists.
    explicit OpenGLEngine(const OpenGLEngineSettings& settings);
    ~OpenGLEngine() override;
    OpenGLEngine(const OpenGLEngine&) = delete;
    OpenGLEngine& operator=(const OpenGLEngine&) = delete;

    // Builds the programs from shader_dir's "<name>_vert_shader.glsl" and "_frag_shader.glsl",
    // the environment sphere, the selection framebuffers and the quad, and with shadow mapping the
    // depth program and a 2048 x 2048 shadow map. Throws nothing: a failure is printed once, kept
    // in init_error_msg and leaves initialised false.
    void initialise(const std::string& shader_dir);

    // The camera for the next frame; each rebuilds the culling frustum for the current
    // viewport_aspect_ratio and max_draw_dist. Lengths in scene units.
    void setPerspectiveCameraTransform(const Matrix4f& world_to_camera, float sensor_width,
                                       float lens_sensor_dist, float target_aspect_ratio,
                                       float lens_shift_up_distance,
                                       float lens_shift_right_distance);
    // sensor_width is the width of the orthographic view.
    void setOrthoCameraTransform(const Matrix4f& world_to_camera, float sensor_width,
                                 float target_aspect_ratio, float lens_shift_up_distance,
                                 float lens_shift_right_distance);

    // The view's new size: remakes the selection textures at no less than 16 x 16.
    void viewportChanged(int width, int height);

    // A unit direction towards the sun, w = 0.
    void setSunDir(const Vec4f& dir);

    // The environment sphere's rotation (row by row); its normal matrix follows.
    void setEnvMapTransform(const Matrix3f& transform);
    // Copies the material over the environment's and gives it the env program.
    void setEnvMat(const OpenGLMaterial& material);

    // Computes the object's normal matrix (kept when the transform is singular) and world box,
    // gives its materials their programs and adds it to objects (and transparent_objects when a
    // material is transparent).
    void addObject(const RefPtr<GLObject>& object);
    void addOverlayObject(const RefPtr<OverlayObject>& object);
    // Takes the object out of objects, transparent_objects and the selection; an object the
    // engine does not hold changes nothing.
    void removeObject(const RefPtr<GLObject>& object);
    // The transparent program for transparent materials, phong for the others.
    void assignShaderProgToMaterial(OpenGLMaterial& material);
    // Drops every object and the selection and resets the environment's material; overlays and
    // uploaded textures stay.
    void clearObjects();
    void selectObject(const RefPtr<GLObject>& object);
    void deselectObject(const RefPtr<GLObject>& object);

    // Draws one frame into the current framebuffer; nothing when not initialised. Leaves depth
    // test on, blending off, depth writes on, fill mode, framebuffer 0, the view's viewport and
    // no program current.
    void draw();
    // Draws one batch of the bound mesh with the material's program and its uniforms; nothing
    // for a material without a program.
    void drawBatch(const GLObject& object, const Matrix4f& view, const Matrix4f& proj,
                   const OpenGLMaterial& material, const OpenGLMeshRenderData& mesh,
                   const OpenGLBatch& batch);
    // Whether the object's world box lies wholly outside the current frustum.
    bool isCulled(const GLObject& object) const;

    // Gives the object's materials their programs again, loads their colour textures through
    // the server (a failure prints "Warning: failed to load texture: " and the message and keeps
    // the texture the material had) and keeps transparent_objects right for it.
    void objectMaterialsChanged(const RefPtr<GLObject>& object, TextureServer& texture_server);
    // The uploaded texture of an 8-bit RGB image, uploading it on the first request for its
    // pixels and shape. Throws Vestra::Exception "Unhandled texture type." for other pixel
    // types and "Texture has unhandled number of components: N" for other channel counts.
    RefPtr<OpenGLTexture> getOrLoadOpenGLTexture(const Map2D& image);

    // The distance from the eye of what the depth buffer of the current framebuffer holds at
    // window pixel (x, y), origin bottom left: max_draw_dist for the far value, the near distance
    // 2e-5 * max_draw_dist for 0. A multisampled framebuffer is read through a single-sample
    // copy of the pixel.
    float getPixelDepth(int x, int y);

    // Mesh render data; none of these reads engine state.
    static RefPtr<OpenGLMeshRenderData> buildMeshRenderData(const Vestra::Mesh& mesh);
    // Fills and uploads an empty record with 32-byte vertices (position, normal, texture
    // coordinates; an entry missing from a shorter list is written as zeros), one batch and
    // 32-bit indices. Throws Vestra::Exception "vert index out of bounds" for an index past the
    // positions.
    static void buildMeshRenderDataFromArrays(OpenGLMeshRenderData& record,
                                              const std::vector<Vec3f>& positions,
                                              const std::vector<Vec3f>& normals,
                                              const std::vector<Vec2f>& uvs,
                                              const std::vector<uint32_t>& indices);
    // The unit quad (0, 0, 0) to (1, 1, 0), normals (0, 0, -1).
    static RefPtr<OpenGLMeshRenderData> makeQuadMeshData();

    // State and settings.
    bool initialised;
    OpenGLEngineSettings settings;
    bool draw_wireframe;
    bool anisotropic_filtering_supported;
    float max_anisotropy;
    std::string shader_dir;
    std::string init_error_msg;

    // Camera and view.
    int projection; // 0 perspective, 1 orthographic
    Matrix4f world_to_camera;
    float sensor_width;
    float lens_sensor_dist;
    float target_aspect_ratio;
    float lens_shift_up_distance;
    float lens_shift_right_distance;
    float viewport_aspect_ratio;
    int viewport_w;
    int viewport_h;
    float max_draw_dist; // far distance; the near one is 2e-5 of it
    Vec4f sun_dir;       // world space, w = 0
    Vec4f sun_dir_cs;    // in OpenGL eye space, written by each frame

    // Culling frustum in world space: 5 planes for perspective (no near plane), 6 for
    // orthographic; points spanning it (perspective: the lens point, the four far corners and the
    // lens point again) and their box.
    FrustumPlane frustum_planes[6];
    int num_frustum_planes;
    Vec4f frustum_points[8];
    AABBox frustum_aabb;

    // Scene content.
    std::vector<RefPtr<GLObject>> objects;
    std::vector<RefPtr<GLObject>> transparent_objects;
    std::vector<RefPtr<OverlayObject>> overlay_objects;
    RefPtr<GLObject> env_ob;
    std::unordered_set<GLObject*> selected_objects; // not counted: objects keeps them alive

    // Programs and the locations of their own uniforms (-1 where absent).
    RefPtr<OpenGLProgram> phong_prog;
    int phong_diffuse_colour_location;
    int phong_have_shading_normals_location;
    int phong_have_texture_location;
    int phong_diffuse_tex_location;
    int phong_have_depth_texture_location;
    int phong_depth_tex_location;
    int phong_texture_matrix_location;
    int phong_sundir_location;
    int phong_roughness_location;
    int phong_fresnel_scale_location;
    int phong_shadow_texture_matrix_location;

    RefPtr<OpenGLProgram> transparent_prog;
    int transparent_colour_location;
    int transparent_have_shading_normals_location;

    RefPtr<OpenGLProgram> env_prog;
    int env_diffuse_colour_location;
    int env_have_texture_location;
    int env_diffuse_tex_location;
    int env_texture_matrix_location;

    RefPtr<OpenGLProgram> overlay_prog;
    int overlay_diffuse_colour_location;
    int overlay_have_texture_location;
    int overlay_diffuse_tex_location;
    int overlay_texture_matrix_location;

    RefPtr<OpenGLProgram> outline_prog;

    RefPtr<OpenGLProgram> edge_extract_prog;
    int edge_extract_tex_location;

    // Built-in materials and resources.
    OpenGLMaterial depth_draw_mat; // its program is the depth program with shadow mapping
    OpenGLMaterial outline_solid_mat;
    OpenGLMaterial outline_edge_mat;
    RefPtr<OpenGLMeshRenderData> outline_quad_meshdata;
    RefPtr<ShadowMapping> shadow_map; // null without shadow mapping
    RefPtr<FrameBuffer> outline_solid_framebuffer;
    RefPtr<FrameBuffer> outline_edge_framebuffer;
    uint64_t outline_tex_w;
    uint64_t outline_tex_h;
    RefPtr<OpenGLTexture> outline_solid_tex; // RGB selection mask
    RefPtr<OpenGLTexture> outline_edge_tex;  // RGBA extracted edges

    // Uploaded textures by the hash of their pixels, width, height and channel count; emptied
    // only when the engine goes.
    std::map<uint64_t, RefPtr<OpenGLTexture>> opengl_textures;

    // Counters the tests and benchmarks read: batches (quads of the outline passes included)
    // drawn by the last frame, and textures uploaded by getOrLoadOpenGLTexture.
    uint64_t num_batches_drawn;
    uint64_t num_texture_uploads;

private:
    void doInitialise();
    RefPtr<OpenGLProgram> buildProgram(const std::string& name, const std::string& preamble);
    void transformFrustumToWorld(int num_planes, int num_points);
    // The film of the current camera fitted into the view (the orthographic view's extent).
    void filmSize(float& width_out, float& height_out) const;
    Matrix4f projectionMatrix() const;
    void drawShadowPass();
    void drawSelectionMask(const Matrix4f& view, const Matrix4f& proj);
    // Which of an object's batches a pass draws: those of its opaque or its transparent
    // materials, or every batch (with the pass's own material).
    enum BatchChoice
    {
        Batches_Opaque,
        Batches_Transparent,
        Batches_All
    };
    // Draws the chosen batches of the object (skipped when culled, with cull set), each with
    // the given material or, when that is null, its own.
    void drawObjectBatches(const GLObject& ob, const Matrix4f& view, const Matrix4f& proj,
                           BatchChoice choice, const OpenGLMaterial* material, bool cull);
};
