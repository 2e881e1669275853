#pragma once

// The one file through which the OpenGL preview reaches OpenGL: Qt's function table of the 3.2
// core profile for the current context, and with it the GL types and constants. Every other file
// of the preview includes this one instead of a GL header.

#include <QOpenGLFunctions_3_2_Core>

#include <string>

// The 3.2 core functions of the current context. Every caller runs with the scene view's context
// (or a test's) current and offering the core profile; OpenGLEngine::initialise checks that with
// glCoreFunctionsAvailable before it makes any call, so a missing table here is a programming
// error and ends the process with a message.
QOpenGLFunctions_3_2_Core* gl();

// The same, or null when no context is current. The wrappers' destructors use it: a wrapper
// released after its context has gone deletes nothing, its names having gone with the context.
// (Released while another context is current, it would delete that context's object of the same
// name; the scene view makes its own context current before it drops anything.)
QOpenGLFunctions_3_2_Core* glIfCurrent();

// Whether a context is current and offers the 3.2 core functions.
bool glCoreFunctionsAvailable();

// Whether the current context lists the extension (e.g. "GL_EXT_texture_filter_anisotropic") in
// its indexed extension strings, the only list a core profile has.
bool glContextHasExtension(const std::string& name);
