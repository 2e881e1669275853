// The remote-control worker's command loop over the in-memory socket, for what a connection
// cannot easily bring about: a document that the XML parser has no memory for.

#include "api/scene/SceneNodeRoot.h"
#include "networking/MySocket.h"
#include "networking/RemoteWorkerThread.h"
#include "tests/networking/BufferSocket.h"
#include "tests/networking/RemoteControlClient.h"
#include "tests/networking/RemoteControlRecorder.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// While it lives, pugixml is refused every block of more than max_block bytes.
class PugixmlMemoryLimit
{
public:
    static constexpr size_t max_block = 100000;

    // Both current functions are saved before the body replaces the allocator, so the destructor
    // can put back exactly what was there.
    PugixmlMemoryLimit()
        : old_allocate(pugi::get_memory_allocation_function()),
          old_deallocate(pugi::get_memory_deallocation_function())
    {
        // The setting is global to pugixml. The old deallocator stays in place, so it must be able
        // to free blocks that came from std::malloc.
        pugi::set_memory_management_functions(&limitedAllocate, old_deallocate);
    }
    ~PugixmlMemoryLimit() { pugi::set_memory_management_functions(old_allocate, old_deallocate); }

private:
    static void* limitedAllocate(size_t size)
    {
        // A block of exactly 100000 bytes is still granted; 100001 gets null.
        return size > max_block ? nullptr : std::malloc(size);
    }

    pugi::allocation_function old_allocate;
    pugi::deallocation_function old_deallocate;
};

// Each call has its own worker and sink, so lines from one run never reach the next. The loop runs
// on the calling thread and reads the BufferSocket, not the worker's own MySocket.
std::vector<std::string> readAll(const std::vector<unsigned char>& bytes)
{
    MessageRecorder sink;
    RefPtr<RemoteWorkerThread> worker(new RemoteWorkerThread(
        "/nonexistent/resources", "/nonexistent/appdata", "/nonexistent/scene.vrs",
        RefPtr<MySocket>(new MySocket()),
        Vestra::Reference<Vestra::SceneNodeRoot>(new Vestra::SceneNodeRoot()), &sink));
    BufferSocket socket(bytes);
    worker->readCommands(socket);
    EXPECT_TRUE(socket.out.empty());
    return sink.getLines();
}

TEST(RemoteWorkerTest, ADocumentTheXMLParserHasNoMemoryForCostsOnlyItself)
{
    const std::string material = "<material><name>red</name><diffuse/></material>";
    // The spaces follow the root element, so only the size differs: over 200000 bytes, twice the
    // limit.
    const std::string large = "<u>" + material + "</u>" + std::string(200000, ' ');
    const std::vector<unsigned char> command =
        RemoteControlClient::nodeUpdateBytes({large, "<u>" + material + "</u>"});

    // Without the limit both documents parse, which ties the later error to the refused memory.
    EXPECT_EQ(readAll(command),
              (std::vector<std::string>{"nodes: Material 'red' 0 Material 'red' 0",
                                        "log: Connection failed: Connection Closed."}));

    PugixmlMemoryLimit limit;
    EXPECT_EQ(readAll(command),
              (std::vector<std::string>{"log: Error parsing XML", "nodes: Material 'red' 0",
                                        "log: Connection failed: Connection Closed."}));
}

} // namespace
