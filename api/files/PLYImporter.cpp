#include "api/files/PLYImporter.h"

#include "api/files/PLYReader.h"
#include "foundation/Exception.h"

#include <memory>

namespace
{

// What one read assembles; owned by that read.
struct PLYReadState
{
    Vestra::Mesh* mesh;
    float scale;
    float coords[3];
    uint32_t face[3];
};

// A vertex is added when its "z" arrives, from the "x" and "y" received last.
int vertexCallback(p_ply_argument argument)
{
    void* pdata;
    long coord;
    ply_get_argument_user_data(argument, &pdata, &coord);
    PLYReadState& state = *(PLYReadState*)pdata;
    state.coords[coord] = (float)ply_get_argument_value(argument);
    if (coord == 2)
        state.mesh->addVertex(Vec3f(state.coords[0] * state.scale, state.coords[1] * state.scale,
                                    state.coords[2] * state.scale));
    return 1;
}

// Only the first three entries of a face count: a larger polygon gives the triangle of its
// first three vertices.
int faceCallback(p_ply_argument argument)
{
    void* pdata;
    ply_get_argument_user_data(argument, &pdata, nullptr);
    long value_index;
    ply_get_argument_property(argument, nullptr, nullptr, &value_index);
    if (value_index < 0 || value_index > 2)
        return 1;
    PLYReadState& state = *(PLYReadState*)pdata;
    const double v = ply_get_argument_value(argument);
    // An index that no uint32 holds (negative, huge, NaN) becomes one no mesh can hold, so
    // that the mesh refuses the face instead of the conversion being undefined.
    state.face[value_index] = v > -1.0 && v < 4294967296.0 ? (uint32_t)v : 0xFFFFFFFFu;
    if (value_index == 2)
    {
        const uint32_t uvs[3] = {0, 0, 0};
        state.mesh->addTriangle(state.face, uvs, 0);
    }
    return 1;
}

struct PLYCloser
{
    void operator()(t_ply_* ply) const { ply_close(ply); }
};

void readOpened(p_ply opened, const std::string& path, Vestra::Mesh& mesh, float scale)
{
    if (!opened)
        throw Vestra::Exception("could not open file '" + path + "' for reading.");
    std::unique_ptr<t_ply_, PLYCloser> ply(opened);
    if (!ply_read_header(ply.get()))
        throw Vestra::Exception("could not read header.");

    PLYReadState state;
    state.mesh = &mesh;
    state.scale = scale;
    state.coords[0] = state.coords[1] = state.coords[2] = 0.f;
    state.face[0] = state.face[1] = state.face[2] = 0;
    ply_set_read_cb(ply.get(), "vertex", "x", vertexCallback, &state, 0);
    ply_set_read_cb(ply.get(), "vertex", "y", vertexCallback, &state, 1);
    ply_set_read_cb(ply.get(), "vertex", "z", vertexCallback, &state, 2);
    // Many exporters name the face list "vertex_index"; taking only "vertex_indices" would
    // load their files as meshes without faces and without an error.
    if (!ply_set_read_cb(ply.get(), "face", "vertex_indices", faceCallback, &state, 0))
        ply_set_read_cb(ply.get(), "face", "vertex_index", faceCallback, &state, 0);

    if (!ply_read(ply.get()))
        throw Vestra::Exception("read of body failed.");
    ply.reset();
    mesh.endOfModel();
}

} // namespace

namespace MeshFile
{

void readPLY(const std::string& path, Vestra::Mesh& mesh, float scale)
{
    mesh.addMaterialUsed(Vestra::String("default"));
    readOpened(ply_open(path.c_str(), nullptr, 0, nullptr), path, mesh, scale);
}

void readPLYFromMemory(const uint8_t* data, uint64_t size, Vestra::Mesh& mesh, float scale)
{
    mesh.addMaterialUsed(Vestra::String("default"));
    readOpened(ply_open_from_memory(data, size, nullptr, 0, nullptr), "<memory>", mesh, scale);
}

} // namespace MeshFile
