#pragma once

#include "api/host/Reference.h"
#include "api/host/Vector.h"
#include "api/parser/SceneParser.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/MessageableThread.h"
#include "foundation/RefPtr.h"
#include "networking/MySocket.h"

#include <cstdint>
#include <string>

class SocketInterface;
class ThreadMessageSink;

// Serves one remote-control connection: reads the peer's commands and posts what they carry to
// the message sink. It never writes to the connection.
//
// Commands, each a 32-bit code and its payload:
//   3004 node update: a 64-bit count N (at most max_node_documents), then N times a 64-bit value
//        that is ignored and a NUL-terminated XML document of at most max_text_length
//        characters; posted as one RemoteNodeUpdatedMessage;
//   3008 disconnect notice, no payload: logged, and the connection stays open until the peer
//        closes it;
//   3009 resource invalidated: a NUL-terminated text of at most max_text_length characters,
//        posted as a RemoteResourceInvalidatedMessage;
//   any other code is skipped and no payload read.
// Every connection ends with a failed read, posted as "Connection failed: " + its message.
//
// The worker never touches the scene graph: it makes new nodes, in no graph, and hands them on.
class RemoteWorkerThread : public MessageableThread
{
public:
    static constexpr uint32_t node_update_code = 3004;
    static constexpr uint32_t disconnect_code = 3008;
    static constexpr uint32_t resource_invalidated_code = 3009;
    static constexpr size_t max_text_length = 1000000;
    // A larger count ends the connection before anything of the command is read, so that one
    // command cannot hold the worker or its memory for long.
    static constexpr uint64_t max_node_documents = 4096;

    // The sink is not owned and must outlive the thread. Paths in node documents are read
    // against the scene path's directory; the installation directory is the parser's settings
    // directory.
    RemoteWorkerThread(const std::string& installation_dir, const std::string& app_data_dir,
                       const std::string& scene_path, const RefPtr<MySocket>& connection,
                       const Vestra::Reference<Vestra::SceneNodeRoot>& scene_root,
                       ThreadMessageSink* sink);
    ~RemoteWorkerThread() override;

    void doRun() override;

    // Closes the connection, which makes a waiting read fail.
    void kill() override;

    // The command loop over any stream: returns once a read has failed, after posting why.
    void readCommands(SocketInterface& connection);

    // Reads one document's elements into nodes: "dirty_flags" sets the flags (truncated to 32
    // bits) of the elements after it, any other element is read by a fresh scene parser. A
    // failure throws what failed (Vestra::Exception "Error parsing XML" for text that is not
    // XML); the nodes appended before it stay.
    void readNodeDocument(const std::string& text, Vestra::Vector<Vestra::SceneNodeRef>& nodes);

private:
    // The count, the documents and the posting of one node update; socket failures propagate.
    void readNodeUpdate(SocketInterface& connection);
    // To standard output and, as a log line, to the sink.
    void report(const std::string& text);
    void postLog(const std::string& text);

    RefPtr<MySocket> connection;
    ThreadMessageSink* sink; // not owned
    std::string installation_dir;
    std::string app_data_dir;
    std::string scene_path;
    Vestra::Reference<Vestra::SceneNodeRoot> scene_root;
    Vestra::SceneDirectories parser_dirs;
};
