#pragma once

#include "renderer/world/MaterialEmissionScale.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/base/Distribution1D.h"
#include "foundation/RefCounted.h"
#include "foundation/Task.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <memory>
#include <vector>

class EnvEmitter;
class IESData;
class Medium;
class Object;
class ThreadContext;

// The emission data of one material slot of an emitting object.
class MaterialEmission
{
public:
    MaterialEmission() : ies_profile(nullptr), emission_factor(1.f) {}

    const IESData* ies_profile; // null for none; owned by the scene's profile cache
    // Multiplies the material's emission so that it has the scale's photometric value.
    float emission_factor;
    MaterialEmissionScale emission_scale;
};

// What an emitting object carries besides its geometry: per-slot emission data, the table that
// picks sub-elements in proportion to their emitted power, the total power and the media the
// object lies in. Built on the world-building thread; read-only while rendering.
class EmitterInfo : public RefCounted
{
public:
    EmitterInfo()
        : total_power(0.f), selection_probability(0.f), moving(true), light_tree_leaf(-1),
          light_tree_child(-1)
    {
    }
    ~EmitterInfo() override {}

    std::vector<MaterialEmission> material_records; // one per material slot
    // Over the sub-elements, weight = power x emission factor x sampling factor of the slot;
    // null until built, and for an object without power.
    std::unique_ptr<Distribution1D> sampling_table;
    std::vector<const Medium*> containing_media;
    float total_power;           // photometric (lumens), scaled by the sampling factors
    float selection_probability; // share of the world's emitter weight, set by the world
    bool moving;
    // Where the light tree keeps the object: leaf index and child slot there, -1 when absent.
    int32_t light_tree_leaf;
    int32_t light_tree_child;
};

// A point on an emitter sampled for a receiving point (light sampling).
class EmissionSample
{
public:
    SpectralVector radiance; // towards the receiving point, one value per wavelength
    Vec4f normal;            // unit geometric normal, world space
    Vec4f pos;               // world space, w = 1
    uint32_t material_index; // slot of the sampled sub-element
    float area_pdf;          // per unit world area
    uint32_t layer;
    float dir_pdf; // per unit solid angle, of the emission direction
};

// The start of a light subpath: its direction and what leaves the emitter along it.
class EmissionDirectionSample
{
public:
    SpectralVector radiance;
    Vec4f dir; // unit, pointing away from the emitter
    float area_pdf;
    float dir_pdf;
    float pass_through; // the material's pass-through weight at the point
    uint32_t layer;
    bool delta; // the material's emission is a delta distribution in direction
};

// Radiance leaving a hit of an emitter, with the densities with which the emitter's sampling
// would have produced the point and the direction.
class EmittedRadiance
{
public:
    SpectralVector radiance;
    uint32_t layer;
    float area_pdf;
    float dir_pdf;
};

// The shared inputs and outputs of the power estimation of one object's sub-elements. Lives on
// the stack of Object::buildEmitterInfo, which waits for every task before reading it.
class EmitterBuildJob
{
public:
    ThreadContext* const* thread_contexts; // one per worker, indexed by the worker's index
    size_t num_thread_contexts;
    const Object* object;
    float* power;       // per sub-element, written by the tasks
    const float* areas; // world area per sub-element
    int32_t samples_per_element;
    std::vector<bool> constant_emission; // per slot
    std::vector<float> constant_power;   // per slot, per unit area, for the constant slots
    // The first 8 values of each of the first samples_per_element points of a 32-dimensional
    // Sobol sequence.
    std::vector<float> sobol_values;
    const EnvEmitter* env_emitter; // for exit portals; may be null
};

// Estimates the power of the sub-elements [begin, end) of a job.
class EmitterBuildTask : public Vestra::Task
{
public:
    EmitterBuildTask(EmitterBuildJob* job_, int32_t begin_, int32_t end_)
        : job(job_), begin(begin_), end(end_)
    {
    }
    void run(size_t thread_index) override;

    EmitterBuildJob* job;
    int32_t begin;
    int32_t end; // exclusive
};
