/*
 * Checks how the scene parser turns camera and tone mapping elements into scene nodes: what is
 * required, what falls back to a default, how paths are joined to the scene directory, and the
 * exact text of each tested error. A test builds a small XML element, hands it to the parser and
 * compares the fields of the node that comes back. Failures are caught as text by messageOf and
 * compared whole, with ctx giving the part that depends on the element. White balance is gathered
 * in the parser instead, so one test parses a whole scene file to see it arrive in the render
 * settings.
 */
#include "api/scene/ApertureShape.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/parser/SceneParser.h"
#include "tests/api/parser/SceneParserElementFixture.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using Vestra::Reference;
using Vestra::SceneNodeCamera;
using Vestra::SceneNodeTonemapping;
using Vestra::SceneParser;
using Vestra::String;

class SceneParserCameraTest : public SceneParserElementFixture
{
protected:
};

// The required values of a camera; the tests add what they look at.
std::string camera(const std::string& extra)
{
    // The extra text goes last inside the element, so a test can add children but not replace
    // these. A test that needs a bad required value writes out the whole camera, as the zero
    // aperture radius in Failures does. A position is not required: Apertures parses without one.
    return "<camera><up>0 0 1</up><forwards>0 1 0</forwards>"
           "<aperture_radius>0.001</aperture_radius><focus_distance>2</focus_distance>"
           "<sensor_width>0.036</sensor_width><lens_sensor_dist>0.03</lens_sensor_dist>" +
           extra + "</camera>";
}

TEST_F(SceneParserCameraTest, FieldsAndDefaults)
{
    // A pos directly under the camera wins over keyframe elements: the result is one keyframe at
    // time 0 holding 1 2 3, and the 9 9 9 at time 5 adds nothing.
    const Reference<SceneNodeCamera> c = parser.parseCamera(
        element(camera("<pos>1 2 3</pos><keyframe><time>5</time><pos>9 9 9</pos></keyframe>"
                       "<aspect_ratio>2</aspect_ratio><autofocus>false</autofocus>")),
        String("/scenes"));
    EXPECT_EQ(c->getName().toStdString(), "Camera");
    EXPECT_EQ(c->getUID(), 0xFFFFFFFFu);
    // Fatal on purpose, because the next checks index keyframes[0].
    ASSERT_EQ(c->keyframes.size(), 1u);
    EXPECT_EQ(c->keyframes[0].pos.y, 2.0);
    EXPECT_EQ(c->keyframes[0].time, 0.0);
    EXPECT_EQ(c->up.z, 1.0);
    EXPECT_EQ(c->forwards.y, 1.0);
    EXPECT_EQ(c->aperture_radius, 0.001);
    EXPECT_EQ(c->focus_distance, 2.0);
    EXPECT_EQ(c->sensor_width, 0.036);
    EXPECT_EQ(c->lens_sensor_dist, 0.03);
    // No exposure_duration is given above, so 1/30 is the default; the second camera sets 0.5 to
    // show that the element overrides it.
    EXPECT_EQ(c->exposure_duration, 1.0 / 30.0);
    EXPECT_EQ(c->lens_shift_up_distance, 0.0);
    // Presence alone turns autofocus on.
    EXPECT_TRUE(c->autofocus);
    ASSERT_TRUE(c->aperture_shape.nonNull());
    // Type 0 is also what an explicit circular shape gives in the Apertures test.
    EXPECT_EQ(c->aperture_shape->getType(), 0);
    EXPECT_EQ(c->camera_type, SceneNodeCamera::ThinLensPerspective);
    EXPECT_TRUE(c->obstacle_map_path.empty());
    // Skipping the keyframe element in favour of pos is silent.
    EXPECT_TRUE(parser.getWarnings().empty());

    // With no pos under the camera, the keyframe elements themselves are used.
    const Reference<SceneNodeCamera> k = parser.parseCamera(
        element(camera("<name>K</name><uid>4</uid><camera_type>spherical</camera_type>"
                       "<keyframe><time>2</time><pos>1 0 0</pos><rotation_quaternion><axis>1 0 "
                       "0</axis><angle>0.5</angle></rotation_quaternion></keyframe>"
                       "<keyframe><time>1</time><pos>2 0 0</pos></keyframe>"
                       "<obstacle_map><path> dust.png </path></obstacle_map>"
                       "<exposure_duration>0.5</exposure_duration>")),
        String("/scenes"));
    EXPECT_EQ(k->getName().toStdString(), "K");
    EXPECT_EQ(k->getUID(), 4u);
    EXPECT_FALSE(k->autofocus);
    EXPECT_EQ(k->camera_type, SceneNodeCamera::Spherical);
    ASSERT_EQ(k->keyframes.size(), 2u); // in document order, not sorted
    EXPECT_EQ(k->keyframes[0].time, 2.0);
    EXPECT_EQ(k->keyframes[0].axis.x, 1.0);
    EXPECT_EQ(k->keyframes[0].angle, 0.5);
    // The second keyframe has no rotation_quaternion, so its axis falls back to one with z = 1.
    EXPECT_EQ(k->keyframes[1].axis.z, 1.0);
    // The blanks around the path are trimmed before it is joined to the directory passed to
    // parseCamera.
    EXPECT_EQ(k->obstacle_map_path.toStdString(), "/scenes/dust.png");
    EXPECT_EQ(k->exposure_duration, 0.5);
}

TEST_F(SceneParserCameraTest, WhiteBalanceReachesTheMergedSettings)
{
    ExternalTool::ScratchDir dir;
    const std::string scene = dir.write(
        "s.xml", "<?xml version=\"1.0\"?><scene>" +
                     camera("<pos>0 0 0</pos><white_balance>D65</white_balance>") + "</scene>");
    Vestra::SceneDirectories dirs{String(dir.path()), String(dir.path())};
    // The settings element is empty and so carries no white point of its own; the one checked
    // below comes from the camera.
    dir.write("inifile.xml", "<config><renderer_settings/></config>");
    Vestra::SceneNodeRootRef root;
    // The assignment sits inside the lambda so that messageOf can report a parse error as text.
    // After a throw root would still be null, which is why the next check is fatal.
    EXPECT_EQ(messageOf([&] { root = parser.parseSceneFile(String(scene), dirs, String()); }),
              "no exception");
    ASSERT_TRUE(root.nonNull());
    // The same pair is checked twice: first as collected in the parser, then as merged into the
    // render settings of the root.
    EXPECT_EQ(parser.collected_white_point.x, 0.31273001432418823);
    EXPECT_EQ(parser.collected_white_point.y, 0.3290199935436249);
    const auto settings = root->getRenderSettings().downcast<Vestra::SceneNodeRenderSettings>();
    ASSERT_TRUE(settings->white_point.nonNull());
    EXPECT_EQ(settings->white_point->x, 0.31273001432418823);
    EXPECT_EQ(settings->white_point->y, 0.3290199935436249);
}

TEST_F(SceneParserCameraTest, WhitePointWinsOverWhiteBalance)
{
    // The white_balance value is not a valid name and would throw if it were read, so the call
    // getting through shows that white_point makes the parser skip it.
    parser.parseCamera(element(camera("<white_balance>nonsense</white_balance><white_point>"
                                      "<chromaticity_coordinates><x>0.3</x><y>0.4</y>"
                                      "</chromaticity_coordinates></white_point>")),
                       String());
    EXPECT_EQ(parser.collected_white_point.x, 0.3);
    EXPECT_EQ(parser.collected_white_point.y, 0.4);
}

TEST_F(SceneParserCameraTest, Apertures)
{
    const Reference<SceneNodeCamera> g = parser.parseCamera(
        element(camera("<aperture_shape><generated><num_blades>5</num_blades><blade_offset>0.5"
                       "</blade_offset><blade_curvature_radius>0.5</blade_curvature_radius>"
                       "<start_angle>0.1</start_angle></generated></aperture_shape>")),
        String("/s"));
    // The type check has to be fatal: the static_cast below is only valid when the shape really is
    // of the generated kind.
    ASSERT_EQ(g->aperture_shape->getType(), 1);
    const auto& gen = static_cast<const Vestra::ApertureGenerated&>(*g->aperture_shape);
    EXPECT_EQ(gen.num_blades, 5);
    EXPECT_EQ(gen.blade_offset, 0.5);
    EXPECT_EQ(gen.start_angle, 0.1);

    const Reference<SceneNodeCamera> i = parser.parseCamera(
        element(camera("<aperture_shape><image><path> ap.png </path></image></aperture_shape>")),
        String("/s"));
    ASSERT_EQ(i->aperture_shape->getType(), 2);
    EXPECT_EQ(static_cast<const Vestra::ApertureImage&>(*i->aperture_shape).path.toStdString(),
              "/s/ap.png");

    // An unknown child inside circular is ignored without a warning, unlike the unknown shape name
    // below.
    const Reference<SceneNodeCamera> c = parser.parseCamera(
        element(camera("<aperture_shape><circular><x/></circular></aperture_shape>")), String());
    EXPECT_EQ(c->aperture_shape->getType(), 0);
    EXPECT_TRUE(parser.getWarnings().empty());

    const Reference<SceneNodeCamera> n =
        parser.parseCamera(element(camera("<aperture_shape><oval/></aperture_shape>")), String());
    EXPECT_TRUE(n->aperture_shape.isNull());
    // An unknown shape does not throw; it leaves the camera without a shape and adds one warning.
    // The list was empty just before, so the one counted here belongs to this call.
    EXPECT_EQ(parser.getWarnings().size(), 1u);
}

TEST_F(SceneParserCameraTest, Failures)
{
    // %b and %o are plain markers that gen swaps for the blade count and the offset; the curvature
    // radius stays at 0.5.
    const std::string generated = "<aperture_shape><generated><num_blades>%b</num_blades>"
                                  "<blade_offset>%o</blade_offset><blade_curvature_radius>0.5"
                                  "</blade_curvature_radius><start_angle>0</start_angle>"
                                  "</generated></aperture_shape>";
    auto gen = [&](const char* blades, const char* offset)
    {
        // Works on a copy so the template can be filled again. Each marker occurs once and is two
        // characters long, hence the fixed length in the replace calls.
        std::string s = generated;
        s.replace(s.find("%b"), 2, blades);
        s.replace(s.find("%o"), 2, offset);
        return s;
    };
    // The numbers sit at or next to the limits: 2 blades where 3 are needed, an offset of exactly
    // 0, and an offset of 0.6 against the fixed radius of 0.5. The values d65 and Spherical show
    // that names are case-sensitive, since D65 and spherical are accepted in the tests above.
    const struct
    {
        std::string xml;
        std::string message; // the camera's context follows
        bool blank;          // whether a blank stands before the context
    } cases[] = {
        {"<camera><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0</aperture_radius>"
         "<focus_distance>2</focus_distance><sensor_width>1</sensor_width>"
         "<lens_sensor_dist>1</lens_sensor_dist></camera>",
         "Aperture_radius must be greater than zero (e.g. 0.001) ", false},
        {camera("<white_balance>d65</white_balance>"),
         "'d65' is not a valid value for white_balance.  (must be one of D50, D55, F2 etc..)",
         false},
        {camera("<camera_type>Spherical</camera_type>"),
         "Unknown camera type 'Spherical', should be either 'thin-lens-perspective', "
         "'orthographic' or 'spherical'.",
         true},
        {camera(gen("2", "0.1")), "num_blades must be >= 3", true},
        {camera(gen("3", "0")), "blade_offset must be > 0", true},
        {camera(gen("3", "0.6")), "blade_curvature_radius must be >= blade_offset", true},
    };
    for (const auto& c : cases)
    {
        // The node is kept in a variable because the parse and the expected context must refer to
        // the same element.
        pugi::xml_node e = element(c.xml);
        EXPECT_EQ(messageOf([&] { parser.parseCamera(e, String()); }),
                  c.message + (c.blank ? " " : "") + ctx(e))
            << c.xml;
    }
}

TEST_F(SceneParserCameraTest, ToneMappingKinds)
{
    // Linear wins over reinhard, whose burn of -1 is never looked at; a burn that is not above
    // zero would throw.
    const Reference<SceneNodeTonemapping> l =
        parser.parseTonemapping(element("<tonemapping><uid>3</uid><linear><scale>2</scale></linear>"
                                        "<reinhard><burn>-1</burn></reinhard></tonemapping>"));
    EXPECT_EQ(l->tone_mapper_type, SceneNodeTonemapping::ToneMapperType::Linear);
    EXPECT_EQ(l->scale, 2.0);
    EXPECT_EQ(l->getName().toStdString(), "Tone Mapping");
    EXPECT_EQ(l->getUID(), 3u);

    const Reference<SceneNodeTonemapping> r = parser.parseTonemapping(
        element("<tonemapping><name>T</name><reinhard><pre_scale>2</pre_scale>"
                "<post_scale>3</post_scale></reinhard></tonemapping>"));
    EXPECT_EQ(r->tone_mapper_type, SceneNodeTonemapping::ToneMapperType::Reinhard);
    EXPECT_EQ(r->pre_scale, 2.0);
    EXPECT_EQ(r->post_scale, 3.0);
    // Burn was left out of the reinhard element, so this is its default.
    EXPECT_EQ(r->burn, 10.0);
    EXPECT_EQ(r->getName().toStdString(), "T");
    EXPECT_EQ(r->getUID(), 0xFFFFFFFFu);

    const Reference<SceneNodeTonemapping> c = parser.parseTonemapping(
        element("<tonemapping><camera><response_function_path> a/b.txt </response_function_path>"
                "<film_iso>200</film_iso><ev_adjust>-1</ev_adjust></camera></tonemapping>"));
    EXPECT_EQ(c->tone_mapper_type, SceneNodeTonemapping::ToneMapperType::Camera);
    // The path is trimmed but not joined to a directory, as parseTonemapping is given none.
    EXPECT_EQ(c->response_function_path.toStdString(), "a/b.txt");
    EXPECT_EQ(c->film_iso, 200.0);
    EXPECT_EQ(c->ev_adjust, -1.0);

    // A node built directly supplies the expected values, so the checks follow the constructor's
    // defaults instead of repeating numbers.
    SceneNodeTonemapping defaults(1.0);
    const Reference<SceneNodeTonemapping> f = parser.parseTonemapping(
        element("<tonemapping><filmic><scale>4</scale></filmic></tonemapping>"));
    EXPECT_EQ(f->tone_mapper_type, SceneNodeTonemapping::ToneMapperType::Filmic);
    EXPECT_EQ(f->scale, 4.0);
    EXPECT_EQ(f->burn, defaults.burn);
    EXPECT_EQ(f->film_iso, defaults.film_iso);
    EXPECT_TRUE(parser.getWarnings().empty());
}

TEST_F(SceneParserCameraTest, ToneMappingFailures)
{
    EXPECT_EQ(
        messageOf(
            [&] { parser.parseTonemapping(element("<tonemapping><name>x</name></tonemapping>")); }),
        "Failed to find tonemapping child.");
    // Zero is the boundary: burn has to be strictly greater. The expected context is that of the
    // reinhard child, not of the tonemapping element.
    pugi::xml_node burn = element("<tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1"
                                  "</post_scale><burn>0</burn></reinhard></tonemapping>");
    EXPECT_EQ(messageOf([&] { parser.parseTonemapping(burn); }),
              "Error parsing tone mapping: Burn must be greater than 0.0 " +
                  ctx(burn.child("reinhard")) + ".");
    pugi::xml_node linear = element("<tonemapping><linear/></tonemapping>");
    // The inner message is taken from getChildReal on the same element, so the test pins down the
    // prefix without repeating the wording of the helper.
    const std::string missing =
        messageOf([&] { SceneParser::getChildReal(linear.child("linear"), "scale"); });
    EXPECT_EQ(messageOf([&] { parser.parseTonemapping(linear); }),
              "Error parsing tone mapping: " + missing);
}

} // namespace
