// One frame of the preview: the shadow pass, the selection mask and its edges, the environment,
// the opaque objects, the wireframe, the transparent objects, the outline composite and the
// overlays; and the drawing of one batch with the uniforms of its material's program.

#include "qt/renderview/FrameBuffer.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/ShadowMapping.h"
#include "qt/renderview/VAO.h"
#include "qt/renderview/VBO.h"

#include <algorithm>
#include <cmath>

namespace
{

// Clears all sixteen elements, so a caller sets only the entries that are not zero.
Matrix4f zeroMatrix()
{
    Matrix4f m;
    std::fill(m.e, m.e + 16, 0.f);
    return m;
}

// Elements are stored column by column: row 0, column 3, the x translation, is e[12]. setMatrix
// relies on this when it uploads without transposing.
void set(Matrix4f& m, unsigned int row, unsigned int col, float value)
{
    m.e[4 * col + row] = value;
}

// Camera space (x right, y forwards, z up) to OpenGL eye space: (x, y, z) -> (x, z, -y).
Matrix4f cameraToEye()
{
    Matrix4f c = zeroMatrix();
    set(c, 0, 0, 1.f);
    set(c, 1, 2, 1.f);
    set(c, 2, 1, -1.f);
    set(c, 3, 3, 1.f);
    return c;
}

// Maps the unit quad onto the whole of clip space.
Matrix4f quadMatrix()
{
    // Takes x and y from 0..1 to -1..1 by 2x - 1: a corner at 0 lands on -1, one at 1 lands on 1.
    Matrix4f q = Matrix4f::identity();
    set(q, 0, 0, 2.f);
    set(q, 1, 1, 2.f);
    set(q, 0, 3, -1.f);
    set(q, 1, 3, -1.f);
    return q;
}

// tex_matrix holds a 2x2 matrix row by row, and the translation goes into the last column. A
// coordinate (u, v, 0, 1) therefore becomes (m0 u + m1 v + tx, m2 u + m3 v + ty).
Matrix4f textureMatrix(const OpenGLMaterial& m)
{
    Matrix4f t = Matrix4f::identity();
    set(t, 0, 0, m.tex_matrix[0]);
    set(t, 0, 1, m.tex_matrix[1]);
    set(t, 1, 0, m.tex_matrix[2]);
    set(t, 1, 1, m.tex_matrix[3]);
    set(t, 0, 3, m.tex_translation.x);
    set(t, 1, 3, m.tex_translation.y);
    return t;
}

// Writes to the program in use, so useProgram must come first. A location of -1 means the linked
// program has no such active uniform, and the value is dropped; the setters below do the same.
void setMatrix(QOpenGLFunctions_3_2_Core* f, int location, const Matrix4f& m)
{
    if (location >= 0)
        f->glUniformMatrix4fv(location, 1, GL_FALSE, m.e);
}

void setInt(QOpenGLFunctions_3_2_Core* f, int location, int value)
{
    if (location >= 0)
        f->glUniform1i(location, value);
}

void setFloat(QOpenGLFunctions_3_2_Core* f, int location, float value)
{
    if (location >= 0)
        f->glUniform1f(location, value);
}

void setVec4(QOpenGLFunctions_3_2_Core* f, int location, float x, float y, float z, float w)
{
    if (location >= 0)
        f->glUniform4f(location, x, y, z, w);
}

// Leaves the given unit active. The sampler uniform takes the plain unit number, 0 for
// GL_TEXTURE0, and not the enum.
void bindTexture(QOpenGLFunctions_3_2_Core* f, GLenum unit, const OpenGLTexture& texture)
{
    f->glActiveTexture(unit);
    f->glBindTexture(GL_TEXTURE_2D, texture.texture_handle);
}

Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The vector must have a length above zero, as each component is divided by it.
Vec3f normalise(const Vec3f& a)
{
    const float len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return Vec3f(a.x / len, a.y / len, a.z / len);
}

// The index buffer binding is part of the bound vertex array's state, so the vertex array has to
// be bound first.
void bindMesh(OpenGLMeshRenderData& mesh)
{
    mesh.vert_vao->bind();
    mesh.vert_indices_buf->bind();
}

// Goes in the reverse order of bindMesh, releasing the index buffer while the vertex array is
// still bound. The next draw of the mesh therefore has to bind both again.
void unbindMesh(OpenGLMeshRenderData& mesh)
{
    mesh.vert_indices_buf->unbind();
    VAO::unbind();
}

} // namespace

// Builds the eye-to-clip matrix for a parallel (projection == 1) or a perspective camera. Both
// send eye z = -n to depth -1 and z = -f to depth 1.
Matrix4f OpenGLEngine::projectionMatrix() const
{
    // The near plane scales with the far one, which keeps their ratio at 50000: a draw distance of
    // 1000 gives n = 0.02.
    const float n = 2e-5f * max_draw_dist, f = max_draw_dist;
    Matrix4f p = zeroMatrix();
    if (projection == 1)
    {
        float w, h;
        filmSize(w, h);
        set(p, 0, 0, 2.f / w);
        set(p, 1, 1, 2.f / h);
        set(p, 2, 2, -2.f / (f - n));
        set(p, 2, 3, -(f + n) / (f - n));
        set(p, 3, 3, 1.f);
        return p;
    }
    float a, b;
    // a and b are half the view's width and height at distance 1, chosen so that the whole target
    // frame stays visible. With sensor width 0.035, lens distance 0.025 and target aspect 1.5, a
    // square viewport gets a = b = 0.7 and shows more above and below. A viewport of aspect 2 gets
    // b = 0.467 and a = 0.933 and shows more at the sides.
    if (viewport_aspect_ratio <= target_aspect_ratio)
    {
        a = (sensor_width / 2) / lens_sensor_dist;
        b = a / viewport_aspect_ratio;
    }
    else
    {
        b = (sensor_width / lens_sensor_dist / 2) / target_aspect_ratio;
        a = viewport_aspect_ratio * b;
    }
    // A lens shift moves the window sideways on the near plane without turning the view, which
    // makes the frustum asymmetric. The third column entries then come to sx / a and sy / b, so a
    // point in the direction (sx, sy) lands in the middle of the viewport.
    const float sx = lens_shift_right_distance / lens_sensor_dist;
    const float sy = lens_shift_up_distance / lens_sensor_dist;
    const float left = (sx - a) * n, right = (sx + a) * n;
    const float bottom = (sy - b) * n, top = (sy + b) * n;
    set(p, 0, 0, 2 * n / (right - left));
    set(p, 0, 2, (right + left) / (right - left));
    set(p, 1, 1, 2 * n / (top - bottom));
    set(p, 1, 2, (top + bottom) / (top - bottom));
    set(p, 2, 2, -(f + n) / (f - n));
    set(p, 2, 3, -2 * f * n / (f - n));
    set(p, 3, 2, -1.f);
    return p;
}

// Tests the world-space box against the frustum planes, whose normals point outwards, and then
// against the frustum's own bounding box. True means that the object cannot be seen; false may
// still be returned for an object just outside.
bool OpenGLEngine::isCulled(const GLObject& object) const
{
    const AABBox& box = object.aabb_ws;
    for (int i = 0; i < num_frustum_planes; ++i)
    {
        const FrustumPlane& p = frustum_planes[i];
        float min_dist = INFINITY;
        // The three bits of c pick the corner: c = 5 takes max x, min y and max z. The smallest
        // product belongs to the corner lying furthest inwards.
        for (int c = 0; c < 8; ++c)
        {
            const float x = (c & 1) ? box.max[0] : box.min[0];
            const float y = (c & 2) ? box.max[1] : box.min[1];
            const float z = (c & 4) ? box.max[2] : box.min[2];
            min_dist = std::min(min_dist, p.normal.x * x + p.normal.y * y + p.normal.z * z);
        }
        // If even that corner is on or beyond the plane, the whole box is outside.
        if (p.d <= min_dist)
            return true;
    }
    // A large box near an edge of the frustum can cross several planes and still miss it; separate
    // extents on one axis reject some of these. Boxes that just touch are kept here.
    for (int a = 0; a < 3; ++a)
        if (frustum_aabb.max[a] < box.min[a] || box.max[a] < frustum_aabb.min[a])
            return true;
    return false;
}

// Needs the preview's context to be current, and does nothing before initialisation. The passes
// share GL state, so each one puts back the depth mask, blending, polygon mode and viewport that
// it changes.
void OpenGLEngine::draw()
{
    if (!initialised)
        return;
    QOpenGLFunctions_3_2_Core* f = gl();
    // Counts the draw calls of the whole frame, so one batch can add to it in the shadow, mask,
    // opaque and wireframe passes.
    num_batches_drawn = 0;

    // Comes first because the phong draws below read both the depth texture and the
    // shadow_tex_matrix that this pass fills in.
    if (shadow_map.nonNull())
        drawShadowPass();

    // Set anew each frame, since the shadow and mask passes leave their own clear colours behind.
    f->glClearColor(32.f / 255.f, 32.f / 255.f, 32.f / 255.f, 1.f);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    f->glLineWidth(1.f);

    const Matrix4f proj = projectionMatrix();
    // The world-to-camera transform applies first, then the change of axes: a point 5 in front of
    // the camera, (0, 5, 0), becomes (0, 0, -5) in eye space.
    const Matrix4f view = cameraToEye() * world_to_camera;
    // Worked out once per frame; drawBatch passes it to every phong batch.
    sun_dir_cs = Vec4f(view.mulVector(sun_dir.v));

    f->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // Renders into its own framebuffers and leaves the edges in outline_edge_tex, which is blended
    // over the picture after the transparent pass.
    if (!selected_objects.empty())
        drawSelectionMask(view, proj);

    // The environment sphere, centred on the eye; it writes no depth, so everything covers it.
    OpenGLMaterial& env_mat = env_ob->materials[0];
    // Without a texture the sphere is skipped and the clear colour remains as background.
    if (env_mat.albedo_texture.nonNull() && env_ob->mesh_data.nonNull() &&
        !env_ob->mesh_data->batches.empty())
    {
        Matrix4f view_rot = view;
        set(view_rot, 0, 3, 0.f);
        set(view_rot, 1, 3, 0.f);
        set(view_rot, 2, 3, 0.f);
        set(view_rot, 3, 3, 1.f);
        Matrix4f env_proj = proj;
        // Under a parallel projection all view rays share one direction, so the sphere gets a
        // narrow perspective instead. With a scale of 50, a direction with x / -z = 0.02 already
        // reaches the edge, 50 * 0.02 = 1.
        if (projection == 1)
        {
            env_proj = zeroMatrix();
            set(env_proj, 0, 0, 50.f);
            set(env_proj, 1, 1, 50.f);
            set(env_proj, 2, 2, -1.0100503f);
            set(env_proj, 2, 3, -1.0050251f);
            set(env_proj, 3, 2, -1.f);
        }
        f->glDepthMask(GL_FALSE);
        OpenGLMeshRenderData& mesh = *env_ob->mesh_data;
        bindMesh(mesh);
        // Calls drawBatch directly, so the sphere skips the culling test, and only its first batch
        // is drawn.
        drawBatch(*env_ob, view_rot, env_proj, env_mat, mesh, mesh.batches[0]);
        unbindMesh(mesh);
        f->glDepthMask(GL_TRUE);
    }

    // Draws just the batches with opaque materials; an object with both kinds has its transparent
    // batches drawn later, through transparent_objects.
    for (const RefPtr<GLObject>& ob : objects)
        drawObjectBatches(*ob, view, proj, Batches_Opaque, nullptr, true);

    if (draw_wireframe)
    {
        // One material replaces those of all batches. It needs only a program, as drawBatch sends
        // nothing but matrices to a program that is not phong, transparent or env.
        OpenGLMaterial wire_mat;
        wire_mat.shader_prog = outline_prog;
        f->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        f->glEnable(GL_POLYGON_OFFSET_LINE);
        // Moves the lines towards the viewer by the smallest depth step, so that they win over the
        // filled surface they lie on.
        f->glPolygonOffset(0.f, -1.f);
        for (const RefPtr<GLObject>& ob : objects)
            drawObjectBatches(*ob, view, proj, Batches_All, &wire_mat, true);
        f->glDisable(GL_POLYGON_OFFSET_LINE);
        f->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }

    // Transparent pass, in list order.
    f->glEnable(GL_BLEND);
    // Weights the new colour by its alpha and the old one by the rest: alpha 0.25 keeps three
    // quarters of what is behind.
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // With depth writes off, a transparent surface does not hide another one drawn after it, while
    // depths written by opaque surfaces stay in place.
    f->glDepthMask(GL_FALSE);
    for (const RefPtr<GLObject>& ob : transparent_objects)
        drawObjectBatches(*ob, view, proj, Batches_Transparent, nullptr, true);
    f->glDepthMask(GL_TRUE);
    f->glDisable(GL_BLEND);
    f->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    if (!selected_objects.empty())
    {
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        f->glDepthMask(GL_FALSE);
        OpenGLMeshRenderData& quad = *outline_quad_meshdata;
        bindMesh(quad);
        for (const OpenGLBatch& batch : quad.batches)
        {
            // The uniforms set below use the overlay program's locations, so outline_edge_mat must
            // carry that program.
            OpenGLProgram& prog = *outline_edge_mat.shader_prog;
            prog.useProgram();
            setVec4(f, overlay_diffuse_colour_location, outline_edge_mat.albedo_rgb.r,
                    outline_edge_mat.albedo_rgb.g, outline_edge_mat.albedo_rgb.b,
                    outline_edge_mat.alpha);
            setMatrix(f, prog.model_matrix_loc, quadMatrix());
            // The flag comes from the material while the texture bound next is outline_edge_tex,
            // so the material has to have a texture too for the flag to be 1.
            setInt(f, overlay_have_texture_location, outline_edge_mat.albedo_texture.nonNull());
            bindTexture(f, GL_TEXTURE0, *outline_edge_tex);
            setMatrix(f, overlay_texture_matrix_location, Matrix4f::identity());
            setInt(f, overlay_diffuse_tex_location, 0);
            f->glDrawElements(GL_TRIANGLES, (GLsizei)batch.num_indices, quad.index_type,
                              (const void*)(uintptr_t)batch.prim_start_offset);
            ++num_batches_drawn;
            OpenGLProgram::useNoProgram();
        }
        unbindMesh(quad);
        f->glDepthMask(GL_TRUE);
        f->glDisable(GL_BLEND);
    }

    // Overlays, straight into clip space.
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    f->glDepthMask(GL_FALSE);
    // Later overlays blend over earlier ones. ob_to_world is the only placement matrix sent, so it
    // must itself lead to clip space, with no camera involved.
    for (const RefPtr<OverlayObject>& ob : overlay_objects)
    {
        if (ob->mesh_data.isNull() || ob->material.shader_prog.isNull())
            continue;
        OpenGLMeshRenderData& mesh = *ob->mesh_data;
        const OpenGLMaterial& mat = ob->material;
        bindMesh(mesh);
        for (const OpenGLBatch& batch : mesh.batches)
        {
            OpenGLProgram& prog = *mat.shader_prog;
            prog.useProgram();
            setVec4(f, overlay_diffuse_colour_location, mat.albedo_rgb.r, mat.albedo_rgb.g,
                    mat.albedo_rgb.b, mat.alpha);
            setMatrix(f, prog.model_matrix_loc, ob->ob_to_world);
            // Sent for untextured overlays too, because a uniform keeps its value between draws
            // and would otherwise still say 1 from the previous overlay.
            setInt(f, overlay_have_texture_location, mat.albedo_texture.nonNull());
            if (mat.albedo_texture.nonNull())
            {
                bindTexture(f, GL_TEXTURE0, *mat.albedo_texture);
                setMatrix(f, overlay_texture_matrix_location, textureMatrix(mat));
                setInt(f, overlay_diffuse_tex_location, 0);
            }
            f->glDrawElements(GL_TRIANGLES, (GLsizei)batch.num_indices, mesh.index_type,
                              (const void*)(uintptr_t)batch.prim_start_offset);
            ++num_batches_drawn;
            OpenGLProgram::useNoProgram();
        }
        unbindMesh(mesh);
    }
    // Has to be on again before the next frame, since glClear leaves the depth buffer untouched
    // while depth writes are off.
    f->glDepthMask(GL_TRUE);
    f->glDisable(GL_BLEND);
}

// Renders the opaque batches' depth as seen from the sun, in a box centred on the camera, and
// stores the matrix that drawBatch later uses to look the depths up. draw calls it only when there
// is a shadow map.
void OpenGLEngine::drawShadowPass()
{
    QOpenGLFunctions_3_2_Core* f = gl();
    shadow_map->bindDepthTexAsTarget();
    f->glViewport(0, 0, shadow_map->getWidth(), shadow_map->getHeight());
    f->glClearColor(1.f, 1.f, 1.f, 1.f);
    f->glClear(GL_DEPTH_BUFFER_BIT);
    f->glEnable(GL_CULL_FACE);
    // Dropping front faces stores the depth of the far sides, which keeps lit surfaces from
    // shadowing themselves through rounding.
    f->glCullFace(GL_FRONT);

    // A parallel projection of a box 2w wide and high and 2h deep. Depth falls towards the sun:
    // with h = 100, a point 50 nearer the sun than the camera gets -0.5.
    const float w = settings.shadow_map_half_width, h = settings.shadow_map_half_depth;
    Matrix4f light_proj = zeroMatrix();
    set(light_proj, 0, 0, 1.f / w);
    set(light_proj, 1, 1, 1.f / w);
    set(light_proj, 2, 2, -1.f / h);
    set(light_proj, 3, 3, 1.f);

    const Vec3f s(sun_dir[0], sun_dir[1], sun_dir[2]);
    // r and u complete an orthonormal frame with the unit sun direction s. For s = (0.6, 0, 0.8),
    // r is (0, 1, 0) and u is (-0.8, 0, 0.6).
    const Vec3f r = normalise(cross(Vec3f(0.f, 0.f, 1.f), s));
    const Vec3f u = cross(s, r);
    Matrix4f cam_to_world = Matrix4f::identity();
    // The last column of the camera-to-world transform is the camera's position, which becomes the
    // centre of the shadow box.
    world_to_camera.getAffineInverse(cam_to_world);
    const Vec3f c(cam_to_world.elem(0, 3), cam_to_world.elem(1, 3), cam_to_world.elem(2, 3));
    Matrix4f light_view = Matrix4f::identity();
    const Vec3f rows[3] = {r, u, s};
    // The rows turn world axes into r, u and s, and the last column subtracts the centre, so the
    // camera position itself maps to the origin.
    for (unsigned int i = 0; i < 3; ++i)
    {
        set(light_view, i, 0, rows[i].x);
        set(light_view, i, 1, rows[i].y);
        set(light_view, i, 2, rows[i].z);
        set(light_view, i, 3, -(rows[i].x * c.x + rows[i].y * c.y + rows[i].z * c.z));
    }
    // Takes world positions to -1..1 inside the box; no shift to the 0..1 range of texture
    // coordinates is included.
    shadow_map->shadow_tex_matrix = light_proj * light_view;

    // Culling is off because an object outside the view can still throw its shadow into it.
    for (const RefPtr<GLObject>& ob : objects)
        drawObjectBatches(*ob, light_view, light_proj, Batches_Opaque, &depth_draw_mat, false);

    shadow_map->unbindFrameBuffer();
    // The map has its own size, so the window's viewport must return, and face culling must end
    // for the later passes to show both sides of surfaces.
    f->glViewport(0, 0, viewport_w, viewport_h);
    f->glDisable(GL_CULL_FACE);
}

// Works in two steps: the selected objects are drawn in one material into outline_solid_tex, then
// a full quad reads that texture and writes the edges to outline_edge_tex. Each texture is
// attached on every call, so a replaced one is picked up.
void OpenGLEngine::drawSelectionMask(const Matrix4f& view, const Matrix4f& proj)
{
    QOpenGLFunctions_3_2_Core* f = gl();
    outline_solid_framebuffer->bind();
    f->glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, outline_solid_tex->texture_handle,
                            0);
    // Serves both steps, so the mask and its edges are drawn at the same size.
    f->glViewport(0, 0, (GLsizei)outline_tex_w, (GLsizei)outline_tex_h);
    f->glClearColor(0.f, 0.f, 0.f, 1.f);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Takes opaque and transparent batches alike, so the silhouette covers the whole object.
    for (GLObject* ob : selected_objects)
        drawObjectBatches(*ob, view, proj, Batches_All, &outline_solid_mat, true);

    FrameBuffer::unbind();
    // The solid texture must no longer be the render target when the quad samples it, hence the
    // second framebuffer.
    outline_edge_framebuffer->bind();
    f->glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, outline_edge_tex->texture_handle,
                            0);
    f->glDepthMask(GL_FALSE);
    edge_extract_prog->useProgram();
    OpenGLMeshRenderData& quad = *outline_quad_meshdata;
    bindMesh(quad);
    for (const OpenGLBatch& batch : quad.batches)
    {
        setMatrix(f, edge_extract_prog->model_matrix_loc, quadMatrix());
        bindTexture(f, GL_TEXTURE0, *outline_solid_tex);
        setInt(f, edge_extract_tex_location, 0);
        f->glDrawElements(GL_TRIANGLES, (GLsizei)batch.num_indices, quad.index_type,
                          (const void*)(uintptr_t)batch.prim_start_offset);
        ++num_batches_drawn;
    }
    unbindMesh(quad);
    OpenGLProgram::useNoProgram();
    f->glDepthMask(GL_TRUE);
    FrameBuffer::unbind();
    f->glViewport(0, 0, viewport_w, viewport_h);
}

// Draws the batches of one object that fit the choice. A given material replaces the object's own;
// null uses the material each batch names. With cull set, an object out of view is skipped before
// anything is bound.
void OpenGLEngine::drawObjectBatches(const GLObject& ob, const Matrix4f& view, const Matrix4f& proj,
                                     BatchChoice choice, const OpenGLMaterial* material, bool cull)
{
    if (ob.mesh_data.isNull() || (cull && isCulled(ob)))
        return;
    OpenGLMeshRenderData& mesh = *ob.mesh_data;
    bindMesh(mesh);
    for (const OpenGLBatch& batch : mesh.batches)
    {
        // Batches_All skips the index check, so it must come with a replacement material, as in
        // the wireframe and mask passes, or with indices known to be in range.
        if (choice != Batches_All)
        {
            // A batch whose material index is past the list has no material to draw with.
            if (batch.material_index >= ob.materials.size() ||
                ob.materials[batch.material_index].transparent != (choice == Batches_Transparent))
                continue;
        }
        drawBatch(ob, view, proj, material ? *material : ob.materials[batch.material_index], mesh,
                  batch);
    }
    unbindMesh(mesh);
}

// Expects the caller to have bound the mesh, and draws nothing for a material without a program.
// Common matrices go to whichever program it is; further uniforms depend on which of the engine's
// programs it matches by pointer.
void OpenGLEngine::drawBatch(const GLObject& object, const Matrix4f& view, const Matrix4f& proj,
                             const OpenGLMaterial& material, const OpenGLMeshRenderData& mesh,
                             const OpenGLBatch& batch)
{
    if (material.shader_prog.isNull())
        return;
    QOpenGLFunctions_3_2_Core* f = gl();
    OpenGLProgram& prog = *material.shader_prog;
    prog.useProgram();
    setMatrix(f, prog.model_matrix_loc, object.ob_to_world);
    setMatrix(f, prog.view_matrix_loc, view);
    setMatrix(f, prog.proj_matrix_loc, proj);
    setMatrix(f, prog.normal_matrix_loc, object.normal_matrix);

    const bool have_texture = material.albedo_texture.nonNull();
    if (material.shader_prog.getPointer() == phong_prog.getPointer())
    {
        setVec4(f, phong_sundir_location, sun_dir_cs[0], sun_dir_cs[1], sun_dir_cs[2],
                sun_dir_cs[3]);
        setVec4(f, phong_diffuse_colour_location, material.albedo_rgb.r, material.albedo_rgb.g,
                material.albedo_rgb.b, 1.f);
        setInt(f, phong_have_shading_normals_location, mesh.has_shading_normals);
        // Sent whether or not there is a texture, since the program remembers the value from the
        // batch before.
        setInt(f, phong_have_texture_location, have_texture);
        setFloat(f, phong_roughness_location, material.roughness);
        setFloat(f, phong_fresnel_scale_location, material.fresnel_scale);
        if (have_texture)
        {
            bindTexture(f, GL_TEXTURE0, *material.albedo_texture);
            setMatrix(f, phong_texture_matrix_location, textureMatrix(material));
            setInt(f, phong_diffuse_tex_location, 0);
        }
        if (shadow_map.nonNull())
        {
            // The shadow depths use unit 1, leaving unit 0 to the colour texture, and the sampler
            // is set to 1 to match.
            f->glActiveTexture(GL_TEXTURE1);
            setInt(f, phong_have_depth_texture_location, 1);
            f->glBindTexture(GL_TEXTURE_2D, shadow_map->getDepthTexture()->texture_handle);
            setInt(f, phong_depth_tex_location, 1);
            setMatrix(f, phong_shadow_texture_matrix_location, shadow_map->shadow_tex_matrix);
        }
        else
            setInt(f, phong_have_depth_texture_location, 0);
    }
    else if (material.shader_prog.getPointer() == transparent_prog.getPointer())
    {
        // Here the material's alpha is passed on for blending, whereas phong and env batches send
        // 1.
        setVec4(f, transparent_colour_location, material.albedo_rgb.r, material.albedo_rgb.g,
                material.albedo_rgb.b, material.alpha);
        setInt(f, transparent_have_shading_normals_location, mesh.has_shading_normals);
    }
    else if (material.shader_prog.getPointer() == env_prog.getPointer())
    {
        setVec4(f, env_diffuse_colour_location, material.albedo_rgb.r, material.albedo_rgb.g,
                material.albedo_rgb.b, 1.f);
        setInt(f, env_have_texture_location, have_texture);
        if (have_texture)
        {
            bindTexture(f, GL_TEXTURE0, *material.albedo_texture);
            setMatrix(f, env_texture_matrix_location, textureMatrix(material));
            setInt(f, env_diffuse_tex_location, 0);
        }
    }

    // With an index buffer bound, the last argument is a byte offset into it: a batch starting at
    // index 300 of 16-bit indices has offset 600.
    f->glDrawElements(GL_TRIANGLES, (GLsizei)batch.num_indices, mesh.index_type,
                      (const void*)(uintptr_t)batch.prim_start_offset);
    ++num_batches_drawn;
    OpenGLProgram::useNoProgram();
}
