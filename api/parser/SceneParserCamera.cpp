/*
 * Reads the camera and tone mapping elements of a scene document into SceneNodeCamera and
 * SceneNodeTonemapping nodes. parseCamera fills its node field by field, passes the aperture on to
 * parseApertureShape, and leaves the white point in collected_white_point rather than in the node.
 * parseTonemapping chooses an operator from the element's children and delegates the longer forms
 * to their own functions. A SceneParserExcep raised while the values are read is caught in these
 * two entry points, which rethrow it with the camera's context at the end or a tone mapping prefix
 * at the start.
 */
#include "api/scene/ApertureShape.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/parser/SceneParser.h"
#include "api/host/VestraException.h"
#include "api/scene/WhitePoint.h"

#include <string>

namespace Vestra
{

namespace
{

// Gives the element's location as a std::string, so that it can be joined to the exception
// messages with +.
std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

// A camera failure whose message already ends with the camera's context.
struct CameraFailure
{
    // Passed on unchanged by parseCamera. The struct is unrelated to SceneParserExcep, so the
    // handler that appends the context never sees it and the context is not added twice.
    std::string message;
};

// A child newly read in parseCamera must also be named here, ahead of the closing nullptr, because
// the element is checked against this list before anything is read.
const char* const CAMERA_NAMES[] = {"pos",
                                    "up",
                                    "forwards",
                                    "aperture_radius",
                                    "focus_distance",
                                    "aspect_ratio",
                                    "sensor_width",
                                    "lens_sensor_dist",
                                    "white_balance",
                                    "autofocus",
                                    "exposure_duration",
                                    "aperture_shape",
                                    "obstacle_map",
                                    "lens_shift_up_distance",
                                    "lens_shift_right_distance",
                                    "keyframe",
                                    "white_point",
                                    "uid",
                                    "name",
                                    "camera_type",
                                    nullptr};
const char* const APERTURE_SHAPE_NAMES[] = {"circular", "image", "generated", nullptr};
const char* const IMAGE_APERTURE_NAMES[] = {"path", nullptr};
const char* const GENERATED_APERTURE_NAMES[] = {"num_blades", "blade_offset",
                                                "blade_curvature_radius", "start_angle", nullptr};
// 'name' and 'uid' are listed beside the four operators because they are children of the same
// element.
const char* const TONEMAPPING_NAMES[] = {"reinhard", "linear", "camera", "filmic",
                                         "name",     "uid",    nullptr};
// Shared by 'linear' and 'filmic', which both take a single number.
const char* const SCALE_NAMES[] = {"scale", nullptr};
const char* const REINHARD_NAMES[] = {"pre_scale", "post_scale", "burn", nullptr};
const char* const CAMERA_RESPONSE_NAMES[] = {"ev_adjust", "film_iso", "response_function_path",
                                             nullptr};

} // namespace

Reference<SceneNodeCamera> SceneParser::parseCamera(pugi::xml_node element,
                                                    const String& scene_directory)
{
    checkForUnexpectedElements(element, CAMERA_NAMES);

    Reference<SceneNodeCamera> camera(new SceneNodeCamera());
    camera->setName(getChildStringOrDefault(element, "name", "Camera"));
    // Without a uid the camera gets 0xFFFFFFFF, so a document that states 4294967295 cannot be
    // told apart from one that states none.
    camera->setUID(element.child("uid") ? parseUInt(element.child("uid")) : 0xFFFFFFFFu);

    // The name check, name and uid come before this block, so an error in them leaves without the
    // camera context that the handlers below deal with.
    try
    {
        Vector<KeyFrame> keyframes;
        // A 'pos' child gives one key frame, and any 'keyframe' children are then not read.
        // Otherwise the key frames are taken in document order, with siblings of other names
        // skipped. With neither child the list is empty.
        if (element.child("pos"))
        {
            KeyFrame k;
            k.pos = readVec3(element, "pos");
            keyframes.push_back(k);
        }
        else
        {
            for (pugi::xml_node f = element.child("keyframe"); f; f = f.next_sibling("keyframe"))
            {
                keyframes.push_back(parseKeyFrame(f));
            }
        }
        camera->keyframes = keyframes;

        camera->up = readVec3(element, "up");
        camera->forwards = readVec3(element, "forwards");
        camera->aperture_radius = getChildReal(element, "aperture_radius");
        camera->focus_distance = getChildReal(element, "focus_distance");
        camera->sensor_width = getChildReal(element, "sensor_width");
        camera->lens_sensor_dist = getChildReal(element, "lens_sensor_dist");
        // The default is 1/30 written out as a decimal.
        camera->exposure_duration =
            getChildRealOrDefault(element, "exposure_duration", 0.03333333333333333);
        camera->lens_shift_up_distance =
            getChildRealOrDefault(element, "lens_shift_up_distance", 0.0);
        camera->lens_shift_right_distance =
            getChildRealOrDefault(element, "lens_shift_right_distance", 0.0);
        // Only the presence of the child counts; its text is not read.
        camera->autofocus = bool(element.child("autofocus"));

        // Written as a negated comparison so that NaN is refused too: NaN > 0.0 is false, whereas
        // a test for <= 0.0 would let it through.
        if (!(camera->aperture_radius > 0.0))
            throw CameraFailure{"Aperture_radius must be greater than zero (e.g. 0.001) " +
                                context(element)};

        // Explicit chromaticity coordinates win over a named 'white_balance', which is looked at
        // only when 'white_point' is absent. The result is stored outside the camera node, and
        // with neither child collected_white_point keeps its earlier value. When several cameras
        // are parsed in turn, the last one that gives a white point decides.
        if (pugi::xml_node wp = element.child("white_point"))
        {
            const pugi::xml_node cc = getChildElement(wp, "chromaticity_coordinates");
            const double x = getChildReal(cc, "x");
            const double y = getChildReal(cc, "y");
            collected_white_point = Vec2d(x, y);
        }
        else if (element.child("white_balance"))
        {
            const String name = getChildString(element, "white_balance");
            // A VestraException from the lookup becomes a CameraFailure with the context already
            // attached, which the outer handler passes on without adding it again.
            try
            {
                collected_white_point = getStandardIlluminantWhitePoint(name);
            }
            catch (const VestraException& e)
            {
                throw CameraFailure{e.what() + context(element)};
            }
        }

        if (pugi::xml_node map = element.child("obstacle_map"))
            camera->obstacle_map_path = resolvePath(scene_directory, getChildPath(map, "path"));

        // The circular default applies only when 'aperture_shape' itself is missing; if it is
        // present, the result of parseApertureShape is used as it comes.
        if (pugi::xml_node shape = element.child("aperture_shape"))
            camera->aperture_shape = parseApertureShape(shape, scene_directory);
        else
            camera->aperture_shape = new ApertureCircular();

        // The comparison is exact, so 'Spherical' with a capital ends in the error branch. That
        // message leaves out the context because the SceneParserExcep handler below appends it.
        const std::string type =
            getChildStringOrDefault(element, "camera_type", "thin-lens-perspective").toStdString();
        if (type == "thin-lens-perspective")
            camera->camera_type = SceneNodeCamera::ThinLensPerspective;
        else if (type == "orthographic")
            camera->camera_type = SceneNodeCamera::Orthographic;
        else if (type == "spherical")
            camera->camera_type = SceneNodeCamera::Spherical;
        else
            throw SceneParserExcep("Unknown camera type '" + type +
                                   "', should be either 'thin-lens-perspective', "
                                   "'orthographic' or 'spherical'.");
    }
    catch (const CameraFailure& f)
    {
        // An exception thrown inside one handler is not caught by the next handler of the same
        // try, so this message goes out with its context given once.
        throw SceneParserExcep(f.message);
    }
    catch (const SceneParserExcep& e)
    {
        throw SceneParserExcep(e.what() + " " + context(element));
    }
    return camera;
}

// The shapes are tested in the fixed order circular, image, generated. That order, not the order
// in the document, decides which one is used if several get past the check.
Reference<ApertureShape> SceneParser::parseApertureShape(pugi::xml_node element,
                                                         const String& scene_directory)
{
    checkChildElements(element, APERTURE_SHAPE_NAMES);
    if (element.child("circular"))
        return Reference<ApertureShape>(new ApertureCircular());
    if (pugi::xml_node image = element.child("image"))
        return Reference<ApertureShape>(parseImageAperture(image, scene_directory));
    if (pugi::xml_node generated = element.child("generated"))
        return Reference<ApertureShape>(parseGeneratedAperture(generated));
    // The result is a null reference when none of the three shapes was found.
    return Reference<ApertureShape>();
}

Reference<ApertureImage> SceneParser::parseImageAperture(pugi::xml_node element,
                                                         const String& scene_directory)
{
    checkForUnexpectedElements(element, IMAGE_APERTURE_NAMES);
    return Reference<ApertureImage>(
        new ApertureImage(resolvePath(scene_directory, getChildPath(element, "path"))));
}

Reference<ApertureGenerated> SceneParser::parseGeneratedAperture(pugi::xml_node element)
{
    checkForUnexpectedElements(element, GENERATED_APERTURE_NAMES);
    const int32_t num_blades = getChildInt(element, "num_blades");
    const double blade_offset = getChildReal(element, "blade_offset");
    const double blade_curvature_radius = getChildReal(element, "blade_curvature_radius");
    const double start_angle = getChildReal(element, "start_angle");
    // Together the three tests leave num_blades >= 3 and 0 < blade_offset <=
    // blade_curvature_radius. With an offset of 0.5, a curvature radius of 0.5 passes and 0.4 is
    // refused. The radius needs no sign test of its own, since it may not be smaller than a
    // positive offset. The messages carry no context; parseCamera appends it.
    if (num_blades <= 2)
        throw SceneParserExcep(std::string("num_blades must be >= 3"));
    if (blade_offset <= 0.0)
        throw SceneParserExcep(std::string("blade_offset must be > 0"));
    if (blade_offset > blade_curvature_radius)
        throw SceneParserExcep(std::string("blade_curvature_radius must be >= blade_offset"));
    return Reference<ApertureGenerated>(
        new ApertureGenerated(num_blades, blade_offset, blade_curvature_radius, start_angle));
}

Reference<SceneNodeTonemapping> SceneParser::parseTonemapping(pugi::xml_node element)
{
    checkForUnexpectedElements(element, TONEMAPPING_NAMES);
    Reference<SceneNodeTonemapping> node;
    try
    {
        // The first child with a known operator name decides, because the loop ends once node is
        // set and later operators are not parsed. 'name' and 'uid' match no branch, so they may
        // stand before or after the operator.
        for (pugi::xml_node c = element.first_child(); c && node.isNull(); c = c.next_sibling())
        {
            // Siblings can also be text or comment nodes, which are not candidates for an
            // operator.
            if (c.type() != pugi::node_element)
                continue;
            const std::string name = c.name();
            if (name == "reinhard")
                node = parseReinhardTonemapping(c);
            else if (name == "linear")
            {
                checkForUnexpectedElements(c, SCALE_NAMES);
                node = new SceneNodeTonemapping(getChildReal(c, "scale"));
            }
            else if (name == "camera")
                node = parseCameraTonemapping(c);
            else if (name == "filmic")
            {
                checkForUnexpectedElements(c, SCALE_NAMES);
                node = new SceneNodeTonemapping(getChildReal(c, "scale"));
                // The one-number constructor is the same as for 'linear', so this assignment is
                // what makes the node filmic.
                node->tone_mapper_type = SceneNodeTonemapping::ToneMapperType::Filmic;
            }
        }
        // Name and uid are applied once for all four operators. Doing so inside the try gives an
        // error in either the same prefix as one in the operator.
        if (node.nonNull())
        {
            node->setName(getChildStringOrDefault(element, "name", "Tone Mapping"));
            node->setUID(element.child("uid") ? parseUInt(element.child("uid")) : 0xFFFFFFFFu);
        }
    }
    catch (const SceneParserExcep& e)
    {
        throw SceneParserExcep("Error parsing tone mapping: " + e.what());
    }
    // This test stands after the try block, so its message goes out without the "Error parsing
    // tone mapping" prefix.
    if (node.isNull())
        throw SceneParserExcep(std::string("Failed to find tonemapping child."));
    return node;
}

Reference<SceneNodeTonemapping> SceneParser::parseReinhardTonemapping(pugi::xml_node element)
{
    checkForUnexpectedElements(element, REINHARD_NAMES);
    const double pre_scale = getChildReal(element, "pre_scale");
    const double post_scale = getChildReal(element, "post_scale");
    const double burn = getChildRealOrDefault(element, "burn", 10.0);
    // The test runs after the default of 10.0 is filled in, so a missing burn passes while an
    // explicit 0.0 is refused.
    if (burn <= 0.0)
        throw SceneParserExcep("Burn must be greater than 0.0 " + context(element) + ".");
    // The arguments are three doubles in a row, so a changed order would still compile. Among the
    // constructors used here, the three numbers are what select the Reinhard form.
    return Reference<SceneNodeTonemapping>(new SceneNodeTonemapping(pre_scale, post_scale, burn));
}

Reference<SceneNodeTonemapping> SceneParser::parseCameraTonemapping(pugi::xml_node element)
{
    checkForUnexpectedElements(element, CAMERA_RESPONSE_NAMES);
    const String path = getChildPath(element, "response_function_path");
    const double film_iso = getChildReal(element, "film_iso");
    const double ev_adjust = getChildReal(element, "ev_adjust");
    // A path followed by two numbers selects the camera response form. film_iso comes before
    // ev_adjust, and as both are doubles a swap would go unnoticed by the compiler.
    return Reference<SceneNodeTonemapping>(new SceneNodeTonemapping(path, film_iso, ev_adjust));
}

} // namespace Vestra
