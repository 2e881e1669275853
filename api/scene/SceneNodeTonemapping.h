#pragma once

#include "api/scene/SceneNode.h"

#include <cstdint>

namespace Vestra
{

// How the linear film becomes a displayable image. The fields of the kinds not selected keep
// their values: a change of kind resets nothing.
class SceneNodeTonemapping : public SceneNode
{
public:
    enum class ToneMapperType : int32_t
    {
        Linear = 1000,
        Reinhard = 1001,
        Camera = 1002,
        Filmic = 1003
    };

    explicit SceneNodeTonemapping(double scale);
    SceneNodeTonemapping(double pre_scale, double post_scale, double burn);
    SceneNodeTonemapping(const String& response_function_path, double film_iso, double ev_adjust);
    ~SceneNodeTonemapping() override;

    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    bool equals(const SceneNode* other) const override;

    // Name "Tone Mapping", kind Linear and every field at its default.
    void setDefaults();

    double scale;
    double pre_scale;
    double post_scale;
    double burn;
    String response_function_path;
    double film_iso;
    double ev_adjust;
    ToneMapperType tone_mapper_type;
};

} // namespace Vestra
