// The UI material's defaults, its reading rules per type and its build: enabled against present,
// the common step skipped for exit portals and sums, UIDs resolved by node type at build time,
// failures that leave nothing behind, and bad input (unknown type codes, absent parameters,
// lists of different lengths). The last test edits the scene's material on another thread after
// the read, so that the ThreadSanitizer tree catches a UI material that kept any of its objects.

#include "api/host/BufferOStream.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "qt/material_editor/UIMaterial.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/qt/material_editor/MaterialFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using Vestra::Reference;
using namespace uimaterialtest;

namespace
{

// A graph of two material nodes and a medium node, for the lookups of the build.
struct SmallGraph
{
    // The root member already exists here because default member initialisers run before this
    // body, so addMaterial can add to it. The nodes are put into the graph first, and the tests
    // then refer to them by the UIDs they report.
    SmallGraph()
    {
        a = addMaterial("a");
        b = addMaterial("b");
        // The medium node gives the tests a UID that is present in the graph but belongs to the
        // wrong node type for a material reference, and to the right one for an internal medium.
        medium = new Vestra::SceneNodeMedium();
        medium->medium = new Vestra::BasicMedium();
        root->addNode(medium);
    }

    Reference<Vestra::SceneNodeMaterial> addMaterial(const char* name)
    {
        // No material is assigned to the node. The lookup tests compare node pointers and UIDs
        // only, so the node's identity and type are all they need.
        Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        node->setName(name);
        root->addNode(node);
        return node;
    }

    Vestra::SceneNodeRootRef root = new Vestra::SceneNodeRoot();
    Reference<Vestra::SceneNodeMaterial> a, b;
    Reference<Vestra::SceneNodeMedium> medium;
};

// A material of a type code no reader knows.
class UnknownMaterial : public Vestra::Material
{
public:
    Vestra::String getTypeName() const override { return "unknown"; }
    // 42 lies well outside 0 to 14, the codes the tests run through as known types, so a read
    // finds no rule for it and a build has no class to make.
    int32_t getType() const override { return 42; }
    void doVisit(Vestra::SceneNodeOperation&, Vestra::SceneNode*) override {}
    void countTextureUses(Vestra::TextureUseMap&) const override {}
    bool hasDisplacement() const override { return false; }
    void writeMembersXML(Vestra::OStream&, uint32_t, Vestra::XMLWriteOptions&) const override {}
};

// An RGB spectrum whose copy fails, to make a read throw part-way.
class UncopyableSpectrum : public Vestra::Spectrum
{
public:
    void writeXML(Vestra::OStream&, uint32_t) const override {}
    int32_t getType() const override { return 2; }
    // The text of this exception is what AFailedReadLeavesNothingBehind expects to receive, which
    // also shows that the read copies a spectrum through clone instead of keeping a reference to
    // it.
    Reference<Vestra::Spectrum> clone() const override { throw Vestra::Exception("Cannot copy."); }
    void addToHash(XXH64Hasher&) const override {}
};

// Reads the constant part of the record whatever kind the record is set to at the time, so it also
// serves for records that are not enabled. The constant part must not be null.
double constantOf(const UIWavelengthIndependentParamRef& record)
{
    return record->constant->value;
}

// Pins the starting values a user sees and the ones a build relies on. A changed default here
// changes every new material, and also the values that a read leaves in place for absent
// parameters.
TEST(UIMaterial, DefaultsOfANewMaterial)
{
    const UIMaterialRef m = new UIMaterial(false);
    EXPECT_EQ(m->nodeType(), 0);
    EXPECT_EQ(m->getName(), "New Material");
    EXPECT_EQ(m->getChangeFlags(), 0);
    // Code 1 is the diffuse material: a build with this type gives an object whose getType is 1
    // too.
    EXPECT_EQ(m->material_type, 1);
    EXPECT_TRUE(m->transparent);
    EXPECT_EQ(m->ior, 1.5);
    EXPECT_EQ(m->turbidity, 2.4);
    EXPECT_EQ(m->model.toStdString(), "captured-simulation");
    EXPECT_EQ(m->sundir.x, 1.0);
    EXPECT_EQ(m->sundir.y, 1.0);
    EXPECT_EQ(m->sundir.z, 1.0);
    EXPECT_TRUE(m->enable_sky);
    // None of the references may start at 0, because 0 is the UID of the root itself and would be
    // looked up as a real node.
    for (Vestra::SceneNodeUID uid :
         {m->a_mat_uid, m->b_mat_uid, m->internal_medium_uid, m->front_material_uid,
          m->back_material_uid, m->substrate_material_uid})
        EXPECT_EQ(uid, 0xFFFFFFFFu);
    // A null exponent is a state with a meaning: it makes a Phong build write the roughness
    // instead.
    EXPECT_TRUE(m->exponent.isNull());
    EXPECT_FALSE(m->disabled);
    EXPECT_EQ(m->layer, 0);
    EXPECT_EQ(m->emission_sampling_factor, 1.0);
    EXPECT_TRUE(m->weights.empty());
    EXPECT_TRUE(m->mat_uids.empty());
    EXPECT_FALSE(m->has_tabulated_transmission_coefficient);
    // The table object exists while its flag is off. Presence is decided by the flag alone, so the
    // table can be filled without a null test beforehand.
    EXPECT_TRUE(m->tabulated_transmission_coefficient.nonNull());

    // The adjustments of the record defaults.
    EXPECT_EQ(constantOf(m->roughness), 0.3);
    EXPECT_EQ(constantOf(m->sigma), 0.3);
    EXPECT_EQ(m->blend->constant->value, 0.5);
    // A constant bump has no slope and so could not tilt a normal, whereas a constant displacement
    // moves the surface and stays allowed below.
    EXPECT_FALSE(m->bump->constant_allowed);
    EXPECT_EQ(m->bump->texture->b, 0.001);
    EXPECT_TRUE(m->displacement->constant_allowed);
    EXPECT_EQ(m->displacement->texture->b, 0.001);
    EXPECT_FALSE(m->base_emission->texture_and_shader_allowed);
    EXPECT_TRUE(m->emission->texture_and_shader_allowed);
    // A normal map holds directions and not colours, so its values must not go through a display
    // gamma: the exponent is 1.0, and it is not marked as set.
    EXPECT_EQ(m->normal_map->texture->exponent, 1.0);
    EXPECT_FALSE(m->normal_map->texture->exponent_set);
    EXPECT_EQ(constantOf(m->fresnel_scale), 1.0);
    EXPECT_EQ(constantOf(m->r_f), 0.5);
    // Type 4 goes with the uniform_spectrum member: the value that counts is the one in the member
    // the type selects.
    EXPECT_EQ(m->transmittance->constant->type, 4);
    EXPECT_EQ(m->transmittance->constant->uniform_spectrum->value, 0.5);
    EXPECT_EQ(m->front_roughness->texture->c, 0.0);
    EXPECT_EQ(m->back_roughness->texture->b, 1.0);
    EXPECT_EQ(m->back_roughness->texture->c, 1.0);
    EXPECT_EQ(constantOf(m->front_fresnel_scale), 1.0);
    EXPECT_EQ(constantOf(m->back_fresnel_scale), 1.0);
    EXPECT_EQ(constantOf(m->thickness), 0.001);
    EXPECT_EQ(m->absorption->constant->type, 4);
    EXPECT_EQ(m->absorption->constant->uniform_spectrum->value, 0.0);
    EXPECT_TRUE(m->shared_shader_info->shader.empty());

    // Each pair is a record's channel code and the code expected of it. Codes are not unique to a
    // record: roughness and front_roughness share 3, fresnel_scale and front_fresnel_scale share
    // 17. Code 4 is missing because the exponent is null in a new material, and 20 because that
    // code belongs to sum weights, of which there are none yet.
    const std::pair<int, int> channels[] = {{m->albedo->channel_type, 0},
                                            {m->absorption_layer_transmittance->channel_type, 1},
                                            {m->specular_reflectivity->channel_type, 2},
                                            {m->roughness->channel_type, 3},
                                            {m->front_roughness->channel_type, 3},
                                            {m->back_roughness->channel_type, 5},
                                            {m->sigma->channel_type, 6},
                                            {m->blend->channel_type, 7},
                                            {m->bump->channel_type, 8},
                                            {m->displacement->channel_type, 9},
                                            {m->base_emission->channel_type, 10},
                                            {m->emission->channel_type, 11},
                                            {m->absorption->channel_type, 12},
                                            {m->normal_map->channel_type, 14},
                                            {m->transmittance->channel_type, 15},
                                            {m->r_f->channel_type, 16},
                                            {m->fresnel_scale->channel_type, 17},
                                            {m->front_fresnel_scale->channel_type, 17},
                                            {m->back_fresnel_scale->channel_type, 18},
                                            {m->thickness->channel_type, 19}};
    for (const auto& c : channels)
        EXPECT_EQ(c.first, c.second);
    // These three start switched off. For a new diffuse material this means that the build leaves
    // its albedo null, although the record holds a usable colour.
    for (const UIWavelengthDependentParamRef& r : {m->albedo, m->emission, m->base_emission})
        EXPECT_FALSE(r->enabled);
}

// A background starts as the same diffuse type as other materials. What sets it apart is the
// light: base emission is on, and the emission record is prepared for a spherical texture but left
// off.
TEST(UIMaterial, DefaultsOfANewBackground)
{
    const UIMaterialRef m = new UIMaterial(true);
    EXPECT_EQ(m->material_type, 1);
    EXPECT_TRUE(m->base_emission->enabled);
    // This must stop the test on failure, since type 3 is what makes regular_spectrum the member
    // to read on the next line.
    ASSERT_EQ(m->base_emission->constant->type, 3);
    const Vestra::RegularSpectrum& d65 = *m->base_emission->constant->regular_spectrum;
    EXPECT_EQ(d65.start_wavelength, 3.8e-7);
    EXPECT_EQ(d65.end_wavelength, 7.8e-7);
    // From 380 to 780 nm in steps of 5 nm gives 400 / 5 + 1 = 81 samples. Index 36 is then 380 +
    // 36 * 5 = 560 nm, and index 80 is the last one, 780 nm. The size is asserted first because
    // those indices are read below.
    ASSERT_EQ(d65.values.size(), 81u);
    EXPECT_EQ(d65.values[0], 49.9755);
    EXPECT_EQ(d65.values[36], 100.0); // 560 nm, the table's normalisation
    EXPECT_EQ(d65.values[80], 63.3828);
    // The record is off and yet carries its kind, generator and rotation, so switching it on is
    // enough to start from a spherical mapping. Until then the build gives no emission.
    EXPECT_FALSE(m->emission->enabled);
    EXPECT_EQ(m->emission->texture_shader_mode, 0);
    EXPECT_EQ(m->emission->type, 2);
    EXPECT_EQ(m->emission->texture->tex_coord_generator->type, 1);
    EXPECT_EQ(m->emission->texture->tex_coord_generator->spherical_rotation->type, 1);

    // Built as it stands, it is a diffuse material giving D65 light and no emission texture.
    SmallGraph graph;
    const Vestra::MaterialRef built = m->buildMaterial(graph.root);
    ASSERT_EQ(built->getType(), 1);
    ASSERT_TRUE(built->base_emission.nonNull());
    EXPECT_TRUE(built->emission.isNull());
    // The second constructor with no material gives the same defaults.
    const UIMaterialRef from_null = new UIMaterial(Vestra::MaterialRef(), true);
    // The two builds are separate objects, so their written text is compared and not their
    // pointers.
    EXPECT_EQ(materialText(*from_null->buildMaterial(graph.root)), materialText(*built));
}

// Starts from a material with every field filled and clears the references one by one, so that a
// read which follows a pointer without testing it would crash for the type in question.
TEST(UIMaterial, ReadsAbsentParametersAsNotEnabledDefaults)
{
    // Every parameter reference of every type absent: nothing is read through one.
    for (int type = 0; type <= 14; ++type)
    {
        // With no UIDs to refer to, the material has no nodes behind its references either, so the
        // read also meets unresolved references.
        const FixtureIds none{Vestra::NO_UID, Vestra::NO_UID, Vestra::NO_UID};
        Vestra::MaterialRef m = fullMaterial(type, 0, none);
        m->shared_shader_info.setNull();
        m->bump.setNull();
        m->displacement.setNull();
        m->base_emission.setNull();
        m->emission.setNull();
        m->normal_map.setNull();
        // The common references are already cleared above; the switch clears those a type has of
        // its own. Types 3, 8, 10 and 13 have no case and go through with only the common part
        // cleared. A new parameter on a type must be added to its case, or its null path is not
        // exercised.
        switch (type)
        {
        case 0:
            static_cast<Vestra::BlendMaterial&>(*m).blend.setNull();
            break;
        case 1:
            static_cast<Vestra::DiffuseMaterial&>(*m).albedo.setNull();
            break;
        case 2:
            static_cast<Vestra::DiffuseTransmitter&>(*m).albedo.setNull();
            break;
        case 4:
            static_cast<Vestra::OrenNayarMaterial&>(*m).albedo.setNull();
            static_cast<Vestra::OrenNayarMaterial&>(*m).sigma.setNull();
            break;
        case 5:
        {
            auto& p = static_cast<Vestra::PhongMaterial&>(*m);
            p.diffuse_albedo.setNull();
            p.specular_reflectivity.setNull();
            p.exponent.setNull();
            p.roughness.setNull();
            p.fresnel_scale.setNull();
            break;
        }
        case 6:
        {
            auto& s = static_cast<Vestra::SpecularMaterial&>(*m);
            s.absorption_layer_transmittance.setNull();
            s.tabulated_external_reflection_coefficient.setNull();
            s.tabulated_internal_reflection_coefficient.setNull();
            s.tabulated_transmission_coefficient.setNull();
            break;
        }
        case 7:
        {
            auto& g = static_cast<Vestra::GlossyTransparent&>(*m);
            g.exponent.setNull();
            g.roughness.setNull();
            g.absorption_layer_transmittance.setNull();
            break;
        }
        case 9:
        {
            auto& s = static_cast<Vestra::SumMaterial&>(*m);
            // The weights are set to null but stay in the list, so the list keeps its length and
            // the read meets null entries, which is a different case from an empty list.
            for (auto& w : s.weights)
                w.setNull();
            // Adds an entry without a node, so that the node list has a null entry for the read to
            // pass over.
            s.mat_nodes.push_back(Reference<Vestra::SceneNodeMaterial>());
            break;
        }
        case 11:
        {
            auto& c = static_cast<Vestra::CoatingMaterial&>(*m);
            c.absorption.setNull();
            c.thickness.setNull();
            c.roughness.setNull();
            c.fresnel_scale.setNull();
            break;
        }
        case 12:
        {
            auto& d = static_cast<Vestra::DoubleSidedThinMaterial&>(*m);
            d.r_f.setNull();
            d.transmittance.setNull();
            d.front_roughness.setNull();
            d.back_roughness.setNull();
            d.front_fresnel_scale.setNull();
            d.back_fresnel_scale.setNull();
            break;
        }
        case 14:
        {
            auto& f = static_cast<Vestra::FastSSSMaterial&>(*m);
            f.albedo.setNull();
            f.roughness.setNull();
            f.fresnel_scale.setNull();
            break;
        }
        default:
            break;
        }
        const UIMaterialRef ui = new UIMaterial(m, false);
        EXPECT_EQ(ui->material_type, type);
        // The same checks hold for every type: a record the type does not use is left at its
        // default, which is off as well, so no case distinction is needed.
        for (const UIWavelengthDependentParamRef& r :
             {ui->albedo, ui->emission, ui->base_emission, ui->absorption_layer_transmittance})
            EXPECT_FALSE(r->enabled) << type;
        EXPECT_FALSE(ui->bump->enabled);
        EXPECT_FALSE(ui->normal_map->enabled);
        EXPECT_FALSE(ui->has_tabulated_external_reflection_coefficient);
        EXPECT_TRUE(ui->exponent.isNull());
        // With neither exponent nor roughness present there is nothing to convert, and the record
        // keeps its 0.3. Any other value would mean that a roughness had been derived from an
        // exponent that is not there.
        EXPECT_EQ(constantOf(ui->roughness), 0.3);
        SmallGraph graph;
        // A read from an almost empty material must also give something that can be built, since
        // the build works from the default records the read left in place.
        EXPECT_TRUE(ui->buildMaterial(graph.root).nonNull()) << type;
    }
}

TEST(UIMaterial, DiffuseWithoutAlbedoKeepsTheRecordDefaults)
{
    const UIMaterialRef ui = new UIMaterial(new Vestra::DiffuseMaterial(), false);
    EXPECT_FALSE(ui->albedo->enabled);
    EXPECT_EQ(ui->albedo->type, 0);
    // The record is off but still holds its default colour, so a user who switches the albedo on
    // begins with 0.8 and not with black or with leftover data.
    EXPECT_EQ(ui->albedo->constant->rgb_spectrum->rgb[0], 0.8);
}

// A Phong material may carry an exponent, a roughness or both. With an exponent alone, the read
// keeps it and also derives a roughness from it; with both, the roughness wins and the exponent is
// dropped.
TEST(UIMaterial, PhongExponentRule)
{
    Reference<Vestra::PhongMaterial> exponent_only = new Vestra::PhongMaterial();
    exponent_only->exponent = new Vestra::ConstantWavelengthIndependentParam(1000.0);
    const UIMaterialRef a = new UIMaterial(exponent_only, false);
    ASSERT_TRUE(a->exponent.nonNull());
    EXPECT_EQ(a->exponent->channel_type, 4);
    EXPECT_EQ(constantOf(a->exponent), 1000.0);
    // For an exponent n the roughness is the sixth root of 2 / (n + 2). Here 2 / 1002 is about
    // 0.001996, and its sixth root is about 0.3548. The next line checks against that number, so
    // that an error made both in the formula here and in the code would still show.
    EXPECT_NEAR(constantOf(a->roughness), std::pow(2.0 / 1002.0, 1.0 / 6.0), 1e-15);
    EXPECT_NEAR(constantOf(a->roughness), 0.3548, 1e-4);

    Reference<Vestra::PhongMaterial> both = new Vestra::PhongMaterial();
    both->exponent = new Vestra::ConstantWavelengthIndependentParam(1000.0);
    both->roughness = new Vestra::ConstantWavelengthIndependentParam(0.125);
    const UIMaterialRef b = new UIMaterial(both, false);
    EXPECT_TRUE(b->exponent.isNull());
    // The roughness is taken as given. Had the exponent of 1000 been converted, this would read
    // about 0.3548.
    EXPECT_EQ(constantOf(b->roughness), 0.125);

    // nk data: a path switches it on; no path leaves it off.
    both->nk_data = "nk/Au.nk";
    // The path was set after b had been read. A second read sees it, while b stays off below,
    // because a UI material does not follow later changes of its source.
    EXPECT_TRUE(UIMaterialRef(new UIMaterial(both, false))->use_nk_data);
    EXPECT_FALSE(b->use_nk_data);
}

// A sum is read as two lists side by side, weights and UIDs, in the order of its entries. The
// common step is skipped, so the layer of 2 set here must not arrive.
TEST(UIMaterial, SumOfThreeReadsThreeWeightsAndUIDsAndNoLayer)
{
    SmallGraph graph;
    Reference<Vestra::SumMaterial> sum = new Vestra::SumMaterial();
    sum->layer = 2;
    const Reference<Vestra::SceneNodeMaterial> c = graph.addMaterial("c");
    for (const auto& node : {graph.a, graph.b, c})
    {
        // A node and its weight are added together, since entry i of one list belongs to entry i
        // of the other.
        sum->mat_nodes.push_back(node);
        sum->weights.push_back(new Vestra::ConstantDisplacementParam(0.25));
    }
    const UIMaterialRef ui = new UIMaterial(sum, false);
    ASSERT_EQ(ui->weights.size(), 3u);
    for (const UIDisplacementParamRef& w : ui->weights)
    {
        EXPECT_EQ(w->channel_type, 20);
        EXPECT_TRUE(w->enabled);
        EXPECT_EQ(w->constant->value, 0.25);
    }
    // Comparing whole vectors checks the order too. A UID in the wrong place would pair a material
    // with another one's weight.
    EXPECT_EQ(ui->mat_uids, (std::vector<Vestra::SceneNodeUID>{graph.a->getUID(), graph.b->getUID(),
                                                               c->getUID()}));
    EXPECT_EQ(ui->layer, 0);

    // An entry without a node takes the UID list's entry; past its end, none.
    Reference<Vestra::SumMaterial> unlinked = new Vestra::SumMaterial();
    unlinked->mat_nodes.push_back(Reference<Vestra::SceneNodeMaterial>());
    unlinked->mat_nodes.push_back(Reference<Vestra::SceneNodeMaterial>());
    unlinked->mat_uids.push_back(17);
    // There are two entries but only one UID: entry 0 gives 17, and index 1 is past the end and
    // gives NO_UID. The read takes 17 as it stands, without looking for such a node.
    EXPECT_EQ(UIMaterialRef(new UIMaterial(unlinked, false))->mat_uids,
              (std::vector<Vestra::SceneNodeUID>{17, Vestra::NO_UID}));
}

TEST(UIMaterial, UnresolvedReferencesReadAsNone)
{
    SmallGraph graph;
    Reference<Vestra::BlendMaterial> blend = new Vestra::BlendMaterial();
    blend->a_node = graph.a;
    blend->b_mat_uid = graph.b->getUID(); // a UID without its node: not linked
    const UIMaterialRef ui = new UIMaterial(blend, false);
    EXPECT_EQ(ui->a_mat_uid, graph.a->getUID());
    // Unlike a sum, a blend has no fallback to the stored UID: only the linked node counts, so b
    // reads as none although its UID names a node of the graph.
    EXPECT_EQ(ui->b_mat_uid, 0xFFFFFFFFu);
}

// An unknown code is no error on either side. The read takes the common part, unlike for sums and
// exit portals, and the build answers with a null reference that callers must test for.
TEST(UIMaterial, UnknownTypeReadsTheCommonPartAndBuildsNothing)
{
    Reference<UnknownMaterial> m = new UnknownMaterial();
    m->name = "odd";
    m->layer = 4;
    m->emission = new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(2));
    const UIMaterialRef ui = new UIMaterial(m, false);
    EXPECT_EQ(ui->material_type, 42);
    EXPECT_EQ(ui->getName(), "odd");
    EXPECT_EQ(ui->layer, 4);
    EXPECT_TRUE(ui->emission->enabled);
    SmallGraph graph;
    EXPECT_TRUE(ui->buildMaterial(graph.root).isNull());
    // -1 and 15 are the values just outside the known range of 0 to 14, so both ends of the range
    // are covered besides the far-off 42.
    ui->material_type = -1;
    EXPECT_TRUE(ui->buildMaterial(graph.root).isNull());
    ui->material_type = 15;
    EXPECT_TRUE(ui->buildMaterial(graph.root).isNull());
}

TEST(UIMaterial, AFailedReadLeavesNothingBehind)
{
    Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
    const Reference<Vestra::Spectrum> bad = new UncopyableSpectrum();
    m->albedo = new Vestra::ConstantWavelengthDependentParam(bad);
    // The count is taken once the material's albedo has been given the spectrum, so that any rise
    // found later can only come from the read.
    const int64_t count = bad->getRefCount();
    UIMaterialRef ui;
    // The exception leaves the constructor before the assignment to ui takes place, which is why
    // ui is still null afterwards.
    EXPECT_EQ(failureOf([&] { ui = new UIMaterial(m, false); }), "Cannot copy.");
    EXPECT_TRUE(ui.isNull());
    EXPECT_EQ(bad->getRefCount(), count);
    // Only the test's own reference is left: the failed read has given back the one it may have
    // held on the source material.
    EXPECT_EQ(m->getRefCount(), 1);
}

TEST(UIMaterialBuild, DisabledBuildsNothingForAnyType)
{
    SmallGraph graph;
    for (int type = 0; type <= 14; ++type)
    {
        // A new UI material is made for each type because the disabled flag set below would carry
        // over to the next. Building once before the flag is set shows that the null result comes
        // from the flag and not from the type. It also shows that the bare defaults of every type
        // can be built.
        const UIMaterialRef ui = new UIMaterial(false);
        ui->material_type = type;
        EXPECT_TRUE(ui->buildMaterial(graph.root).nonNull()) << type;
        ui->disabled = true;
        EXPECT_TRUE(ui->buildMaterial(graph.root).isNull()) << type;
    }
}

TEST(UIMaterialBuild, ExitPortalIgnoresTheCommonPart)
{
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    // The name is the one common value that gets through; the layer, emission and back-face flag
    // set below are moved off their defaults so that dropping them can be seen.
    ui->setName("portal");
    ui->material_type = 8;
    ui->layer = 3;
    ui->emission->enabled = true;
    ui->backface_emit = true;
    const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
    ASSERT_EQ(built->getType(), 8);
    EXPECT_EQ(built->name.toStdString(), "portal");
    EXPECT_EQ(built->layer, 0u);
    EXPECT_TRUE(built->emission.isNull());
    EXPECT_FALSE(built->backface_emit);
    // The UI material does hold a shared shader record, as every new one does, so a null here
    // means that the build left it out on purpose for this type.
    EXPECT_TRUE(built->shared_shader_info.isNull());
}

// The albedo's enabled flag counts for the diffuse type only. Types 2, 4 and 14 build the albedo
// whenever the record is there, even with the flag off, so the flag must not be applied to them.
TEST(UIMaterialBuild, EnabledAgainstPresent)
{
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    // Changing a value does not switch the record on; the assertion that follows relies on this.
    ui->albedo->constant->rgb_spectrum->rgb[0] = 0.25;
    ASSERT_FALSE(ui->albedo->enabled);
    ui->material_type = 1;
    EXPECT_TRUE(
        static_cast<Vestra::DiffuseMaterial&>(*ui->buildMaterial(graph.root)).albedo.isNull());
    ui->material_type = 2;
    EXPECT_TRUE(
        static_cast<Vestra::DiffuseTransmitter&>(*ui->buildMaterial(graph.root)).albedo.nonNull());
    ui->material_type = 4;
    EXPECT_TRUE(
        static_cast<Vestra::OrenNayarMaterial&>(*ui->buildMaterial(graph.root)).albedo.nonNull());
    ui->material_type = 14;
    EXPECT_TRUE(
        static_cast<Vestra::FastSSSMaterial&>(*ui->buildMaterial(graph.root)).albedo.nonNull());
    ui->albedo->enabled = true;
    ui->material_type = 1;
    EXPECT_TRUE(
        static_cast<Vestra::DiffuseMaterial&>(*ui->buildMaterial(graph.root)).albedo.nonNull());
}

TEST(UIMaterialBuild, ExponentOrRoughness)
{
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    ui->material_type = 5;
    {
        // The built material is kept in a named reference because phong refers into it. With a
        // temporary, the object would be released at the end of the statement and phong would
        // dangle.
        const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
        const auto& phong = static_cast<const Vestra::PhongMaterial&>(*built);
        EXPECT_TRUE(phong.exponent.isNull());
        ASSERT_TRUE(phong.roughness.nonNull());
    }
    // A non-null exponent turns the choice round: the Phong build writes the exponent and leaves
    // the roughness null, though the roughness record still has its value.
    ui->exponent = new UIWavelengthIndependentParam(4);
    ui->exponent->constant->value = 300.0;
    {
        const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
        const auto& phong = static_cast<const Vestra::PhongMaterial&>(*built);
        ASSERT_TRUE(phong.exponent.nonNull());
        EXPECT_EQ(
            static_cast<const Vestra::ConstantWavelengthIndependentParam&>(*phong.exponent).value,
            300.0);
        EXPECT_TRUE(phong.roughness.isNull());
    }
    ui->exponent.setNull();
    // A glossy transparent material does not follow the Phong rule. It has both values, and its
    // exponent is 5000 although the UI material's own exponent is null again.
    ui->material_type = 7;
    const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
    const auto& glossy = static_cast<const Vestra::GlossyTransparent&>(*built);
    ASSERT_TRUE(glossy.roughness.nonNull());
    ASSERT_TRUE(glossy.exponent.nonNull());
    EXPECT_EQ(
        static_cast<const Vestra::ConstantWavelengthIndependentParam&>(*glossy.exponent).value,
        5000.0);
}

TEST(UIMaterialBuild, ReferencesResolveOnlyToNodesOfTheRightType)
{
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    ui->material_type = 0;
    // This UID does exist in the graph, so the lookup finds a node. The reference must still come
    // out null, because the node holds a medium and not a material.
    ui->a_mat_uid = graph.medium->getUID();
    ui->b_mat_uid = graph.b->getUID();
    {
        const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
        const auto& blend = static_cast<const Vestra::BlendMaterial&>(*built);
        EXPECT_TRUE(blend.a_node.isNull());
        EXPECT_EQ(blend.b_node.getPointer(), graph.b.getPointer());
        // Only the node is set: its UID is what the writer reports.
        EXPECT_EQ(blend.b_mat_uid, 0xFFFFFFFFu);
    }
    // The root's own UID finds the root, which is no material.
    ui->material_type = 11;
    ui->substrate_material_uid = 0;
    EXPECT_TRUE(static_cast<const Vestra::CoatingMaterial&>(*ui->buildMaterial(graph.root))
                    .substrate_node.isNull());
    ui->material_type = 6;
    // The mirror case of the blend above: a material node offered where a medium is wanted is
    // refused in the same way.
    ui->internal_medium_uid = graph.a->getUID();
    EXPECT_TRUE(static_cast<const Vestra::SpecularMaterial&>(*ui->buildMaterial(graph.root))
                    .medium_node.isNull());
    ui->internal_medium_uid = graph.medium->getUID();
    EXPECT_EQ(static_cast<const Vestra::SpecularMaterial&>(*ui->buildMaterial(graph.root))
                  .medium_node.getPointer(),
              graph.medium.getPointer());
    // Without a graph nothing resolves, and nothing fails.
    EXPECT_TRUE(
        static_cast<const Vestra::SpecularMaterial&>(*ui->buildMaterial(Vestra::SceneNodeRootRef()))
            .medium_node.isNull());
}

// A table is built only if its flag is on, whatever it contains. It is filled first with the flag
// off, so that the null result cannot be put down to an empty table.
TEST(UIMaterialBuild, TabulatedCoefficientsFollowTheirFlags)
{
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    ui->material_type = 6;
    // One row of two columns needs 1 * 2 = 2 values, which are added below to match the stated
    // size.
    ui->tabulated_transmission_coefficient->num_rows = 1;
    ui->tabulated_transmission_coefficient->num_columns = 2;
    ui->tabulated_transmission_coefficient->values.push_back(0.5);
    ui->tabulated_transmission_coefficient->values.push_back(0.75);
    EXPECT_TRUE(static_cast<const Vestra::SpecularMaterial&>(*ui->buildMaterial(graph.root))
                    .tabulated_transmission_coefficient.isNull());
    ui->has_tabulated_transmission_coefficient = true;
    const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
    const auto& table =
        *static_cast<const Vestra::SpecularMaterial&>(*built).tabulated_transmission_coefficient;
    // The build must copy the table. If the built material shared it, a later edit in the UI would
    // change a material that the scene already uses.
    EXPECT_NE(&table, ui->tabulated_transmission_coefficient.getPointer());
    EXPECT_EQ(table.num_columns, 2);
    ASSERT_EQ(table.values.size(), 2u);
    EXPECT_EQ(table.values[1], 0.75);
}

TEST(UIMaterialBuild, SunSkyModelIsCopied)
{
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    ui->material_type = 10;
    const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
    const auto& sky = static_cast<const Vestra::SunSkyMaterial&>(*built);
    EXPECT_EQ(sky.model.toStdString(), "captured-simulation");
    EXPECT_EQ(sky.turbidity, 2.4);
    // The UI material holds the direction as x, y and z and the built one as an array, so index 2
    // is z.
    EXPECT_EQ(sky.sundir[2], 1.0);
}

// The lists keep the lengths they were given; the writer then refuses the scene with its own
// message, and the file already saved stays as it was.
TEST(UIMaterialBuild, SumListsOfDifferentLengthsAreBuiltAndRefusedByTheWriter)
{
    ExternalTool::ScratchDir dir;
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    ui->material_type = 9;
    ui->weights.push_back(new UIDisplacementParam(20));
    ui->weights.push_back(new UIDisplacementParam(20));
    // 4242 belongs to no node. It must become a null entry and not be left out, or the third
    // material would move up to the second place and take the second weight.
    ui->mat_uids = {graph.a->getUID(), 4242, graph.b->getUID()};
    const Vestra::MaterialRef built = ui->buildMaterial(graph.root);
    const auto& sum = static_cast<const Vestra::SumMaterial&>(*built);
    EXPECT_EQ(sum.weights.size(), 2u);
    ASSERT_EQ(sum.mat_nodes.size(), 3u);
    EXPECT_EQ(sum.mat_nodes[0].getPointer(), graph.a.getPointer());
    EXPECT_TRUE(sum.mat_nodes[1].isNull());
    EXPECT_EQ(sum.mat_nodes[2].getPointer(), graph.b.getPointer());
    // As with a blend, only the nodes are set and the UID list stays empty.
    EXPECT_TRUE(sum.mat_uids.empty());

    const std::string path = dir.file("scene.vrs");
    // This first write happens while the sum is not yet in the graph, so it succeeds and gives the
    // contents that the refused write is compared with.
    graph.root->writeSceneFile(path, false, nullptr);
    std::stringstream saved;
    saved << std::ifstream(path).rdbuf();
    // From here the graph holds a cycle of references: node a owns the sum, and the sum's first
    // entry refers back to node a.
    graph.a->material = built;
    std::string message;
    try
    {
        graph.root->writeSceneFile(path, false, nullptr);
    }
    catch (const Vestra::VestraException& e)
    {
        message = e.what();
    }
    // The sum names node a, which now holds it: the cycle is broken before the graph goes.
    graph.a->material = new Vestra::DiffuseMaterial();
    // The writer counts 3 materials against 2 weights. If it had thrown nothing, the message would
    // still be empty and this would fail.
    EXPECT_EQ(message, "num materials != num weights.");
    std::stringstream after;
    after << std::ifstream(path).rdbuf();
    // Equal contents mean that the writer refuses before it replaces the file; a file opened and
    // cut short first would differ here.
    EXPECT_EQ(after.str(), saved.str());
}

// Every call to buildMaterial makes new objects down to the channels, so that one result can be
// edited or put into a scene without touching another.
TEST(UIMaterialBuild, EachBuildIsANewObjectHeldOnlyByTheCaller)
{
    ExternalTool::ScratchDir dir;
    for (int type = 0; type <= 14; ++type)
    {
        FixtureScene scene(dir.path(), type, 2);
        const UIMaterialRef ui = new UIMaterial(scene.subject->material, false);
        const Vestra::MaterialRef first = ui->buildMaterial(scene.root);
        const Vestra::MaterialRef second = ui->buildMaterial(scene.root);
        EXPECT_NE(first.getPointer(), second.getPointer());
        // A count of 1 is the caller's own reference. A higher one would mean that the UI material
        // or the scene kept hold of the result.
        EXPECT_EQ(first->getRefCount(), 1);
        EXPECT_EQ(materialText(*first), materialText(*second)) << type;
        // Sums and exit portals are built without the common channels, so emission and the shared
        // shader are tested before use.
        if (first->emission.nonNull())
        {
            EXPECT_EQ(first->emission->getRefCount(), 1);
            EXPECT_NE(first->emission.getPointer(), second->emission.getPointer());
        }
        if (first->shared_shader_info.nonNull())
        {
            EXPECT_EQ(first->shared_shader_info->getRefCount(), 1);
        }
    }
}

// A record's failure leaves the build: the partly built material and every node reference it took
// are released.
TEST(UIMaterialBuild, AFailedBuildReleasesEverything)
{
    SmallGraph graph;
    const UIMaterialRef ui = new UIMaterial(false);
    ui->material_type = 12;
    ui->front_material_uid = graph.a->getUID();
    ui->back_material_uid = graph.b->getUID();
    // Taken before any build, when the graph and the test hold their references. Type 12 refers to
    // this node as its front material, so a build that leaked would raise the count.
    const int64_t a_count = graph.a->getRefCount();
    // 7 is no known parameter kind, so building this record throws.
    ui->back_fresnel_scale->type = 7;
    EXPECT_EQ(failureOf([&] { ui->buildMaterial(graph.root); }),
              "Unknown wavelength independent parameter type.");
    EXPECT_EQ(graph.a->getRefCount(), a_count);
    // The first fault is put right so that the next one is reached. The emission has to be enabled
    // as well, because a record that is off is not built and its bad spectrum type would go
    // unnoticed.
    ui->back_fresnel_scale->type = 0;
    ui->emission->enabled = true;
    ui->emission->constant->type = 9;
    EXPECT_EQ(failureOf([&] { ui->buildMaterial(graph.root); }), "Unknown spectrum type.");
    ui->emission->enabled = false;
    // The spectrum type is still 9 but the emission is off again, so the build succeeds. Two
    // failed builds have left the UI material fit for use.
    EXPECT_TRUE(ui->buildMaterial(graph.root).nonNull());
}

// After the read, a render thread keeps writing the scene's material out while another edit
// changes it in place: the UI material, its edits and what it builds see none of it.
TEST(UIMaterial, SharesNothingWithTheMaterialItWasReadFrom)
{
    ExternalTool::ScratchDir dir;
    FixtureScene scene(dir.path(), Vestra::Material::Phong, 1);
    const Vestra::MaterialRef source = scene.subject->material;
    const UIMaterialRef ui = new UIMaterial(source, false);
    // Taken before the other thread starts, so this is the text of the source as it was read.
    const std::string built_before = materialText(*ui->buildMaterial(scene.root));

    // Neither loop takes the root's mutex. That is sound only as long as the two sides have no
    // object in common, so anything the UI material had kept from its source would show up as a
    // data race.
    std::thread scene_side(
        [&]
        {
            auto& phong = static_cast<Vestra::PhongMaterial&>(*source);
            for (int i = 0; i < 100; ++i)
            {
                phong.ior = 1.0 + i;
                // Type 0 is the constant form; the cast below is valid for that one only, so both
                // the null and the type test must come first.
                if (phong.emission.nonNull() && phong.emission->getType() == 0)
                    static_cast<Vestra::ConstantWavelengthDependentParam&>(*phong.emission)
                        .spectrum = new Vestra::UniformSpectrum(i);
                if (phong.shared_shader_info.nonNull())
                    phong.shared_shader_info->shader = "changed";
                // The text is thrown away. The call is there to read the whole material, as a
                // render thread would, right after it was changed.
                materialText(phong);
            }
        });
    for (int i = 0; i < 100; ++i)
    {
        // These writes touch the UI material's own records during the other thread's edits. The
        // values must leave the built text as it was, since the last line compares with the text
        // taken before them.
        ui->emission->constant->rgb_gain = 1.0;
        ui->shared_shader_info->textures[0].a = 0.125;
        materialText(*ui->buildMaterial(scene.root));
    }
    // The thread refers to locals of this test, so it has to end before they go out of scope;
    // after it, all of its changes have been made when the last build is compared.
    scene_side.join();
    EXPECT_EQ(materialText(*ui->buildMaterial(scene.root)), built_before);
}

} // namespace
