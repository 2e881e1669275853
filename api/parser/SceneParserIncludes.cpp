#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "api/files/VestraScenePacker.h"
#include "api/files/VestraScenePackerExcep.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <filesystem>
#include <mutex>

namespace Vestra
{

namespace
{

const char* const INCLUDE_NAMES[] = {"pathname", "offset_uids", nullptr};

// Parses share the unpack folder, and the unpacker writes into a folder it finds free: one
// unpack at a time, so no parse reads a folder that another is still writing.
std::mutex unpack_mutex;

// Deep enough for any real scene, shallow enough that the recursion never nears the stack's end.
const size_t MAX_INCLUDE_DEPTH = 64;

std::string sameFileKey(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

std::string chainText(const Vector<String>& stack, const std::string& last)
{
    std::string chain;
    for (const String& s : stack)
        chain += "'" + s.toStdString() + "' -> ";
    return chain + "'" + last + "'";
}

} // namespace

void SceneParser::parseInclude(pugi::xml_node element, const SceneDirectories& dirs,
                               SceneNodeRootRef& root)
{
    ++include_counter;
    checkForUnexpectedElements(element, INCLUDE_NAMES);

    const bool offset_uids = getChildBoolOrDefault(element, "offset_uids", true);
    uint32_t offset = 0;
    SceneNodeUID saved_next_uid = 0;
    if (offset_uids)
    {
        // Wide, so that the count can never wrap an offset onto the including file's UIDs or
        // onto the "no UID" value.
        const uint64_t wide = static_cast<uint64_t>(include_counter) * 10000000u;
        if (wide >= 0xFFFFFFFFu)
            throw SceneParserExcep("Include number " + std::to_string(include_counter) +
                                   " would offset UIDs past the largest UID.");
        offset = static_cast<uint32_t>(wide);
        saved_next_uid = root->getNextUID();
        root->setNextUID(offset);
    }

    const std::string include_path =
        resolvePath(dirs.scene_directory, getChildString(element, "pathname")).toStdString();
    std::string scene_path = include_path;
    const bool packed = StringUtils::hasExtension(include_path, "pvrs");
    try
    {
        if (packed)
        {
            std::lock_guard<std::mutex> lock(unpack_mutex);
            const std::string folder = VestraScenePacker::unpackArchive(
                include_path, PlatformUtils::getAppDataDirectory() + "/unpacked_scenes");
            std::vector<std::string> scenes =
                FileUtils::getFilesInDirWithExtensionFullPaths(folder, "vrs");
            if (scenes.empty())
                throw Exception("Failed to find .vrs file in packed Vestra scene file '" +
                                include_path + "'.");
            // The listing order is the file system's; sorted, the same archive always reads
            // the same scene.
            std::sort(scenes.begin(), scenes.end());
            scene_path = scenes.front();
        }

        const std::string key = sameFileKey(scene_path);
        for (const String& s : include_stack)
            if (sameFileKey(s.toStdString()) == key)
                throw SceneParserExcep("Include cycle: " + chainText(include_stack, scene_path) +
                                       ".");
        if (include_stack.size() >= MAX_INCLUDE_DEPTH)
            throw SceneParserExcep("Includes nested deeper than " +
                                   std::to_string(MAX_INCLUDE_DEPTH) + ": " +
                                   chainText(include_stack, scene_path) + ".");

        const SceneDirectories inner{String(FileUtils::getDirectory(scene_path)),
                                     dirs.settings_directory};
        VestraXMLDoc doc(scene_path);
        include_stack.push_back(String(scene_path));
        const pugi::xml_node data = doc.getRootElement("scenedata");

        // A packed scene came from elsewhere: whatever it names stays inside its folder.
        const bool was_confined = confine_paths;
        if (packed)
            confine_paths = true;
        try
        {
            for (pugi::xml_node child = data.first_child(); child; child = child.next_sibling())
                if (child.type() == pugi::node_element)
                    parseSceneElement(child, inner, root, offset);
        }
        catch (...)
        {
            confine_paths = was_confined;
            throw;
        }
        confine_paths = was_confined;
        include_stack.resize(include_stack.size() - 1);
    }
    catch (const VestraXMLDocExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
    catch (const VestraScenePackerExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw SceneParserExcep(e.what());
    }

    if (offset_uids)
        root->setNextUID(saved_next_uid);
}

} // namespace Vestra
