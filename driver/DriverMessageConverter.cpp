#include "driver/DriverMessageConverter.h"

#include "driver/DriverMessages.h"
#include "driver/DriverThreadMessages.h"
#include "driver/HostMessageQueue.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/ErrorMessage.h"
#include "foundation/LogMessage.h"
#include "host/HostMessages.h"
#include "renderer/world/RenderThreadMessages.h"

namespace
{

Vestra::MessageInterface* convert(const ThreadMessage* m)
{
    const Vestra::DestroyFunction f = &destroyLibraryObject;
    if (const auto* log = dynamic_cast<const LogMessage*>(m))
        return new Vestra::LogMessage(f, Vestra::String(log->msg));
    if (const auto* status = dynamic_cast<const StatusMessage*>(m))
    {
        if (status->status < 0 || status->status > 3)
            return nullptr;
        return new Vestra::StatusMessage(f, status->status);
    }
    if (const auto* error = dynamic_cast<const ErrorMessage*>(m))
        return new Vestra::ErrorMessage(f, Vestra::String(error->msg));
    if (const auto* realtime_error = dynamic_cast<const RealtimeErrorMessage*>(m))
        return new Vestra::RealtimeErrorMessage(f, Vestra::String(realtime_error->text));
    if (dynamic_cast<const HaltRequested*>(m))
        return new Vestra::EventMessage(f, 1);
    if (const auto* progress = dynamic_cast<const BuildProgressMessage*>(m))
        return new Vestra::ProgressMessage(f, Vestra::String(progress->text), progress->progress);
    if (const auto* trace = dynamic_cast<const TraceRayDoneMessage*>(m))
    {
        const Vestra::TraceRayDoneMessage::Position hit = {
            trace->hit_position[0], trace->hit_position[1], trace->hit_position[2]};
        return new Vestra::TraceRayDoneMessage(
            f, trace->distance, hit, trace->material_uid, trace->object_uid,
            static_cast<int32_t>(trace->primitive_index),
            static_cast<int32_t>(trace->material_index), Vestra::String(trace->report));
    }
    if (const auto* update = dynamic_cast<const UpdateDoneMessage*>(m))
        return new Vestra::UpdateDoneMessage(f, update->ok, update->scene_sequence_num);
    if (const auto* info = dynamic_cast<const SceneInfoMessage*>(m))
    {
        Vestra::SceneInfoMessage::Counts counts;
        counts.dynamic_objects = static_cast<uint32_t>(info->num_dynamic_objects);
        counts.light_layers = static_cast<uint32_t>(info->num_light_layers);
        counts.objects = static_cast<uint32_t>(info->num_objects);
        counts.emitting_objects = static_cast<uint64_t>(info->num_emitting_objects);
        counts.unique_triangles = static_cast<uint32_t>(info->num_unique_triangles);
        counts.triangles = static_cast<uint64_t>(info->num_triangles);
        counts.materials = static_cast<uint32_t>(info->num_materials);
        return new Vestra::SceneInfoMessage(f, counts, Vestra::String(info->text));
    }
    if (const auto* missing = dynamic_cast<const AssetsMissingMessage*>(m))
        return new Vestra::AssetsMissingMessage(f, missing->paths);
    if (const auto* pass = dynamic_cast<const PassDoneMessage*>(m))
        return new Vestra::PassDoneMessage(f, pass->pass, pass->change_count);
    return nullptr;
}

} // namespace

void DriverMessageConverter::handleMessage(const RefPtr<ThreadMessage>& message)
{
    if (message.getPointer() == nullptr)
        return;
    if (Vestra::MessageInterface* host_message = convert(message.getPointer()))
    {
        try
        {
            queue->append(host_message);
        }
        catch (...)
        {
            Vestra::Reference<Vestra::MessageInterface> drop(host_message);
            throw;
        }
    }
}
