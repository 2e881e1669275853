// Packing scenes into archives: the writing half of VestraScenePacker.
#include "api/files/VestraScenePacker.h"

#include "api/files/MeshFile.h"
#include "api/host/ProgressListener.h"
#include "api/host/VestraException.h"
#include "api/files/ZipFile.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/TIFFEncoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <cstdio>
#include <random>
#include <sstream>

namespace
{

// Small enough for the unsigned length passed to writeEntry, whatever the size of the file.
const size_t WRITE_PIECE_SIZE = 1048576;
const int LEVEL_STORE = 0;
const int LEVEL_DEFAULT = -1; // zlib's Z_DEFAULT_COMPRESSION

// Elements whose path child names a texture. An unreadable one is listed as missing and packing
// goes on.
const char* const TEXTURE_PARENTS[] = {"albedo_texture", "texture",   "bump_map",
                                       "exponent_map",   "blend_map", "displacement_map"};
// Elements whose path child names a file the scene cannot be packed without; an unreadable one
// ends the packing with an exception.
const char* const OTHER_FILE_PARENTS[] = {"ies_profile", "obstacle_map", "image",     "external",
                                          "latlong",     "spherical",    "mesh_node", "measured"};

template <size_t N> bool isOneOf(const char* name, const char* const (&names)[N])
{
    for (const char* n : names)
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

enum class RefKind
{
    None,
    Texture,   // a file copied; reported and skipped when unreadable
    OtherFile, // a file copied; packing fails when unreadable
    Scene      // a scene file packed in turn
};

// Classifies a node by its own name together with its parent's, since neither is enough alone: an
// include under shader is itself a file reference, while an include that holds a pathname leads to
// another scene. Counting and packing both rely on this one function, which keeps the progress
// total in step with the work done.
RefKind refKind(pugi::xml_node node)
{
    // The document node has no parent, and text nodes are not elements; both are ruled out before
    // names are compared.
    const pugi::xml_node parent = node.parent();
    if (node.type() != pugi::node_element || !parent)
        return RefKind::None;
    const char* name = node.name();
    const char* parent_name = parent.name();
    if (std::strcmp(name, "path") == 0)
    {
        if (isOneOf(parent_name, TEXTURE_PARENTS))
            return RefKind::Texture;
        if (isOneOf(parent_name, OTHER_FILE_PARENTS))
            return RefKind::OtherFile;
        return RefKind::None;
    }
    if (std::strcmp(name, "include") == 0 && std::strcmp(parent_name, "shader") == 0)
        return RefKind::OtherFile;
    if ((std::strcmp(name, "pathname") == 0 && std::strcmp(parent_name, "include") == 0) ||
        (std::strcmp(name, "scene_path") == 0 && std::strcmp(parent_name, "item") == 0))
        return RefKind::Scene;
    return RefKind::None;
}

// The nodes below start (start included) in document order, without recursion, so that the
// depth of a scene file's nesting cannot exhaust the stack. f may change a node's text but not
// the tree's shape.
template <class F> void forEachNodeInDocumentOrder(pugi::xml_node start, F f)
{
    pugi::xml_node n = start;
    while (n)
    {
        f(n);
        // The children are looked up after f has run, so a text node that f has just added is
        // visited as well. refKind gives None for it.
        if (n.first_child())
        {
            n = n.first_child();
            continue;
        }
        // Climbs until a sibling is found, but never above start, so start's own siblings stay
        // unvisited. For a(b(c), d) started at a: c has no sibling, so the walk climbs to b, moves
        // on to d, climbs back to a and stops.
        while (n != start && !n.next_sibling())
            n = n.parent();
        if (n == start)
            break;
        n = n.next_sibling();
    }
}

std::string directoryOf(const std::string& path)
{
    return FileUtils::getDirectory(path);
}

// The canonical path of a scene file that is about to be entered; refuses one already being
// packed further out, which would lead round in a circle for ever.
std::string enterScene(const std::string& path, std::vector<std::string>& stack)
{
    std::string canonical;
    try
    {
        // Canonical paths make two spellings of one file compare equal, such as one with ".." in
        // it or one through a link.
        canonical = FileUtils::getCanonicalPath(path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw VestraScenePackerExcep("FileUtilsExcep: " + e.what());
    }
    if (std::find(stack.begin(), stack.end(), canonical) != stack.end())
        throw VestraScenePackerExcep("Scene file '" + path + "' includes itself.");
    // The caller pops this entry when the scene is finished. The stack thus holds only the chain
    // of scenes now open, and the same scene may be included twice side by side without being
    // taken for a circle.
    stack.push_back(canonical);
    return canonical;
}

// Counts the files referenced below start, going into each included scene. A scene reference adds
// only the files found inside it, not itself, and a file named twice counts twice, which is how
// packReferences advances state.handled.
int countReferences(pugi::xml_node start, const std::string& directory,
                    std::vector<std::string>& stack)
{
    int count = 0;
    forEachNodeInDocumentOrder(
        start,
        [&](pugi::xml_node node)
        {
            const RefKind kind = refKind(node);
            if (kind == RefKind::Texture || kind == RefKind::OtherFile)
                ++count;
            else if (kind == RefKind::Scene)
            {
                // References are relative to the folder of the scene file that holds them, so each
                // level of the recursion passes on its own directory.
                const std::string path = FileUtils::join(directory, node.text().get());
                VestraXMLDoc doc(path);
                enterScene(path, stack);
                count += countReferences(doc.getRootElement(), directoryOf(path), stack);
                stack.pop_back();
            }
        });
    return count;
}

std::string randomSuffix()
{
    static std::mt19937_64 generator(std::random_device{}());
    // 16 hexadecimal digits and the terminating zero.
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Creates a new file prefix + random text + suffix that did not exist before (never following
// a link, never replacing a file), and returns its descriptor, open for writing.
int createNewFile(const std::string& prefix, const std::string& suffix, std::string& path_out)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        path_out = prefix + randomSuffix() + suffix;
        const int fd =
            open(path_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name already taken is worth another try. Any other error, such as a missing
        // folder, would come back with each new name, so its negative result is returned at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The result of unlink is ignored on purpose: this runs in a destructor and on the way to throwing
// another error.
void removeQuietly(const std::string& path)
{
    unlink(path.c_str());
}

// Deletes a working file when the scope ends, however it ends.
class WorkingFile
{
public:
    explicit WorkingFile(std::string path) : path_(std::move(path)) {}
    ~WorkingFile()
    {
        if (!path_.empty())
            removeQuietly(path_);
    }
    // Deletes it now, printing rather than raising a failure.
    void deleteNow()
    {
        try
        {
            FileUtils::deleteFile(path_);
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            consolePrint("WARNING: FileUtilsExcep: " + e.what());
        }
        // Cleared even when the deletion failed, so the destructor does not try again.
        path_.clear();
    }
    // Keeps the file from being deleted at the end of the scope.
    void release() { path_.clear(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Tells whether deflating the file again would be wasted work. The common image formats are judged
// by extension alone; TIFF and vrmesh files may be either, so their contents are examined.
bool isAlreadyCompressed(const std::string& path)
{
    const std::string ext = StringUtils::toLowerCase(StringUtils::getExtension(path));
    if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "hdr" ||
        ext == "exr")
        return true;
    // A file whose compression cannot be determined counts as uncompressed. That costs at most
    // some time, as the bytes are stored without loss either way.
    try
    {
        if (ext == "tif" || ext == "tiff")
            return isTIFFCompressed(path);
        if (ext == "vrmesh")
            return MeshFile::isVrmeshCompressed(path);
    }
    catch (const ImFormatExcep&)
    {
    }
    catch (const Vestra::VestraException&)
    {
    }
    catch (const Vestra::Exception&)
    {
    }
    return false;
}

// The entry name for the bare file name f under the name counts, refused when an entry of that
// name exists already (a file that is itself called "PACKED_1_a.png", say).
std::string claimName(const std::string& name, VestraScenePacker::PackingState& state)
{
    // used_names covers plain names, PACKED_ names and the top-level scene's name alike, so no two
    // entries can share a name whichever way it was made.
    if (!state.used_names.insert(name).second)
        throw VestraScenePackerExcep("Two files would have the entry name '" + name +
                                     "' in the archive.");
    return name;
}

// Archive entries have no folders, so files of the same name from different folders get a number.
// The first a.png stays "a.png", the second becomes "PACKED_1_a.png" and the third
// "PACKED_2_a.png".
std::string bareNameEntry(const std::string& full_path, VestraScenePacker::PackingState& state)
{
    const std::string f = FileUtils::getFilename(full_path);
    int& count = state.name_counts[f];
    const std::string name = count == 0 ? f : "PACKED_" + StringUtils::toString(count) + "_" + f;
    ++count;
    return claimName(name, state);
}

// Adds path to the caller's list when it lies outside the top-level scene's folder, once per
// spelling. The comparison uses the canonical path, but the list receives the path as it was
// passed in.
void noteIfOutside(const std::string& path, VestraScenePacker::PackingState& state)
{
    if (!state.outside_files)
        return;
    std::string canonical;
    try
    {
        canonical = FileUtils::getCanonicalPath(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        canonical = path;
    }
    // scene_folder ends in a slash, so that a folder /a/scene does not also claim /a/scene2/x.png.
    if (StringUtils::hasPrefix(canonical, state.scene_folder))
        return;
    std::vector<std::string>& list = *state.outside_files;
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
}

// Called only after a file reference has been handled. That reference was counted into total
// beforehand, so the division is never by zero.
void reportProgress(VestraScenePacker::PackingState& state)
{
    if (state.listener)
        state.listener->progress(static_cast<float>(state.handled) /
                                 static_cast<float>(state.total));
}

// Writes the document, with tab indentation and a declaration, into a new working file in
// the archive's folder and returns its path.
std::string writeWorkingSceneFile(pugi::xml_node root, const std::string& archive_dir)
{
    std::ostringstream text;
    const pugi::xml_node doc = root.root();
    // Printing a node, unlike saving a pugi document, does not add a declaration, so one is
    // written here unless the document brings its own.
    if (doc.first_child().type() != pugi::node_declaration)
        text << "<?xml version=\"1.0\"?>\n";
    doc.print(text, "\t", pugi::format_indent, pugi::encoding_utf8);
    const std::string data = text.str();

    std::string path;
    const int fd = createNewFile(FileUtils::join(archive_dir, "scene_vrs_temp_"), ".vrs", path);
    if (fd < 0)
        throw VestraScenePackerExcep("Failed to create working file in '" + archive_dir + "'.");
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size())
    {
        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0)
        ok = false;
    if (!ok)
    {
        removeQuietly(path);
        throw VestraScenePackerExcep("Failed to write working file '" + path + "'.");
    }
    return path;
}

} // namespace

// Begins with an empty stack, because the file that node came from is not known here. A scene that
// leads back to that file is therefore noticed one level later, when the file is entered a second
// time.
int VestraScenePacker::countFileReferences(pugi::xml_node node, const std::string& directory)
{
    std::vector<std::string> stack;
    return countReferences(node, directory, stack);
}

std::vector<std::string> VestraScenePacker::packScene(const std::string& scene_path,
                                                      const std::string& archive_path,
                                                      Vestra::ProgressListener* listener,
                                                      std::vector<std::string>* outside_files_out)
{
    if (listener)
        listener->progress(0.f);

    // A bare file name has no directory part; "." then stands for the current folder.
    const std::string archive_dir =
        FileUtils::getDirectory(archive_path).empty() ? "." : FileUtils::getDirectory(archive_path);
    std::string temp_archive;
    // The archive grows under a temporary name beside its destination. Nothing is put at
    // archive_path until packing has succeeded, and on any exception the guard below deletes the
    // partial file.
    const int fd = createNewFile(archive_path + ".tmp-", "", temp_archive);
    if (fd < 0)
        throw VestraScenePackerExcep("Failed to create zip file at '" + archive_path + "'.");
    // Declared before the ZipWriter and so destroyed after it: the writer is gone by the time the
    // file is deleted.
    WorkingFile temp_guard(temp_archive);
    ZipWriter archive(fd);
    if (!archive.isOpen())
        throw VestraScenePackerExcep("Failed to create zip file at '" + archive_path + "'.");

    PackingState state;
    state.archive = &archive;
    state.listener = listener;
    state.outside_files = outside_files_out;
    try
    {
        VestraXMLDoc doc(scene_path);
        const pugi::xml_node root = doc.getRootElement();
        try
        {
            const std::string folder = FileUtils::getDirectory(scene_path);
            state.scene_folder = FileUtils::getCanonicalPath(folder.empty() ? "." : folder);
            if (!StringUtils::hasSuffix(state.scene_folder, "/"))
                state.scene_folder += "/";
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            throw VestraScenePackerExcep("FileUtilsExcep: " + e.what());
        }

        // This stack serves the count only. packSceneFile enters the scene again on
        // state.scene_stack; with one shared stack it would be refused as including itself.
        std::vector<std::string> stack;
        enterScene(scene_path, stack);
        state.total = countReferences(root, FileUtils::getDirectory(scene_path), stack);
        packSceneFile(root, scene_path, archive_dir, archive_path, state, true);
        // Closed before the move, so that a failure to finish the archive leaves archive_path
        // untouched.
        if (!archive.close())
            throw VestraScenePackerExcep("Failed to close zip file.");
    }
    catch (const VestraXMLDocExcep& e)
    {
        throw VestraScenePackerExcep(e.what());
    }

    try
    {
        FileUtils::moveFile(temp_archive, archive_path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw VestraScenePackerExcep("FileUtilsExcep: " + e.what());
    }
    // The temporary name no longer exists, so the guard must not delete it.
    temp_guard.release();
    return state.missing;
}

// Packs one scene file and returns its entry name, for the including scene to refer to. References
// go first, because packing them rewrites their paths in the tree, and the text written afterwards
// must hold the new names. It also means that included scenes are complete entries before this one
// is opened, so only one entry is open at a time.
std::string VestraScenePacker::packSceneFile(pugi::xml_node root, const std::string& scene_path,
                                             const std::string& archive_dir,
                                             const std::string& archive_path, PackingState& state,
                                             bool top_level)
{
    enterScene(scene_path, state.scene_stack);
    packReferences(root, FileUtils::getDirectory(scene_path), archive_dir, archive_path, state);

    WorkingFile working(writeWorkingSceneFile(root, archive_dir));
    // The top-level scene is named after the archive, with the scene file's own extension. Its
    // name is claimed last, after those of all referenced files, so a clash with one of them fails
    // here.
    const std::string entry_name =
        top_level ? claimName(StringUtils::eatExtension(FileUtils::getFilename(archive_path)) +
                                  StringUtils::getExtension(scene_path),
                              state)
                  : bareNameEntry(scene_path, state);
    // The entry is made from the rewritten working copy and not from scene_path. It is not
    // reported as missing if unreadable: that ends the packing.
    addFileToZip(working.path(), entry_name, *state.archive, false, state.missing);
    working.deleteNow();
    noteIfOutside(scene_path, state);
    state.scene_stack.pop_back();
    return entry_name;
}

void VestraScenePacker::packReferences(pugi::xml_node start, const std::string& scene_dir,
                                       const std::string& archive_dir,
                                       const std::string& archive_path, PackingState& state)
{
    forEachNodeInDocumentOrder(
        start,
        [&](pugi::xml_node node)
        {
            const RefKind kind = refKind(node);
            if (kind == RefKind::Texture || kind == RefKind::OtherFile)
            {
                packFileReference(node, scene_dir, state, kind == RefKind::Texture);
                ++state.handled;
                reportProgress(state);
            }
            else if (kind == RefKind::Scene)
            {
                const std::string path = FileUtils::join(scene_dir, node.text().get());
                // A fresh copy of the included scene, separate from the one parsed while counting.
                // Its tree must stay alive until packSceneFile returns, as root points into it.
                VestraXMLDoc doc(path);
                const std::string name = packSceneFile(doc.getRootElement(), path, archive_dir,
                                                       archive_path, state, false);
                // This changes the including document in memory; the scene file on disk is left as
                // it was.
                node.text().set(name.c_str());
            }
        });
}

void VestraScenePacker::packFileReference(pugi::xml_node element, const std::string& scene_dir,
                                          PackingState& state, bool report_missing)
{
    const std::string full_path = FileUtils::join(scene_dir, element.text().get());
    const std::string name = archiveNameForPath(full_path, state, report_missing);
    element.text().set(name.c_str());
}

// Packs a file the first time its path is seen and gives the same entry name for each later
// reference. The lookup is by the joined path as text, so two spellings of one file make two
// entries.
std::string VestraScenePacker::archiveNameForPath(const std::string& full_path, PackingState& state,
                                                  bool report_missing)
{
    const auto found = state.path_names.find(full_path);
    if (found != state.path_names.end())
        return found->second;
    const std::string name = bareNameEntry(full_path, state);
    // Recorded before the file is read, so a missing texture is reported once however often it is
    // used. References to it still receive this name, though the archive has no such entry.
    state.path_names[full_path] = name;
    const size_t num_missing = state.missing.size();
    addFileToZip(full_path, name, *state.archive, report_missing, state.missing);
    // An unchanged count means the file really went in; a skipped one is not listed as outside the
    // scene folder.
    if (state.missing.size() == num_missing)
        noteIfOutside(full_path, state);
    return name;
}

void VestraScenePacker::addFileToZip(const std::string& source_path, const std::string& entry_name,
                                     ZipWriter& archive, bool report_missing,
                                     std::vector<std::string>& missing)
{
    std::unique_ptr<MemoryMappedFile> file;
    try
    {
        // Mapped before the entry is opened, so an unreadable file leaves no empty entry behind.
        file.reset(new MemoryMappedFile(source_path));
    }
    catch (const Vestra::Exception& e)
    {
        if (report_missing)
        {
            missing.push_back("File was missing or could not be read: '" + source_path +
                              "': " + e.what());
            return;
        }
        throw VestraScenePackerExcep("FileUtilsExcep: " + e.what());
    }

    const int level = isAlreadyCompressed(source_path) ? LEVEL_STORE : LEVEL_DEFAULT;
    if (!archive.openNewEntry(entry_name, level))
        throw VestraScenePackerExcep("Failed to open file in zip");
    const uint8_t* data = static_cast<const uint8_t*>(file->fileData());
    uint64_t remaining = file->fileSize();
    // A file of 2,500,000 bytes goes in as two pieces of 1,048,576 and one of 402,848. With a size
    // of 0 the loop does not run and the entry is closed without data.
    while (remaining > 0)
    {
        const unsigned piece =
            static_cast<unsigned>(remaining < WRITE_PIECE_SIZE ? remaining : WRITE_PIECE_SIZE);
        if (!archive.writeEntry(data, piece))
            throw VestraScenePackerExcep("Failed to write data in zip");
        data += piece;
        remaining -= piece;
    }
    if (!archive.closeEntry())
        throw VestraScenePackerExcep("Failed to close file in zip");
}
