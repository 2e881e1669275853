/*
 * Gives each OpenGL test a shown widget with a current context and a function table, and checks at
 * the end that no GL error is left over. SetUp works in a fixed order: show, wait, make current,
 * check the context, fetch the functions, drain old errors. A failed assertion there skips the
 * test body but not TearDown, which therefore has to cope with a half-built fixture.
 */
#include "tests/qt/renderview/GLTestFixture.h"
#include "tests/qt/support/Wait.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QTest>

#include <sstream>

namespace guitest
{

GLTestWidget::GLTestWidget(const QGLFormat& format) : QGLWidget(format)
{
    setAutoBufferSwap(false);
}

QGLFormat GLTestWidget::sceneViewFormat()
{
    QGLFormat format;
    format.setVersion(3, 2);
    format.setProfile(QGLFormat::CoreProfile);
    format.setSampleBuffers(true);
    return format;
}

void GLTest::SetUp()
{
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString())
        << "the OpenGL tests need the X display";
    widget = std::make_unique<GLTestWidget>(GLTestWidget::sceneViewFormat());
    widget->setFixedSize(view_width, view_height);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), guitest::minimum_wait_ms));
    // The checks and the function lookup below work on the current context, so this has to come
    // first.
    widget->makeCurrent();
    ASSERT_TRUE(widget->isValid());
    ASSERT_TRUE(glCoreFunctionsAvailable()) << "the context has no 3.2 core profile";
    f = gl();
    glErrors(); // whatever the widget's own set-up left
}

void GLTest::TearDown()
{
    // Both widget and f can still be null when SetUp stopped early.
    if (widget)
    {
        // The test may have left another context current, or none.
        widget->makeCurrent();
        if (f)
        {
            EXPECT_GL_CLEAN("the test");
        }
        widget.reset();
    }
}

std::string GLTest::glErrors()
{
    std::string errors;
    // glGetError returns one recorded error per call and clears it, so several calls may be
    // needed. The limit of 16 ends the loop even if GL_NO_ERROR never comes.
    for (int i = 0; i < 16; ++i)
    {
        const GLenum e = f->glGetError();
        if (e == GL_NO_ERROR)
            break;
        if (!errors.empty())
            errors += " ";
        switch (e)
        {
        case GL_INVALID_ENUM:
            errors += "GL_INVALID_ENUM";
            break;
        case GL_INVALID_VALUE:
            errors += "GL_INVALID_VALUE";
            break;
        case GL_INVALID_OPERATION:
            errors += "GL_INVALID_OPERATION";
            break;
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            errors += "GL_INVALID_FRAMEBUFFER_OPERATION";
            break;
        case GL_OUT_OF_MEMORY:
            errors += "GL_OUT_OF_MEMORY";
            break;
        default:
            errors += "GL error " + std::to_string(e);
        }
    }
    return errors;
}

std::string GLTest::describeContext()
{
    // Needs a current context, as currentContext returns null without one. The format is the one
    // obtained, which may differ from the one requested.
    const QSurfaceFormat format = QOpenGLContext::currentContext()->format();
    GLint sample_buffers = 0, samples = 0;
    f->glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
    f->glGetIntegerv(GL_SAMPLES, &samples);
    std::ostringstream s;
    s << format.majorVersion() << "." << format.minorVersion()
      << (format.profile() == QSurfaceFormat::CoreProfile ? " core" : " not core")
      << ", sample buffers " << sample_buffers << ", samples " << samples << ", depth "
      << format.depthBufferSize() << ", stencil " << format.stencilBufferSize() << ", "
      << (const char*)f->glGetString(GL_RENDERER);
    return s.str();
}

} // namespace guitest
