#pragma once

#include "foundation/RefCounted.h"
#include "foundation/Vec4f.h"
#include "renderer/base/ShaderSourceLoader.h"
#include "renderer/base/SpectralVector.h"

#include <cstdint>
#include <string>

class PrintOutput;
class TaskManager;
class ThreadContext;
struct SampleSource;

// What an environment emitter gives for one direction.
struct EnvEmission
{
    SpectralVector radiance;
    // The solid-angle density with which sampleDirection, given the same normal and two-sided
    // flag, produces the direction; equal to pdfWithoutNormal when no normal was given.
    float pdfWithNormal;
    // The solid-angle density of sampleDirection without a normal.
    float pdfWithoutNormal;
    int32_t layerIndex;
};

// Light arriving from infinitely far away: one per render world. Directions have unit length
// and w = 0, point from the receiving point towards the light and are in world space, +z up.
// Densities are per unit solid angle.
//
// prepare runs once, on the world-building thread, before anything but the getters; after it
// the emitter is only read, by all render threads at once, and the random numbers come from
// each caller's SampleSource.
class EnvEmitter : public RefCounted
{
public:
    ~EnvEmitter() override {}

    // Builds the importance tables; may print progress to the log and spread work over the
    // task manager's workers.
    virtual void prepare(PrintOutput& log, TaskManager& tasks) = 0;

    // Radiance and densities for the direction the light arrives from. normal (null for none)
    // and two_sided describe the receiving surface the way sampleDirection takes them. When
    // compute_pdfs is false the caller ignores the densities. The thread context is the
    // caller's scratch record, passed on to any child emitter.
    virtual void evaluate(ThreadContext& context, const Vec4f& dir,
                          const SpectralVector& wavelengths, const Vec4f* normal, bool two_sided,
                          bool compute_pdfs, EnvEmission& out) const = 0;

    // Draws a direction, with its radiance, the two densities evaluate would report for it and
    // its layer.
    virtual void sampleDirection(ThreadContext& context, SampleSource& samples,
                                 const SpectralVector& wavelengths, const Vec4f* normal,
                                 bool two_sided, Vec4f& dir_out, SpectralVector& radiance_out,
                                 float& pdf_with_normal_out, float& pdf_without_normal_out,
                                 int32_t& layer_out) const = 0;

    // The largest light layer this emitter reports.
    virtual uint32_t getMaxLayerIndex() const = 0;

    // Sun and sky emitters report the sun disc and the sky in layers of their own.
    virtual bool isSunSky() const { return false; }
    virtual uint32_t getSunLayerIndex() const { return 0; }
    virtual uint32_t getSkyLayerIndex() const { return 0; }
    virtual Vec4f getSunDirection() const { return Vec4f(0.0f, 0.0f, 1.0f, 0.0f); }

    // Shading-language source of the emission, for the kinds the GPU evaluates from code; the
    // shipped sources it includes are read through loader from resources_dir. Empty for the
    // others.
    virtual std::string emitSorrelCode(const ShaderSourceLoader& loader,
                                       const std::string& resources_dir) const
    {
        (void)loader;
        (void)resources_dir;
        return std::string();
    }
};
