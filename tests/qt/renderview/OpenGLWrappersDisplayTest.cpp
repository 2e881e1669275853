// The preview's GL object wrappers in a real 3.2 core context: each object lives exactly as long
// as its last reference, buffers hold their bytes, vertex arrays describe their layouts, texture
// uploads set the parameters of their filtering and wrapping, and the shadow map's framebuffer is
// complete. GL errors are checked after every step.

#include "qt/renderview/FrameBuffer.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLShader.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/ShadowMapping.h"
#include "qt/renderview/VAO.h"
#include "qt/renderview/VBO.h"
#include "tests/qt/renderview/GLTestFixture.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace
{

using guitest::GLTest;
using OpenGLWrappersDisplayTest = GLTest;

// Plain concatenation, so file has to be a bare name without a leading slash. The shaders compiled
// in these tests come from the test resource directory's data/shaders folder.
std::string shaderPath(const std::string& file)
{
    return guitest::resourcesDir().toStdString() + "/data/shaders/" + file;
}

// Handed to each OpenGLShader made here, with SHADOW_MAPPING defined as 0. The #line directive at
// its end restarts the compiler's line count, so messages count from the text that follows it and
// not from the preamble.
const std::string PREAMBLE = "#define SHADOW_MAPPING 0\n#line 1\n";

// One routine runs over a table of wrapper kinds. Each row makes an object, the routine adds a
// second reference, drops the two one after the other and asks the driver's own glIs* query after
// each drop. A wrapper that deletes too early fails the first query, and one that leaks its object
// fails the second.
TEST_F(OpenGLWrappersDisplayTest, EachObjectLivesWhileReferencedAndGoesWithTheLastRelease)
{
    // What a row hands back. The wrapper is held through the RefCounted base so that one struct
    // serves unrelated classes; the last release therefore deletes through that base, and reaches
    // the wrapper's own destructor only if the base's destructor is virtual.
    struct Made
    {
        RefPtr<RefCounted> wrapper;
        // Copied out while the wrapper is alive, because the last query needs the name after the
        // wrapper has gone.
        GLuint name;
    };
    using IsFunction = GLboolean (QOpenGLFunctions_3_2_Core::*)(GLuint);
    // A new wrapper kind needs just another row: a label for the failure messages, a function that
    // makes the object with the context current, and the query that recognises its name.
    const struct
    {
        const char* kind;
        std::function<Made()> make;
        // A pointer to member function, so that each row can pick a different query from the same
        // function table. It is called on the fixture's f with the ->* operator.
        IsFunction is;
    } cases[] = {
        {"VBO",
         []
         {
             const uint8_t bytes[4] = {1, 2, 3, 4};
             RefPtr<VBO> b = new VBO(bytes, 4, GL_ARRAY_BUFFER);
             // Made copies the reference before the local b is destroyed, so the buffer survives
             // the return and the caller ends up holding it. The other rows hand their objects
             // over in the same way.
             return Made{b, b->getHandle()};
         },
         &QOpenGLFunctions_3_2_Core::glIsBuffer},
        {"VAO",
         []
         {
             const float bytes[3] = {0, 0, 0};
             RefPtr<VBO> b = new VBO(bytes, sizeof(bytes), GL_ARRAY_BUFFER);
             VertexSpec layout;
             // An enabled attribute of three floats, not normalised, 12 bytes from one vertex to
             // the next and starting at byte 0. The twelve bytes uploaded above are thus exactly
             // one vertex.
             layout.attributes.push_back(VertexAttrib{true, 3, GL_FLOAT, false, 12, 0});
             RefPtr<VAO> a = new VAO(b, layout);
             return Made{a, a->getHandle()};
         },
         &QOpenGLFunctions_3_2_Core::glIsVertexArray},
        {"OpenGLTexture",
         []
         {
             // Rows of 4 x 3 = 12 bytes are a multiple of four, so they are read correctly under
             // GL's default unpack alignment of 4.
             const uint8_t pixels[4 * 4 * 3] = {};
             RefPtr<OpenGLTexture> t = new OpenGLTexture();
             // The upload is what gives the wrapper a texture: before the first load its handle is
             // 0, as AReloadReplacesTheTexture checks.
             t->load(4, 4, pixels, nullptr, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE,
                     OpenGLTexture::Filtering_Linear, OpenGLTexture::Wrapping_Repeat);
             return Made{t, t->texture_handle};
         },
         &QOpenGLFunctions_3_2_Core::glIsTexture},
        {"OpenGLShader",
         []
         {
             RefPtr<OpenGLShader> s = new OpenGLShader(shaderPath("depth_frag_shader.glsl"),
                                                       PREAMBLE, GL_FRAGMENT_SHADER);
             return Made{s, s->getHandle()};
         },
         &QOpenGLFunctions_3_2_Core::glIsShader},
        {"OpenGLProgram",
         []
         {
             // The shaders go in as fresh pointers that the row keeps no hold of. This row follows
             // the program's name alone; the shaders' names are followed in
             // AProgramKeepsItsShadersUntilItGoes.
             RefPtr<OpenGLProgram> p = new OpenGLProgram(
                 "depth",
                 new OpenGLShader(shaderPath("depth_vert_shader.glsl"), PREAMBLE, GL_VERTEX_SHADER),
                 new OpenGLShader(shaderPath("depth_frag_shader.glsl"), PREAMBLE,
                                  GL_FRAGMENT_SHADER));
             return Made{p, p->program};
         },
         &QOpenGLFunctions_3_2_Core::glIsProgram},
        {"FrameBuffer",
         []
         {
             RefPtr<FrameBuffer> fb = new FrameBuffer();
             fb->bind(); // a generated name becomes a framebuffer when first bound
             FrameBuffer::unbind();
             return Made{fb, fb->getHandle()};
         },
         &QOpenGLFunctions_3_2_Core::glIsFramebuffer},
    };
    for (const auto& c : cases)
    {
        Made made = c.make();
        // Checked before the releases, so an error raised while making the object is reported
        // under its kind and not mistaken for one from the deletion.
        EXPECT_GL_CLEAN(c.kind);
        // GL never generates the name 0, and the glIs* queries answer false for it. Going on with
        // 0 would make the last check pass without showing anything, so the test stops here.
        ASSERT_NE(0u, made.name) << c.kind;
        RefPtr<RefCounted> second = made.wrapper;
        // The count goes from 1 to 2 with the copy in second, and back to 1 here. The object must
        // not notice.
        made.wrapper.setNull();
        EXPECT_TRUE((f->*c.is)(made.name)) << c.kind << " after the first release";
        second.setNull();
        // GL keeps the name of a deleted shader while it is attached and that of a deleted program
        // while it is current. A false answer therefore shows both that the delete was issued and
        // that nothing in the context still held the object.
        EXPECT_FALSE((f->*c.is)(made.name)) << c.kind << " after the last release";
        EXPECT_GL_CLEAN(c.kind);
    }
}

// The caller's references go first and the program's last. GL keeps an attached shader's name
// valid even after glDeleteShader, so the middle checks show that both shaders are still attached,
// and the final ones that the program's end let go of them.
TEST_F(OpenGLWrappersDisplayTest, AProgramKeepsItsShadersUntilItGoes)
{
    RefPtr<OpenGLShader> vert =
        new OpenGLShader(shaderPath("depth_vert_shader.glsl"), PREAMBLE, GL_VERTEX_SHADER);
    RefPtr<OpenGLShader> frag =
        new OpenGLShader(shaderPath("depth_frag_shader.glsl"), PREAMBLE, GL_FRAGMENT_SHADER);
    // Taken now, because vert and frag are null by the time the names are queried.
    const GLuint vert_name = vert->getHandle(), frag_name = frag->getHandle();
    RefPtr<OpenGLProgram> program = new OpenGLProgram("depth", vert, frag);
    vert.setNull();
    frag.setNull();
    GLint attached = 0;
    f->glGetProgramiv(program->program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(2, attached);
    EXPECT_TRUE(f->glIsShader(vert_name));
    EXPECT_TRUE(f->glIsShader(frag_name));
    // Deleting the program detaches its shaders, but a detached shader disappears only if it has
    // been deleted too. Both queries turn false only when the shader wrappers have been released
    // as well as the program.
    program.setNull();
    EXPECT_FALSE(f->glIsShader(vert_name));
    EXPECT_FALSE(f->glIsShader(frag_name));
    EXPECT_GL_CLEAN("the program's life");
}

// For each of the two targets, the buffer is made, its binding is checked, and its size, usage and
// bytes are read back through GL. A constructor that left its buffer bound would let later calls
// on that target change the wrong buffer, so the binding is queried before bind() and after
// unbind().
TEST_F(OpenGLWrappersDisplayTest, ABufferHoldsItsBytesOnItsTargetAndLeavesTheTargetUnbound)
{
    std::vector<uint8_t> bytes(1000);
    // The values run 3, 10, 17 and so on modulo 256. As 7 and 256 share no factor they repeat only
    // after 256 bytes, so bytes that were shifted or dropped would show in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 7 + 3);
    for (GLenum target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER})
    {
        // Index buffer bindings belong to a vertex array.
        const float dummy = 0;
        // The vertex array's constructor takes a buffer, so one float serves as its source; the
        // empty VertexSpec describes no attributes.
        RefPtr<VBO> vertices = new VBO(&dummy, sizeof(dummy));
        RefPtr<VAO> vao = new VAO(vertices, VertexSpec());
        // This has to come before the buffer is made. The index buffer binding that the
        // constructor touches and the queries read belongs to whichever vertex array is bound at
        // that moment.
        vao->bind();
        RefPtr<VBO> buffer = new VBO(bytes.data(), bytes.size(), target, GL_STATIC_DRAW);
        EXPECT_EQ(target, buffer->getTarget());
        EXPECT_EQ(bytes.size(), buffer->getSize());
        // Starts at -1, so a query that failed and wrote nothing could not pass for the expected
        // 0.
        GLint bound = -1;
        f->glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING
                                                   : GL_ELEMENT_ARRAY_BUFFER_BINDING,
                         &bound);
        EXPECT_EQ(0, bound);

        // Both the parameter queries and glGetBufferSubData work on whatever is bound to the
        // target, so they have to stay between this bind and the unbind below.
        buffer->bind();
        GLint size = 0, usage = 0;
        f->glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        f->glGetBufferParameteriv(target, GL_BUFFER_USAGE, &usage);
        EXPECT_EQ((GLint)bytes.size(), size);
        EXPECT_EQ(GL_STATIC_DRAW, usage);
        std::vector<uint8_t> read(bytes.size());
        f->glGetBufferSubData(target, 0, (GLsizeiptr)read.size(), read.data());
        EXPECT_EQ(bytes, read);
        buffer->unbind();
        f->glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING
                                                   : GL_ELEMENT_ARRAY_BUFFER_BINDING,
                         &bound);
        EXPECT_EQ(0, bound);
        // Leaves no vertex array bound for the next target. The wrappers then go at the end of the
        // loop body in reverse order of their making: buffer, vao, vertices.
        VAO::unbind();
        EXPECT_GL_CLEAN(target == GL_ARRAY_BUFFER ? "the vertex buffer" : "the index buffer");
    }
}

// An attribute's index in the spec is its location in the shader's sense. The test reads each
// location's state back from GL and compares it with the spec field by field.
TEST_F(OpenGLWrappersDisplayTest, AVertexArrayReportsItsSpecPerLocation)
{
    // Room for 64 vertices of 28 bytes. Nothing is drawn, so the contents do not matter.
    const std::vector<uint8_t> bytes(64 * 28);
    RefPtr<VBO> buffer = new VBO(bytes.data(), bytes.size());
    VertexSpec layout;
    // The first three share a 28-byte vertex: three floats at 0, three floats at 12 and two half
    // floats at 24, so 12 + 12 + 4 = 28. The second is disabled, yet its layout must still be
    // reported. The fourth has its own stride of 16, which a stride taken from the first attribute
    // would get wrong.
    layout.attributes = {
        VertexAttrib{true, 3, GL_FLOAT, false, 28, 0},
        VertexAttrib{false, 3, GL_FLOAT, false, 28, 12},
        VertexAttrib{true, 2, GL_HALF_FLOAT, false, 28, 24},
        VertexAttrib{true, 4, GL_UNSIGNED_BYTE, true, 16, 8},
    };
    RefPtr<VAO> vao = new VAO(buffer, layout);
    GLint binding = -1;
    // Neither the vertex array nor the array buffer may stay bound after construction, or later
    // buffer and attribute calls elsewhere would alter this one.
    f->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
    EXPECT_EQ(0, binding);
    f->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(0, binding);

    // The attribute queries below report on the bound vertex array, so it must be bound again
    // after the check that it was not.
    vao->bind();
    for (GLuint location = 0; location < layout.attributes.size(); ++location)
    {
        const VertexAttrib& a = layout.attributes[location];
        // Zero is a valid answer for normalised and enabled, so these two start at -1 to expose a
        // query that wrote nothing.
        GLint size = 0, type = 0, stride = 0, normalised = -1, enabled = -1, source = 0;
        void* offset = nullptr;
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalised);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        f->glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &source);
        f->glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
        EXPECT_EQ((GLint)a.num_comps, size) << location;
        EXPECT_EQ((GLint)a.type, type) << location;
        EXPECT_EQ((GLint)a.stride, stride) << location;
        EXPECT_EQ(a.normalised ? 1 : 0, normalised) << location;
        EXPECT_EQ(a.enabled ? 1 : 0, enabled) << location;
        // GL records the source buffer per attribute when the pointer is set, so the buffer's name
        // is expected here although GL_ARRAY_BUFFER itself was found unbound above.
        EXPECT_EQ((GLint)buffer->getHandle(), source) << location;
        // GL hands the byte offset back as a pointer, so 12 comes back as address 12. Both sides
        // are compared as integers, and the pointer is never followed.
        EXPECT_EQ((uintptr_t)a.offset, (uintptr_t)offset) << location;
    }
    VAO::unbind();
    EXPECT_GL_CLEAN("querying the vertex array");
}

// Starts from 0, which is not a legal alignment (those are 1, 2, 4 and 8), so a failed query
// cannot match an expected value.
GLint unpackAlignment(QOpenGLFunctions_3_2_Core* f)
{
    GLint alignment = 0;
    f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    return alignment;
}

// The unpack alignment belongs to the context, not to a texture. Loading widths 4, 5 and 4 gives
// rows of 12, 15 and 12 bytes and alignments of 4, 1 and 1: the first odd row length switches it,
// and a later even one does not switch it back. Other uploads in the same context cannot count on
// finding 4.
TEST_F(OpenGLWrappersDisplayTest, RowsOfThreeByteTexelsOffFourBytesSwitchTheUnpackAlignmentForGood)
{
    ASSERT_EQ(4, unpackAlignment(f)); // a fresh context's
    RefPtr<OpenGLTexture> texture = new OpenGLTexture();
    std::vector<uint8_t> pixels(8 * 3 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint8_t)(i * 11 + 1);
    const auto load = [&](size_t width)
    {
        texture->load(width, 3, pixels.data(), nullptr, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE,
                      OpenGLTexture::Filtering_Nearest, OpenGLTexture::Wrapping_Clamp);
    };
    load(4); // 12-byte rows
    EXPECT_EQ(4, unpackAlignment(f));
    load(5); // 15-byte rows
    EXPECT_EQ(1, unpackAlignment(f));
    // The tightly packed rows were read as such.
    std::vector<uint8_t> read(5 * 3 * 3);
    // Reading back has its own alignment, 4 by default. At 4 the 15-byte rows would be written 16
    // bytes apart, taking 2 x 16 + 15 = 47 bytes, more than the 45 in read.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads the texture bound to GL_TEXTURE_2D, so it relies on load() having left its texture
    // bound.
    f->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, read.data());
    // Three rows of 15 bytes in sequence. Had the upload assumed an alignment of 4, its second row
    // would have started at byte 16 of the source instead of 15, and the comparison would fail
    // from there on.
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 5 * 3 * 3), read);
    load(4);
    EXPECT_EQ(1, unpackAlignment(f));
    EXPECT_GL_CLEAN("the uploads");
}

// The same wrapper is loaded twice with different sizes. The first GL texture has to be deleted,
// and the wrapper's handle has to name the second.
TEST_F(OpenGLWrappersDisplayTest, AReloadReplacesTheTexture)
{
    RefPtr<OpenGLTexture> texture = new OpenGLTexture();
    EXPECT_EQ(0u, texture->texture_handle);
    // 256 bytes, all that the 8 x 8 RGBA load reads; the second load uses just the first 4 x 2 x 4
    // = 32 of them.
    const std::vector<uint8_t> pixels(8 * 8 * 4);
    texture->load(8, 8, pixels.data(), nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE,
                  OpenGLTexture::Filtering_Linear, OpenGLTexture::Wrapping_Repeat);
    const GLuint first = texture->texture_handle;
    texture->load(4, 2, pixels.data(), nullptr, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE,
                  OpenGLTexture::Filtering_Linear, OpenGLTexture::Wrapping_Repeat);
    const GLuint second = texture->texture_handle;
    // A live texture's name is never handed out again, so either the first name is free again
    // or the driver reused it for the new texture.
    if (second != first)
    {
        EXPECT_FALSE(f->glIsTexture(first));
    }
    GLint bound = 0, width = 0;
    f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLint)second, bound); // left bound
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    // A width of 4 and not 8 shows that level 0 of the bound texture is the second image.
    EXPECT_EQ(4, width);
    EXPECT_GL_CLEAN("the reload");
}

// Each row loads one 8 x 8 image with its own filtering, wrapping and engine, then reads the
// parameters back from the bound texture. The expected anisotropy is 4 in just one row, where the
// filtering is mipmapped, an engine is passed and its flag is set; elsewhere it is GL's initial
// value of 1.
TEST_F(OpenGLWrappersDisplayTest, FilteringAndWrappingSetTheirParameters)
{
    GLfloat driver_max_anisotropy = 0;
    f->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &driver_max_anisotropy);
    // One row expects exactly 4 to be stored, so the driver has to offer at least that much.
    ASSERT_GE(driver_max_anisotropy, 4.f); // llvmpipe's is 16
    // The engines serve here as carriers of two settings. These are assigned by hand, so the
    // expected values do not depend on what the driver supports.
    OpenGLEngine with_anisotropy{OpenGLEngineSettings()};
    with_anisotropy.anisotropic_filtering_supported = true;
    with_anisotropy.max_anisotropy = 4.f;
    OpenGLEngine without_anisotropy{OpenGLEngineSettings()};
    without_anisotropy.anisotropic_filtering_supported = false;
    // Equal to the other engine's maximum, so the flag alone accounts for the different results of
    // the two mipmapped rows that repeat.
    without_anisotropy.max_anisotropy = 4.f;

    const struct
    {
        OpenGLTexture::Filtering filtering;
        OpenGLTexture::Wrapping wrapping;
        const OpenGLEngine* engine;
        GLint min_filter, mag_filter, wrap;
        GLfloat anisotropy;
        // An 8-pixel image halves to 4, 2 and 1, so level 3 is 1 wide when the whole chain was
        // built. GL reports a width of 0 for a level that was never specified.
        GLint smallest_level_width; // of level 3
    } cases[] = {
        {OpenGLTexture::Filtering_Nearest, OpenGLTexture::Wrapping_Repeat, nullptr, GL_NEAREST,
         GL_NEAREST, GL_REPEAT, 1.f, 0},
        {OpenGLTexture::Filtering_Linear, OpenGLTexture::Wrapping_Clamp, &with_anisotropy,
         GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, 1.f, 0},
        {OpenGLTexture::Filtering_Mipmapped, OpenGLTexture::Wrapping_Repeat, &with_anisotropy,
         GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, 4.f, 1},
        {OpenGLTexture::Filtering_Mipmapped, OpenGLTexture::Wrapping_Clamp, nullptr,
         GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, 1.f, 1},
        {OpenGLTexture::Filtering_Mipmapped, OpenGLTexture::Wrapping_Repeat, &without_anisotropy,
         GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, 1.f, 1},
    };
    // Rows of 8 x 3 = 24 bytes are a multiple of four, so these uploads do not depend on the
    // unpack alignment.
    const std::vector<uint8_t> pixels(8 * 8 * 3, 100);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const auto& c = cases[i];
        RefPtr<OpenGLTexture> texture = new OpenGLTexture();
        texture->load(8, 8, pixels.data(), c.engine, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, c.filtering,
                      c.wrapping);
        GLint min_filter = 0, mag_filter = 0, wrap_s = 0, wrap_t = 0, level_width = -1;
        GLfloat anisotropy = 0;
        // These queries act on the bound texture, so they count on load() leaving the new one
        // bound.
        f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
        f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
        f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
        f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
        f->glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &anisotropy);
        f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &level_width);
        EXPECT_EQ(c.min_filter, min_filter) << "case " << i;
        EXPECT_EQ(c.mag_filter, mag_filter) << "case " << i;
        EXPECT_EQ(c.wrap, wrap_s) << "case " << i;
        EXPECT_EQ(c.wrap, wrap_t) << "case " << i;
        EXPECT_EQ(c.anisotropy, anisotropy) << "case " << i;
        EXPECT_EQ(c.smallest_level_width, level_width) << "case " << i << ": 8, 4, 2, 1";
        EXPECT_GL_CLEAN("case " + std::to_string(i));
    }
}

// After init the depth texture is inspected by itself, and then the framebuffer is bound,
// inspected and unbound twice, so that the second pass covers a bind that follows an unbind.
TEST_F(OpenGLWrappersDisplayTest, TheShadowMapsFramebufferIsCompleteWithItsDepthTexture)
{
    RefPtr<ShadowMapping> shadow_map = new ShadowMapping();
    shadow_map->init(2048, 2048);
    EXPECT_EQ(2048, shadow_map->getWidth());
    EXPECT_EQ(2048, shadow_map->getHeight());
    EXPECT_GL_CLEAN("init");
    const GLuint depth_name = shadow_map->getDepthTexture()->texture_handle;
    // Bound by the test itself, so the queries do not depend on what init left bound.
    f->glBindTexture(GL_TEXTURE_2D, depth_name);
    GLint width = 0, height = 0, format = 0, depth_bits = 0, min_filter = 0;
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &depth_bits);
    f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    EXPECT_EQ(2048, width);
    EXPECT_EQ(2048, height);
    // Some depth precision is required but no particular number of bits. The internal format is
    // printed to explain a failure.
    EXPECT_GT(depth_bits, 0) << "internal format " << format;
    EXPECT_EQ(GL_NEAREST, min_filter);

    for (int pass = 0; pass < 2; ++pass) // attached again at every bind
    {
        shadow_map->bindDepthTexAsTarget();
        GLint bound = 0, attached = 0, draw_buffer = -1;
        f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        // The shadow map must bind its own framebuffer object, since the attachment and draw
        // buffer queries below report on the one bound.
        EXPECT_EQ((GLint)shadow_map->getFrameBuffer()->getHandle(), bound);
        EXPECT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, f->glCheckFramebufferStatus(GL_FRAMEBUFFER));
        f->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                 GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        EXPECT_EQ((GLint)depth_name, attached);
        f->glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
        // The draw buffer is state of the framebuffer. There is no colour attachment here, and in
        // GL 3.2 a draw buffer that names a missing attachment makes the framebuffer incomplete,
        // so none may be selected.
        EXPECT_EQ(GL_NONE, draw_buffer);
        shadow_map->unbindFrameBuffer();
        f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(0, bound);
        EXPECT_GL_CLEAN("pass " + std::to_string(pass));
    }
}

} // namespace

namespace
{

// The wrappers are made normally, the context is destroyed, and then the references are dropped.
// No GL query is possible any more, so the test passes by getting through the releases without a
// crash.
TEST_F(OpenGLWrappersDisplayTest, WrappersReleasedAfterTheirContextHasGoneDeleteNothing)
{
    // Twelve bytes serve both as one vertex of three floats and as the source of the single RGB
    // texel, which needs three of them.
    const uint8_t bytes[12] = {};
    RefPtr<VBO> buffer = new VBO(bytes, sizeof(bytes));
    VertexSpec layout;
    layout.attributes.push_back(VertexAttrib{true, 3, GL_FLOAT, false, 12, 0});
    RefPtr<VAO> vao = new VAO(buffer, layout);
    RefPtr<OpenGLTexture> texture = new OpenGLTexture();
    texture->load(1, 1, bytes, nullptr, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE,
                  OpenGLTexture::Filtering_Nearest, OpenGLTexture::Wrapping_Repeat);
    RefPtr<FrameBuffer> framebuffer = new FrameBuffer();
    RefPtr<OpenGLProgram> program = new OpenGLProgram(
        "depth", new OpenGLShader(shaderPath("depth_vert_shader.glsl"), PREAMBLE, GL_VERTEX_SHADER),
        new OpenGLShader(shaderPath("depth_frag_shader.glsl"), PREAMBLE, GL_FRAGMENT_SHADER));
    EXPECT_GL_CLEAN("making them");
    widget.reset(); // the context goes, and no context is current
    // The premise of the test: if GL functions were still available, the releases below would take
    // the ordinary path and show nothing about this case.
    ASSERT_FALSE(glCoreFunctionsAvailable());
    // The vertex array is released before the buffer it was made from, so the buffer wrapper's
    // last reference can go no earlier than the final line.
    program.setNull();
    framebuffer.setNull();
    texture.setNull();
    vao.setNull();
    buffer.setNull();
}

} // namespace
