/*
 * Implements the concrete materials: what each one visits, counts and writes, and how some of them
 * link to a medium node. Material::process and Material::writeXML drive doVisit and
 * writeMembersXML, so a new parameter usually needs a line in both and in countTextureUses. A
 * medium starts as a stored UID, which an OffsetUIDs pass shifts and a LinkReferences pass
 * resolves to a node; once linked, the node is what gets reported and written. The helpers at the
 * top hold the null, NO_UID and opCode checks that the classes share.
 */
#include "api/materials/MaterialClasses.h"

#include "api/host/OStream.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/materials/TextureUseMap.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"
#include "foundation/StringUtils.h"

#include <string>

namespace Vestra
{

namespace
{

// Builds a new parameter on each call, so two materials never share one default object and
// changing one leaves the other alone.
Reference<WavelengthDependentParam> greyAlbedo()
{
    return Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(
        Reference<Spectrum>(new RGBSpectrum(0.5, 0.5, 0.5, 2.2))));
}

Reference<WavelengthIndependentParam> constantWIP(double v)
{
    return Reference<WavelengthIndependentParam>(new ConstantWavelengthIndependentParam(v));
}

template <class P> void processParam(const Reference<P>& p, SceneNodeOperation& operation)
{
    if (p.nonNull())
        p->process(operation);
}

template <class P> void countParam(const Reference<P>& p, TextureUseMap& map)
{
    if (p.nonNull())
        p->countTextureUses(map);
}

// Layer 0 is the default and is left out; layer 3 gives an element holding 3.
void writeLayer(OStream& stream, uint32_t depth, uint32_t layer)
{
    if (layer != 0)
        writeIntElement(stream, depth, "layer", static_cast<int32_t>(layer));
}

// Changes the caller's stored UID in place. NO_UID is left alone because an offset would turn the
// mark for "no medium" into what looks like a real UID.
void offsetMediumUID(SceneNodeOperation& operation, SceneNodeUID& uid)
{
    if (operation.opCode == SceneNodeOperation::OffsetUIDs && uid != NO_UID)
        uid = offsetUID(uid, operation.uidOffset);
}

SceneNodeMedium* lookUpMedium(SceneNodeRoot& root, SceneNodeUID uid)
{
    return static_cast<SceneNodeMedium*>(root.getMediumByUID(uid));
}

// A medium the material needs: a missing root is an error (with the class's message), and so
// is a UID that names no medium node, NO_UID included.
void linkRequiredMedium(SceneNodeOperation& operation, SceneNode* owner, SceneNodeUID uid,
                        Reference<SceneNodeMedium>& medium_node, const char* no_root_message)
{
    // A node that is already linked is kept, so a second link pass changes nothing and needs no
    // root. Other operations leave before the root is looked for, so they also work on a material
    // outside a graph.
    if (operation.opCode != SceneNodeOperation::LinkReferences || medium_node.nonNull())
        return;
    SceneNodeRoot* root = owner ? owner->getRoot() : nullptr;
    if (!root)
        throw VestraException(no_root_message);
    medium_node = lookUpMedium(*root, uid);
}

// An optional medium: nothing to link without a UID or outside a graph.
void linkOptionalMedium(SceneNodeOperation& operation, SceneNode* owner, SceneNodeUID uid,
                        Reference<SceneNodeMedium>& medium_node)
{
    // Testing for NO_UID here spares the root a lookup that names nothing.
    if (operation.opCode != SceneNodeOperation::LinkReferences || medium_node.nonNull() ||
        uid == NO_UID)
        return;
    SceneNodeRoot* root = owner ? owner->getRoot() : nullptr;
    if (root)
        medium_node = lookUpMedium(*root, uid);
}

// A linked medium gives the UIDs it refers to and then its own, so a medium 7 that refers to 3 and
// 4 gives 3, 4, 7. An unlinked one gives just the stored UID, as its own references can't be
// reached yet. With NO_UID stored, an optional medium gives an empty list and a required one still
// gives NO_UID.
Vector<SceneNodeUID> mediumUIDs(const Reference<SceneNodeMedium>& medium_node, SceneNodeUID uid,
                                bool required)
{
    Vector<SceneNodeUID> r;
    if (medium_node.nonNull())
    {
        r = medium_node->getReferencedUIDs();
        r.push_back(medium_node->getUID());
    }
    else if (required || uid != NO_UID)
        r.push_back(uid);
    return r;
}

// The linked node's UID or name. An unlinked medium keeps its stored UID in a UID-mode file,
// so writing a graph before (or after a failed) linking loses no reference; a required
// medium writes its UID even when it is NO_UID, as the compound materials do.
void writeMediumElement(OStream& stream, uint32_t depth, const XMLWriteOptions& options,
                        const Reference<SceneNodeMedium>& medium_node, SceneNodeUID uid,
                        bool required)
{
    // With writeUIDs off there is no fallback: an unlinked medium has no name to write, so it
    // leaves no element.
    if (options.writeUIDs)
    {
        if (medium_node.nonNull())
            writeUIntElement(stream, depth, "internal_medium_uid", medium_node->getUID());
        else if (required || uid != NO_UID)
            writeUIntElement(stream, depth, "internal_medium_uid", uid);
    }
    else if (medium_node.nonNull())
        writeStringElement(stream, depth, "internal_medium_name", medium_node->getName());
}

} // namespace

// ---- diffuse

DiffuseMaterial::~DiffuseMaterial()
{
    albedo.setNull();
}

// Visits only the class's own parameter, since Material::process has already been through the
// shared channels.
void DiffuseMaterial::doVisit(SceneNodeOperation& operation, SceneNode*)
{
    processParam(albedo, operation);
}

void DiffuseMaterial::countTextureUses(TextureUseMap& map) const
{
    countParam(albedo, map);
    // Unlike doVisit, this method is the whole count, so the shared channels must be added here or
    // collectTexturePaths would miss their textures.
    countBaseTextureUses(map);
}

void DiffuseMaterial::writeMembersXML(OStream& stream, uint32_t depth,
                                      XMLWriteOptions& options) const
{
    // The channel writers add one to depth themselves and the plain element writers do not, hence
    // depth in some calls and depth + 1 in others. With depth 2, albedo and layer both come out at
    // level 3.
    writeWavelengthDependentParamElement(stream, depth, options, "albedo", albedo);
    writeBaseChannels(stream, depth, options);
    if (random_triangle_colours)
        writeBoolElement(stream, depth + 1, "random_triangle_colours", true);
    writeLayer(stream, depth + 1, layer);
}

// ---- diffuse transmitter

DiffuseTransmitter::DiffuseTransmitter() : albedo(greyAlbedo()), internal_medium_uid(NO_UID) {}

DiffuseTransmitter::~DiffuseTransmitter()
{
    medium_node.setNull();
    albedo.setNull();
}

void DiffuseTransmitter::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    // opCode names one operation, so at most one of these two helpers acts in a pass. An offset
    // changes the stored UID and not a linked node, so the offset pass has to come before the link
    // pass for the lookup to use the new UID.
    offsetMediumUID(operation, internal_medium_uid);
    linkOptionalMedium(operation, owner, internal_medium_uid, medium_node);
    processParam(albedo, operation);
}

// Compares addresses, so a material whose medium is still only a UID answers false, as it does for
// a null node.
bool DiffuseTransmitter::references(const SceneNode* node) const
{
    return medium_node.nonNull() && medium_node.getPointer() == node;
}

Vector<SceneNodeUID> DiffuseTransmitter::getReferencedUIDs() const
{
    return mediumUIDs(medium_node, internal_medium_uid, false);
}

void DiffuseTransmitter::countTextureUses(TextureUseMap& map) const
{
    countParam(albedo, map);
    countBaseTextureUses(map);
}

void DiffuseTransmitter::writeMembersXML(OStream& stream, uint32_t depth,
                                         XMLWriteOptions& options) const
{
    writeWavelengthDependentParamElement(stream, depth, options, "albedo", albedo);
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
    writeMediumElement(stream, depth + 1, options, medium_node, internal_medium_uid, false);
}

// ---- null

void NullMaterial::countTextureUses(TextureUseMap& map) const
{
    // Counts just the two channels this class writes. countBaseTextureUses would add bump,
    // displacement and normal map textures that never reach its XML.
    countParam(base_emission, map);
    countParam(emission, map);
}

void NullMaterial::writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeWavelengthDependentParamElement(stream, depth, options, "base_emission", base_emission);
    writeWavelengthDependentParamElement(stream, depth, options, "emission", emission);
    writeLayer(stream, depth + 1, layer);
}

// ---- Oren-Nayar

OrenNayarMaterial::OrenNayarMaterial() : albedo(greyAlbedo()), sigma(constantWIP(0.0)) {}

OrenNayarMaterial::~OrenNayarMaterial()
{
    sigma.setNull();
    albedo.setNull();
}

void OrenNayarMaterial::doVisit(SceneNodeOperation& operation, SceneNode*)
{
    processParam(albedo, operation);
    processParam(sigma, operation);
}

void OrenNayarMaterial::countTextureUses(TextureUseMap& map) const
{
    countParam(albedo, map);
    countParam(sigma, map);
    countBaseTextureUses(map);
}

// The constructor sets both albedo and sigma, so an untouched material writes both elements unless
// they are listed as omitted.
void OrenNayarMaterial::writeMembersXML(OStream& stream, uint32_t depth,
                                        XMLWriteOptions& options) const
{
    writeWavelengthDependentParamElement(stream, depth, options, "albedo", albedo);
    writeWavelengthIndependentParamElement(stream, depth, options, "sigma", sigma);
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
}

// ---- Phong

PhongMaterial::PhongMaterial() : exponent(constantWIP(5000.0)), ior(1.5) {}

PhongMaterial::~PhongMaterial()
{
    fresnel_scale.setNull();
    roughness.setNull();
    exponent.setNull();
    specular_reflectivity.setNull();
    diffuse_albedo.setNull();
}

void PhongMaterial::doVisit(SceneNodeOperation& operation, SceneNode*)
{
    processParam(diffuse_albedo, operation);
    processParam(specular_reflectivity, operation);
    processParam(exponent, operation);
    processParam(roughness, operation);
    processParam(fresnel_scale, operation);
}

void PhongMaterial::countTextureUses(TextureUseMap& map) const
{
    countParam(diffuse_albedo, map);
    countParam(specular_reflectivity, map);
    countParam(exponent, map);
    countParam(roughness, map);
    countParam(fresnel_scale, map);
    countBaseTextureUses(map);
}

void PhongMaterial::writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeWavelengthDependentParamElement(stream, depth, options, "diffuse_albedo", diffuse_albedo);
    writeWavelengthDependentParamElement(stream, depth, options, "specular_reflectivity",
                                         specular_reflectivity);
    // The version 3 branches write an exponent and no roughness, while other versions get both,
    // each left out if null. For version 3 a null roughness keeps the stored exponent, a constant
    // one is converted, and any other kind throws. By then the opening of the type element is
    // already in the stream, so a caller that catches the exception holds an incomplete document.
    if (options.targetVersion != 3)
    {
        writeWavelengthIndependentParamElement(stream, depth, options, "exponent", exponent);
        writeWavelengthIndependentParamElement(stream, depth, options, "roughness", roughness);
    }
    else if (roughness.isNull())
        writeWavelengthIndependentParamElement(stream, depth, options, "exponent", exponent);
    else if (roughness->getType() != 0)
        throw VestraException("Can't save phong material '" + name.toStdString() +
                              "' for Vestra version " + std::to_string(options.targetVersion) +
                              ", roughness param is not constant.");
    else
    {
        const double r =
            static_cast<const ConstantWavelengthIndependentParam*>(roughness.getPointer())->value;
        const double r6 = (r * r * r) * (r * r * r);
        // The exponent is 2 / r^6 - 2, so it rises as roughness falls: 1 gives 0, 0.5 gives 128 -
        // 2 = 126, and 0.1 gives about 2 million. At 0 the division yields infinity, which the
        // limit below brings to 1e7, as it does for any positive roughness under about 0.076.
        double e = 2.0 / r6 - 2.0;
        if (e > 1e7) // written this way so that a NaN passes through
            e = 1e7;
        // A temporary parameter carries the result so that the usual channel writer can be used.
        // It lives until the call returns, and the material's stored exponent is unchanged.
        writeWavelengthIndependentParamElement(stream, depth, options, "exponent", constantWIP(e));
    }
    writeBaseChannels(stream, depth, options);
    writeWavelengthIndependentParamElement(stream, depth, options, "fresnel_scale", fresnel_scale);
    writeLayer(stream, depth + 1, layer);
    writeRealElement(stream, depth + 1, "ior", ior);
    if (!nk_data.empty())
        writeStringElement(stream, depth + 1, "nk_data", nk_data);
}

// ---- tabulated data

void writeTabulatedSpectralData(OStream& stream, uint32_t depth, const TabulatedSpectralData& table)
{
    writeRealElement(stream, depth + 1, "start_wavelength", table.start_wavelength);
    writeRealElement(stream, depth + 1, "end_wavelength", table.end_wavelength);
    writeIntElement(stream, depth + 1, "num_rows", table.num_rows);
    writeIntElement(stream, depth + 1, "num_columns", table.num_columns);
    const std::string indent(depth + 1, '\t');
    // The values are raw text and not child elements, so the indentation is made by hand and the
    // whole block goes out in one write.
    std::string text = indent + "<values>\n";
    int64_t in_row = 0;
    for (double v : table.values)
    {
        text += StringUtils::doubleToString(v);
        // Ends a line after each num_columns values: with 3 columns, six values make two lines and
        // a seventh starts a third. A column count of 0 never matches, because in_row is at least
        // 1 here, so the values then share one line.
        if (++in_row == table.num_columns)
        {
            text += '\n';
            in_row = 0;
        }
        else
            text += ' ';
    }
    // A table whose counts disagree with its values still ends its last line, so the close
    // tag keeps a line of its own.
    if (in_row != 0)
        text.back() = '\n';
    // In the seven-value case the space after the last value has just become the newline. An empty
    // table arrives here with nothing between its tags.
    text += indent + "</values>\n";
    stream.write(String(text));
}

// ---- specular

SpecularMaterial::SpecularMaterial()
    : internal_medium_uid(NO_UID), transparent(true), arch_glass(false), single_face(false)
{
}

SpecularMaterial::~SpecularMaterial()
{
    tabulated_transmission_coefficient.setNull();
    tabulated_internal_reflection_coefficient.setNull();
    tabulated_external_reflection_coefficient.setNull();
    absorption_layer_transmittance.setNull();
    medium_node.setNull();
}

void SpecularMaterial::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    offsetMediumUID(operation, internal_medium_uid);
    linkRequiredMedium(operation, owner, internal_medium_uid, medium_node,
                       "Could not find root node in SpecularMaterial::doVisit().");
    processParam(absorption_layer_transmittance, operation);
}

bool SpecularMaterial::references(const SceneNode* node) const
{
    return medium_node.nonNull() && medium_node.getPointer() == node;
}

Vector<SceneNodeUID> SpecularMaterial::getReferencedUIDs() const
{
    // True marks the medium as required, so callers must be ready to meet NO_UID in the list while
    // the material is unlinked.
    return mediumUIDs(medium_node, internal_medium_uid, true);
}

void SpecularMaterial::countTextureUses(TextureUseMap& map) const
{
    countParam(absorption_layer_transmittance, map);
    countBaseTextureUses(map);
}

void SpecularMaterial::writeMembersXML(OStream& stream, uint32_t depth,
                                       XMLWriteOptions& options) const
{
    writeMediumElement(stream, depth + 1, options, medium_node, internal_medium_uid, true);
    writeBoolElement(stream, depth + 1, "transparent", transparent);
    writeBoolElement(stream, depth + 1, "arch_glass", arch_glass);
    writeBoolElement(stream, depth + 1, "single_face", single_face);
    writeWavelengthDependentParamElement(stream, depth, options, "absorption_layer_transmittance",
                                         absorption_layer_transmittance);
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
    // Pointers to the references leave the reference counts alone. Entry i here must go with entry
    // i of names, or a table would be written under another table's element.
    const Reference<TabulatedSpectralData>* tables[3] = {&tabulated_external_reflection_coefficient,
                                                         &tabulated_internal_reflection_coefficient,
                                                         &tabulated_transmission_coefficient};
    const char* names[3] = {"tabulated_external_reflection_coefficient",
                            "tabulated_internal_reflection_coefficient",
                            "tabulated_transmission_coefficient"};
    for (int i = 0; i < 3; ++i)
    {
        if (tables[i]->isNull())
            continue;
        writeOpenTag(stream, depth + 1, names[i]);
        // The opening tag is already out, so a failure inside the table still gets its closing tag
        // before the same exception goes on to the caller.
        try
        {
            writeTabulatedSpectralData(stream, depth + 2, **tables[i]);
        }
        catch (...)
        {
            writeCloseTag(stream, depth + 1, names[i]);
            throw;
        }
        writeCloseTag(stream, depth + 1, names[i]);
    }
    if (!private_data.empty())
        writeStringElement(stream, depth + 1, "private_data", private_data);
}

// ---- glossy transparent

GlossyTransparent::GlossyTransparent() : exponent(constantWIP(5000.0)), internal_medium_uid(NO_UID)
{
}

GlossyTransparent::~GlossyTransparent()
{
    medium_node.setNull();
    absorption_layer_transmittance.setNull();
    roughness.setNull();
    exponent.setNull();
}

void GlossyTransparent::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    offsetMediumUID(operation, internal_medium_uid);
    // A failed link throws before the three parameters below are visited, though Material::process
    // has by then been through the shared channels.
    linkRequiredMedium(operation, owner, internal_medium_uid, medium_node,
                       "Could not find root node in GlossyTransparent::doVisit().");
    processParam(exponent, operation);
    processParam(roughness, operation);
    processParam(absorption_layer_transmittance, operation);
}

bool GlossyTransparent::references(const SceneNode* node) const
{
    return medium_node.nonNull() && medium_node.getPointer() == node;
}

Vector<SceneNodeUID> GlossyTransparent::getReferencedUIDs() const
{
    return mediumUIDs(medium_node, internal_medium_uid, true);
}

void GlossyTransparent::countTextureUses(TextureUseMap& map) const
{
    countParam(exponent, map);
    countParam(roughness, map);
    countParam(absorption_layer_transmittance, map);
    countBaseTextureUses(map);
}

void GlossyTransparent::writeMembersXML(OStream& stream, uint32_t depth,
                                        XMLWriteOptions& options) const
{
    // The medium comes first here and in SpecularMaterial, and last in DiffuseTransmitter and
    // FastSSSMaterial, where it is optional.
    writeMediumElement(stream, depth + 1, options, medium_node, internal_medium_uid, true);
    // Setting a roughness does not clear the constructor's exponent of 5000, so one material can
    // write both elements.
    writeWavelengthIndependentParamElement(stream, depth, options, "exponent", exponent);
    writeWavelengthIndependentParamElement(stream, depth, options, "roughness", roughness);
    writeWavelengthDependentParamElement(stream, depth, options, "absorption_layer_transmittance",
                                         absorption_layer_transmittance);
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
}

// ---- sun and sky

SunSkyMaterial::SunSkyMaterial()
    : sundir{0, 0, 1}, turbidity(2.0), extra_atmospheric(false), enable_sky(true), sun_layer(0),
      sky_layer(0), model("original")
{
}

void SunSkyMaterial::writeMembersXML(OStream& stream, uint32_t depth, XMLWriteOptions&) const
{
    writeVec3Element(stream, depth + 1, "sundir", sundir[0], sundir[1], sundir[2]);
    writeRealElement(stream, depth + 1, "turbidity", turbidity);
    writeBoolElement(stream, depth + 1, "extra_atmospheric", extra_atmospheric);
    writeBoolElement(stream, depth + 1, "enable_sky", enable_sky);
    // Both layers are written even when 0, unlike the shared layer, which this class leaves out
    // along with the shared channels. With no channel to write, the options are not needed.
    writeIntElement(stream, depth + 1, "sun_layer", static_cast<int32_t>(sun_layer));
    writeIntElement(stream, depth + 1, "sky_layer", static_cast<int32_t>(sky_layer));
    writeStringElement(stream, depth + 1, "model", model);
}

// ---- measured

void MeasuredMaterial::doVisit(SceneNodeOperation& operation, SceneNode*)
{
    // No parameter object holds path, so visiting the shared channels would not reach it, and it
    // has to be reported and replaced here. Other operations leave it as it is.
    if (operation.opCode == SceneNodeOperation::CollectDependencies)
        operation.dependencies.push_back(path);
    else if (operation.opCode == SceneNodeOperation::ReplacePaths)
        path = SceneNodeOperation::getNewPath(operation.pathMap, path);
}

void MeasuredMaterial::countTextureUses(TextureUseMap& map) const
{
    countBaseTextureUses(map);
}

void MeasuredMaterial::writeMembersXML(OStream& stream, uint32_t depth,
                                       XMLWriteOptions& options) const
{
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
    writeStringElement(stream, depth + 1, "path", path);
}

// ---- fast subsurface scattering

FastSSSMaterial::FastSSSMaterial() : roughness(constantWIP(0.5)), internal_medium_uid(NO_UID) {}

FastSSSMaterial::~FastSSSMaterial()
{
    medium_node.setNull();
    fresnel_scale.setNull();
    roughness.setNull();
    albedo.setNull();
}

void FastSSSMaterial::doVisit(SceneNodeOperation& operation, SceneNode* owner)
{
    offsetMediumUID(operation, internal_medium_uid);
    // Without a root or with NO_UID this does nothing and raises no error, and the parameters
    // below are still processed.
    linkOptionalMedium(operation, owner, internal_medium_uid, medium_node);
    processParam(albedo, operation);
    processParam(roughness, operation);
    processParam(fresnel_scale, operation);
}

bool FastSSSMaterial::references(const SceneNode* node) const
{
    return medium_node.nonNull() && medium_node.getPointer() == node;
}

Vector<SceneNodeUID> FastSSSMaterial::getReferencedUIDs() const
{
    return mediumUIDs(medium_node, internal_medium_uid, false);
}

void FastSSSMaterial::countTextureUses(TextureUseMap& map) const
{
    countParam(albedo, map);
    countParam(roughness, map);
    countParam(fresnel_scale, map);
    countBaseTextureUses(map);
}

void FastSSSMaterial::writeMembersXML(OStream& stream, uint32_t depth,
                                      XMLWriteOptions& options) const
{
    writeWavelengthDependentParamElement(stream, depth, options, "albedo", albedo);
    writeWavelengthIndependentParamElement(stream, depth, options, "roughness", roughness);
    writeWavelengthIndependentParamElement(stream, depth, options, "fresnel_scale", fresnel_scale);
    writeBaseChannels(stream, depth, options);
    writeLayer(stream, depth + 1, layer);
    // False means an unset medium leaves no element, while a stored UID that was not linked still
    // goes out when writeUIDs is on.
    writeMediumElement(stream, depth + 1, options, medium_node, internal_medium_uid, false);
}

} // namespace Vestra
