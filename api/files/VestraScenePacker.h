#pragma once

#include "api/files/VestraScenePackerExcep.h"

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ZipWriter;

namespace Vestra
{
class ProgressListener;
}

// Packing a scene, render queue or material with every file it names into one flat zip
// archive, and unpacking such archives into folders of their own. Every failure is a
// VestraScenePackerExcep.
class VestraScenePacker
{
public:
    // Everything one packScene call keeps while it walks the scene files.
    struct PackingState
    {
        ZipWriter* archive = nullptr;
        // full source path -> archive name, so each referenced file goes in once
        std::map<std::string, std::string> path_names;
        // bare file name -> number of entries already named after it
        std::map<std::string, int> name_counts;
        // every archive name handed out, so that no two entries can share one
        std::set<std::string> used_names;
        int handled = 0;
        int total = 0;
        std::vector<std::string> missing;
        // canonical paths of the scene files being packed, outermost first: an include that
        // leads back into one of them would never end
        std::vector<std::string> scene_stack;
        // canonical folder of the top-level scene, with a trailing "/"
        std::string scene_folder;
        std::vector<std::string>* outside_files = nullptr;
        Vestra::ProgressListener* listener = nullptr;
    };

    // Packs the scene file and everything it names into the archive, and returns one message
    // per texture that could not be read. The archive is written under a temporary name in its
    // folder and moved over archive_path only when complete, so a failed pack leaves any
    // earlier file there untouched and no partial archive behind. When outside_files_out is
    // given, it receives the path of every packed file that lies outside the scene file's
    // folder, so that the caller can show the user what leaves with the archive.
    static std::vector<std::string>
    packScene(const std::string& scene_path, const std::string& archive_path,
              Vestra::ProgressListener* listener,
              std::vector<std::string>* outside_files_out = nullptr);

    // The number of file references below node, those of included and queued scene files
    // included. Throws VestraXMLDocExcep for an included file that does not parse, and
    // VestraScenePackerExcep for includes that form a cycle.
    static int countFileReferences(pugi::xml_node node, const std::string& directory);

    // Archive limits: an archive that claims more entries or more unpacked bytes than this is
    // refused before anything is written, and so is an archive with an entry of more than
    // MAX_RATIO_FREE_ENTRY_BYTES that inflates more than MAX_INFLATION_RATIO times its
    // compressed size. Real scene files (images, meshes, XML) stay far below that ratio; a
    // compression bomb does not.
    static constexpr uint64_t MAX_ARCHIVE_ENTRIES = 100000;
    static constexpr uint64_t MAX_UNPACKED_BYTES = uint64_t(8) << 30;
    static constexpr uint64_t MAX_RATIO_FREE_ENTRY_BYTES = uint64_t(64) << 20;
    static constexpr uint64_t MAX_INFLATION_RATIO = 200;

    // Writes every entry of the archive below destination. The whole central directory is
    // checked first: names that are not safe relative paths, symbolic links, names that occur
    // twice, and more entries, bytes or inflation than the limits above refuse the archive
    // before any file is written. A file that already exists at an entry's place is kept as it
    // is. A file that fails while being written is removed; files finished before it stay.
    static void extractZip(const std::string& archive_path, const std::string& destination,
                           Vestra::ProgressListener* listener);

    // Appends (name, XXH64 with seed 1 of the unpacked bytes) for every file entry.
    static void computeZipChecksums(const std::string& archive_path,
                                    std::vector<std::pair<std::string, uint64_t>>& sums_out);

    // The folder below base_dir that holds this archive's files: a folder named after the
    // archive (or that name with "_1" to "_99") that already holds files with the same
    // checksums, else the first free such name, into which the archive is extracted.
    static std::string unpackArchive(const std::string& archive_path, const std::string& base_dir);

    // The steps of packScene, public for the material file writer and for tests.
    static std::string packSceneFile(pugi::xml_node root, const std::string& scene_path,
                                     const std::string& archive_dir,
                                     const std::string& archive_path, PackingState& state,
                                     bool top_level);
    static void packReferences(pugi::xml_node node, const std::string& scene_dir,
                               const std::string& archive_dir, const std::string& archive_path,
                               PackingState& state);
    static void packFileReference(pugi::xml_node element, const std::string& scene_dir,
                                  PackingState& state, bool report_missing);
    static std::string archiveNameForPath(const std::string& full_path, PackingState& state,
                                          bool report_missing);
    static void addFileToZip(const std::string& source_path, const std::string& entry_name,
                             ZipWriter& archive, bool report_missing,
                             std::vector<std::string>& missing);
};
