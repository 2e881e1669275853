#include "qt/renderview/OpenGLEngine.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "qt/renderview/FrameBuffer.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLShader.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/ShadowMapping.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace
{

// Camera-space vectors (x right, y forwards, z up) of the frustum construction.
struct V3
{
    float x, y, z;
};

V3 operator+(const V3& a, const V3& b)
{
    return V3{a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(const V3& a, const V3& b)
{
    return V3{a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(float s, const V3& a)
{
    return V3{s * a.x, s * a.y, s * a.z};
}
float dot(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(const V3& a, const V3& b)
{
    return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 normalise(const V3& a)
{
    const float len = std::sqrt(dot(a, a));
    return V3{a.x / len, a.y / len, a.z / len};
}

const V3 RIGHT{1, 0, 0};
const V3 FORWARDS{0, 1, 0};
const V3 UP{0, 0, 1};

FrustumPlane plane(const V3& n, float d)
{
    return FrustumPlane{Vec3f(n.x, n.y, n.z), d};
}

Vec4f point(const V3& p)
{
    return Vec4f(p.x, p.y, p.z, 1.f);
}

// The film of the render camera fitted into the view: its whole width or height stays visible
// and the view's extra extent shows more of the scene.
void fitFilm(float sensor_width, float viewport_aspect_ratio, float target_aspect_ratio,
             float& width_out, float& height_out)
{
    if (viewport_aspect_ratio <= target_aspect_ratio)
    {
        width_out = sensor_width;
        height_out = sensor_width / viewport_aspect_ratio;
    }
    else
    {
        height_out = sensor_width / target_aspect_ratio;
        width_out = viewport_aspect_ratio * height_out;
    }
}

void setInverseTransposeNormalMatrix(const Matrix4f& ob_to_world, Matrix4f& normal_matrix)
{
    // Leaves normal_matrix as it was when the 3 x 3 part is singular.
    ob_to_world.getUpperLeftInverseTranspose(normal_matrix);
}

RefPtr<OpenGLMeshRenderData> makeEnvSphereMeshData()
{
    const int phi_steps = 100, theta_steps = 50;
    std::vector<Vec3f> positions, normals;
    std::vector<Vec2f> uvs;
    std::vector<uint32_t> indices;
    positions.reserve(4 * phi_steps * theta_steps);
    uvs.reserve(4 * phi_steps * theta_steps);
    indices.reserve(6 * phi_steps * theta_steps);
    const float phi_step = 6.2831855f / phi_steps, theta_step = 3.1415927f / theta_steps;
    uint32_t q = 0;
    for (int i = 0; i < phi_steps; ++i)
        for (int j = 0; j < theta_steps; ++j, ++q)
        {
            const float phi[2] = {(float)i * phi_step, (float)(i + 1) * phi_step};
            const float theta[2] = {(float)j * theta_step, (float)(j + 1) * theta_step};
            const int corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}}; // (theta, phi)
            for (const int* c : corners)
            {
                const float t = theta[c[0]], p = phi[c[1]];
                const Vec3f dir(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
                positions.push_back(dir);
                uvs.push_back(Vec2f(p, t));
            }
            const uint32_t quad[6] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q, 4 * q + 2, 4 * q + 3};
            indices.insert(indices.end(), quad, quad + 6);
        }
    normals = positions;
    RefPtr<OpenGLMeshRenderData> data = new OpenGLMeshRenderData();
    OpenGLEngine::buildMeshRenderDataFromArrays(*data, positions, normals, uvs, indices);
    return data;
}

} // namespace

OpenGLMaterial::OpenGLMaterial()
    : albedo_rgb(0.85f, 0.25f, 0.85f), specular_rgb(0.f, 0.f, 0.f), alpha(1.f),
      transparent(false), tex_matrix{1.f, 0.f, 0.f, 1.f}, tex_translation(0.f, 0.f),
      roughness(0.5f), fresnel_scale(0.5f), material_id(0)
{
}

GLObject::GLObject()
    : ob_to_world(Matrix4f::identity()), normal_matrix(Matrix4f::identity()),
      aabb_ws(AABBox::emptyAABBox())
{
}

GLObject::~GLObject() {}

OverlayObject::OverlayObject() : ob_to_world(Matrix4f::identity()) {}

OverlayObject::~OverlayObject() {}

OpenGLEngine::OpenGLEngine(const OpenGLEngineSettings& settings_)
    : initialised(false), settings(settings_), draw_wireframe(false),
      anisotropic_filtering_supported(false), max_anisotropy(1.f), projection(0),
      world_to_camera(Matrix4f::identity()), sensor_width(0.036f), lens_sensor_dist(0.025f),
      target_aspect_ratio(1.f), lens_shift_up_distance(0.f), lens_shift_right_distance(0.f),
      viewport_aspect_ratio(1.f), viewport_w(100), viewport_h(100), max_draw_dist(1.f),
      sun_dir(0.f, 0.f, 0.f, 0.f), sun_dir_cs(0.f, 0.f, 0.f, 0.f), num_frustum_planes(0),
      frustum_aabb(AABBox::emptyAABBox()), phong_diffuse_colour_location(-1),
      phong_have_shading_normals_location(-1), phong_have_texture_location(-1),
      phong_diffuse_tex_location(-1), phong_have_depth_texture_location(-1),
      phong_depth_tex_location(-1), phong_texture_matrix_location(-1), phong_sundir_location(-1),
      phong_roughness_location(-1), phong_fresnel_scale_location(-1),
      phong_shadow_texture_matrix_location(-1), transparent_colour_location(-1),
      transparent_have_shading_normals_location(-1), env_diffuse_colour_location(-1),
      env_have_texture_location(-1), env_diffuse_tex_location(-1), env_texture_matrix_location(-1),
      overlay_diffuse_colour_location(-1), overlay_have_texture_location(-1),
      overlay_diffuse_tex_location(-1), overlay_texture_matrix_location(-1),
      edge_extract_tex_location(-1), outline_tex_w(0), outline_tex_h(0), num_batches_drawn(0),
      num_texture_uploads(0)
{
    const float len = std::sqrt(0.2f * 0.2f + 0.2f * 0.2f + 1.f);
    sun_dir = Vec4f(0.2f / len, 0.2f / len, 1.f / len, 0.f);
    for (FrustumPlane& p : frustum_planes)
        p = FrustumPlane{Vec3f(0.f, 0.f, 0.f), 0.f};
    for (Vec4f& p : frustum_points)
        p = Vec4f(0.f, 0.f, 0.f, 1.f);

    env_ob = new GLObject();
    env_ob->materials.resize(1);
}

OpenGLEngine::~OpenGLEngine() {}

void OpenGLEngine::initialise(const std::string& shader_dir_)
{
    shader_dir = shader_dir_;
    try
    {
        if (!glCoreFunctionsAvailable())
            throw Vestra::Exception("No OpenGL 3.2 core profile context is current.");
        doInitialise();
        initialised = true;
    }
    catch (const Vestra::Exception& e)
    {
        init_error_msg = e.what();
        consolePrint(init_error_msg);
    }
    catch (const std::exception& e)
    {
        init_error_msg = std::string("OpenGL engine initialisation failed: ") + e.what();
        consolePrint(init_error_msg);
    }
}

void OpenGLEngine::doInitialise()
{
    QOpenGLFunctions_3_2_Core* f = gl();
    const char* version = (const char*)f->glGetString(GL_VERSION);
    consolePrint(std::string("OpenGL version: ") + (version ? version : ""));

    // Without the extension the anisotropy query and parameter are invalid enums.
    anisotropic_filtering_supported = glContextHasExtension("GL_EXT_texture_filter_anisotropic") ||
                                      glContextHasExtension("GL_ARB_texture_filter_anisotropic");
    if (anisotropic_filtering_supported)
        f->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &max_anisotropy);

    f->glClearColor(32.f / 255.f, 32.f / 255.f, 32.f / 255.f, 1.f);
    f->glEnable(GL_DEPTH_TEST);
    f->glDisable(GL_CULL_FACE);

    env_ob->mesh_data = makeEnvSphereMeshData();

    // The #line directive numbers the file's second line 2 again in compiler messages (GLSL 1.50
    // numbers the line after "#line n" as n + 1).
    const std::string preamble = std::string("#define SHADOW_MAPPING ") +
                                 (settings.shadow_mapping ? "1" : "0") + "\n#line 1\n";

    phong_prog = buildProgram("phong", preamble);
    phong_diffuse_colour_location = phong_prog->getUniformLocation("diffuse_colour");
    phong_have_shading_normals_location = phong_prog->getUniformLocation("have_shading_normals");
    phong_have_texture_location = phong_prog->getUniformLocation("have_texture");
    phong_diffuse_tex_location = phong_prog->getUniformLocation("diffuse_tex");
    phong_have_depth_texture_location = phong_prog->getUniformLocation("have_depth_texture");
    phong_depth_tex_location = phong_prog->getUniformLocation("depth_tex");
    phong_texture_matrix_location = phong_prog->getUniformLocation("texture_matrix");
    phong_sundir_location = phong_prog->getUniformLocation("sundir");
    phong_roughness_location = phong_prog->getUniformLocation("roughness");
    phong_fresnel_scale_location = phong_prog->getUniformLocation("fresnel_scale");
    phong_shadow_texture_matrix_location = phong_prog->getUniformLocation("shadow_texture_matrix");

    transparent_prog = buildProgram("transparent", preamble);
    transparent_colour_location = transparent_prog->getUniformLocation("colour");
    transparent_have_shading_normals_location =
        transparent_prog->getUniformLocation("have_shading_normals");

    env_prog = buildProgram("env", preamble);
    env_diffuse_colour_location = env_prog->getUniformLocation("diffuse_colour");
    env_have_texture_location = env_prog->getUniformLocation("have_texture");
    env_diffuse_tex_location = env_prog->getUniformLocation("diffuse_tex");
    env_texture_matrix_location = env_prog->getUniformLocation("texture_matrix");

    overlay_prog = buildProgram("overlay", preamble);
    overlay_diffuse_colour_location = overlay_prog->getUniformLocation("diffuse_colour");
    overlay_have_texture_location = overlay_prog->getUniformLocation("have_texture");
    overlay_diffuse_tex_location = overlay_prog->getUniformLocation("diffuse_tex");
    overlay_texture_matrix_location = overlay_prog->getUniformLocation("texture_matrix");

    outline_prog = buildProgram("outline", preamble);

    edge_extract_prog = buildProgram("edge_extract", preamble);
    edge_extract_tex_location = edge_extract_prog->getUniformLocation("tex");

    if (settings.shadow_mapping)
    {
        depth_draw_mat.shader_prog = buildProgram("depth", preamble);
        shadow_map = new ShadowMapping();
        shadow_map->init(2048, 2048);
    }

    outline_solid_framebuffer = new FrameBuffer();
    outline_edge_framebuffer = new FrameBuffer();

    outline_solid_mat.shader_prog = outline_prog;
    outline_edge_mat.albedo_rgb = Colour3f(0.2f, 0.2f, 0.2f);
    outline_edge_mat.shader_prog = overlay_prog;

    outline_quad_meshdata = makeQuadMeshData();
}

RefPtr<OpenGLProgram> OpenGLEngine::buildProgram(const std::string& name,
                                                 const std::string& preamble)
{
    RefPtr<OpenGLShader> vert =
        new OpenGLShader(shader_dir + "/" + name + "_vert_shader.glsl", preamble, GL_VERTEX_SHADER);
    RefPtr<OpenGLShader> frag = new OpenGLShader(shader_dir + "/" + name + "_frag_shader.glsl",
                                                 preamble, GL_FRAGMENT_SHADER);
    return new OpenGLProgram(name, vert, frag);
}

void OpenGLEngine::setPerspectiveCameraTransform(const Matrix4f& world_to_camera_,
                                                 float sensor_width_, float lens_sensor_dist_,
                                                 float target_aspect_ratio_,
                                                 float lens_shift_up_distance_,
                                                 float lens_shift_right_distance_)
{
    projection = 0;
    world_to_camera = world_to_camera_;
    sensor_width = sensor_width_;
    lens_sensor_dist = lens_sensor_dist_;
    target_aspect_ratio = target_aspect_ratio_;
    lens_shift_up_distance = lens_shift_up_distance_;
    lens_shift_right_distance = lens_shift_right_distance_;

    float film_w, film_h;
    fitFilm(sensor_width, viewport_aspect_ratio, target_aspect_ratio, film_w, film_h);
    const float w = film_w / 2, h = film_h / 2;

    // The pyramid of rays from the film through the lens point S, with outward normals; the film
    // centre P lies lens_sensor_dist behind the lens.
    const V3 S{lens_shift_right_distance, 0.f, lens_shift_up_distance};
    const V3 P{0.f, -lens_sensor_dist, 0.f};
    const V3 n1 = normalise(cross(UP, S - (P + w * RIGHT)));
    const V3 n2 = normalise(cross(S - (P - w * RIGHT), UP));
    const V3 n3 = normalise(cross(S - (P + h * UP), RIGHT));
    const V3 n4 = normalise(cross(RIGHT, S - (P - h * UP)));
    frustum_planes[0] = plane(n1, dot(n1, S));
    frustum_planes[1] = plane(n2, dot(n2, S));
    frustum_planes[2] = plane(n3, dot(n3, S));
    frustum_planes[3] = plane(n4, dot(n4, S));
    frustum_planes[4] = plane(FORWARDS, max_draw_dist);

    const float k = max_draw_dist / lens_sensor_dist;
    const V3 far_centre = S + max_draw_dist * FORWARDS;
    frustum_points[0] = point(S);
    int i = 1;
    for (float sx : {-1.f, 1.f})
        for (float sz : {-1.f, 1.f})
            frustum_points[i++] =
                point(far_centre + (k * (lens_shift_right_distance + sx * w)) * RIGHT +
                      (k * (lens_shift_up_distance + sz * h)) * UP);
    for (; i < 8; ++i)
        frustum_points[i] = point(S);

    transformFrustumToWorld(5, 8);
}

void OpenGLEngine::setOrthoCameraTransform(const Matrix4f& world_to_camera_, float sensor_width_,
                                           float target_aspect_ratio_,
                                           float lens_shift_up_distance_,
                                           float lens_shift_right_distance_)
{
    projection = 1;
    world_to_camera = world_to_camera_;
    sensor_width = sensor_width_;
    target_aspect_ratio = target_aspect_ratio_;
    lens_shift_up_distance = lens_shift_up_distance_;
    lens_shift_right_distance = lens_shift_right_distance_;

    float W, H;
    fitFilm(sensor_width, viewport_aspect_ratio, target_aspect_ratio, W, H);

    const V3 S{lens_shift_right_distance, 0.f, lens_shift_up_distance};
    const V3 minus_forwards = -1.f * FORWARDS, minus_right = -1.f * RIGHT, minus_up = -1.f * UP;
    frustum_planes[0] = plane(minus_forwards, 0.f);
    frustum_planes[1] = plane(FORWARDS, max_draw_dist);
    frustum_planes[2] = plane(minus_right, dot(minus_right, S - (W / 2) * RIGHT));
    frustum_planes[3] = plane(RIGHT, dot(RIGHT, S + (W / 2) * RIGHT));
    frustum_planes[4] = plane(minus_up, dot(minus_up, S - (H / 2) * UP));
    frustum_planes[5] = plane(UP, dot(UP, S + (H / 2) * UP));

    // The full width and height either side (not halves): the box only loosens the box test.
    int i = 0;
    for (float y : {0.f, max_draw_dist})
        for (float sx : {-1.f, 1.f})
            for (float sz : {-1.f, 1.f})
                frustum_points[i++] = point(S + y * FORWARDS + (sx * W) * RIGHT + (sz * H) * UP);

    transformFrustumToWorld(6, 8);
}

void OpenGLEngine::transformFrustumToWorld(int num_planes, int num_points)
{
    num_frustum_planes = num_planes;
    Matrix4f cam_to_world = Matrix4f::identity();
    world_to_camera.getAffineInverse(cam_to_world);

    for (int i = 0; i < num_planes; ++i)
    {
        const FrustumPlane& p = frustum_planes[i];
        const Vec4f n_ws(cam_to_world.mulVector(Vec4f(p.normal.x, p.normal.y, p.normal.z, 0.f).v));
        const V3 n = normalise(V3{n_ws[0], n_ws[1], n_ws[2]});
        const Vec4f on_plane(cam_to_world.mulVector(
            Vec4f(p.d * p.normal.x, p.d * p.normal.y, p.d * p.normal.z, 1.f).v));
        frustum_planes[i] = plane(n, dot(n, V3{on_plane[0], on_plane[1], on_plane[2]}));
    }

    frustum_aabb.setEmpty();
    for (int i = 0; i < num_points; ++i)
    {
        frustum_points[i] = Vec4f(cam_to_world.mulVector(frustum_points[i].v));
        frustum_aabb.enlargeToHoldPoint(frustum_points[i]);
    }
}

void OpenGLEngine::filmSize(float& width_out, float& height_out) const
{
    fitFilm(sensor_width, viewport_aspect_ratio, target_aspect_ratio, width_out, height_out);
}

void OpenGLEngine::viewportChanged(int width, int height)
{
    viewport_w = width;
    viewport_h = height;
    viewport_aspect_ratio = (float)((double)width / (double)height);

    outline_tex_w = (uint64_t)std::max(16, viewport_w);
    outline_tex_h = (uint64_t)std::max(16, viewport_h);

    outline_solid_tex = new OpenGLTexture();
    outline_solid_tex->load(outline_tex_w, outline_tex_h, nullptr, this, GL_RGB, GL_RGB,
                            GL_UNSIGNED_BYTE, OpenGLTexture::Filtering_Linear,
                            OpenGLTexture::Wrapping_Clamp);
    outline_edge_tex = new OpenGLTexture();
    outline_edge_tex->load(outline_tex_w, outline_tex_h, nullptr, this, GL_RGBA, GL_RGBA,
                           GL_UNSIGNED_BYTE, OpenGLTexture::Filtering_Linear,
                           OpenGLTexture::Wrapping_Repeat);
    outline_edge_mat.albedo_texture = outline_edge_tex;
}

void OpenGLEngine::setSunDir(const Vec4f& dir)
{
    sun_dir = dir;
}

void OpenGLEngine::setEnvMapTransform(const Matrix3f& transform)
{
    env_ob->ob_to_world = Matrix4f(transform, Vec3f(0.f, 0.f, 0.f));
    setInverseTransposeNormalMatrix(env_ob->ob_to_world, env_ob->normal_matrix);
}

void OpenGLEngine::setEnvMat(const OpenGLMaterial& material)
{
    env_ob->materials[0] = material;
    env_ob->materials[0].shader_prog = env_prog;
}

void OpenGLEngine::addObject(const RefPtr<GLObject>& object)
{
    setInverseTransposeNormalMatrix(object->ob_to_world, object->normal_matrix);

    // An object without vertices keeps the empty box: transforming its infinite corners would
    // give NaNs.
    object->aabb_ws.setEmpty();
    if (object->mesh_data.nonNull())
    {
        const AABBox& os = object->mesh_data->aabb_os;
        if (os.min[0] <= os.max[0] && os.min[1] <= os.max[1] && os.min[2] <= os.max[2])
            for (int c = 0; c < 8; ++c)
            {
                const Vec4f corner((c & 1) ? os.max[0] : os.min[0], (c & 2) ? os.max[1] : os.min[1],
                                   (c & 4) ? os.max[2] : os.min[2], 1.f);
                object->aabb_ws.enlargeToHoldPoint(Vec4f(object->ob_to_world.mulVector(corner.v)));
            }
    }

    objects.push_back(object);
    bool have_transparent = false;
    for (OpenGLMaterial& m : object->materials)
    {
        assignShaderProgToMaterial(m);
        have_transparent = have_transparent || m.transparent;
    }
    if (have_transparent)
        transparent_objects.push_back(object);
}

void OpenGLEngine::addOverlayObject(const RefPtr<OverlayObject>& object)
{
    overlay_objects.push_back(object);
    object->material.shader_prog = overlay_prog;
}

void OpenGLEngine::removeObject(const RefPtr<GLObject>& object)
{
    GLObject* const ob = object.getPointer();
    const auto same = [ob](const RefPtr<GLObject>& entry) { return entry.getPointer() == ob; };
    selected_objects.erase(ob);
    transparent_objects.erase(
        std::remove_if(transparent_objects.begin(), transparent_objects.end(), same),
        transparent_objects.end());
    objects.erase(std::remove_if(objects.begin(), objects.end(), same), objects.end());
}

void OpenGLEngine::assignShaderProgToMaterial(OpenGLMaterial& material)
{
    material.shader_prog = material.transparent ? transparent_prog : phong_prog;
}

void OpenGLEngine::clearObjects()
{
    objects.clear();
    transparent_objects.clear();
    selected_objects.clear();
    env_ob->materials[0] = OpenGLMaterial();
}

void OpenGLEngine::selectObject(const RefPtr<GLObject>& object)
{
    selected_objects.insert(object.getPointer());
}

void OpenGLEngine::deselectObject(const RefPtr<GLObject>& object)
{
    selected_objects.erase(object.getPointer());
}

namespace
{

// The sized depth (and stencil) format of the read framebuffer's depth buffer, which a depth
// blit out of it must match; GL_NONE when it has none.
GLenum readFramebufferDepthFormat(QOpenGLFunctions_3_2_Core* f, GLint read_framebuffer)
{
    const GLenum depth_attachment = read_framebuffer == 0 ? GL_DEPTH : GL_DEPTH_ATTACHMENT;
    const GLenum stencil_attachment = read_framebuffer == 0 ? GL_STENCIL : GL_STENCIL_ATTACHMENT;
    GLint type = GL_NONE;
    f->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, depth_attachment,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE)
        return GL_NONE;
    GLint depth_bits = 0, component_type = GL_UNSIGNED_NORMALIZED, stencil_bits = 0;
    f->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, depth_attachment,
                                             GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth_bits);
    f->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, depth_attachment,
                                             GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE,
                                             &component_type);
    // Querying the size of an absent attachment is an error, so its type is asked first.
    GLint stencil_type = GL_NONE;
    f->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, stencil_attachment,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &stencil_type);
    if (stencil_type != GL_NONE)
        f->glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, stencil_attachment,
                                                 GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE,
                                                 &stencil_bits);
    if (component_type == GL_FLOAT)
        return stencil_bits > 0 ? GL_DEPTH32F_STENCIL8 : GL_DEPTH_COMPONENT32F;
    if (depth_bits <= 16 && stencil_bits == 0)
        return GL_DEPTH_COMPONENT16;
    if (depth_bits > 24 && stencil_bits == 0)
        return GL_DEPTH_COMPONENT32;
    return stencil_bits > 0 ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24;
}

// Resolves the depth of one pixel of the multisampled read framebuffer into a 1 x 1
// single-sample framebuffer and reads it there; a multisampled buffer cannot be read directly.
// Every binding and state it changes is restored.
float readMultisampledDepth(QOpenGLFunctions_3_2_Core* f, int x, int y)
{
    GLint read_framebuffer = 0, draw_framebuffer = 0;
    f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
    const GLenum format = readFramebufferDepthFormat(f, read_framebuffer);
    if (format == GL_NONE)
        return 1.f;

    GLint renderbuffer_binding = 0, depth_write_mask = GL_TRUE;
    GLfloat clear_depth = 1.f;
    f->glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer_binding);
    f->glGetIntegerv(GL_DEPTH_WRITEMASK, &depth_write_mask);
    f->glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clear_depth);
    const GLboolean scissor = f->glIsEnabled(GL_SCISSOR_TEST);

    GLuint renderbuffer = 0, framebuffer = 0;
    f->glGenRenderbuffers(1, &renderbuffer);
    f->glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    f->glRenderbufferStorage(GL_RENDERBUFFER, format, 1, 1);
    f->glGenFramebuffers(1, &framebuffer);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    const bool with_stencil = format == GL_DEPTH24_STENCIL8 || format == GL_DEPTH32F_STENCIL8;
    f->glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER,
                                 with_stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                 GL_RENDERBUFFER, renderbuffer);
    f->glDrawBuffer(GL_NONE);

    // A pixel outside the source leaves the far value rather than undefined contents.
    f->glDisable(GL_SCISSOR_TEST);
    f->glDepthMask(GL_TRUE);
    f->glClearDepth(1.0);
    f->glClear(GL_DEPTH_BUFFER_BIT);
    f->glBlitFramebuffer(x, y, x + 1, y + 1, 0, 0, 1, 1, GL_DEPTH_BUFFER_BIT, GL_NEAREST);

    float z = 1.f;
    // The read buffer belongs to the framebuffer bound for reading: set while the view's was
    // bound, it would leave the view without one and its colour reads failing.
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    f->glReadBuffer(GL_NONE);
    f->glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);

    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)read_framebuffer);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)draw_framebuffer);
    f->glDeleteFramebuffers(1, &framebuffer);
    f->glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)renderbuffer_binding);
    f->glDeleteRenderbuffers(1, &renderbuffer);
    f->glClearDepth(clear_depth);
    f->glDepthMask((GLboolean)depth_write_mask);
    if (scissor)
        f->glEnable(GL_SCISSOR_TEST);
    return z;
}

} // namespace

float OpenGLEngine::getPixelDepth(int x, int y)
{
    QOpenGLFunctions_3_2_Core* f = gl();
    GLint sample_buffers = 0;
    f->glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
    float z = 1.f;
    if (sample_buffers > 0)
        z = readMultisampledDepth(f, x, y);
    else
        f->glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);

    const double far_dist = max_draw_dist;
    const double near_dist = 2e-5 * far_dist;
    if (projection == 1)
        return (float)(near_dist + (double)z * (far_dist - near_dist)); // linear in depth
    const float z_ndc = (float)(2.0 * z - 1.0);
    return (float)(2.0 * near_dist * far_dist /
                   (far_dist + near_dist - (far_dist - near_dist) * z_ndc));
}
