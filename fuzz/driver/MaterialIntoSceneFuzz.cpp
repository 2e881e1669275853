// Material files from any source, loaded into a scene through the library's material loader.
// The first four bytes choose the scene's next free UID, so the renumbering meets its limits;
// the rest is the file. Bad input must end in Vestra::VestraException and then leave the scene
// unchanged. A load that succeeds raises every loaded UID by the offset and leaves each added
// node findable by its UID.

#include "api/host/VestraException.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/LibraryObjects.h"
#include "fuzz/driver/FuzzScratchDir.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

const FuzzScratchDir& fuzzDirectory()
{
    static const FuzzScratchDir d("vrm");
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t next_uid;
    std::memcpy(&next_uid, data, 4);
    if (next_uid == 0 || next_uid == Vestra::NO_UID)
        next_uid = 1;
    const FuzzScratchDir& d = fuzzDirectory();
    d.writeInput(data + 4, size - 4);

    Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
    root->setNextUID(next_uid);
    Vestra::Reference<Vestra::MaterialSerialisationDLLAPI> loader(
        new Vestra::MaterialSerialisationDLLAPI());
    Vestra::Vector<Vestra::SceneNodeRef> nodes;
    try
    {
        loader->loadMaterialIntoScene(Vestra::String(d.input), root, nodes);
    }
    catch (const Vestra::VestraException&)
    {
        if (root->nodes.size() != 0 || nodes.size() != 0)
            abort();
        return 0;
    }
    if (root->nodes.size() != nodes.size())
        abort();
    for (const Vestra::SceneNodeRef& node : nodes)
        if (node->getUID() != Vestra::NO_UID &&
            (node->getUID() < next_uid || root->findNode(node->getUID()) == nullptr))
            abort();
    return 0;
}
