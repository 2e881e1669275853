// Mesh render data as uploaded: everything is read back from the GL buffers and the vertex
// array (never from CPU copies) and decoded into the mesh's primitives; out-of-range meshes
// upload nothing; the built-in quad; NaN positions draw without a GL error.

#include "foundation/Exception.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLShader.h"
#include "qt/renderview/VAO.h"
#include "qt/renderview/VBO.h"
#include "tests/qt/renderview/GLTestFixture.h"
#include "tests/qt/renderview/MeshTestData.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using meshtest::MeshLists;
using meshtest::MeshRef;

class OpenGLMeshRenderDataDisplayTest : public guitest::GLTest
{
protected:
    std::vector<uint8_t> bufferBytes(const RefPtr<VBO>& buffer)
    {
        GLint size = 0;
        f->glBindBuffer(GL_COPY_READ_BUFFER, buffer->getHandle());
        f->glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        std::vector<uint8_t> bytes((size_t)size);
        if (size > 0)
            f->glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
        f->glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return bytes;
    }

    struct Attribute
    {
        GLint enabled = 0, size = 0, type = 0, stride = 0, normalised = 0, buffer = 0;
        uintptr_t offset = 0;
    };

    Attribute attribute(const OpenGLMeshRenderData& data, GLuint location)
    {
        Attribute a;
        data.vert_vao->bind();
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalised);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buffer);
        void* pointer = nullptr;
        f->glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        a.offset = (uintptr_t)pointer;
        VAO::unbind();
        return a;
    }

    // What the GL objects hold, with the layout the vertex array gives them.
    meshtest::RenderBytes readBack(const OpenGLMeshRenderData& data)
    {
        meshtest::RenderBytes b;
        b.vertices = bufferBytes(data.vert_vbo);
        b.indices = bufferBytes(data.vert_indices_buf);
        const Attribute position = attribute(data, 0), normal = attribute(data, 1),
                        uv = attribute(data, 2);
        b.vertex_size = (uint32_t)position.stride;
        b.has_normals = normal.enabled != 0;
        b.has_uvs = uv.enabled != 0;
        b.half_uvs = uv.type == GL_HALF_FLOAT;
        b.uv_offset = (uint32_t)uv.offset;
        b.index_size = data.index_type == GL_UNSIGNED_BYTE    ? 1
                       : data.index_type == GL_UNSIGNED_SHORT ? 2
                                                              : 4;
        b.batches = data.batches;
        return b;
    }
};

TEST_F(OpenGLMeshRenderDataDisplayTest, EveryMeshOfTheTableReadsBackWhole)
{
    for (const meshtest::MeshCase& c : meshtest::meshCases())
    {
        SCOPED_TRACE(c.name);
        const MeshRef mesh = c.make();
        RefPtr<OpenGLMeshRenderData> data = OpenGLEngine::buildMeshRenderData(*mesh);
        EXPECT_GL_CLEAN("the upload");
        const meshtest::MeshExpectation& e = c.expect;
        EXPECT_EQ(e.index_size == 1   ? GL_UNSIGNED_BYTE
                  : e.index_size == 2 ? GL_UNSIGNED_SHORT
                                      : GL_UNSIGNED_INT,
                  data->index_type);
        EXPECT_EQ(e.has_normals, data->has_shading_normals);
        EXPECT_EQ(e.has_uvs, data->has_uvs);
        EXPECT_EQ((GLenum)GL_ARRAY_BUFFER, data->vert_vbo->getTarget());
        EXPECT_EQ((GLenum)GL_ELEMENT_ARRAY_BUFFER, data->vert_indices_buf->getTarget());

        const Attribute position = attribute(*data, 0), normal = attribute(*data, 1),
                        uv = attribute(*data, 2);
        const GLint stride = (GLint)e.vertex_size;
        const GLint vbo = (GLint)data->vert_vbo->getHandle();
        EXPECT_EQ(1, position.enabled);
        EXPECT_EQ(3, position.size);
        EXPECT_EQ(GL_FLOAT, position.type);
        EXPECT_EQ(0u, position.offset);
        EXPECT_EQ(e.has_normals ? 1 : 0, normal.enabled);
        EXPECT_EQ(3, normal.size);
        EXPECT_EQ(GL_FLOAT, normal.type);
        EXPECT_EQ(12u, normal.offset);
        EXPECT_EQ(e.has_uvs ? 1 : 0, uv.enabled);
        EXPECT_EQ(2, uv.size);
        EXPECT_EQ(e.half_uvs ? GL_HALF_FLOAT : GL_FLOAT, uv.type);
        EXPECT_EQ(e.has_normals ? 24u : 12u, uv.offset);
        for (const Attribute& a : {position, normal, uv})
        {
            EXPECT_EQ(stride, a.stride);
            EXPECT_EQ(0, a.normalised);
            EXPECT_EQ(vbo, a.buffer);
        }

        const meshtest::RenderBytes bytes = readBack(*data);
        if (e.num_vertices >= 0)
        {
            EXPECT_EQ((size_t)e.num_vertices * e.vertex_size, bytes.vertices.size());
        }
        EXPECT_EQ(e.index_size * (3 * mesh->triangles.size() + 6 * mesh->quads.size()),
                  bytes.indices.size());
        if (c.batches)
        {
            EXPECT_EQ(meshtest::describe(*c.batches), meshtest::describe(data->batches));
        }
        EXPECT_EQ("", meshtest::compareWithMesh(*mesh, bytes));
        EXPECT_GL_CLEAN("reading back");
    }
}

TEST_F(OpenGLMeshRenderDataDisplayTest, AMeshWithoutPrimitivesHasEmptyBuffersAndAnEmptyBox)
{
    MeshLists l;
    l.positions = {Vec3f(1, 2, 3), Vec3f(-1, 0, 5)};
    RefPtr<OpenGLMeshRenderData> data = OpenGLEngine::buildMeshRenderData(*meshtest::makeMesh(l));
    EXPECT_TRUE(data->batches.empty());
    EXPECT_EQ(0u, bufferBytes(data->vert_vbo).size());
    EXPECT_EQ(0u, bufferBytes(data->vert_indices_buf).size());
    const float inf = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_EQ(inf, data->aabb_os.min[axis]);
        EXPECT_EQ(-inf, data->aabb_os.max[axis]);
    }
    EXPECT_GL_CLEAN("the empty mesh");
}

TEST_F(OpenGLMeshRenderDataDisplayTest, AMeshThatDoesNotFitUploadsNothing)
{
    const struct
    {
        const char* name;
        std::function<MeshLists()> lists;
        std::string message;
    } cases[] = {
        {"a vertex index equal to the vertex count",
         []
         {
             MeshLists l;
             l.positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
             l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0},
                            Vestra::Triangle{{2, 1, 3}, {0, 0, 0}, 1}};
             return l;
         },
         "vert index out of bounds"},
        {"a quad UV index whose first pair is the pair count",
         []
         {
             MeshLists l;
             l.positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)};
             l.num_uv_sets = 3;
             l.uv_pairs.assign(6, Vec2f(0.5f, 0.5f)); // UV indices 0 and 1
             l.quads = {Vestra::Quad{{0, 1, 3, 2}, {0, 1, 0, 1}, 0},
                        Vestra::Quad{{0, 1, 3, 2}, {0, 1, 2, 1}, 0}};
             return l;
         },
         "UV index out of bounds"},
        {"normals for some vertices only",
         []
         {
             MeshLists l;
             l.positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
             l.normals = {Vec3f(0, 0, 1)};
             l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0}};
             return l;
         },
         "Mesh has 1 normals for 3 vertices."},
    };
    for (const auto& c : cases)
    {
        // Mesa hands out buffer names in increasing order and never again, so any buffer made by
        // the build would take the name after the probe.
        GLuint probe = 0;
        f->glGenBuffers(1, &probe);
        f->glDeleteBuffers(1, &probe);
        std::string message;
        try
        {
            OpenGLEngine::buildMeshRenderData(*meshtest::makeMesh(c.lists()));
        }
        catch (const Vestra::Exception& e)
        {
            message = e.what();
        }
        EXPECT_EQ(c.message, message) << c.name;
        GLuint after = 0;
        f->glGenBuffers(1, &after);
        EXPECT_EQ(probe + 1, after) << c.name;
        f->glDeleteBuffers(1, &after);
        EXPECT_GL_CLEAN(c.name);
    }
}

TEST_F(OpenGLMeshRenderDataDisplayTest, TheQuadIsTheUnitSquareInThirtyTwoByteVertices)
{
    RefPtr<OpenGLMeshRenderData> quad = OpenGLEngine::makeQuadMeshData();
    EXPECT_GL_CLEAN("making the quad");
    EXPECT_TRUE(quad->has_uvs);
    EXPECT_TRUE(quad->has_shading_normals);
    EXPECT_EQ((GLenum)GL_UNSIGNED_INT, quad->index_type);
    EXPECT_EQ("{0, 0, 6} ", meshtest::describe(quad->batches));
    const std::vector<uint8_t> vertex_bytes = bufferBytes(quad->vert_vbo);
    ASSERT_EQ(4u * 32u, vertex_bytes.size());
    const float expected[4][8] = {{0, 0, 0, 0, 0, -1, 0, 0},
                                  {1, 0, 0, 0, 0, -1, 1, 0},
                                  {1, 1, 0, 0, 0, -1, 1, 1},
                                  {0, 1, 0, 0, 0, -1, 0, 1}};
    EXPECT_EQ(0, std::memcmp(expected, vertex_bytes.data(), sizeof(expected)));
    const std::vector<uint8_t> index_bytes = bufferBytes(quad->vert_indices_buf);
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(sizeof(indices), index_bytes.size());
    EXPECT_EQ(0, std::memcmp(indices, index_bytes.data(), sizeof(indices)));
    for (GLuint location = 0; location < 3; ++location)
    {
        const Attribute a = attribute(*quad, location);
        EXPECT_EQ(1, a.enabled) << location;
        EXPECT_EQ(32, a.stride) << location;
        EXPECT_EQ(GL_FLOAT, a.type) << location;
        EXPECT_EQ(location == 2 ? 2 : 3, a.size) << location;
        EXPECT_EQ(12u * location, a.offset) << location;
    }
    EXPECT_EQ(0.f, quad->aabb_os.min[0]);
    EXPECT_EQ(1.f, quad->aabb_os.max[1]);
    EXPECT_EQ(0.f, quad->aabb_os.max[2]);
    EXPECT_GL_CLEAN("reading the quad");

    // An index past the positions is refused before anything is uploaded.
    OpenGLMeshRenderData record;
    std::string message;
    try
    {
        OpenGLEngine::buildMeshRenderDataFromArrays(record, {Vec3f(0, 0, 0)}, {}, {}, {0, 1, 0});
    }
    catch (const Vestra::Exception& e)
    {
        message = e.what();
    }
    EXPECT_EQ("vert index out of bounds", message);
    EXPECT_TRUE(record.vert_vbo.isNull());

    // Lists shorter than the positions are not read past: the missing entries are zeros.
    OpenGLMeshRenderData partial;
    OpenGLEngine::buildMeshRenderDataFromArrays(partial, {Vec3f(1, 2, 3), Vec3f(4, 5, 6)},
                                                {Vec3f(0, 1, 0)}, {}, {0, 1, 0});
    EXPECT_TRUE(partial.has_shading_normals);
    EXPECT_FALSE(partial.has_uvs);
    const std::vector<uint8_t> partial_bytes = bufferBytes(partial.vert_vbo);
    ASSERT_EQ(2u * 32u, partial_bytes.size());
    const float partial_expected[2][8] = {{1, 2, 3, 0, 1, 0, 0, 0}, {4, 5, 6, 0, 0, 0, 0, 0}};
    EXPECT_EQ(0, std::memcmp(partial_expected, partial_bytes.data(), sizeof(partial_expected)));
    EXPECT_EQ(4.f, partial.aabb_os.max[0]);
    EXPECT_GL_CLEAN("arrays shorter than the positions");
}

TEST_F(OpenGLMeshRenderDataDisplayTest, NaNPositionsGiveABoxAndDrawWithoutAnError)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeshLists l;
    l.positions = {Vec3f(-0.5f, -0.5f, 0), Vec3f(0.5f, -0.5f, 0), Vec3f(nan, 0.5f, 0),
                   Vec3f(nan, nan, nan)};
    l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0},
                   Vestra::Triangle{{0, 3, 1}, {0, 0, 0}, 0}};
    RefPtr<OpenGLMeshRenderData> data = OpenGLEngine::buildMeshRenderData(*meshtest::makeMesh(l));
    EXPECT_EQ(-0.5f, data->aabb_os.min[0]);
    EXPECT_EQ(0.5f, data->aabb_os.max[0]);
    EXPECT_EQ(0.5f, data->aabb_os.max[1]);
    EXPECT_EQ(0.f, data->aabb_os.max[2]);

    const std::string dir = guitest::resourcesDir().toStdString() + "/data/shaders/";
    const std::string preamble = "#define SHADOW_MAPPING 0\n#line 1\n";
    RefPtr<OpenGLProgram> program = new OpenGLProgram(
        "depth", new OpenGLShader(dir + "depth_vert_shader.glsl", preamble, GL_VERTEX_SHADER),
        new OpenGLShader(dir + "depth_frag_shader.glsl", preamble, GL_FRAGMENT_SHADER));
    const Matrix4f identity = Matrix4f::identity();
    program->useProgram();
    f->glUniformMatrix4fv(program->model_matrix_loc, 1, GL_FALSE, identity.e);
    f->glUniformMatrix4fv(program->view_matrix_loc, 1, GL_FALSE, identity.e);
    f->glUniformMatrix4fv(program->proj_matrix_loc, 1, GL_FALSE, identity.e);
    data->vert_vao->bind();
    data->vert_indices_buf->bind();
    f->glDrawElements(GL_TRIANGLES, (GLsizei)data->batches[0].num_indices, data->index_type,
                      (const void*)(uintptr_t)data->batches[0].prim_start_offset);
    f->glFinish();
    data->vert_indices_buf->unbind();
    VAO::unbind();
    OpenGLProgram::useNoProgram();
    EXPECT_GL_CLEAN("drawing");
}

} // namespace
