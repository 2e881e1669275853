/*
 * Implements the interface with bodies that do no work, so a derived test double overrides just
 * the calls it scripts. The one piece of state is last_error, which a derived class may set to
 * choose the error text a caller reads back.
 */
#pragma once

#include "host/VestraInterface.h"

// A stand-in for the library's interface that does nothing and answers 0, an empty queue and an
// empty error text, for tests that replace "VestraInterface" and script only the calls they
// watch.
class InertInterface : public Vestra::VestraInterface
{
public:
    // The function is passed on to the base and has to match how the object was allocated; an
    // object made with new needs one that uses delete.
    explicit InertInterface(Vestra::DestroyFunction destroy) : VestraInterface(destroy) {}

    int setPaths(const Vestra::String&, const Vestra::String&) override { return 0; }
    void shutdown() override {}
    // Unlike the other int calls this answers 1, so callers that ask first go on to use the
    // interface.
    int isAvailable() override { return 1; }
    int initialise(const Vestra::Vector<Vestra::String>&) override { return 0; }
    double getSamplesPerPixel() override { return 0.0; }
    double getRenderTimeElapsed() override { return 0.0; }
    uint64_t getTotalSamples() override { return 0; }
    double getSamplesPerSecond() override { return 0.0; }
    int buildScene(const Vestra::Reference<Vestra::SceneNodeRoot>&, Vestra::RenderBuffer*,
                   const Vestra::Vector<Vestra::String>&,
                   const Vestra::Reference<Vestra::DataManager>&,
                   const Vestra::Reference<Vestra::ToneMapper>&) override
    {
        return 0;
    }
    void cancelSceneBuild() override {}
    void startRendering() override {}
    void pauseRendering() override {}
    void resumeRendering() override {}
    void stopRendering() override {}
    void updateNodes() override {}
    void setRealtime(bool) override {}
    void traceRayThroughPixel(float, float) override {}
    void traceRay(double, double, double, double, double, double) override {}
    void enableNetworkRendering() override {}
    void disableNetworkRendering() override {}
    void settingsFileChanged() override {}
    void lockMessageQueue() override {}
    // Agrees with dequeueMessage() below: the queue reports itself empty and there is no message
    // to hand out.
    bool isMessageQueueEmpty() override { return true; }
    Vestra::MessageInterface* dequeueMessage() override { return nullptr; }
    void unlockMessageQueue() override {}
    const Vestra::String& getLastError() override { return last_error; }
    // Returns the same string as getLastError(), so a derived class that sets last_error changes
    // the version text as well.
    const Vestra::String& getVersionString() override { return last_error; }
    int setPriority(int) override { return 0; }
    void invalidateResource(const Vestra::String&) override {}

protected:
    Vestra::String last_error;
};
