#pragma once

// The OpenGL tests' fixture: a QGLWidget with the scene view's format (OpenGL 3.2 core profile,
// sample buffers requested) shown on the test display, with its context current for the whole
// test, so that GL objects made by the test are made and released in it. The display's resource
// lock keeps the window unobscured, so its pixels can be read back. Objects a test keeps in
// locals die before tear-down, with the context still current.

#include "qt/renderview/OpenGLFunctions.h"

#include <QGLWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace guitest
{

class GLTestWidget : public QGLWidget
{
public:
    explicit GLTestWidget(const QGLFormat& format);

    // The scene view's: 3.2, core profile, sample buffers.
    static QGLFormat sceneViewFormat();

protected:
    // Nothing is drawn by paint events: the tests draw and read back themselves, and the back
    // buffer is never swapped behind their backs.
    void initializeGL() override {}
    void resizeGL(int, int) override {}
    void paintGL() override {}
};

class GLTest : public ::testing::Test
{
protected:
    // The size of the widget's framebuffer.
    static const int view_width = 96;
    static const int view_height = 80;

    void SetUp() override;
    void TearDown() override;

    // The GL errors raised since the last call, as "GL_INVALID_ENUM GL_INVALID_OPERATION", or ""
    // when there were none.
    std::string glErrors();

    // "major.minor profile, samples N, depth D, stencil S" of the context the widget got.
    std::string describeContext();

    std::unique_ptr<GLTestWidget> widget;
    QOpenGLFunctions_3_2_Core* f = nullptr;
};

} // namespace guitest

// Every step of a GL test is followed by this: no GL error was raised by it.
#define EXPECT_GL_CLEAN(step) EXPECT_EQ("", glErrors()) << "after " << (step)
