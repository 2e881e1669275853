#pragma once

#include "renderer/camera/Camera.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/media/Medium.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/integrators/BidirVertex.h"
#include "renderer/integrators/PathBuilder.h"
#include "renderer/integrators/RegionSampler.h"

#include <cstdint>
#include <string>
#include <vector>

class MersenneTwister;
class Object;
class ThreadContext;
class SphericalCamera;
class ThinLensCamera;
class World;
struct SplatList;

// The bidirectional spectral path tracer. From one vector of primary samples it builds an eye
// subpath from the camera and a light subpath from an emitter (an object, or the environment
// through a disc that covers the scene), and adds every way of joining them:
//   - the eye subpath hits an emitter or escapes to the environment;
//   - a light sample at each eye vertex;
//   - a shadow connection between every eye vertex and every light vertex;
//   - every light vertex connected to the camera, splatted where the camera sees it (the
//     spherical camera twice where its film margin repeats the opposite edge); the start
//     vertex only on moving emitters, whose directly seen emission shares its weight with it.
// Each contribution is weighted by the power heuristic over all strategies that can build the
// same path, evaluated in constant time from the running sums of BidirVertex.
//
// Conventions of the estimators:
//   - The light subpath starts with throughput Le cos / (p_select p_area p_dir); an
//     environment start carries Le / (p_select p_disc p_dir) (no cosine: the disc faces the
//     direction).
//   - Pass-through surfaces (a scatter that keeps the direction) make no vertex in either
//     subpath, also beyond the last vertex; their weight multiplies the throughput as the
//     material's sample gives it, their chance of passing (the scatter's densities) the
//     segment's densities both ways, and shadow connections see them through
//     World::testVisibility with the same weight and chance.
//   - Thin glass: a double-faced pane crossed inside tints the subpath by its interior
//     transmittance along the refracted way, as a single-faced sheet does, and nothing
//     scatters in it.
//   - Russian roulette divides the throughput by its continuation probability; the weights
//     leave it out (they sum to 1 over the strategies all the same).
//   - Media with a phase function scatter both subpaths: a sampled free flight shorter than the
//     way to the next surface makes a medium vertex, which connects like a surface vertex
//     (phase function for the BSDF, cosine 1). Media without one attenuate by their
//     transmittance. The densities of distance sampling (forwards and backwards along each
//     segment) enter the weights of every strategy; connections evaluate the transmittance.
//     Shadow rays that stop short of a surface still take the medium's transmittance and
//     densities over the whole way to it.
//   - Fast-SSS media, as the path tracer has them: an eye subpath leaves a scattering event
//     straight for the medium's surface, attenuated by Medium::fastSSSTransmittance; a light
//     subpath walks the same paths the other way (the approximation's attenuation on its way
//     to an event, the transmittance after it). Such events connect to nothing.
//   - A medium eye vertex takes a light sample like a surface vertex does (standing in for its
//     connection to the light start), weighted in the same power-heuristic form.
//   - Camera connections of medium vertices, like all connections, are made where
//     World::testVisibility lets the ray through: index-matched boundaries pass, refracting
//     ones stop it; there is no separate comparison with the camera medium's index.
//
// One instance belongs to one render thread. buildPath allocates nothing once the vertex
// arrays and the splat list have held the longest path.
class BidirPathTracer : public PathBuilder
{
public:
    BidirPathTracer(ThreadContext& thread_context, const World& world, MersenneTwister& rng,
                    const RendererSettings& settings);
    ~BidirPathTracer() override;

    void buildPath(const float* samples, int32_t sample_count, PrimarySampleVector* vector,
                   SplatList& out) override;
    std::string getStatsString(double elapsed_time, double total_samples) override;
    void resetStats() override {}
    void prepare() override;
    void setMaxContribution(float max_contribution_) override { max_contribution = max_contribution_; }
    void setRealtime(bool realtime) override { max_depth = realtime ? 6 : settings_max_depth; }

    // For tests: keep only the strategies with s light vertices and t eye vertices (the camera
    // vertex counted), with weight 1; a negative s or t stands for any count, and (-1, -1)
    // keeps every strategy with its weight.
    void setDebugStrategy(int32_t s, int32_t t)
    {
        debug_s = s;
        debug_t = t;
    }

    // For tests: a hook called with every contribution that passes the strategy filter: the
    // strategy, its multiple-importance weight, its value summed over the lanes before
    // weighting, and for a light sample (s = 1) the sampled point on the emitter (else null).
    // The path's vertices are those of the vertex arrays after buildPath. Null for none.
    struct ContributionObserver
    {
        virtual ~ContributionObserver() {}
        virtual void onContribution(int32_t s, int32_t t, float weight, float value,
                                    const Vec4f* light_point) = 0;
    };
    void setContributionObserver(ContributionObserver* observer_) { observer = observer_; }

    const std::vector<BidirVertex>& getEyeVertices() const { return eye_vertices; }
    const std::vector<BidirVertex>& getLightVertices() const { return light_vertices; }
    size_t numEyeVertices() const { return num_eye; }
    size_t numLightVertices() const { return num_light; }

private:
    // What a subpath carries between its vertices.
    struct SubpathState
    {
        Vec4f origin;
        Vec4f dir;
        SpectralVector throughput;
        float d_vcm;
        float d_vc;
        float start_offset; // of the next ray
        int32_t bounces;
        int32_t depth; // of the last vertex the subpath scattered at
        size_t last;   // its index in the vertex array
        bool finite_start; // the previous vertex is a point (not the environment's disc)
        bool from_medium_vertex; // the next ray leaves a scattering event inside a medium
        float lead_dist; // from the start vertex to the first ray's origin
        bool single_wavelength;
        // Not only specular transmissions so far (always set without foreground alpha).
        bool foreground;
    };

    void startLightSubpath(SampleSource& source, const SpectralVector& wavelengths, double time);
    // Extends the light or the eye subpath until it ends, making its vertices (and, for the eye
    // subpath, its contributions).
    void traceSubpath(bool eye, SubpathState& state, MediumStack& stack, SampleSource& source,
                      const SpectralVector& wavelengths, double time);
    // The eye subpath hits an emitter: the vertex at index k of the eye array.
    void addEmissionHit(const BidirVertex& v, const BidirVertex& prev,
                        const SpectralVector& wavelengths, double time);
    // seg_fwd, seg_rev: the distance-sampling factors of the escaping segment.
    void addEnvironmentEscape(const SubpathState& state, float seg_fwd, float seg_rev,
                              const SpectralVector& wavelengths);
    // The light sample at an eye vertex and its connections to every light vertex.
    void connectEyeVertex(const BidirVertex& v, const MediumStack& stack, SampleSource& source,
                          const SpectralVector& wavelengths, double time);
    // The ratio term of the first light vertex for the light sample that could have made it.
    float lightStartChoiceTerm(const BidirVertex& v, const Vec4f& arrival_dir, float dist,
                               const SpectralVector& wavelengths) const;
    void addFarFieldSplat(const SubpathState& state, const SpectralVector& wavelengths) const;
    void addReceiverSplat(const FullHitInfo& hit, const SpectralVector& throughput,
                          const SpectralVector& wavelengths) const;
    void sampleLightAtEyeVertex(const BidirVertex& z, size_t i, const MediumStack& stack,
                                SampleSource& source, const SpectralVector& wavelengths, double time);
    void connectVertices(const BidirVertex& z, size_t i, const BidirVertex& y, size_t j,
                         const MediumStack& stack, SampleSource& source,
                         const SpectralVector& wavelengths, double time);
    void connectToCamera(const BidirVertex& y, size_t j, SampleSource& source,
                         const SpectralVector& wavelengths, double time);
    bool evalVertex(const BidirVertex& v, bool eye, const Vec4f& to_other,
                    const SpectralVector& wavelengths, double time, SpectralVector& f_out,
                    float& pdf_fwd_out, float& pdf_rev_out) const;
    // Whether the shadow ray from eye vertex z along dir reaches the target (null: max_dist);
    // stack holds the eye subpath's media at z. Gives the transmittance along the way, and
    // over the gap beyond max_dist that a ray stopping short of a surface leaves out.
    bool shadowTest(const BidirVertex& z, const Vec4f& dir, float cos_z, const MediumStack& stack,
                    const Object* target, int32_t target_sub_elem, float max_dist, float gap,
                    SampleSource& source, const SpectralVector& wavelengths, double time,
                    SpectralVector& transmittance_out, float& fwd_out, float& rev_out,
                    bool end_in_medium) const;
    // Makes the medium vertex at pos (distance dist from the previous vertex, the segment's
    // distance-sampling factors fwd and rev), takes its contributions and scatters the subpath
    // on. False when the subpath ends.
    bool mediumVertex(bool eye, SubpathState& state, const MediumStack& stack, const Medium& medium,
                      const Vec4f& pos, float dist, float fwd, float rev, SampleSource& source,
                      const SpectralVector& wavelengths, double time);
    // The density per unit solid angle with which camera rays leave the lens at an angle to
    // the viewing axis whose cosine is given (thin lens).
    float cameraDirectionPdf(float cos_axis) const;
    // Whether the emitter's own points are connected to the camera (moving emitters, thin-lens
    // cameras).
    bool emitterMoving(const Object* emitter) const;
    // dω / d(film area) over sin θ for the spherical camera.
    float sphericalFilmSolidAngleFactor() const;
    // Inside the film and, with render regions, inside one of them.
    bool insideFilm(const Vec2f& p) const;
    // The area of the disc through which environment light subpaths enter the scene.
    float discArea() const;
    // The light-sampling choice probability of an emitter (null: the environment) as seen from
    // a vertex: the same function for the light samples and for the weights that count them.
    float directSelectionProbability(const BidirVertex& v, const Object* emitter) const;
    void addLayer(uint32_t layer, const SpectralVector& value);
    void addLightSplat(float x, float y, const SpectralVector& value, uint32_t layer,
                       SplatList& out) const;
    // Whether a contribution of strategy (s, t) is kept, and with which weight.
    bool keepStrategy(int32_t s, int32_t t) const
    {
        return (debug_s < 0 || debug_s == s) && (debug_t < 0 || debug_t == t);
    }
    float strategyWeight(float mis_weight) const
    {
        return debug_s < 0 && debug_t < 0 ? mis_weight : 1.f;
    }
    void report(int32_t s, int32_t t, float weight, const SpectralVector& value,
                const Vec4f* light_point = nullptr) const
    {
        if (observer)
            observer->onContribution(s, t, weight, value.sum(), light_point);
    }

    ThreadContext& thread_context;
    const World& world;
    MersenneTwister& rng;
    RendererSettings settings;
    const Camera* camera;
    const ThinLensCamera* thin_lens; // null for the other camera models
    const SphericalCamera* spherical; // likewise
    bool camera_connectable;          // a camera model light vertices are connected to
    float thin_lens_sensor_dist2;     // the squared lens-to-sensor distance of the path

    RegionSampler regions;

    std::vector<BidirVertex> eye_vertices;
    std::vector<BidirVertex> light_vertices;
    size_t num_eye;
    size_t num_light;
    MediumStack eye_stack, light_stack, camera_stack;

    // One accumulator per light layer.
    std::vector<SpectralVector> layer_sums;
    // Splats of light vertices seen by the camera, appended to the path's list at the end.
    SplatList* light_splats_out;

    // The current path.
    CameraSample camera_sample;
    float film_x, film_y;
    float camera_throughput_scale; // the 0.125 lane weight of the camera's importance
    uint32_t light_layer;
    float light_select_prob;
    const Object* light_object; // null for an environment start
    bool light_from_env;
    float env_disc_pdf;
    float light_emission_pdf; // choice x area (or disc) x direction density of the start
    float light_area_pdf;
    float light_d_vc;
    bool light_finite;        // the start is a point on an object
    float xyz_weights[8][3];  // CIE XYZ weights of the path's wavelengths

    int32_t max_depth;
    int32_t settings_max_depth;
    bool vignetting;
    // Far-field mode: light subpaths alone, each splatting what escapes the scene into the
    // directions' image in wavelength buckets.
    bool far_field;
    // Receiver mode: light subpaths alone, each splatting where it crosses the receiver quad
    // from its front, at the quad's surface coordinates, by wavelength bucket.
    bool receiver;
    bool light_only; // one of the two
    float recip_receiver_area;
    bool foreground_alpha;
    bool clamp_contributions;
    float max_contribution;

    int32_t debug_s, debug_t;
    ContributionObserver* observer;
};
