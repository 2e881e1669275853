/*
 * Stores the settings of four tone mapping kinds side by side, with tone_mapper_type telling which
 * one counts. Each constructor fills in the defaults and then selects its kind and overrides that
 * kind's fields. Copying and comparing cover all the settings, whereas the XML carries only those
 * of the selected kind, so the others do not survive a trip through a file.
 */
#include "api/scene/SceneNodeTonemapping.h"

#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

// One number selects Linear. Filmic reads the same scale field but has no constructor of its own:
// it is chosen by assigning tone_mapper_type afterwards.
SceneNodeTonemapping::SceneNodeTonemapping(double scale_) : SceneNode(SceneNodeType::Tonemapping)
{
    setDefaults();
    tone_mapper_type = ToneMapperType::Linear;
    scale = scale_;
}

SceneNodeTonemapping::SceneNodeTonemapping(double pre_scale_, double post_scale_, double burn_)
    : SceneNode(SceneNodeType::Tonemapping)
{
    // Must run before the assignments below, since it overwrites the kind and every setting. The
    // fields of the other kinds thereby get defined values too.
    setDefaults();
    tone_mapper_type = ToneMapperType::Reinhard;
    pre_scale = pre_scale_;
    post_scale = post_scale_;
    burn = burn_;
}

SceneNodeTonemapping::SceneNodeTonemapping(const String& response_function_path_, double film_iso_,
                                           double ev_adjust_)
    : SceneNode(SceneNodeType::Tonemapping)
{
    setDefaults();
    tone_mapper_type = ToneMapperType::Camera;
    response_function_path = response_function_path_;
    film_iso = film_iso_;
    ev_adjust = ev_adjust_;
}

SceneNodeTonemapping::~SceneNodeTonemapping() {}

// It also resets the node's name, so calling it on a node in use discards a name given by the
// user.
void SceneNodeTonemapping::setDefaults()
{
    setName("Tone Mapping");
    tone_mapper_type = ToneMapperType::Linear;
    scale = 1.0;
    pre_scale = 4.0;
    post_scale = 1.0;
    burn = 6.0;
    film_iso = 200.0;
    ev_adjust = 0.0;
    response_function_path = "data/camera_response_functions/dscs315.txt";
}

SceneNodeRef SceneNodeTonemapping::clone() const
{
    // The argument is only a placeholder, as scale is overwritten below. A new setting has to be
    // added to this list by hand, and to equals as well.
    SceneNodeTonemapping* c = new SceneNodeTonemapping(1.0);
    SceneNodeRef ref(c);
    copyBaseTo(*c);
    c->scale = scale;
    c->pre_scale = pre_scale;
    c->post_scale = post_scale;
    c->burn = burn;
    c->response_function_path = response_function_path;
    c->film_iso = film_iso;
    c->ev_adjust = ev_adjust;
    c->tone_mapper_type = tone_mapper_type;
    return ref;
}

void SceneNodeTonemapping::updateReferences(const NodeRefMap&) {}

void SceneNodeTonemapping::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeOpenTag(stream, depth, "tonemapping");
    try
    {
        writeUIDAndName(stream, depth + 1, *this);
        // There is no default branch: a value outside the four kinds writes the UID and name but
        // no kind element.
        switch (tone_mapper_type)
        {
        case ToneMapperType::Linear:
            writeOpenTag(stream, depth + 1, "linear");
            writeRealElement(stream, depth + 2, "scale", scale);
            writeCloseTag(stream, depth + 1, "linear");
            break;
        case ToneMapperType::Reinhard:
            writeOpenTag(stream, depth + 1, "reinhard");
            writeRealElement(stream, depth + 2, "pre_scale", pre_scale);
            writeRealElement(stream, depth + 2, "post_scale", post_scale);
            writeRealElement(stream, depth + 2, "burn", burn);
            writeCloseTag(stream, depth + 1, "reinhard");
            break;
        case ToneMapperType::Camera:
            writeOpenTag(stream, depth + 1, "camera");
            // Always the stored relative path: the file belongs to the installation.
            writeStringElement(stream, depth + 2, "response_function_path", response_function_path);
            writeRealElement(stream, depth + 2, "film_iso", film_iso);
            writeRealElement(stream, depth + 2, "ev_adjust", ev_adjust);
            writeCloseTag(stream, depth + 1, "camera");
            break;
        // Filmic writes the same field as Linear; only the name of the enclosing element tells
        // them apart.
        case ToneMapperType::Filmic:
            writeOpenTag(stream, depth + 1, "filmic");
            writeRealElement(stream, depth + 2, "scale", scale);
            writeCloseTag(stream, depth + 1, "filmic");
            break;
        }
    }
    catch (...)
    {
        // The outer element is closed before the exception travels on to the caller.
        writeCloseTag(stream, depth, "tonemapping");
        throw;
    }
    writeCloseTag(stream, depth, "tonemapping");
}

// The node holds no UID but its own, so nothing else needs shifting.
void SceneNodeTonemapping::process(SceneNodeOperation& op)
{
    if (op.opCode == SceneNodeOperation::OffsetUIDs)
        uid = offsetUID(uid, op.uidOffset);
}

uint32_t SceneNodeTonemapping::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeTonemapping::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeTonemapping::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeTonemapping::equals(const SceneNode* other) const
{
    // Checked before the cast, which relies on the type being right.
    if (!baseEquals(other) || other->nodeType != SceneNodeType::Tonemapping)
        return false;
    const SceneNodeTonemapping* o = static_cast<const SceneNodeTonemapping*>(other);
    // Settings of unselected kinds count too: two Linear nodes with scale 1 are unequal if one has
    // burn 6 and the other burn 5. Doubles are compared exactly.
    return scale == o->scale && pre_scale == o->pre_scale && post_scale == o->post_scale &&
           burn == o->burn && response_function_path == o->response_function_path &&
           film_iso == o->film_iso && ev_adjust == o->ev_adjust &&
           tone_mapper_type == o->tone_mapper_type;
}

} // namespace Vestra
