/*
 * Saves materials as XML scene documents, plain or packed into an archive, and loads them back
 * into a scene graph. Saving gathers the nodes a material refers to ahead of the material itself,
 * then writes them either straight to the target or to a temporary document that the packer turns
 * into the archive. Loading first unpacks an archive where there is one, parses the document and
 * only then hands the nodes to the root. The library exceptions caught on the way are rethrown as
 * Exception, with a message naming the step that failed.
 */
#include "api/files/MaterialFile.h"

#include "api/host/OFStream.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/host/VestraException.h"
#include "api/files/VestraScenePacker.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace Vestra
{

namespace
{

// A new, empty file of our own in the temporary folder, so that no existing file or link is
// followed or overwritten.
std::string createTemporaryMaterialFile()
{
    std::string templ;
    try
    {
        templ = PlatformUtils::getTempDirPath() + "/vestra_material_XXXXXX.vrm";
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        throw Exception("Error while packing scene: " + e.what());
    }
    // mkstemps replaces the six X characters in place, so templ holds the real file name
    // afterwards. The 4 is the length of ".vrm", the ending it must leave alone, and has to change
    // together with that suffix.
    const int fd = mkstemps(templ.data(), 4);
    if (fd < 0)
        throw Exception("Error while packing scene: failed to create a temporary file in '" +
                        PlatformUtils::getTempDirPath() + "'");
    // Only the name is needed, since writeDocument opens the file again by path. The empty file
    // stays on disk to keep the name taken, and the caller has to delete it.
    close(fd);
    return templ;
}

void writeDocument(const std::string& output, const std::string& base_dir,
                   const Vector<SceneNodeRef>& nodes, int32_t compatibility_version)
{
    // A single scatter node turns on UIDs for every node of the document, so this must be known
    // before the first node is written.
    const bool any_scatter =
        std::any_of(nodes.begin(), nodes.end(),
                    [](const SceneNodeRef& n) { return n->getType() == SceneNodeType::Scatter; });
    OFStream stream{String(output)};
    if (!stream.isOpen())
        throw Exception("Failed to open material file '" + output +
                        "' for writing: " + stream.getOpenError());
    try
    {
        stream.write(String("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));
        stream.write(String("<scenedata>\n"));
        for (const SceneNodeRef& node : nodes)
        {
            XMLWriteOptions options;
            // When packing, output is the temporary file while base_dir is still the folder of the
            // final target, so path and directory may point to different places.
            options.path = String(output);
            options.directory = String(base_dir);
            options.absolutePaths = true;
            options.writeUIDs = any_scatter;
            options.targetVersion = compatibility_version;
            options.textureCounter = 0;
            node->writeXML(stream, 1, options);
        }
        stream.write(String("</scenedata>\n"));
        // Closing inside the try lets a VestraException raised here be reported as a failed write
        // of this file too.
        stream.close();
    }
    catch (const VestraException& e)
    {
        throw Exception("Failed to write material file '" + output + "': " + e.what());
    }
}

} // namespace

void collectMaterialNodes(const SceneNodeRef& material_node, Vector<SceneNodeRef>& nodes_out)
{
    const Vector<SceneNodeUID> uids = material_node->getReferencedUIDs();
    SceneNodeRoot* root = material_node->getRoot();
    if (!root)
        throw Exception("Material getting saved must have been added to a scene graph (root "
                        "node cannot be null)");
    for (const SceneNodeUID uid : uids)
    {
        SceneNode* node = root->findNode(uid);
        // The root answers for its own UID, and a material that names itself is written last
        // anyway: neither may be written as one of its references.
        if (!node || node == root || node == material_node.getPointer())
            continue;
        // The list is appended to and never cleared, so nodes the caller already put there also
        // count as seen. With an empty list, reported UIDs 5, 7, 5 give node 5, node 7, then the
        // material.
        const bool seen =
            std::any_of(nodes_out.begin(), nodes_out.end(),
                        [&](const SceneNodeRef& n) { return n.getPointer() == node; });
        if (!seen)
            nodes_out.push_back(SceneNodeRef(node));
    }
    nodes_out.push_back(material_node);
}

void writeMaterialFile(const std::string& path, const Vector<SceneNodeRef>& nodes, bool packed,
                       int32_t compatibility_version)
{
    if (nodes.empty())
        throw Exception("No materials to be written.");
    // Paths are made absolute against the folder the user saves into, also when the document
    // first goes to a temporary file elsewhere.
    const std::string base_dir = FileUtils::getDirectory(path);
    if (!packed)
    {
        writeDocument(path, base_dir, nodes, compatibility_version);
        return;
    }

    const std::string temp = createTemporaryMaterialFile();
    try
    {
        writeDocument(temp, base_dir, nodes, compatibility_version);
        VestraScenePacker::packScene(temp, path, nullptr);
    }
    catch (const VestraScenePackerExcep& e)
    {
        // The temporary file has to go on every way out: here before the packer's error is
        // reworded, below for anything else, which is rethrown unchanged, and at the end after
        // success.
        unlink(temp.c_str());
        throw Exception("Error while packing scene: " + e.what());
    }
    catch (...)
    {
        unlink(temp.c_str());
        throw;
    }
    unlink(temp.c_str());
}

void saveMaterialFile(const std::string& path, const SceneNodeRef& material_node,
                      int32_t compatibility_version)
{
    Vector<SceneNodeRef> nodes;
    collectMaterialNodes(material_node, nodes);
    // "Wood.VRM" is lowered to "vrm" and written as plain XML, while "wood.pvrm" or "wood.xml"
    // becomes an archive.
    const bool packed = StringUtils::toLowerCase(StringUtils::getExtension(path)) != "vrm";
    writeMaterialFile(path, nodes, packed, compatibility_version);
}

void loadMaterialFile(const std::string& base_dir, const std::string& path, SceneNodeRoot& root)
{
    const std::string file =
        StringUtils::hasExtension(path, "pvrm") ? unpackMaterialFile(path, base_dir) : path;
    SceneDirectories dirs;
    // Taken from file rather than path, so for a packed material this is the folder it was
    // unpacked into.
    dirs.scene_directory = String(FileUtils::getDirectory(file));
    dirs.settings_directory =
        String(FileUtils::getDirectory(PlatformUtils::getFullPathToCurrentExecutable()));
    Vector<SceneNodeRef> nodes;
    try
    {
        SceneParser parser;
        parser.parseSceneData(String(file), nodes, dirs);
    }
    catch (const SceneParserExcep& e)
    {
        throw Exception("Failed to parse material: " + e.what());
    }
    // Nodes reach the root only after the whole document has parsed, so a parse error adds none of
    // them.
    for (const SceneNodeRef& node : nodes)
        root.addNode(node);
}

std::string unpackMaterialFile(const std::string& packed_path, const std::string& base_dir)
{
    try
    {
        const std::string folder =
            VestraScenePacker::unpackArchive(packed_path, base_dir + "/unpacked_materials");
        std::string result;
        for (const std::string& name : FileUtils::getFilesInDir(folder))
        {
            if (!StringUtils::hasExtension(name, "vrm"))
                continue;
            const std::string candidate = folder + "/" + name;
            try
            {
                // The document is built only to test that it parses, then dropped. A file that is
                // not valid XML is skipped instead of ending the search.
                VestraXMLDoc doc(candidate);
                // There is no break, so a later valid file replaces an earlier one: with a.vrm and
                // b.vrm valid and c.vrm broken, listed in that order, b.vrm is returned.
                result = candidate;
            }
            catch (const VestraXMLDocExcep&)
            {
            }
        }
        if (result.empty())
            throw Exception("Failed to find .vrm file with valid XML in packed Vestra material "
                            "file '" +
                            packed_path + "'.");
        return result;
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Exception("File error: " + e.what());
    }
    catch (const VestraScenePackerExcep& e)
    {
        throw Exception("Unpack error: " + e.what());
    }
}

} // namespace Vestra
