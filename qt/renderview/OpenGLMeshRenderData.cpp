/*
 * Starts a mesh record empty and destroys it where VAO and VBO are complete types, as releasing
 * them requires.
 */
#include "qt/renderview/OpenGLMeshRenderData.h"

#include "qt/renderview/VAO.h"
#include "qt/renderview/VBO.h"

OpenGLMeshRenderData::OpenGLMeshRenderData()
    : aabb_os(AABBox::emptyAABBox()), has_uvs(false), has_shading_normals(false),
      index_type(GL_UNSIGNED_INT)
{
}

OpenGLMeshRenderData::~OpenGLMeshRenderData() {}
