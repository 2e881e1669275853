// Writes the installed material preview scenes: a sphere on a ground plane under a square light,
// seen by a thin-lens camera, with the sphere's material "previewmaterial" as the slot that the
// material being previewed takes. Two sizes of one set-up, each in a folder of its own: a sphere
// 1 m across ("mat_db", also the console's preview scene) and one 10 cm across ("10cm", which
// the GUI lists first), every length scaled alike, so that the two pictures differ only in the
// scale a material shows (texture sizes, media, displacement). The sphere is a mesh file of its
// own (UV sphere, smooth normals and texture coordinates); the ground and the light are
// embedded in the scene file. Deterministic: the same files on every run. Its UIDs start at
// 101, above those the parser gives the nodes it adds itself (render settings, background) and
// the metadata, which has none of its own.
//
// Usage: vestra-make-preview-scene PREVIEW_SCENES_DIR
//   writes PREVIEW_SCENES_DIR/<folder>/matpreviewscene_vrmesh.vrs and
//   PREVIEW_SCENES_DIR/<folder>/matpreviewscene_meshes/sphere.vrmesh for the folders mat_db
//   and 10cm

#include "api/files/MeshFile.h"
#include "api/host/VestraException.h"
#include "api/scene/Mesh.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace
{

const double kPi = 3.14159265358979323846;
const int kSegments = 48; // around the sphere
const int kRings = 24;    // pole to pole
const float kRadius = 0.5f; // of the 1 m scene

Vestra::Mesh makeSphere(float scale)
{
    Vestra::Mesh mesh;
    mesh.addMaterialUsed(Vestra::String("previewmaterial"));
    mesh.setMaxNumTexcoordSets(1);
    // One vertex per (segment, ring) corner, the seam doubled so that u runs from 0 to 1.
    for (int r = 0; r <= kRings; ++r)
    {
        const double theta = kPi * r / kRings;
        for (int s = 0; s <= kSegments; ++s)
        {
            const double phi = 2 * kPi * s / kSegments;
            const Vec3f n(float(std::sin(theta) * std::cos(phi)),
                          float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
            const float radius = kRadius * scale;
            mesh.addVertexWithNormal(Vec3f(n.x * radius, n.y * radius, n.z * radius + radius),
                                     n);
            const Vec2f uv(float(s) / kSegments, 1.f - float(r) / kRings);
            mesh.addUVs(&uv, 1);
        }
    }
    const uint32_t row = kSegments + 1;
    for (uint32_t r = 0; r < uint32_t(kRings); ++r)
        for (uint32_t s = 0; s < uint32_t(kSegments); ++s)
        {
            const uint32_t a = r * row + s, b = a + 1, c = a + row + 1, d = a + row;
            // Counter-clockwise seen from outside, so the geometric normal points out.
            const uint32_t t0[3] = {a, d, c}, t1[3] = {a, c, b};
            mesh.addTriangle(t0, t0, 0);
            mesh.addTriangle(t1, t1, 0);
        }
    mesh.endOfModel();
    return mesh;
}

// The scene file of the 1 m set-up. The numbers between a pair of at signs are lengths, scaled
// with the scene; "%NAME%" is the scene's name.
const char* const kSceneText = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- A material preview scene: a sphere wearing the previewed material on a grey ground plane
     under a square light. Made by tools/make_preview_scene.cpp. -->
<scene>
	<metadata>
		<scene_name>%NAME%</scene_name>
	</metadata>
	<renderer_settings>
		<width>300</width>
		<height>300</height>
		<super_sample_factor>2</super_sample_factor>
		<metropolis>false</metropolis>
		<bidirectional>false</bidirectional>
		<max_depth>32</max_depth>
	</renderer_settings>
	<tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1</post_scale></reinhard></tonemapping>
	<camera>
		<pos>@0 -2.6 1.3@</pos>
		<up>0 0.3713906763541037 0.9284766908852593</up>
		<forwards>0 0.9284766908852593 -0.3713906763541037</forwards>
		<aperture_radius>1e-07</aperture_radius>
		<focus_distance>@2.6@</focus_distance>
		<sensor_width>0.036</sensor_width>
		<lens_sensor_dist>0.05</lens_sensor_dist>
		<exposure_duration>1</exposure_duration>
		<camera_type>thin-lens-perspective</camera_type>
	</camera>
	<material>
		<uid>101</uid>
		<name>previewmaterial</name>
		<diffuse>
			<albedo><constant><rgb><rgb>0.7 0.7 0.7</rgb><gamma>1</gamma></rgb></constant></albedo>
		</diffuse>
	</material>
	<material>
		<uid>102</uid>
		<name>ground</name>
		<diffuse>
			<albedo><constant><rgb><rgb>0.4 0.4 0.4</rgb><gamma>1</gamma></rgb></constant></albedo>
		</diffuse>
	</material>
	<material>
		<uid>103</uid>
		<name>light</name>
		<diffuse>
			<albedo><constant><rgb><rgb>0 0 0</rgb><gamma>1</gamma></rgb></constant></albedo>
			<base_emission><constant><rgb><rgb>30 30 30</rgb><gamma>1</gamma></rgb></constant></base_emission>
		</diffuse>
	</material>
	<mesh>
		<uid>110</uid>
		<name>sphere</name>
		<normal_smoothing>true</normal_smoothing>
		<max_num_subdivisions>3</max_num_subdivisions>
		<external><path>matpreviewscene_meshes/sphere.vrmesh</path></external>
	</mesh>
	<mesh>
		<uid>111</uid>
		<name>ground</name>
		<normal_smoothing>false</normal_smoothing>
		<embedded_2>
			<used_material_name>ground</used_material_name>
			<v p="@-4 -4 0@" n="0 0 1"/>
			<v p="@4 -4 0@" n="0 0 1"/>
			<v p="@4 4 0@" n="0 0 1"/>
			<v p="@-4 4 0@" n="0 0 1"/>
			<t v="0 1 2" m="0"/>
			<t v="0 2 3" m="0"/>
		</embedded_2>
	</mesh>
	<mesh>
		<uid>112</uid>
		<name>light</name>
		<normal_smoothing>false</normal_smoothing>
		<embedded_2>
			<used_material_name>light</used_material_name>
			<v p="@-0.5 -1 3@" n="0 0 -1"/>
			<v p="@-0.5 0 3@" n="0 0 -1"/>
			<v p="@0.5 0 3@" n="0 0 -1"/>
			<v p="@0.5 -1 3@" n="0 0 -1"/>
			<t v="0 1 2" m="0"/>
			<t v="0 2 3" m="0"/>
		</embedded_2>
	</mesh>
	<model2>
		<uid>120</uid>
		<name>preview_sphere instance</name>
		<geometry_uid>110</geometry_uid>
		<pos>0 0 0</pos>
		<materials>
			<uid>101</uid>
		</materials>
	</model2>
	<model2>
		<uid>121</uid>
		<name>ground</name>
		<geometry_uid>111</geometry_uid>
		<pos>0 0 0</pos>
		<materials>
			<uid>102</uid>
		</materials>
	</model2>
	<model2>
		<uid>122</uid>
		<name>light</name>
		<geometry_uid>112</geometry_uid>
		<pos>0 0 0</pos>
		<materials>
			<uid>103</uid>
		</materials>
	</model2>
</scene>
)";

// The scene text with its lengths scaled and its name put in.
std::string sceneText(double scale, const std::string& name)
{
    const std::string in = kSceneText;
    std::ostringstream out;
    size_t at = 0;
    while (true)
    {
        const size_t open = in.find('@', at);
        if (open == std::string::npos)
            break;
        const size_t close = in.find('@', open + 1);
        out << in.substr(at, open - at);
        std::istringstream numbers(in.substr(open + 1, close - open - 1));
        double x = 0;
        bool first = true;
        while (numbers >> x)
        {
            out << (first ? "" : " ") << x * scale;
            first = false;
        }
        at = close + 1;
    }
    out << in.substr(at);
    std::string text = out.str();
    const std::string slot = "%NAME%";
    text.replace(text.find(slot), slot.size(), name);
    return text;
}

void writeScene(const std::string& dir, double scale, const std::string& name)
{
    const std::string mesh_path =
        FileUtils::join(FileUtils::join(dir, "matpreviewscene_meshes"), "sphere.vrmesh");
    FileUtils::createDirsForPath(mesh_path);
    MeshFile::writeVrmesh(mesh_path, makeSphere(float(scale)));
    FileUtils::writeEntireFileReplacing(FileUtils::join(dir, "matpreviewscene_vrmesh.vrs"),
                                        sceneText(scale, name));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: vestra-make-preview-scene PREVIEW_SCENES_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    try
    {
        writeScene(FileUtils::join(dir, "mat_db"), 1.0, "Vestra Material Preview Scene (1m)");
        writeScene(FileUtils::join(dir, "10cm"), 0.1, "Vestra Material Preview Scene (10cm)");
    }
    catch (const Vestra::VestraException& e)
    {
        std::fprintf(stderr, "Error: %s\n", e.what().c_str());
        return 1;
    }
    catch (const Vestra::Exception& e)
    {
        std::fprintf(stderr, "Error: %s\n", e.what().c_str());
        return 1;
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        std::fprintf(stderr, "Error: %s\n", e.what().c_str());
        return 1;
    }
    return 0;
}
