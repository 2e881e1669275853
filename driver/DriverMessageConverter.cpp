/*
 * Translates engine messages into host messages and appends them to the host's queue.
 * handleMessage first calls the listeners, then looks the message up in a constant table of rules,
 * each of which pairs an engine class with its from function. The from functions allocate the host
 * message and return a raw pointer, or null when there is nothing to pass on; the queue takes that
 * pointer over once append succeeds. Supporting another engine class takes a from function and a
 * line in the table.
 */
#include "driver/DriverMessageConverter.h"

#include "driver/DriverMessages.h"
#include "driver/DriverThreadMessages.h"
#include "driver/HostMessageQueue.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/ErrorMessage.h"
#include "foundation/LogMessage.h"
#include "host/HostMessages.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <typeinfo>

namespace
{

// Handed to each host message when it is made, so that the message carries its own means of
// destruction.
const Vestra::DestroyFunction destroy = &destroyLibraryObject;

Vestra::MessageInterface* fromLog(const LogMessage& m)
{
    return new Vestra::LogMessage(destroy, Vestra::String(m.msg));
}

Vestra::MessageInterface* fromStatus(const StatusMessage& m)
{
    // Null here means the status is dropped: status 4, for example, matches its rule but nothing
    // is queued.
    if (m.status < 0 || m.status > 3)
        return nullptr;
    return new Vestra::StatusMessage(destroy, m.status);
}

Vestra::MessageInterface* fromError(const ErrorMessage& m)
{
    return new Vestra::ErrorMessage(destroy, Vestra::String(m.msg));
}

Vestra::MessageInterface* fromRealtimeError(const RealtimeErrorMessage& m)
{
    return new Vestra::RealtimeErrorMessage(destroy, Vestra::String(m.text));
}

Vestra::MessageInterface* fromHalt(const HaltRequested&)
{
    // Halt and engine stop share one host class and differ only in this code: 1 for a halt, 2 for
    // a stop. pumpConsoleMessages tests for the same numbers, so they must change together.
    return new Vestra::EventMessage(destroy, 1);
}

Vestra::MessageInterface* fromEngineStopped(const EngineStopped&)
{
    return new Vestra::EventMessage(destroy, 2);
}

Vestra::MessageInterface* fromClientConnected(const ClientConnectedMessage& m)
{
    return new Vestra::ClientConnectedMessage(destroy, Vestra::String(m.slave_address),
                                              Vestra::String(m.description), m.samples_per_second);
}

Vestra::MessageInterface* fromClientDisconnected(const ClientDisconnectedMessage& m)
{
    return new Vestra::ClientDisconnectedMessage(destroy, Vestra::String(m.slave_address));
}

Vestra::MessageInterface* fromProgress(const BuildProgressMessage& m)
{
    return new Vestra::ProgressMessage(destroy, Vestra::String(m.text), m.progress);
}

Vestra::MessageInterface* fromTraceRayDone(const TraceRayDoneMessage& m)
{
    const Vestra::TraceRayDoneMessage::Position hit = {m.hit_position[0], m.hit_position[1],
                                                       m.hit_position[2]};
    // The two indices are unsigned in the engine and signed for the host, so 4294967295 arrives as
    // -1.
    return new Vestra::TraceRayDoneMessage(destroy, m.distance, hit, m.material_uid, m.object_uid,
                                           static_cast<int32_t>(m.primitive_index),
                                           static_cast<int32_t>(m.material_index),
                                           Vestra::String(m.report));
}

Vestra::MessageInterface* fromUpdateDone(const UpdateDoneMessage& m)
{
    return new Vestra::UpdateDoneMessage(destroy, m.ok, m.scene_sequence_num);
}

Vestra::MessageInterface* fromSceneInfo(const SceneInfoMessage& m)
{
    // Filled by name because the engine message lists its counts in another order. Emitting
    // objects and triangles keep 64 bits, the others 32.
    Vestra::SceneInfoMessage::Counts counts;
    counts.dynamic_objects = static_cast<uint32_t>(m.num_dynamic_objects);
    counts.light_layers = static_cast<uint32_t>(m.num_light_layers);
    counts.objects = static_cast<uint32_t>(m.num_objects);
    counts.emitting_objects = static_cast<uint64_t>(m.num_emitting_objects);
    counts.unique_triangles = static_cast<uint32_t>(m.num_unique_triangles);
    counts.triangles = static_cast<uint64_t>(m.num_triangles);
    counts.materials = static_cast<uint32_t>(m.num_materials);
    return new Vestra::SceneInfoMessage(destroy, counts, Vestra::String(m.text));
}

Vestra::MessageInterface* fromAssetsMissing(const AssetsMissingMessage& m)
{
    return new Vestra::AssetsMissingMessage(destroy, m.paths);
}

Vestra::MessageInterface* fromPassDone(const PassDoneMessage& m)
{
    return new Vestra::PassDoneMessage(destroy, m.pass, m.change_count);
}

// One line of the conversion table. The type reference stays valid because type_info objects live
// until the program ends.
struct Rule
{
    const std::type_info& type;
    bool (*matches)(const ThreadMessage&);
    Vestra::MessageInterface* (*convert)(const ThreadMessage&);
};

// The from function is a template argument, so the lambdas capture nothing and can be stored as
// plain function pointers. The static_cast in the second one relies on the caller having matched
// the type first.
template <class E, Vestra::MessageInterface* (*F)(const E&)> Rule rule()
{
    return Rule{typeid(E),
                [](const ThreadMessage& m) { return dynamic_cast<const E*>(&m) != nullptr; },
                [](const ThreadMessage& m) { return F(static_cast<const E&>(m)); }};
}

// In the order an engine message is tested against them; the first match converts it.
const Rule rules[] = {
    rule<LogMessage, &fromLog>(),
    rule<StatusMessage, &fromStatus>(),
    rule<ErrorMessage, &fromError>(),
    rule<RealtimeErrorMessage, &fromRealtimeError>(),
    rule<HaltRequested, &fromHalt>(),
    rule<EngineStopped, &fromEngineStopped>(),
    rule<ClientConnectedMessage, &fromClientConnected>(),
    rule<ClientDisconnectedMessage, &fromClientDisconnected>(),
    rule<BuildProgressMessage, &fromProgress>(),
    rule<TraceRayDoneMessage, &fromTraceRayDone>(),
    rule<UpdateDoneMessage, &fromUpdateDone>(),
    rule<SceneInfoMessage, &fromSceneInfo>(),
    rule<AssetsMissingMessage, &fromAssetsMissing>(),
    rule<PassDoneMessage, &fromPassDone>(),
};

// Returns a new host message that the caller owns, or null when no rule matches or the matching
// rule declines.
Vestra::MessageInterface* convert(const ThreadMessage& m)
{
    // None of the classes derives from another, so a message of exactly one of them has its
    // rule found by its type alone; the tests by class are for anything else.
    const std::type_info& type = typeid(m);
    // Compares the message's dynamic type with each rule, which spares the casts: an ErrorMessage
    // is found at the third comparison.
    for (const Rule& r : rules)
        if (r.type == type)
            return r.convert(m);
    // Reached only by a class that is not in the table itself, such as one derived from
    // LogMessage, which is then converted as its base. Here the order of the table decides.
    for (const Rule& r : rules)
        if (r.matches(m))
            return r.convert(m);
    return nullptr;
}

} // namespace

void DriverMessageConverter::handleMessage(const RefPtr<ThreadMessage>& message)
{
    // Must precede the conversion, which dereferences the pointer.
    if (message.getPointer() == nullptr)
        return;
    // Listeners are optional, and calling an empty std::function would throw, hence the test. A
    // listener that throws leaves the message unqueued.
    if (halt_listener && dynamic_cast<const HaltRequested*>(message.getPointer()) != nullptr)
        halt_listener();
    if (render_start_listener)
        if (const auto* status = dynamic_cast<const StatusMessage*>(message.getPointer()))
            if (status->status == 3)
                render_start_listener();
    if (Vestra::MessageInterface* host_message = convert(*message))
    {
        try
        {
            queue->append(host_message);
        }
        catch (...)
        {
            // If append throws, the message still belongs to this call; the Reference releases it
            // at the end of the block, and the exception goes on to the poster.
            Vestra::Reference<Vestra::MessageInterface> drop(host_message);
            throw;
        }
    }
}
