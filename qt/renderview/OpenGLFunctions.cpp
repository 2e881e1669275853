#include "qt/renderview/OpenGLFunctions.h"

#include "foundation/ConsolePrint.h"

#include <QOpenGLContext>

namespace
{

QOpenGLFunctions_3_2_Core* currentCoreFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    // The context keeps one table per version; looked up by the version it stays valid for the
    // context's life, and needs no initialisation while the context is current.
    return context->versionFunctions<QOpenGLFunctions_3_2_Core>();
}

} // namespace

QOpenGLFunctions_3_2_Core* gl()
{
    QOpenGLFunctions_3_2_Core* functions = currentCoreFunctions();
    if (!functions)
        fatalError("The OpenGL preview was used without a current OpenGL 3.2 core context.");
    return functions;
}

QOpenGLFunctions_3_2_Core* glIfCurrent()
{
    return currentCoreFunctions();
}

bool glCoreFunctionsAvailable()
{
    return currentCoreFunctions() != nullptr;
}

bool glContextHasExtension(const std::string& name)
{
    QOpenGLFunctions_3_2_Core* f = currentCoreFunctions();
    if (!f)
        return false;
    GLint count = 0;
    f->glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const char* extension = (const char*)f->glGetStringi(GL_EXTENSIONS, (GLuint)i);
        if (extension && name == extension)
            return true;
    }
    return false;
}
