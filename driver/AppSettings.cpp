/*
 * Turns XML settings files into one record of settings and writes such a record back as XML.
 * Loading runs one field reader over up to three files in turn: the defaults pass gives each
 * optional field a value, and an override pass touches only what its file names. Numbers and
 * compression names are checked after either pass, so a bad value in a file never stays in the
 * record. Saving builds the whole text in memory first and then hands it to the file layer in one
 * call. Errors from the XML, element and file layers leave loading and saving as
 * Vestra::Exception, except that element errors pass through loadFromFile unchanged.
 */
#include "driver/AppSettings.h"

#include "api/parser/SceneParseUtils.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"

#include <memory>

namespace
{

// The names are matched as whole strings. The fall-back "PIZ" in readFields has to stay among
// them.
const char* const EXR_COMPRESSION_NAMES[] = {"None", "RLE", "ZIP", "PIZ", "PXR24", "B44A"};

std::string readText(pugi::xml_node root, const char* name)
{
    return SceneParseUtils::getChildString(root, name).toStdString();
}

// Reads the fields the settings element holds. For the defaults file (defaults = true) the
// three network keys are required and every other absent key takes its default; for an
// override file absent keys keep their values. Out-of-range numbers and unknown compression
// names take their fall-backs either way.
void readFields(pugi::xml_node root, bool defaults, AppSettings& s)
{
    using namespace SceneParseUtils;

    // With defaults set the reader is called even when the element is absent, which is what makes
    // these three keys required.
    if (defaults || root.child("use_network_manager"))
        s.use_network_manager = getChildBool(root, "use_network_manager");
    if (defaults || root.child("network_manager_hostname"))
        s.network_manager_hostname = readText(root, "network_manager_hostname");
    if (defaults || root.child("do_master_search_broadcast"))
        s.do_master_search_broadcast = getChildBool(root, "do_master_search_broadcast");

    // Three outcomes: a present element is read, an absent one takes the default in the defaults
    // pass, and otherwise the field keeps what an earlier file gave it. The two lambdas below
    // follow the same rule.
    auto readBool = [&](const char* name, bool& field, bool default_value) {
        if (root.child(name))
            field = getChildBool(root, name);
        else if (defaults)
            field = default_value;
    };
    auto readString = [&](const char* name, std::string& field, const char* default_value) {
        if (root.child(name))
            field = readText(root, name);
        else if (defaults)
            field = default_value;
    };
    auto readInt = [&](const char* name, int32_t& field, int32_t default_value) {
        if (root.child(name))
            field = getChildInt(root, name);
        else if (defaults)
            field = default_value;
    };

    readBool("use_custom_cache_directory_path", s.use_custom_cache_directory_path, false);
    readString("cache_directory_path", s.cache_directory_path, "");
    readBool("use_custom_render_directory_path", s.use_custom_render_directory_path, false);
    readString("render_directory_path", s.render_directory_path, "");
    readBool("allow_gpu_as_slave", s.allow_gpu_as_slave, true);
    readString("master_listen_address", s.master_listen_address, "");
    // A file that names the allowed hosts replaces the list; an empty element empties it.
    if (const pugi::xml_node hosts = root.child("master_allowed_hosts"))
    {
        // Emptied only once the element is known to exist, so hosts from an earlier file are not
        // merged with these. Duplicates and empty host elements are kept as entries.
        s.master_allowed_hosts.clear();
        for (pugi::xml_node h = hosts.child("host"); h; h = h.next_sibling("host"))
        {
            // All its text and CDATA sections joined, as the other texts are read.
            std::string host;
            // Other node types, such as XML comments between two pieces of text, are skipped, so
            // they do not end up in the host name.
            for (pugi::xml_node t = h.first_child(); t; t = t.next_sibling())
                if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata)
                    host += t.value();
            s.master_allowed_hosts.push_back(host);
        }
    }
    else if (defaults)
        s.master_allowed_hosts.clear();

    // The defaults file names no devices.
    const pugi::xml_node devices = root.child("selected_opencl_devices");
    if (!defaults && devices)
    {
        // The file's devices replace the earlier list as a whole. A device is added only after its
        // three values are read, so an element error leaves no half-filled entry.
        s.selected_opencl_devices.clear();
        for (pugi::xml_node d = devices.child("device"); d; d = d.next_sibling("device"))
        {
            Vestra::OpenCLDeviceInfo info;
            info.device_name = getChildString(d, "device_name");
            info.vendor_name = getChildString(d, "vendor_name");
            // Written as signed 64-bit, so read back as such.
            info.id = getChildInt64(d, "id");
            s.selected_opencl_devices.push_back(info);
        }
    }

    readInt("png_bit_depth", s.png_bit_depth, 8);
    // The check runs on the field whether or not this file set it. A rejected value falls back to
    // the constant and not to the earlier file's value: with 16 from the defaults file and 12 in
    // an override, the result is 8.
    if (s.png_bit_depth != 8 && s.png_bit_depth != 16)
        s.png_bit_depth = 8;
    readInt("jpeg_image_quality", s.jpeg_image_quality, 95);
    // Both ends are allowed: 75 and 100 stay, while 74 and 101 become 95.
    if (s.jpeg_image_quality < 75 || s.jpeg_image_quality > 100)
        s.jpeg_image_quality = 95;
    readInt("exr_bit_depth", s.exr_bit_depth, 16);
    if (s.exr_bit_depth != 16 && s.exr_bit_depth != 32)
        s.exr_bit_depth = 16;
    readString("exr_compression_method", s.exr_compression_method, "PIZ");
    if (!isValidEXRCompressionMethod(s.exr_compression_method))
        s.exr_compression_method = "PIZ";
}

// The settings element of the file; document errors become Vestra::Exception.
pugi::xml_node openSettings(const std::string& path, std::unique_ptr<VestraXMLDoc>& doc)
{
    // The caller owns the document through doc, because a pugi node is only a handle into its
    // document. The returned node may be used only while doc is alive.
    try
    {
        doc.reset(new VestraXMLDoc(path));
        return doc->getRootElement("settings");
    }
    catch (const VestraXMLDocExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}

// The spelling save uses for flags, which readFields gives back to getChildBool.
const char* boolText(bool b)
{
    return b ? "true" : "false";
}

std::string cdata(const std::string& text)
{
    return Vestra::makeCDataSection(Vestra::String(text)).toStdString();
}

// Ends each line with CR LF, whatever the platform.
void appendLine(std::string& out, const std::string& line)
{
    out += line;
    out += "\r\n";
}

// The value goes in as it is, without escaping, so free text must pass through cdata first. Flags
// and numbers need no such wrapping.
void appendElement(std::string& out, const char* key, const std::string& value)
{
    appendLine(out, std::string("\t<") + key + ">" + value + "</" + key + ">");
}

} // namespace

// Strings not listed here and both lists start empty. Calling loadFromFile on such a record keeps
// these values for elements its file lacks.
AppSettings::AppSettings()
    : use_network_manager(false), do_master_search_broadcast(false),
      use_custom_cache_directory_path(false), use_custom_render_directory_path(false),
      allow_gpu_as_slave(true), png_bit_depth(8), jpeg_image_quality(95), exr_bit_depth(32),
      exr_compression_method("PIZ")
{
}

AppSettings AppSettings::load(const std::string& resources_dir, const std::string& appdata_dir)
{
    AppSettings settings;
    try
    {
        std::unique_ptr<VestraXMLDoc> doc;
        // The defaults must be read first, since this pass overwrites the optional fields whether
        // or not the file names them.
        const pugi::xml_node root =
            openSettings(FileUtils::join(resources_dir, "default_settings.xml"), doc);
        readFields(root, /*defaults=*/true, settings);
        // The later file wins field by field: with a JPEG quality of 95 in the defaults, 80 here
        // and 90 in the user's file, the result is 90, or 80 if the user's file does not name it.
        settings.loadFromFile(FileUtils::join(resources_dir, "settings.xml"));
        settings.loadFromFile(FileUtils::join(appdata_dir, "settings.xml"));
    }
    catch (const Vestra::SceneParseUtilsExcep& e)
    {
        // Only element errors need converting here, as openSettings has already converted those of
        // the document.
        throw Vestra::Exception(e.what());
    }
    return settings;
}

void AppSettings::loadFromFile(const std::string& path)
{
    if (!FileUtils::fileExists(path))
        return;
    std::unique_ptr<VestraXMLDoc> doc;
    const pugi::xml_node root = openSettings(path, doc);
    readFields(root, /*defaults=*/false, *this);
}

void AppSettings::save(const std::string& path) const
{
    std::string text;
    appendLine(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    appendLine(text, "<settings>");
    appendElement(text, "use_network_manager", boolText(use_network_manager));
    appendElement(text, "network_manager_hostname", cdata(network_manager_hostname));
    appendElement(text, "do_master_search_broadcast", boolText(do_master_search_broadcast));
    appendElement(text, "use_custom_cache_directory_path",
                  boolText(use_custom_cache_directory_path));
    appendElement(text, "cache_directory_path", cdata(cache_directory_path));
    appendElement(text, "use_custom_render_directory_path",
                  boolText(use_custom_render_directory_path));
    appendElement(text, "render_directory_path", cdata(render_directory_path));
    appendElement(text, "allow_gpu_as_slave", boolText(allow_gpu_as_slave));
    appendElement(text, "master_listen_address", cdata(master_listen_address));
    // Written even when the list is empty: on loading, an empty element clears the list, while an
    // absent one would keep the hosts of an earlier file.
    appendLine(text, "\t<master_allowed_hosts>");
    for (const std::string& host : master_allowed_hosts)
        appendLine(text, "\t\t<host>" + cdata(host) + "</host>");
    appendLine(text, "\t</master_allowed_hosts>");
    appendElement(text, "png_bit_depth", StringUtils::toString(png_bit_depth));
    appendElement(text, "jpeg_image_quality", StringUtils::toString(jpeg_image_quality));
    appendElement(text, "exr_bit_depth", StringUtils::toString(exr_bit_depth));
    appendElement(text, "exr_compression_method", cdata(exr_compression_method));
    // With no devices the element is left out, and loading such a file does not touch the list
    // already in the record.
    if (!selected_opencl_devices.empty())
    {
        appendLine(text, "\t<selected_opencl_devices>");
        for (const Vestra::OpenCLDeviceInfo& d : selected_opencl_devices)
        {
            appendLine(text, "\t\t<device>");
            appendLine(text, "\t\t\t<device_name>" + cdata(d.device_name.toStdString()) +
                                 "</device_name>");
            appendLine(text, "\t\t\t<vendor_name>" + cdata(d.vendor_name.toStdString()) +
                                 "</vendor_name>");
            appendLine(text, "\t\t\t<id>" + StringUtils::toString(d.id) + "</id>");
            appendLine(text, "\t\t</device>");
        }
        appendLine(text, "\t</selected_opencl_devices>");
    }
    appendLine(text, "</settings>");
    try
    {
        FileUtils::writeEntireFileReplacing(path, text);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}

// The flag alone decides, so a custom path can stay stored while it is switched off.
std::string AppSettings::getCacheDirectory(const std::string& appdata_dir) const
{
    return use_custom_cache_directory_path ? cache_directory_path
                                           : FileUtils::join(appdata_dir, "cache");
}

std::string AppSettings::getRenderDirectory(const std::string& appdata_dir) const
{
    return use_custom_render_directory_path ? render_directory_path
                                            : FileUtils::join(appdata_dir, "renders");
}

// Case counts: "zip" is refused, and so is an empty name, and readFields then puts "PIZ" in its
// place.
bool isValidEXRCompressionMethod(const std::string& name)
{
    for (const char* valid : EXR_COMPRESSION_NAMES)
        if (name == valid)
            return true;
    return false;
}
