/*
 * Defines the messages the engine hands to its host, as pairs of an abstract interface with the
 * getters and a concrete class that stores the values in const members. The library side
 * constructs the concrete class from a destroy function and the values; the host reads getType,
 * casts to the matching interface and calls its getters. Because the getters are virtual and the
 * last release goes through the destroy function, the host needs neither the concrete class nor
 * its allocator. A new kind takes an enumerator, an interface and a class whose getType returns
 * that enumerator.
 */
#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "host/InterfaceBase.h"

#include <cstdint>

namespace Vestra
{

// What the engine tells a front end. The library side builds each message on an engine thread
// and queues it once; the host drains it into a Reference (count 1) and dispatches on getType.
// A message never changes after construction. The engine's own thread messages of the same
// simple names live in the global namespace.
class MessageInterface : public InterfaceBase
{
public:
    // The values are written out so that adding a kind does not shift the others; 2 is not
    // assigned. Both sides of the library boundary must be built with the same numbers, since a
    // receiver picks the interface to cast to by this value.
    enum Type : int32_t
    {
        LOG = 0,
        ERROR = 1,
        EVENT = 3,
        CLIENT_CONNECTED = 4,
        CLIENT_DISCONNECTED = 5,
        STATUS = 6,
        PROGRESS = 7,
        TRACE_RAY_DONE = 8,
        SCENE_INFO = 9,
        REALTIME_ERROR = 10,
        UPDATE_DONE = 11,
        ASSETS_MISSING = 12,
        PASS_DONE = 13
    };

    // The reference count starts at 0, so a new message is freed when the first Reference to it
    // lets go, unless another was taken meanwhile. The function given here must match the way the
    // message was allocated.
    explicit MessageInterface(DestroyFunction destroy_function) : InterfaceBase(destroy_function) {}
    // Has to agree with the concrete class: a static_cast chosen by a wrong value would give
    // undefined behaviour at the first getter call.
    virtual int32_t getType() const = 0;
};

// Dropping the last MessageRef destroys the message and with it whatever its getters returned by
// reference, so copy a text that must live longer. The count is not atomic, so two threads must
// not copy or drop references to one message at the same time.
typedef Reference<MessageInterface> MessageRef;

// The interface classes: what the host may ask of each kind.

class LogMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual const String& getMessage() const = 0;
};

// Has the same getter as the log interface but is its sibling, not its subclass: a dynamic_cast
// from one to the other gives null.
class ErrorMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual const String& getMessage() const = 0;
};

// Event 1: the render's halt time or halt samples per pixel was reached. Event 2: the engine's
// command has ended (its render driver stopped or its tool finished); no more samples come.
class EventMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    // A plain integer that is not checked on construction, so a receiver should have a default
    // branch for values it does not know.
    virtual int32_t getEvent() const = 0;
};

// The address is the one getter shared with the disconnected message, so it is what a host can use
// to pair the two.
class ClientConnectedMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual const String& getAddress() const = 0;
    virtual const String& getDescription() const = 0;
    virtual float getSamplesPerSecond() const = 0;
};

class ClientDisconnectedMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual const String& getAddress() const = 0;
};

// 0 scene loading has begun, 1 the build was cancelled, 2 the scene is built, 3 rendering has
// started.
class StatusMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual int32_t getStatus() const = 0;
};

class ProgressMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual const String& getMessage() const = 0;
    // Passed on exactly as the sender gave it, with no clamping; code that needs a bounded value
    // has to clamp it.
    virtual double getFraction() const = 0;
};

// A miss has distance 1000000.0 and both UIDs -1.
class TraceRayDoneMessageInterface : public MessageInterface
{
public:
    struct Position
    {
        double x, y, z;
    };

    using MessageInterface::MessageInterface;
    virtual double getDistance() const = 0;
    // Test for a miss before using the position or the indices, because the rule for misses fixes
    // only the distance and the two UIDs.
    virtual Position getHitPosition() const = 0;
    virtual int32_t getMaterialUID() const = 0;
    virtual int32_t getObjectUID() const = 0;
    virtual int32_t getTriangleIndex() const = 0;
    virtual int32_t getMaterialIndex() const = 0;
    // Returned by value, unlike the getMessage functions, so the caller gets a String object of
    // its own and not a reference into the message.
    virtual String getDescription() const = 0;
};

class SceneInfoMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual uint32_t getNumDynamicObjects() const = 0;
    virtual uint64_t getNumEmittingObjects() const = 0;
    virtual uint32_t getNumLayers() const = 0;
    virtual uint32_t getNumObjects() const = 0;
    virtual uint32_t getNumUniqueTriangles() const = 0;
    // This count and the emitting objects are 64 bits wide, the other counts 32. Stored in a
    // uint32_t, 5000000000 would become 705032704.
    virtual uint64_t getNumTriangles() const = 0;
    virtual uint32_t getNumMaterials() const = 0;
    virtual String getText() const = 0;
};

class RealtimeErrorMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual const String& getMessage() const = 0;
};

// The change count is the scene root's change counter when the driver took the update.
class UpdateDoneMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual bool getSucceeded() const = 0;
    // Carried for failed updates as well, so the host can tell which state an unsuccessful update
    // belonged to.
    virtual uint64_t getChangeCount() const = 0;
};

class AssetsMissingMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual const Vector<String>& getMissingAssets() const = 0;
};

// The change count is the root's change counter of the scene state the pass rendered, all 64
// bits, so it compares with an update's count however many changes were made.
class PassDoneMessageInterface : public MessageInterface
{
public:
    using MessageInterface::MessageInterface;
    virtual int32_t getPassValue() const = 0;
    // Once a host has seen the counter reach 42 after its change, a pass reporting 41 still shows
    // the scene without that change.
    virtual uint64_t getChangeCount() const = 0;
};

// The message classes.

class LogMessage : public LogMessageInterface
{
public:
    LogMessage(DestroyFunction f, const String& message_)
        : LogMessageInterface(f), message(message_)
    {
    }
    int32_t getType() const override { return LOG; }
    const String& getMessage() const override { return message; }

private:
    // A member of the message's own, so the reference from getMessage does not depend on the
    // sender's string staying alive.
    const String message;
};

class ErrorMessage : public ErrorMessageInterface
{
public:
    ErrorMessage(DestroyFunction f, const String& message_)
        : ErrorMessageInterface(f), message(message_)
    {
    }
    int32_t getType() const override { return ERROR; }
    const String& getMessage() const override { return message; }

private:
    const String message;
};

class EventMessage : public EventMessageInterface
{
public:
    EventMessage(DestroyFunction f, int32_t event_) : EventMessageInterface(f), event(event_) {}
    int32_t getType() const override { return EVENT; }
    int32_t getEvent() const override { return event; }

private:
    const int32_t event;
};

class ClientConnectedMessage : public ClientConnectedMessageInterface
{
public:
    ClientConnectedMessage(DestroyFunction f, const String& address_, const String& description_,
                           float samples_per_second)
        : ClientConnectedMessageInterface(f), address(address_), description(description_),
          samplesPerSecond(samples_per_second)
    {
    }
    int32_t getType() const override { return CLIENT_CONNECTED; }
    const String& getAddress() const override { return address; }
    const String& getDescription() const override { return description; }
    float getSamplesPerSecond() const override { return samplesPerSecond; }

private:
    const String address;
    const String description;
    const float samplesPerSecond;
};

class ClientDisconnectedMessage : public ClientDisconnectedMessageInterface
{
public:
    ClientDisconnectedMessage(DestroyFunction f, const String& address_)
        : ClientDisconnectedMessageInterface(f), address(address_)
    {
    }
    int32_t getType() const override { return CLIENT_DISCONNECTED; }
    const String& getAddress() const override { return address; }

private:
    const String address;
};

class StatusMessage : public StatusMessageInterface
{
public:
    // Accepts any integer; keeping to the four documented states is up to the sender.
    StatusMessage(DestroyFunction f, int32_t status_) : StatusMessageInterface(f), status(status_)
    {
    }
    int32_t getType() const override { return STATUS; }
    int32_t getStatus() const override { return status; }

private:
    const int32_t status;
};

class ProgressMessage : public ProgressMessageInterface
{
public:
    ProgressMessage(DestroyFunction f, const String& message_, double fraction_)
        : ProgressMessageInterface(f), message(message_), fraction(fraction_)
    {
    }
    int32_t getType() const override { return PROGRESS; }
    const String& getMessage() const override { return message; }
    double getFraction() const override { return fraction; }

private:
    const String message;
    const double fraction;
};

class TraceRayDoneMessage : public TraceRayDoneMessageInterface
{
public:
    // The four int32_t arguments stand side by side, so swapping two of them compiles without
    // complaint. Nothing is filled in for a miss: the caller itself passes 1000000.0 and the two
    // -1 UIDs.
    TraceRayDoneMessage(DestroyFunction f, double distance_, const Position& hit_position,
                        int32_t material_uid, int32_t object_uid, int32_t triangle_index,
                        int32_t material_index, const String& description_)
        : TraceRayDoneMessageInterface(f), distance(distance_), hitPosition(hit_position),
          materialUID(material_uid), objectUID(object_uid), triangleIndex(triangle_index),
          materialIndex(material_index), description(description_)
    {
    }
    int32_t getType() const override { return TRACE_RAY_DONE; }
    double getDistance() const override { return distance; }
    Position getHitPosition() const override { return hitPosition; }
    int32_t getMaterialUID() const override { return materialUID; }
    int32_t getObjectUID() const override { return objectUID; }
    int32_t getTriangleIndex() const override { return triangleIndex; }
    int32_t getMaterialIndex() const override { return materialIndex; }
    String getDescription() const override { return description; }

private:
    const double distance;
    const Position hitPosition;
    const int32_t materialUID;
    const int32_t objectUID;
    const int32_t triangleIndex;
    const int32_t materialIndex;
    const String description;
};

class SceneInfoMessage : public SceneInfoMessageInterface
{
public:
    // Groups the numbers by name so that the constructor does not take seven bare integers. The
    // fields have no default values: a local Counts declared without an initialiser holds
    // indeterminate numbers until each field is set. With a positional initialiser, note that
    // emitting_objects comes fourth, after objects.
    struct Counts
    {
        uint32_t dynamic_objects;
        uint32_t light_layers;
        uint32_t objects;
        uint64_t emitting_objects;
        uint32_t unique_triangles;
        uint64_t triangles;
        uint32_t materials;
    };

    SceneInfoMessage(DestroyFunction f, const Counts& counts_, const String& text_)
        : SceneInfoMessageInterface(f), counts(counts_), text(text_)
    {
    }
    int32_t getType() const override { return SCENE_INFO; }
    uint32_t getNumDynamicObjects() const override { return counts.dynamic_objects; }
    uint64_t getNumEmittingObjects() const override { return counts.emitting_objects; }
    // The layer count the host sees is the light_layers field, despite the more general getter
    // name.
    uint32_t getNumLayers() const override { return counts.light_layers; }
    uint32_t getNumObjects() const override { return counts.objects; }
    uint32_t getNumUniqueTriangles() const override { return counts.unique_triangles; }
    uint64_t getNumTriangles() const override { return counts.triangles; }
    uint32_t getNumMaterials() const override { return counts.materials; }
    String getText() const override { return text; }

private:
    const Counts counts;
    const String text;
};

class RealtimeErrorMessage : public RealtimeErrorMessageInterface
{
public:
    RealtimeErrorMessage(DestroyFunction f, const String& message_)
        : RealtimeErrorMessageInterface(f), message(message_)
    {
    }
    int32_t getType() const override { return REALTIME_ERROR; }
    const String& getMessage() const override { return message; }

private:
    const String message;
};

class UpdateDoneMessage : public UpdateDoneMessageInterface
{
public:
    // Both values convert implicitly, so the order matters: passing 42 and then true would compile
    // and report success with change count 1.
    UpdateDoneMessage(DestroyFunction f, bool succeeded_, uint64_t change_count)
        : UpdateDoneMessageInterface(f), succeeded(succeeded_), changeCount(change_count)
    {
    }
    int32_t getType() const override { return UPDATE_DONE; }
    bool getSucceeded() const override { return succeeded; }
    uint64_t getChangeCount() const override { return changeCount; }

private:
    const bool succeeded;
    const uint64_t changeCount;
};

class AssetsMissingMessage : public AssetsMissingMessageInterface
{
public:
    AssetsMissingMessage(DestroyFunction f, const Vector<String>& missing_assets)
        : AssetsMissingMessageInterface(f), missingAssets(missing_assets)
    {
    }
    int32_t getType() const override { return ASSETS_MISSING; }
    const Vector<String>& getMissingAssets() const override { return missingAssets; }

private:
    // Held as a const member so that getMissingAssets can hand out a reference that stays valid
    // while the message is referenced.
    const Vector<String> missingAssets;
};

class PassDoneMessage : public PassDoneMessageInterface
{
public:
    PassDoneMessage(DestroyFunction f, int32_t pass_value, uint64_t change_count)
        : PassDoneMessageInterface(f), passValue(pass_value), changeCount(change_count)
    {
    }
    int32_t getType() const override { return PASS_DONE; }
    int32_t getPassValue() const override { return passValue; }
    uint64_t getChangeCount() const override { return changeCount; }

private:
    const int32_t passValue;
    // Cut to 32 bits, the counts 1 and 4294967297 would compare equal.
    const uint64_t changeCount;
};

} // namespace Vestra
