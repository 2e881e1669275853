/*
 * Checks how settings are read from layered XML files, validated, written back and turned into
 * directory paths. A load takes the defaults file of the installation folder first, then a
 * settings file there, then the one in the user's application-data folder, and each later layer
 * replaces just what it names. The fixture supplies both folders, so a test lays down its files
 * before it loads. Values out of range fall back quietly, while malformed ones throw. The save
 * tests compare the written text, read it back and look for files left over.
 */
#include "driver/AppSettings.h"

#include "api/parser/SceneParseUtils.h"
#include "foundation/Exception.h"
#include "tests/driver/FileErrorText.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

// The smallest body the tests here load as defaults. The name "host" and the true broadcast flag
// differ from a new record's empty name and false, so a test can see that they were read.
const char* const REQUIRED =
    "<use_network_manager>false</use_network_manager>"
    "<network_manager_hostname>host</network_manager_hostname>"
    "<do_master_search_broadcast>true</do_master_search_broadcast>";

// Wraps the elements in the XML declaration and the root the loader looks for. The body goes in
// raw, so a caller has to bring its own CDATA sections or escapes.
std::string settingsFile(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>" + body + "</settings>\n";
}

// Compares field by field, so a failure names the field that differs. A field added to AppSettings
// has to be added here too, or the round-trip and override tests will not notice when it is lost.
void expectSame(const AppSettings& a, const AppSettings& b)
{
    EXPECT_EQ(a.use_network_manager, b.use_network_manager);
    EXPECT_EQ(a.network_manager_hostname, b.network_manager_hostname);
    EXPECT_EQ(a.do_master_search_broadcast, b.do_master_search_broadcast);
    EXPECT_EQ(a.use_custom_cache_directory_path, b.use_custom_cache_directory_path);
    EXPECT_EQ(a.cache_directory_path, b.cache_directory_path);
    EXPECT_EQ(a.use_custom_render_directory_path, b.use_custom_render_directory_path);
    EXPECT_EQ(a.render_directory_path, b.render_directory_path);
    EXPECT_EQ(a.allow_gpu_as_slave, b.allow_gpu_as_slave);
    EXPECT_EQ(a.master_listen_address, b.master_listen_address);
    EXPECT_EQ(a.master_allowed_hosts, b.master_allowed_hosts);
    // Asserted because the loop indexes b by the size of a. On a mismatch this returns from the
    // helper, so the image settings below go unchecked, and the calling test carries on.
    ASSERT_EQ(a.selected_opencl_devices.size(), b.selected_opencl_devices.size());
    for (size_t i = 0; i < a.selected_opencl_devices.size(); ++i)
    {
        EXPECT_EQ(a.selected_opencl_devices[i].device_name.toStdString(),
                  b.selected_opencl_devices[i].device_name.toStdString());
        EXPECT_EQ(a.selected_opencl_devices[i].vendor_name.toStdString(),
                  b.selected_opencl_devices[i].vendor_name.toStdString());
        EXPECT_EQ(a.selected_opencl_devices[i].id, b.selected_opencl_devices[i].id);
    }
    EXPECT_EQ(a.png_bit_depth, b.png_bit_depth);
    EXPECT_EQ(a.jpeg_image_quality, b.jpeg_image_quality);
    EXPECT_EQ(a.exr_bit_depth, b.exr_bit_depth);
    EXPECT_EQ(a.exr_compression_method, b.exr_compression_method);
}

// Fills the three fields of a device that the settings file stores. The id is a signed 64-bit
// number, and the tests use negative ids and ids beyond 32 bits.
Vestra::OpenCLDeviceInfo device(const char* name, const char* vendor, int64_t id)
{
    Vestra::OpenCLDeviceInfo d;
    d.device_name = Vestra::String(name);
    d.vendor_name = Vestra::String(vendor);
    d.id = id;
    return d;
}

// Gives each test its own installation folder and user folder; gtest builds a new fixture for
// every test, so neither carries files over from the one before.
class AppSettingsTest : public ::testing::Test
{
protected:
    // Writes the file that load cannot do without. A test that calls load with these folders first
    // writes it here or copies one in.
    std::string writeDefaults(const std::string& body)
    {
        return resources.write("default_settings.xml", settingsFile(body));
    }

    // Plays the installation folder: it holds the defaults and, in some tests, a settings.xml that
    // overrides them.
    ExternalTool::ScratchDir resources;
    // Plays the user's folder; its settings.xml is applied last and so wins over both files of the
    // installation.
    ExternalTool::ScratchDir appdata;
};

} // namespace

// Loads the defaults file from the source tree and not a made-up body, so an edit there that drops
// a required key or changes one of these values fails here.
TEST_F(AppSettingsTest, TheInstalledDefaultsHoldTheRequiredKeysAndTheFallBacks)
{
    const std::string installed =
        std::string(VESTRA_SOURCE_DIR) + "/data/default_settings.xml";
    // load takes a folder and not a file, so the copy must bear the name it looks for. The user
    // folder stays empty, so no override takes part.
    std::filesystem::copy_file(installed, resources.file("default_settings.xml"));
    const AppSettings s = AppSettings::load(resources.path(), appdata.path());
    EXPECT_FALSE(s.use_network_manager);
    EXPECT_EQ(s.network_manager_hostname, "");
    EXPECT_FALSE(s.do_master_search_broadcast);
    EXPECT_FALSE(s.use_custom_cache_directory_path);
    EXPECT_FALSE(s.use_custom_render_directory_path);
    EXPECT_TRUE(s.allow_gpu_as_slave);
    EXPECT_EQ(s.master_listen_address, "");
    EXPECT_TRUE(s.master_allowed_hosts.empty());
    // These four values equal the loader's own fall-backs, so the checks hold whether the file
    // spells them out or leaves them away.
    EXPECT_EQ(s.png_bit_depth, 8);
    EXPECT_EQ(s.jpeg_image_quality, 95);
    EXPECT_EQ(s.exr_bit_depth, 16);
    EXPECT_EQ(s.exr_compression_method, "PIZ");
    // xmllint with --noout exits with 0 for a well-formed document, which gives a second opinion
    // beside the loader's own parser.
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + installed + "' 2>&1").exit_status, 0);
}

// With just the three required elements present, the other fields have to come from the loader
// itself.
TEST_F(AppSettingsTest, AbsentDefaultsTakeTheirFallBacks)
{
    writeDefaults(REQUIRED);
    const AppSettings s = AppSettings::load(resources.path(), appdata.path());
    EXPECT_FALSE(s.use_network_manager);
    EXPECT_EQ(s.network_manager_hostname, "host");
    EXPECT_TRUE(s.do_master_search_broadcast);
    EXPECT_FALSE(s.use_custom_cache_directory_path);
    EXPECT_EQ(s.cache_directory_path, "");
    EXPECT_TRUE(s.allow_gpu_as_slave);
    EXPECT_TRUE(s.selected_opencl_devices.empty());
    EXPECT_EQ(s.png_bit_depth, 8);
    EXPECT_EQ(s.jpeg_image_quality, 95);
    // 16 from the loader, although a new record holds 32.
    EXPECT_EQ(s.exr_bit_depth, 16);
    EXPECT_EQ(AppSettings().exr_bit_depth, 32);
    EXPECT_EQ(s.exr_compression_method, "PIZ");
}

// Applies one element at a time to a record that already holds other valid values, on both sides
// of each limit. For the JPEG quality, 74 and 101 become 95, while 75 and 100 are kept.
TEST_F(AppSettingsTest, OutOfRangeValuesTakeTheirFallBacks)
{
    struct Case
    {
        // The single element of the row's settings file; it also labels a failure.
        const char* element;
        // The values expected after the load. Those the element does not name have to stay at the
        // starting 16, 80 and 32.
        int32_t png, jpeg, exr;
        const char* compression;
    };
    // Each override starts from png 16, jpeg 80, exr 32, "ZIP": a fall-back replaces an invalid
    // value, it does not keep the earlier one.
    const Case cases[] = {
        {"<png_bit_depth>12</png_bit_depth>", 8, 80, 32, "ZIP"},
        {"<png_bit_depth>16</png_bit_depth>", 16, 80, 32, "ZIP"},
        {"<png_bit_depth>8</png_bit_depth>", 8, 80, 32, "ZIP"},
        {"<jpeg_image_quality>74</jpeg_image_quality>", 16, 95, 32, "ZIP"},
        {"<jpeg_image_quality>101</jpeg_image_quality>", 16, 95, 32, "ZIP"},
        {"<jpeg_image_quality>75</jpeg_image_quality>", 16, 75, 32, "ZIP"},
        {"<jpeg_image_quality>100</jpeg_image_quality>", 16, 100, 32, "ZIP"},
        {"<exr_bit_depth>24</exr_bit_depth>", 16, 80, 16, "ZIP"},
        {"<exr_bit_depth>16</exr_bit_depth>", 16, 80, 16, "ZIP"},
        {"<exr_compression_method>piz</exr_compression_method>", 16, 80, 32, "PIZ"},
        {"<exr_compression_method>B44</exr_compression_method>", 16, 80, 32, "PIZ"},
        {"<exr_compression_method>PXR24</exr_compression_method>", 16, 80, 32, "PXR24"},
        {"<exr_compression_method><![CDATA[None]]></exr_compression_method>", 16, 80, 32,
         "None"},
        {"<exr_compression_method>B44A</exr_compression_method>", 16, 80, 32, "B44A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        // A new record for each row, so the result of one row cannot hide a fault in the next.
        AppSettings s;
        s.png_bit_depth = 16;
        s.jpeg_image_quality = 80;
        s.exr_bit_depth = 32;
        s.exr_compression_method = "ZIP";
        // Every row overwrites the same file. loadFromFile reads that one file by itself, so no
        // defaults are needed and the starting values above are what it changes.
        s.loadFromFile(appdata.write("settings.xml", settingsFile(c.element)));
        EXPECT_EQ(s.png_bit_depth, c.png);
        EXPECT_EQ(s.jpeg_image_quality, c.jpeg);
        EXPECT_EQ(s.exr_bit_depth, c.exr);
        EXPECT_EQ(s.exr_compression_method, c.compression);
    }
}

// Names have to match exactly. Since "piz" is refused here, the PIZ it gives in the table above is
// the fall-back and not a match that ignores case.
TEST_F(AppSettingsTest, ValidCompressionNamesAreExactlyTheSix)
{
    for (const char* name : {"None", "RLE", "ZIP", "PIZ", "PXR24", "B44A"})
        EXPECT_TRUE(isValidEXRCompressionMethod(name)) << name;
    // Covers the empty name, lower case, OpenEXR methods outside the six and a trailing blank.
    // "B44" is also the start of the valid "B44A", so a comparison by prefix would be caught.
    for (const char* name : {"", "none", "piz", "B44", "ZIPS", "DWAA", "PIZ "})
        EXPECT_FALSE(isValidEXRCompressionMethod(name)) << name;
}

// An override may leave out any element, but the defaults may not leave out this one: the load
// throws instead of falling back.
TEST_F(AppSettingsTest, DefaultsWithoutARequiredKeyFail)
{
    // The other two required elements are present, so the message can only be about the missing
    // one.
    writeDefaults("<network_manager_hostname>h</network_manager_hostname>"
                  "<do_master_search_broadcast>false</do_master_search_broadcast>");
    const std::string error =
        fileErrorOf([&] { AppSettings::load(resources.path(), appdata.path()); });
    // rfind from position 0 can match only at the start, so this is a starts-with test. What
    // follows the first line of the message is left open.
    EXPECT_EQ(error.rfind("Exception: could not find element 'use_network_manager'.  (In element "
                          "'settings'):\n",
                          0),
              0u)
        << error;
}

// Loads the same defaults without and with a user file, and compares the two records in full.
TEST_F(AppSettingsTest, OverridesChangeOnlyWhatTheyHold)
{
    // The quality of 80 differs from the fall-back of 95, so a loader that reset the fields an
    // override leaves out would be noticed.
    writeDefaults(std::string(REQUIRED) + "<jpeg_image_quality>80</jpeg_image_quality>");
    AppSettings before = AppSettings::load(resources.path(), appdata.path());
    appdata.write("settings.xml", settingsFile("<png_bit_depth>16</png_bit_depth>"));
    const AppSettings after = AppSettings::load(resources.path(), appdata.path());
    EXPECT_EQ(after.png_bit_depth, 16);
    // Changing the one overridden field in the earlier record turns it into the full expectation;
    // expectSame then shows that no other field moved.
    before.png_bit_depth = 16;
    expectSame(after, before);
}

// The two settings files disagree on one field and only the installation's names the other, which
// shows that they are merged per field and not per file.
TEST_F(AppSettingsTest, TheUserFileOverridesTheInstallationOne)
{
    writeDefaults(REQUIRED);
    // Both values differ from the fall-backs of 8 and 16, so the 32 expected below can only come
    // from this file.
    resources.write("settings.xml", settingsFile("<png_bit_depth>16</png_bit_depth>"
                                                 "<exr_bit_depth>32</exr_bit_depth>"));
    appdata.write("settings.xml", settingsFile("<png_bit_depth>8</png_bit_depth>"));
    const AppSettings s = AppSettings::load(resources.path(), appdata.path());
    // The 8 replaces the installation's 16 only when the user's file is read after it.
    EXPECT_EQ(s.png_bit_depth, 8);
    EXPECT_EQ(s.exr_bit_depth, 32);
}

// Three loads over one installation file: its device is read, a user file silent about devices
// keeps it, and an empty list element removes it.
TEST_F(AppSettingsTest, AnEmptyDeviceListClearsAndAnAbsentOneKeeps)
{
    writeDefaults(REQUIRED);
    resources.write("settings.xml",
                    settingsFile("<selected_opencl_devices><device><device_name>gpu</device_name>"
                                 "<vendor_name>v</vendor_name><id>-5</id></device>"
                                 "</selected_opencl_devices>"));
    AppSettings s = AppSettings::load(resources.path(), appdata.path());
    ASSERT_EQ(s.selected_opencl_devices.size(), 1u);
    EXPECT_EQ(s.selected_opencl_devices[0].device_name.toStdString(), "gpu");
    EXPECT_EQ(s.selected_opencl_devices[0].vendor_name.toStdString(), "v");
    EXPECT_EQ(s.selected_opencl_devices[0].id, -5);

    // The user's file now exists but says nothing about devices, which must not count as an empty
    // list.
    appdata.write("settings.xml", settingsFile("<png_bit_depth>16</png_bit_depth>"));
    EXPECT_EQ(AppSettings::load(resources.path(), appdata.path()).selected_opencl_devices.size(),
              1u);

    // An element without children is a list of no devices. This is how a user's file can drop the
    // devices the installation selects.
    appdata.write("settings.xml", settingsFile("<selected_opencl_devices/>"));
    EXPECT_TRUE(AppSettings::load(resources.path(), appdata.path()).selected_opencl_devices.empty());
}

// The master's listen address and allowed hosts: a file that names the hosts replaces the list
// (an empty element empties it), one that does not keeps it.
TEST_F(AppSettingsTest, TheMastersAllowedHostsAreReplacedWholeOrKept)
{
    writeDefaults(REQUIRED);
    // One host is plain text and the other a CDATA section; both forms must give the same kind of
    // entry.
    resources.write("settings.xml",
                    settingsFile("<master_listen_address>10.0.0.1</master_listen_address>"
                                 "<master_allowed_hosts><host>10.0.0.2</host>"
                                 "<host><![CDATA[slave.local]]></host></master_allowed_hosts>"));
    AppSettings s = AppSettings::load(resources.path(), appdata.path());
    EXPECT_EQ(s.master_listen_address, "10.0.0.1");
    // The hosts come back in the order of the file.
    EXPECT_EQ(s.master_allowed_hosts, (std::vector<std::string>{"10.0.0.2", "slave.local"}));

    // One host replaces the two of the installation and is not appended to them, while the
    // address, not named here, is kept.
    appdata.write("settings.xml", settingsFile("<master_allowed_hosts><host>::1</host>"
                                               "</master_allowed_hosts>"));
    s = AppSettings::load(resources.path(), appdata.path());
    EXPECT_EQ(s.master_listen_address, "10.0.0.1");
    EXPECT_EQ(s.master_allowed_hosts, std::vector<std::string>{"::1"});

    // The installation's two hosts are back, since each load builds its record anew from the files
    // and nothing remains of the former user file.
    appdata.write("settings.xml", settingsFile("<png_bit_depth>16</png_bit_depth>"));
    EXPECT_EQ(AppSettings::load(resources.path(), appdata.path()).master_allowed_hosts.size(), 2u);

    // Both elements are present and empty, so both values are emptied. They also stand in the
    // opposite order to the first file, which must make no difference.
    appdata.write("settings.xml",
                  settingsFile("<master_allowed_hosts/><master_listen_address/>"));
    s = AppSettings::load(resources.path(), appdata.path());
    EXPECT_TRUE(s.master_allowed_hosts.empty());
    EXPECT_EQ(s.master_listen_address, "");
}

// Pins the text save writes, byte for byte: lines end in carriage return and line feed, nesting is
// by tabs, and texts are CDATA sections even when empty, while flags and numbers stand plain.
TEST_F(AppSettingsTest, SaveWritesTheDocumentedText)
{
    AppSettings s;
    // One device is needed to show the nested elements; the empty host list shows what a list
    // without entries looks like.
    s.selected_opencl_devices.push_back(device("CPU", "pocl", -3));
    const std::string path = appdata.file("settings.xml");
    s.save(path);
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(path);
    // The EXR depth of 32 is a new record's own value. As it is written out, loading this file
    // does not bring in the loader's 16.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<settings>\r\n"
        "\t<use_network_manager>false</use_network_manager>\r\n"
        "\t<network_manager_hostname><![CDATA[]]></network_manager_hostname>\r\n"
        "\t<do_master_search_broadcast>false</do_master_search_broadcast>\r\n"
        "\t<use_custom_cache_directory_path>false</use_custom_cache_directory_path>\r\n"
        "\t<cache_directory_path><![CDATA[]]></cache_directory_path>\r\n"
        "\t<use_custom_render_directory_path>false</use_custom_render_directory_path>\r\n"
        "\t<render_directory_path><![CDATA[]]></render_directory_path>\r\n"
        "\t<allow_gpu_as_slave>true</allow_gpu_as_slave>\r\n"
        "\t<master_listen_address><![CDATA[]]></master_listen_address>\r\n"
        "\t<master_allowed_hosts>\r\n"
        "\t</master_allowed_hosts>\r\n"
        "\t<png_bit_depth>8</png_bit_depth>\r\n"
        "\t<jpeg_image_quality>95</jpeg_image_quality>\r\n"
        "\t<exr_bit_depth>32</exr_bit_depth>\r\n"
        "\t<exr_compression_method><![CDATA[PIZ]]></exr_compression_method>\r\n"
        "\t<selected_opencl_devices>\r\n"
        "\t\t<device>\r\n"
        "\t\t\t<device_name><![CDATA[CPU]]></device_name>\r\n"
        "\t\t\t<vendor_name><![CDATA[pocl]]></vendor_name>\r\n"
        "\t\t\t<id>-3</id>\r\n"
        "\t\t</device>\r\n"
        "\t</selected_opencl_devices>\r\n"
        "</settings>\r\n";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// Every field is given a value other than a new record's, so a field that save or loadFromFile
// drops shows up in the comparison.
TEST_F(AppSettingsTest, SaveThenLoadGivesEveryFieldBack)
{
    AppSettings s;
    s.use_network_manager = true;
    // An ampersand, angle brackets and quotes would be read as markup or break the document if
    // they were written bare.
    s.network_manager_hostname = "master & <co> \"x\"";
    s.do_master_search_broadcast = true;
    s.use_custom_cache_directory_path = true;
    // A text holding the end of a CDATA section is split across two sections.
    s.cache_directory_path = "/c/a]]>b/]]]>";
    s.use_custom_render_directory_path = true;
    // XML turns a bare carriage return into a line feed on reading, inside CDATA too, so this path
    // comes back only if the return is given special care. The ü covers text beyond ASCII.
    s.render_directory_path = "/r/ü/d\rir";
    s.allow_gpu_as_slave = false;
    s.master_listen_address = "::ffff:10.0.0.1";
    // The last host is empty and still counts as an entry: three have to come back, not two.
    s.master_allowed_hosts = {"10.0.0.2", "a]]>b", ""};
    // The id is 1099511627776, too large for 32 bits; the next device's id is just as far out of
    // their range on the negative side.
    s.selected_opencl_devices.push_back(device("GPU ]]> one", "NV", int64_t(1) << 40));
    s.selected_opencl_devices.push_back(device("CPU", "pocl", -(int64_t(1) << 35)));
    s.png_bit_depth = 16;
    s.jpeg_image_quality = 77;
    s.exr_bit_depth = 16;
    s.exr_compression_method = "B44A";
    const std::string path = appdata.file("settings.xml");
    s.save(path);
    // Checks the escaping with a second parser, because a save and a load that share a mistake
    // would still agree with each other.
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);

    // Reading into a new record makes sure that every value compared comes from the file.
    AppSettings back;
    back.loadFromFile(path);
    expectSame(back, s);
}

// Covers a save that cannot open its file and one that fails at the very end.
TEST_F(AppSettingsTest, AFailedSaveThrowsAndLeavesNoFileBehind)
{
    // The folder "none" does not exist and save does not create it. The message names the path the
    // caller gave.
    const std::string missing_dir = appdata.file("none/settings.xml");
    EXPECT_EQ(fileErrorOf([&] { AppSettings().save(missing_dir); }),
              "Exception: Could not open '" + missing_dir + "' for writing.");

    // The target is a folder: the write succeeds under the temporary name, the move fails,
    // and the temporary file goes again.
    const std::string folder = appdata.file("settings.xml");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(fileErrorOf([&] { AppSettings().save(folder); }),
              "Exception: Write to '" + folder + "' failed.");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Counts whatever lies beside the folder, each such entry adding one, so a temporary file is
    // found under any name.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(appdata.path()))
        entries += e.path() != folder;
    EXPECT_EQ(entries, 0u);
}

// The first file holds a name of 5000 characters and the second is far shorter. Writing over the
// old file without cutting it would leave a tail of old text behind the new root element.
TEST_F(AppSettingsTest, SaveReplacesAnEarlierFileWhole)
{
    const std::string path = appdata.file("settings.xml");
    AppSettings a;
    a.network_manager_hostname = std::string(5000, 'x');
    a.save(path);
    AppSettings b;
    b.png_bit_depth = 16;
    b.save(path);
    AppSettings back;
    back.loadFromFile(path);
    expectSame(back, b);
}

// Each row breaks the file at another level: values, a missing child, an id beyond 64 bits, the
// wrong root, an unclosed root and an empty file. Errors within elements leave loadFromFile as
// SceneParseUtilsExcep, and errors about the document as a whole as Exception.
TEST_F(AppSettingsTest, LoadErrors)
{
    struct Case
    {
        const char* text; // null: no file
        // Just the start of the message, cut off before parts that vary, such as the path of the
        // scratch file.
        const char* error_start;
    };
    const Case cases[] = {
        {"<settings><png_bit_depth>x</png_bit_depth></settings>",
         "SceneParseUtilsExcep: Failed to parse integer from 'x'."},
        {"<settings><use_network_manager>yes</use_network_manager></settings>",
         "SceneParseUtilsExcep: Invalid boolean value (Should be 'true' or 'false')."},
        {"<settings><selected_opencl_devices><device><device_name>a</device_name>"
         "<vendor_name>b</vendor_name></device></selected_opencl_devices></settings>",
         "SceneParseUtilsExcep: could not find element 'id'."},
        {"<settings><selected_opencl_devices><device><device_name>a</device_name>"
         "<vendor_name>b</vendor_name><id>99999999999999999999</id></device>"
         "</selected_opencl_devices></settings>",
         "SceneParseUtilsExcep: Failed to parse integer from '99999999999999999999'."},
        {"<other/>", "Exception: Could not find root 'settings' element in file '"},
        {"<settings>", "Exception: Failed to open XML doc from path '"},
        {"", "Exception: XML doc '"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string path = appdata.write("settings.xml", c.text);
        AppSettings s;
        // The text begins with the type of the exception, so the comparison below checks the type
        // as well as the message.
        const std::string error = fileErrorOf([&] { s.loadFromFile(path); });
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }

}

// loadFromFile does not roll back: what it read before the bad element stays in the record. load
// turns the same error into an Exception, so its callers have one type to catch.
TEST_F(AppSettingsTest, ElementErrorsKeepEarlierFieldsAndLoadConvertsThem)
{
    // The flag is valid and is read before the depth that fails, so it shows how far the load
    // came.
    const std::string path =
        appdata.write("settings.xml", settingsFile("<use_network_manager>true</use_network_manager>"
                                                   "<png_bit_depth>x</png_bit_depth>"));
    AppSettings s;
    EXPECT_THROW(s.loadFromFile(path), Vestra::SceneParseUtilsExcep);
    EXPECT_TRUE(s.use_network_manager);

    // The broken file is still in the user's folder. With valid defaults beside it, load now meets
    // it as an override.
    writeDefaults(REQUIRED);
    const std::string error =
        fileErrorOf([&] { AppSettings::load(resources.path(), appdata.path()); });
    EXPECT_EQ(error.rfind("Exception: Failed to parse integer from 'x'.", 0), 0u) << error;

    // No file at all changes nothing.
    AppSettings untouched;
    // The 16 differs from the usual 8, so a load that reset the record would be seen.
    untouched.png_bit_depth = 16;
    untouched.loadFromFile(appdata.file("absent.xml"));
    EXPECT_EQ(untouched.png_bit_depth, 16);

    // Without the defaults file the load fails with the document's message.
    ExternalTool::ScratchDir empty;
    // A missing override is accepted, but missing defaults are not.
    EXPECT_EQ(fileErrorOf([&] { AppSettings::load(empty.path(), appdata.path()); })
                  .rfind("Exception: Failed to open", 0),
              0u);
}

// The flag alone decides between the stored path and a folder below the application-data
// directory.
TEST_F(AppSettingsTest, CacheAndRenderDirectories)
{
    AppSettings s;
    EXPECT_EQ(s.getCacheDirectory("/home/a/appdata"), "/home/a/appdata/cache");
    EXPECT_EQ(s.getRenderDirectory("/home/a/appdata"), "/home/a/appdata/renders");
    s.use_custom_cache_directory_path = true;
    // With the flag on and no path stored the result is empty and does not fall back to the
    // default folder. A caller has to check for that before it uses the path.
    EXPECT_EQ(s.getCacheDirectory("/home/a/appdata"), "");
    s.cache_directory_path = "/big/cache";
    s.use_custom_render_directory_path = true;
    s.render_directory_path = "/big/renders";
    EXPECT_EQ(s.getCacheDirectory("/home/a/appdata"), "/big/cache");
    EXPECT_EQ(s.getRenderDirectory("/home/a/appdata"), "/big/renders");
    // A path stored while the flag is off is not used.
    s.use_custom_cache_directory_path = false;
    EXPECT_EQ(s.getCacheDirectory("/home/a/appdata"), "/home/a/appdata/cache");
}
