#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/scene/SceneNode.h"
#include "host/InterfaceBase.h"
#include "host/OpenCLDeviceList.h"

class DataManagers;
class TextureServer;

namespace Vestra
{

class FloatBuffer;
class RenderBuffer;
class SceneNodeRoot;
class UInt8Buffer;

// The operations the host calls on the small library objects it creates by name. The objects
// themselves live on the library side.

// "DataManagerDLLAPI": holds the engine's data caches.
class DataManagerDLLAPIInterface : public InterfaceBase
{
public:
    explicit DataManagerDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    // New caches over the resources directory, replacing the ones held before.
    virtual void setInstallPath(const String& path) = 0;
    // Null before setInstallPath.
    virtual DataManagers* getDataManagers() const = 0;
};

// "TextureManagerDLLAPI": exposes a texture store it does not own.
class TextureManagerDLLAPIInterface : public InterfaceBase
{
public:
    explicit TextureManagerDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    virtual void setTextureServer(TextureServer* server) = 0;
    virtual TextureServer* getTextureServer() const = 0;
};

// "MaterialSerialisationDLLAPI": reads material files. Failures are raised as
// VestraException with the loader's text.
class MaterialSerialisationDLLAPIInterface : public InterfaceBase
{
public:
    explicit MaterialSerialisationDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    // The file's nodes, appended to nodes_out, with the UIDs the file gives them.
    virtual void loadMaterial(const String& path, Vector<SceneNodeRef>& nodes_out) = 0;
    // Loads, raises every loaded UID by the root's next free UID, adds the nodes to the root
    // and re-links the whole graph, under the root's mutex. Nothing is added when loading
    // fails.
    virtual void loadMaterialIntoScene(const String& path, const Reference<SceneNodeRoot>& root,
                                       Vector<SceneNodeRef>& nodes_out) = 0;
};

// "ToneMapperDLLAPI": tone-maps a render buffer's film into the 8-bit and float buffers on a
// worker thread of its own. Updates and passes run there one at a time, in the order asked.
class ToneMapperDLLAPIInterface : public InterfaceBase
{
public:
    explicit ToneMapperDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    // Holds the buffers (either output buffer may be null) and the two directories. Never
    // fails: error_out is emptied.
    virtual void initialise(const String& resources_dir, const String& appdata_dir,
                            const Reference<RenderBuffer>& render_buffer,
                            const Reference<UInt8Buffer>& uint8_buffer,
                            const Reference<FloatBuffer>& float_buffer, String& error_out) = 0;
    // Queues the engine form of the three nodes, cancelling every update and pass still
    // waiting. A null node, or a conversion failure, leaves its text in error_out and queues
    // nothing; success empties error_out.
    virtual void update(const SceneNodeRef& tonemapping, const SceneNodeRef& render_settings,
                        const SceneNodeRef& camera, String& error_out) = 0;
    // Waits for a running pass, then later passes write into this buffer (null: none).
    virtual void setFloatBuffer(const Reference<FloatBuffer>& float_buffer) = 0;
    // Queues one pass; nothing before the first update.
    virtual void startToneMapping() = 0;
    // No update or pass queued or running.
    virtual bool isToneMappingDone() = 0;
    // Queues one pass (nothing before the first update) and waits for every queued task.
    virtual void toneMapAndWait() = 0;
    // Whether a pass has completed since the last call.
    virtual bool takeImageUpdated() = 0;
};

// "ImageSaverDLLAPI": writes a render's images on a worker thread of its own, each file under
// its name with "_temp" appended first, then moved into place. Requests run one at a time in
// the order made.
class ImageSaverDLLAPIInterface : public InterfaceBase
{
public:
    explicit ImageSaverDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    // The buffers stay owned by the caller, who keeps them alive while the saver exists; the
    // float buffer may be null. Application settings that cannot be loaded are reported on the
    // console and the defaults serve.
    virtual void initialise(const String& resources_dir, const String& appdata_dir,
                            const String& scene_path, RenderBuffer* render_buffer,
                            UInt8Buffer* uint8_buffer, FloatBuffer* float_buffer,
                            SceneNode* render_settings) = 0;
    // Waits for the queued saves, then later saves read this buffer.
    virtual void setFloatBuffer(FloatBuffer* float_buffer) = 0;
    virtual void saveVri(const String& path, const String& scene_data) = 0;
    virtual void saveToneMappedEXR(const String& path) = 0;
    virtual void saveUnToneMappedEXR(const String& path) = 0;
    virtual void savePng(const String& path) = 0;
    virtual void saveJpeg(const String& path) = 0;
    virtual void saveTiff(const String& path) = 0;
    virtual void setRenderTime(double seconds) = 0;
    virtual bool isSavingDone() = 0;
    // Raises VestraException when the application settings cannot be loaded; the settings
    // held before stay.
    virtual void reloadSettings() = 0;
    // The text of the latest failure since the latest request; empty when none.
    virtual const String& getErrorText() = 0;
    // The failure texts of every request that has failed since the previous call, in the
    // order the requests were made; each failed request appears once.
    virtual void takeSaveFailures(Vector<String>& failures_out) = 0;
};

// "HardwareInfoDLLAPI": lists the machine's OpenCL devices from the engine's process-wide OpenCL
// record. Stateless.
class HardwareInfoDLLAPIInterface : public InterfaceBase
{
public:
    explicit HardwareInfoDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    // A new list (count 0 before it is referenced), in the order of the engine's device list;
    // empty when OpenCL is absent or its enumeration failed. Never throws.
    virtual Reference<OpenCLDeviceList> getOpenCLDevices() = 0;
};

} // namespace Vestra
