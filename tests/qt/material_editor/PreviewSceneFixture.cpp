/*
 * Builds small XML preview scenes as text, writes them below a resources folder, and starts and
 * stops the engine objects that a preview needs. writePreviewScene asks PreviewSceneText for the
 * XML and makes sure inifile.xml lies in the same resources folder, so that folder can then be
 * handed to a PreviewEngine. The engine goes through two start steps in order, context and then
 * library, and records the first failure as text instead of throwing. Its destructor undoes the
 * steps in reverse.
 */
#include "tests/qt/material_editor/PreviewSceneFixture.h"

#include "driver/LibraryEntryPoints.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace guitest
{

// Elements are appended in a fixed order, with optional blocks left out whole when their flag is
// off. The two names go into the XML as they are, so they must not contain markup characters such
// as < or &.
std::string PreviewSceneText::text() const
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scene>\n";
    if (!scene_name.empty())
        s << "\t<metadata><scene_name>" << scene_name << "</scene_name></metadata>\n";
    s << "\t<renderer_settings>\n\t\t<width>16</width>\n\t\t<height>16</height>\n"
         "\t\t<num_threads>"
      << threads
      << "</num_threads>\n"
         "\t\t<auto_choose_num_threads>false</auto_choose_num_threads>\n"
         "\t\t<metropolis>false</metropolis>\n\t\t<bidirectional>false</bidirectional>\n"
         "\t\t<post_process_diffraction>false</post_process_diffraction>\n"
         "\t\t<logging>false</logging>\n"
         "\t</renderer_settings>\n";
    if (tone_mapping)
        // A fixed exposure: Reinhard's depends on the picture's brightest pixels, which the
        // noise of a few samples per pixel moves.
        s << "\t<tonemapping><linear><scale>1e14</scale></linear></tonemapping>\n";
    if (camera)
        s << "\t<camera>\n\t\t<pos>0 -3 0</pos>\n\t\t<up>0 0 1</up>\n\t\t<forwards>0 1 0</forwards>"
             "\n\t\t<aperture_radius>1e-07</aperture_radius>\n\t\t<focus_distance>3</"
             "focus_distance>"
             "\n\t\t<sensor_width>0.036</sensor_width>\n\t\t<lens_sensor_dist>0.08</"
             "lens_sensor_dist>"
             "\n\t\t<exposure_duration>1</exposure_duration>"
             "\n\t\t<camera_type>thin-lens-perspective</camera_type>\n\t</camera>\n";
    if (light)
        s << "\t<background_settings><background_material><material><name>sky</name><diffuse>"
             "<base_emission><constant><uniform><value>1</value></uniform></constant>"
             "</base_emission></diffuse></material></background_material>"
             "</background_settings>\n";
    // The uid 101 is what the sphere below refers to in its material_uid; change both together.
    s << "\t<material>\n\t\t<uid>101</uid>\n\t\t<name>" << material_name
      << "</name>\n\t\t<diffuse><albedo><constant><rgb><rgb>0.5 0.5 0.5</rgb><gamma>1</gamma>"
         "</rgb></constant></albedo></diffuse>\n\t</material>\n";
    s << "\t<sphere>\n\t\t<uid>201</uid>\n\t\t<name>sphere</name>\n\t\t<center>0 0 0</center>\n"
         "\t\t<radius>0.5</radius>\n\t\t<material_uid>101</material_uid>\n\t</sphere>\n";
    s << "</scene>\n";
    return s.str();
}

std::string writePreviewScene(const std::string& resources, const std::string& folder,
                              const std::string& file, const PreviewSceneText& scene)
{
    // The separator depends on the folder: "a" gives data/preview_scenes/a, an empty folder gives
    // data/preview_scenes without a trailing slash.
    const std::string dir =
        resources + "/data/preview_scenes" + (folder.empty() ? "" : "/") + folder;
    std::filesystem::create_directories(dir);
    // The settings overrides the parser reads from the resources folder: the installed ones.
    const std::string ini = resources + "/inifile.xml";
    // An inifile.xml already present is kept, so a test can put its own there first. Without the
    // check copy_file would throw on the second scene written to the same folder.
    if (!std::filesystem::exists(ini))
        std::filesystem::copy_file(resourcesDir().toStdString() + "/inifile.xml", ini);
    const std::string path = dir + "/" + file;
    std::ofstream f(path, std::ios::binary);
    f << scene.text();
    // A failed open and a failed insertion both leave the stream in an error state, so one test
    // covers the two.
    if (!f)
        throw std::runtime_error("could not write " + path);
    return path;
}

PreviewEngine::PreviewEngine(const std::string& app_data_dir, const std::string& resources_dir)
{
    registerVestraLibrary();
    context = new Vestra::VestraContext();
    Vestra::String text;
    const std::string resources =
        resources_dir.empty() ? resourcesDir().toStdString() : resources_dir;
    // A non-zero result means failure. The library is tried only after the context has started,
    // and nothing is thrown, so a caller has to look at error or library_started before using the
    // engine.
    if (context->initialise(Vestra::String(resources), Vestra::String(app_data_dir), text) != 0)
        error = "the context did not start: " + text.toStdString();
    else if (context->initialiseLibrary(text) != 0)
        error = "the library did not start: " + text.toStdString();
    else
        library_started = true;
    // Made after a failed start too, so data_manager is set whatever error says.
    data_manager = new Vestra::DataManager(context);
}

PreviewEngine::~PreviewEngine()
{
    // The data manager was built on the context, so its reference is dropped first. The library is
    // shut down while the context is still held, and just when it had started.
    data_manager = Vestra::Reference<Vestra::DataManager>();
    if (library_started)
        context->shutdownLibrary();
    context = Vestra::Reference<Vestra::VestraContext>();
}

} // namespace guitest
