/*
 * Writes a mesh node as a scene element that points to an external mesh file, and loads such files
 * back into nodes. Saving and dependency collection both choose the file through chooseMeshFile,
 * which derives the name from the mesh content and checks what is already on disk. Loading goes
 * through a cache carried by the operation, so nodes that name the same file at the same scale
 * share one mesh. A node whose mesh is not loaded falls back on its stored path in both writing
 * and collecting.
 */
#include "api/scene/SceneNodeMesh.h"

#include "api/files/MeshCache.h"
#include "api/files/MeshFile.h"
#include "api/files/MeshLoading.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

// Alternative names tried for meshes whose content name is taken by another mesh.
const int MAX_NAME_SUFFIX = 1000;

// Relies on join returning its second argument unchanged when that is absolute; a relative path
// comes back with "d" in front and so differs. An empty path counts as relative.
bool isAbsolute(const std::string& p)
{
    return !p.empty() && FileUtils::join("d", p) == p;
}

// Compares bit patterns, not values: 0.0 and -0.0 differ, while identical NaNs match. The empty
// test keeps memcmp away from the data pointer of an empty vector.
template <class T> bool sameBytes(const Vector<T>& a, const Vector<T>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Exact equality with no tolerance. The cheap comparisons come first, so the large arrays are
// scanned only when layout and materials already agree.
bool sameContent(const Mesh& a, const Mesh& b)
{
    if (a.num_uv_mappings != b.num_uv_mappings || a.uv_layout != b.uv_layout ||
        a.used_materials.size() != b.used_materials.size())
        return false;
    for (size_t i = 0; i < a.used_materials.size(); ++i)
        if (a.used_materials[i] != b.used_materials[i])
            return false;
    return sameBytes(a.verts, b.verts) && sameBytes(a.normals, b.normals) &&
           sameBytes(a.uv_pairs, b.uv_pairs) && sameBytes(a.triangles, b.triangles) &&
           sameBytes(a.quads, b.quads);
}

// What lies at a candidate path. This decides whether chooseMeshFile reuses the file, writes it or
// moves on to the next name.
enum class ExistingFile
{
    Absent,
    SameMesh,
    OtherMesh,
    Unreadable
};

// Reads the complete file, since an equal name shows only an equal hash. A read error of either
// exception type becomes a result instead of ending the save.
ExistingFile inspect(const std::string& file, const Mesh& mesh)
{
    if (!FileUtils::fileExists(file))
        return ExistingFile::Absent;
    Reference<Mesh> on_disk(new Mesh());
    try
    {
        MeshFile::readVrmesh(String(file), *on_disk);
    }
    catch (const VestraException&)
    {
        return ExistingFile::Unreadable;
    }
    catch (const Exception&)
    {
        return ExistingFile::Unreadable;
    }
    return sameContent(*on_disk, mesh) ? ExistingFile::SameMesh : ExistingFile::OtherMesh;
}

struct MeshFileName
{
    std::string written; // as the scene names it: relative to the scene's directory, or absolute
    std::string file;    // as opened
    // False when the file already holds this mesh, and also when the disk was not consulted.
    bool needs_write;
};

// Suffix 0 gives the plain name. With a hash of 42, suffix 0 gives "mesh_42.vrmesh" and suffix 3
// gives "mesh_42_3.vrmesh".
std::string contentName(const Mesh& mesh, int suffix)
{
    std::string name =
        "mesh_" + std::to_string((unsigned long long)MeshFile::computeMeshHash(mesh));
    if (suffix > 0)
        name += "_" + std::to_string(suffix);
    return name + ".vrmesh";
}

// With look_at_disk false, the plain content name without any file access.
MeshFileName chooseMeshFile(const Mesh& mesh, const std::string& directory,
                            const std::string& mesh_directory, const std::string& scene_path,
                            bool look_at_disk)
{
    // For directory "/s", scene path "a.xml" and no mesh directory, dir is "a_meshes", written is
    // "a_meshes/mesh_42.vrmesh" and file is "/s/a_meshes/mesh_42.vrmesh".
    const std::string dir =
        mesh_directory.empty()
            ? getDefaultMeshDirectory(String(directory), String(scene_path)).toStdString()
            : mesh_directory;
    // Tries the plain name and then suffixes 1 to 1000, so 1001 names at most. The order is fixed,
    // so a later save of the same mesh finds the file an earlier one wrote, as long as the files
    // before it are unchanged.
    for (int suffix = 0; suffix <= MAX_NAME_SUFFIX; ++suffix)
    {
        MeshFileName n;
        n.written = FileUtils::join(dir, contentName(mesh, suffix));
        n.file = FileUtils::join(directory, n.written);
        n.needs_write = false;
        if (!look_at_disk)
            return n;
        switch (inspect(n.file, mesh))
        {
        case ExistingFile::SameMesh:
            return n;
        case ExistingFile::Absent:
        case ExistingFile::Unreadable: // a damaged file (an interrupted old save) is replaced
            n.needs_write = true;
            return n;
        case ExistingFile::OtherMesh:
            break;
        }
    }
    // Reached only when every candidate name holds a different, readable mesh.
    throw VestraException("No free mesh file name in '" + dir + "'.");
}

bool writesFiles(const XMLWriteOptions& options)
{
    return !options.path.empty() || !options.meshDirectory.empty();
}

// format_default is the value for which writeXML leaves the element out; it need not be the value
// the constructor sets.
bool differs(double value, double format_default)
{
    return !(value == format_default); // NaN differs
}

} // namespace

// With directory "/s", "sub/a.xml" gives "a_meshes". With an empty directory it gives
// "sub/a_meshes", and the absolute "/s/a.xml" gives "/s/a_meshes" whatever the directory is.
String getDefaultMeshDirectory(const String& directory, const String& path)
{
    const std::string p = path.toStdString();
    // Only the file name's stem for a relative path below a directory: the directory is the
    // scene's own, and joining it to the whole relative path would double it.
    const std::string stem = (isAbsolute(p) || directory.empty())
                                 ? StringUtils::removeDotAndExtension(p)
                                 : StringUtils::removeDotAndExtension(FileUtils::getFilename(p));
    return String(stem + "_meshes");
}

SceneNodeMesh::SceneNodeMesh()
    : SceneNode(SceneNodeType::Mesh), max_num_subdivisions(0), num_smoothings(2),
      subdivide_pixel_threshold(4.0), subdivide_curvature_threshold(0),
      displacement_error_threshold(0), view_dependent_subdivision(true),
      subdivision_smoothing(true), normal_smoothing(false), scale(1.0)
{
    name = "Mesh";
}

SceneNodeMesh::~SceneNodeMesh() {}

SceneNodeRef SceneNodeMesh::clone() const
{
    return SceneNodeRef();
}

void SceneNodeMesh::updateReferences(const NodeRefMap&) {}

String SceneNodeMesh::getMeshFilePath(const String& directory, const String& meshDirectory,
                                      const String& scene_path) const
{
    // The file name is computed from the mesh content, so without a mesh there is nothing to name.
    if (mesh.isNull())
        throw VestraException("Mesh node '" + name.toStdString() + "' has no mesh data.");
    return String(chooseMeshFile(*mesh, directory.toStdString(), meshDirectory.toStdString(),
                                 scene_path.toStdString(), true)
                      .file);
}

void SceneNodeMesh::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "mesh");
    try
    {
        const uint32_t d = depth + 1;
        writeUIDAndName(stream, d, *this);
        // Settings are left out when they equal the format's default, which can differ from the
        // constructor's. A new node has normal_smoothing false, a pixel threshold of 4.0 and
        // view-dependent subdivision on, and all three are written. Changing a constructor default
        // must not change these conditions, or existing scenes would read back differently.
        if (!normal_smoothing)
            writeBoolElement(stream, d, "normal_smoothing", false);
        if (max_num_subdivisions != 0)
            writeIntElement(stream, d, "max_num_subdivisions", max_num_subdivisions);
        if (num_smoothings != 2)
            writeIntElement(stream, d, "num_smoothings", num_smoothings);
        if (differs(subdivide_pixel_threshold, 0))
            writeRealElement(stream, d, "subdivide_pixel_threshold", subdivide_pixel_threshold);
        if (!subdivision_smoothing)
            writeBoolElement(stream, d, "subdivision_smoothing", false);
        if (differs(subdivide_curvature_threshold, 0))
            writeRealElement(stream, d, "subdivide_curvature_threshold",
                             subdivide_curvature_threshold);
        if (view_dependent_subdivision)
            writeBoolElement(stream, d, "view_dependent_subdivision", true);
        if (differs(displacement_error_threshold, 0))
            writeRealElement(stream, d, "displacement_error_threshold",
                             displacement_error_threshold);
        if (differs(scale, 1.0))
            writeRealElement(stream, d, "scale", scale);

        String written;
        if (mesh.isNull())
        {
            // Not loaded: keep the reference the scene had rather than drop the geometry.
            if (path.empty())
                throw VestraException("Mesh node '" + name.toStdString() + "' has no mesh data.");
            written = path;
        }
        else
        {
            // One flag governs both looking at the disk and writing to it, so a node serialised
            // without a scene file or mesh directory still gets the plain content name.
            const bool files = writesFiles(options);
            const MeshFileName n = chooseMeshFile(*mesh, options.directory.toStdString(),
                                                  options.meshDirectory.toStdString(),
                                                  options.path.toStdString(), files);
            if (files)
            {
                const std::string dir = FileUtils::getDirectory(n.file);
                // An empty directory part means the file has no directory to create.
                if (!dir.empty() && !FileUtils::fileExists(dir))
                {
                    try
                    {
                        FileUtils::createDir(dir);
                    }
                    catch (const FileUtils::FileUtilsExcep& e)
                    {
                        // Turned into VestraException, the type this file uses for the errors it
                        // reports to callers.
                        throw VestraException(e.what());
                    }
                }
                // Comes before the external element, so if the write throws, the scene holds no
                // reference to a file that was not finished.
                if (n.needs_write)
                    MeshFile::writeVrmesh(n.file, *mesh);
            }
            written = String(n.written);
        }

        writeOpenTag(stream, d, "external");
        writePathElement(stream, d + 1, "path", written, options);
        writeCloseTag(stream, d, "external");
    }
    catch (...)
    {
        // Keeps the mesh element balanced when a setting, the file choice or the mesh write
        // throws.
        writeCloseTag(stream, depth, "mesh");
        throw;
    }
    writeCloseTag(stream, depth, "mesh");
}

void SceneNodeMesh::process(SceneNodeOperation& op)
{
    switch (op.opCode)
    {
    case SceneNodeOperation::CollectDependencies:
        // With keepMeshPaths the stored path is reported as it is. Otherwise a loaded mesh reports
        // the file a save would use, which may read existing candidate files but creates none.
        if (op.keepMeshPaths || mesh.isNull())
            op.dependencies.push_back(path);
        else
            op.dependencies.push_back(getMeshFilePath(op.directory, op.meshDirectory, op.path));
        break;
    case SceneNodeOperation::ReplacePaths:
        path = SceneNodeOperation::getNewPath(op.pathMap, path);
        break;
    case SceneNodeOperation::LoadDependencies:
    {
        // A mesh already present is kept, even if path or scale has changed since it was loaded.
        if (mesh.nonNull())
            return;
        try
        {
            const String full(FileUtils::join(op.directory.toStdString(), path.toStdString()));
            // The first mesh node to load creates the cache; later nodes handled with the same
            // operation reuse it.
            if (!op.meshCache)
                op.meshCache.reset(new MeshCache());
            // Scale is part of the key because it is applied while reading: one file used at
            // scales 1.0 and 0.01 gives two separate meshes.
            if (Mesh* cached = op.meshCache->findMesh<Mesh>(full, scale))
            {
                mesh = cached;
                return;
            }
            Reference<Mesh> loaded(new Mesh());
            MeshFile::loadMesh(full.toStdString(), *loaded, (float)scale);
            // Held only once complete: a failed read leaves the node without a mesh, so no
            // later pass mistakes a half-read, unclosed mesh for a loaded one.
            mesh = loaded;
            // Inserted only after a successful load, so a failed read leaves no entry for other
            // nodes to pick up.
            op.meshCache->insert(full, scale, Reference<ThreadSafeRefCounted>(loaded.getPointer()));
        }
        catch (const Exception& e)
        {
            throw VestraException(e.what());
        }
        break;
    }
    case SceneNodeOperation::OffsetUIDs:
        uid = offsetUID(uid, op.uidOffset);
        break;
    default:
        break;
    }
}

uint32_t SceneNodeMesh::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeMesh::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeMesh::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeMesh::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

} // namespace Vestra
