/*
 * Drives one GPU tracer through the per-thread renderer interface: the constructor makes and
 * initialises it, and every later call except the two statistics ones is handed to it.
 */
#include "renderer/integrators/OpenCLPerThreadRenderer.h"

#include "foundation/Exception.h"
#include "renderer/gpu/OpenCLTracer.h"
#include "renderer/world/World.h"

#include <limits>

OpenCLPerThreadRenderer::OpenCLPerThreadRenderer(const OpenCLTracerArgs& args, MasterBuffer& film,
                                                 PrintOutput& log_,
                                                 const OpenCLTracerFactory& factory)
    : log(log_)
{
    // Checked before the factory runs, since both the factory and the initialise call below work
    // from this world.
    if (args.world == nullptr)
        throw Vestra::Exception("The GPU renderer was given no world.");
    tracer = factory(args);
    if (tracer.isNull())
        throw Vestra::Exception("No GPU path tracer was made for the device.");
    tracer->initialise(args.world->objects, log, film);
}

OpenCLPerThreadRenderer::~OpenCLPerThreadRenderer() {}

uint32_t OpenCLPerThreadRenderer::renderPass(Splatter&, uint32_t, bool, PrintOutput& pass_log)
{
    const uint64_t n = tracer->renderPass(pass_log);
    // Saturates instead of wrapping: 4294967301 samples would come back as 5 from a plain cast,
    // but are reported as 4294967295.
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(n);
}

// Uses the log given at construction, so that log must outlive this object; renderPass takes its
// own.
void OpenCLPerThreadRenderer::restart() { tracer->initialiseOrUpdate(log); }

std::string OpenCLPerThreadRenderer::getStatsString(double, double) { return std::string(); }

void OpenCLPerThreadRenderer::resetStats() {}

void OpenCLPerThreadRenderer::setMaxContribution(float max_contribution)
{
    tracer->setMaxContribution(max_contribution);
}

void OpenCLPerThreadRenderer::setRealtime(bool realtime) { tracer->setRealtime(realtime); }

void OpenCLPerThreadRenderer::fullReset() { tracer->markForReinitialisation(); }
