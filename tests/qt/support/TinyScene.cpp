/*
 * Composes a scene as XML text from the options in TinyScene. text() strings together fragments
 * from the local helpers, write() puts that text in a file, and consoleArguments() supplies on the
 * command line what the file leaves out. Elements refer to each other by uid: a model names its
 * geometry and its material, so these numbers must agree and stay distinct. paddedScene works on
 * finished text and enlarges it to an exact size.
 */
#include "tests/qt/support/TinyScene.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace guitest
{

namespace
{

// An axis-aligned box as an embedded mesh: four vertices and two triangles per face, with the
// face's normal, all with material index 0.
std::string boxMesh(int uid, const std::string& name, double cx, double cy, double cz, double half)
{
    struct Face
    {
        int axis; // 0 x, 1 y, 2 z
        int sign; // +1 or -1
    };
    const Face faces[] = {{0, 1}, {0, -1}, {1, 1}, {1, -1}, {2, 1}, {2, -1}};
    const double centre[3] = {cx, cy, cz};
    std::ostringstream s;
    s << "\t<mesh>\n\t\t<uid>" << uid << "</uid>\n\t\t<name>" << name
      << "</name>\n\t\t<normal_smoothing>false</normal_smoothing>\n\t\t<embedded_2>\n"
      << "\t\t\t<used_material_name>m</used_material_name>\n";
    for (const Face& f : faces)
    {
        // The other two axes are taken in cyclic order, so that u cross v points along the
        // positive face axis. For axis 1 (y), u is 2 (z) and v is 0 (x).
        const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
        // Corners counter-clockwise seen from outside the face.
        const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int c = 0; c < 4; ++c)
        {
            double p[3], n[3] = {0, 0, 0};
            p[f.axis] = centre[f.axis] + f.sign * half;
            // Multiplying by the sign mirrors u on the negative faces. That reverses the corner
            // order there, which keeps it counter-clockwise from outside; without it those
            // triangles would wind against their normals.
            p[u] = centre[u] + corner[c][0] * half * f.sign;
            p[v] = centre[v] + corner[c][1] * half;
            n[f.axis] = f.sign;
            s << "\t\t\t<v p=\"" << p[0] << " " << p[1] << " " << p[2] << "\" n=\"" << n[0] << " "
              << n[1] << " " << n[2] << "\"/>\n";
        }
    }
    for (int i = 0; i < 6; ++i)
    {
        // Each face wrote four vertices in order, so face i starts at 4 * i. Face 2 gives
        // triangles 8 9 10 and 8 10 11, sharing the diagonal from 8 to 10.
        const int b = 4 * i;
        s << "\t\t\t<t v=\"" << b << " " << b + 1 << " " << b + 2 << "\" m=\"0\"/>\n"
          << "\t\t\t<t v=\"" << b << " " << b + 2 << " " << b + 3 << "\" m=\"0\"/>\n";
    }
    s << "\t\t</embedded_2>\n\t</mesh>\n";
    return s.str();
}

// Places a geometry in the scene by uid. The materials list has a single entry, which is what
// index 0 on the mesh triangles selects.
std::string model(int uid, const std::string& name, int geometry_uid, int material_uid)
{
    std::ostringstream s;
    s << "\t<model2>\n\t\t<uid>" << uid << "</uid>\n\t\t<name>" << name
      << "</name>\n\t\t<geometry_uid>" << geometry_uid
      << "</geometry_uid>\n\t\t<pos>0 0 0</pos>\n\t\t<materials>\n\t\t\t<uid>" << material_uid
      << "</uid>\n\t\t</materials>\n\t</model2>\n";
    return s.str();
}

// The element name serves for both the opening and closing tag, and rgb is three numbers separated
// by spaces. Neither is escaped, so they must be plain text.
std::string constantRgb(const char* element, const char* rgb)
{
    return std::string("<") + element + "><constant><rgb><rgb>" + rgb +
           "</rgb><gamma>1</gamma></rgb></constant></" + element + ">";
}

std::string materialBody(const std::string& type, const char* rgb)
{
    if (type == "diffuse")
        return "<diffuse>" + constantRgb("albedo", rgb) + "</diffuse>";
    if (type == "phong")
        return "<phong>" + constantRgb("diffuse_albedo", rgb) +
               "<roughness><constant>0.3</constant></roughness></phong>";
    if (type == "oren_nayar")
        return "<oren_nayar><sigma>0.2</sigma>" + constantRgb("albedo", rgb) + "</oren_nayar>";
    if (type == "null_material")
        return "<null_material/>";
    // A misspelt type stops the test here instead of producing a scene with an unknown material.
    // The null material above takes no colour and ignores rgb.
    throw std::invalid_argument("TinyScene: no material type '" + type + "'");
}

std::string material(int uid, const std::string& name, const std::string& body)
{
    std::ostringstream s;
    s << "\t<material>\n\t\t<uid>" << uid << "</uid>\n\t\t<name>" << name << "</name>\n\t\t" << body
      << "\n\t</material>\n";
    return s.str();
}

} // namespace

// Uids follow a pattern: materials from 101, geometry from 201, models from 301, and the lights
// from 110, 210 and 310. paddedScene adds a mesh with uid 260, which the light meshes stay below
// with up to 50 layers.
std::string TinyScene::text() const
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scene>\n";
    if (render_settings)
        s << "\t<renderer_settings>\n\t\t<width>" << width << "</width>\n\t\t<height>" << height
          << "</height>\n\t\t<halt_samples_per_pixel>" << halt_spp
          << "</halt_samples_per_pixel>\n\t\t<num_threads>1</num_threads>\n"
          << "\t\t<auto_choose_num_threads>false</auto_choose_num_threads>\n"
          // Plain path tracing: one random sequence per seed and no post-process pass.
          << "\t\t<metropolis>false</metropolis>\n\t\t<bidirectional>false</bidirectional>\n"
          << "\t\t<post_process_diffraction>false</post_process_diffraction>\n"
          << "\t\t<super_sample_factor>1</super_sample_factor>\n"
          << "\t\t<splat_filter><fastbox/></splat_filter>\n\t</renderer_settings>\n";
    // Reinhard takes the exposure from the picture itself, so the image is neither black nor
    // white whatever the light.
    s << "\t<tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1</post_scale>"
         "</reinhard></tonemapping>\n";
    // Right-handed with z up: the camera stands on -y and looks along +y.
    s << "\t<camera>\n\t\t<pos>0 -3 0.2</pos>\n\t\t<up>0 0 1</up>\n\t\t<forwards>0 1 0</forwards>"
         "\n\t\t<aperture_radius>1e-07</aperture_radius>\n\t\t<focus_distance>3</focus_distance>"
         "\n\t\t<sensor_width>0.036</sensor_width>\n\t\t<lens_sensor_dist>0.035</lens_sensor_dist>"
         "\n\t\t<exposure_duration>1</exposure_duration>"
         "\n\t\t<camera_type>thin-lens-perspective</camera_type>\n\t</camera>\n";

    switch (background)
    {
    case Background::None:
        break;
    case Background::Constant:
        s << "\t<background_settings><background_material><material><name>sky</name><diffuse>"
             "<base_emission><constant><uniform><value>1</value></uniform></constant>"
             "</base_emission></diffuse></material></background_material>"
             "</background_settings>\n";
        break;
    case Background::SunSky:
        s << "\t<background_settings><background_material><material><name>sky</name><sunsky>"
             "<sundir>0.3 -0.5 1</sundir><turbidity>2.5</turbidity></sunsky></material>"
             "</background_material></background_settings>\n";
        break;
    }

    s << material(101, material_name, materialBody(material_type, "0.7 0.6 0.5"));
    // Alone, the box sits at the centre. With a second one it moves left and spans x from -0.85 to
    // -0.05, while the other spans 0.05 to 0.85, leaving a gap of 0.1.
    s << boxMesh(201, "box", second_object ? -0.45 : 0.0, 0, 0, 0.4);
    s << model(301, "box", 201, 101);
    if (second_object)
    {
        s << material(102, "second_material", materialBody("diffuse", "0.2 0.4 0.8"));
        s << boxMesh(202, "second_box", 0.45, 0, 0, 0.4);
        s << model(302, "second_box", 202, 102);
    }
    // The sphere's lowest point is at z 0.45, just clear of the box tops at 0.4. It refers to its
    // material directly and needs no model element.
    if (sphere)
        s << "\t<sphere>\n\t\t<uid>203</uid>\n\t\t<name>sphere</name>\n\t\t<center>0 0 0.7"
             "</center>\n\t\t<radius>0.25</radius>\n\t\t<material_uid>101</material_uid>\n"
             "\t</sphere>\n";
    for (int i = 0; i < light_layers; ++i)
    {
        const int material_uid = 110 + i, mesh_uid = 210 + i;
        std::ostringstream body;
        // A black albedo means the light only emits and reflects nothing. The layer number ties
        // its emission to the layer named further down with the same index.
        body << "<diffuse>" << constantRgb("albedo", "0 0 0")
             << "<base_emission><constant><uniform><value>4</value></uniform></constant>"
                "</base_emission><layer>"
             << i << "</layer></diffuse>";
        s << material(material_uid, "light_" + std::to_string(i), body.str());
        // Thin boxes side by side above the scene.
        s << boxMesh(mesh_uid, "light_" + std::to_string(i), -0.6 + 0.4 * i, 0, 1.3, 0.15);
        s << model(310 + i, "light_" + std::to_string(i), mesh_uid, material_uid);
        s << "\t<layer_name><layer_index>" << i << "</layer_index><layer_name>layer " << i
          << "</layer_name></layer_name>\n";
    }
    s << "</scene>\n";
    return s.str();
}

std::string TinyScene::write(const std::string& dir, const std::string& name) const
{
    const std::string path = dir + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f << text();
    // This also catches a file that could not be opened, because writing to such a stream leaves
    // it in a failed state.
    if (!f)
        throw std::runtime_error("TinyScene: could not write " + path);
    return path;
}

std::vector<std::string> TinyScene::consoleArguments(const std::string& scene_path,
                                                     const std::string& png_path) const
{
    std::vector<std::string> args = {scene_path, "-seed", std::to_string(seed), "-o", png_path};
    // With no settings element in the file, the halt and the single render thread have to come
    // from the command line. The stream prints 4 as 4, without trailing zeros.
    if (!render_settings)
    {
        std::ostringstream spp;
        spp << halt_spp;
        args.insert(args.end(), {"-haltspp", spp.str(), "-t", "1"});
    }
    return args;
}

std::string paddedScene(const std::string& text, size_t size)
{
    const std::string head = "\t<mesh>\n\t\t<uid>260</uid>\n\t\t<name>padding</name>\n"
                             "\t\t<embedded_2>\n\t\t\t<used_material_name>m</used_material_name>\n";
    const std::string vertex = "\t\t\t<v p=\"0 0 0\" n=\"0 0 1\"/>\n";
    const std::string comment_start = "<!--";
    const std::string tail = "\t\t\t<t v=\"0 1 2\" m=\"0\"/>\n\t\t</embedded_2>\n\t</mesh>\n";
    const std::string comment_end = "-->\n";
    // Everything whose length does not vary is counted first, including the scene itself; vertices
    // and comment filler share what remains.
    const size_t fixed =
        text.size() + head.size() + tail.size() + comment_start.size() + comment_end.size();
    // The sizes are unsigned, so without this check the subtraction below would wrap round to a
    // huge vertex count.
    if (size < fixed)
        throw std::runtime_error("paddedScene: the scene is longer than the size asked for");
    // As many whole vertices as fit, and the comment takes the remainder. A vertex line is 28
    // bytes, so 100 spare bytes give 3 vertices and 16 filler characters. The triangle refers to
    // vertices 0 to 2, so at least 84 spare bytes are needed.
    const size_t vertices = (size - fixed) / vertex.size();
    std::string padding;
    padding.reserve(size - text.size());
    padding += head;
    for (size_t i = 0; i < vertices; ++i)
        padding += vertex;
    padding += tail;
    padding += comment_start;
    padding.append(size - fixed - vertices * vertex.size(), 'x');
    padding += comment_end;
    // The padding goes inside the root element, before its closing tag. The text must contain that
    // tag: otherwise rfind gives npos and the second substr throws std::out_of_range.
    const size_t at = text.rfind("</scene>");
    return text.substr(0, at) + padding + text.substr(at);
}

} // namespace guitest
