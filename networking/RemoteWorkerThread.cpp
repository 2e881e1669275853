/*
 * Decodes the command stream of one remote-control peer and turns it into messages for the sink.
 * doRun stays in readCommands, whose loop has no exit of its own and ends when an exception such
 * as a socket error is thrown. A node update carries several XML documents; each is read whole
 * from the stream and then parsed, so a bad document does not disturb the reading of the next. The
 * parsed nodes are collected and posted in one message, and the running scene is not touched from
 * this thread.
 */
#include "networking/RemoteWorkerThread.h"

#include "api/host/VestraException.h"
#include "api/parser/SceneParseUtils.h"
#include "api/parser/SceneParserExcep.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/LogMessage.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/RemoteNodeUpdatedMessage.h"
#include "networking/RemoteResourceInvalidatedMessage.h"
#include "networking/SocketInterface.h"

#include <pugixml.hpp>

#include <cstring>
#include <exception>
#include <new>

RemoteWorkerThread::RemoteWorkerThread(const std::string& installation_dir_,
                                       const std::string& app_data_dir_,
                                       const std::string& scene_path_,
                                       const RefPtr<MySocket>& connection_,
                                       const Vestra::Reference<Vestra::SceneNodeRoot>& scene_root_,
                                       ThreadMessageSink* sink_)
    : connection(connection_), sink(sink_), installation_dir(installation_dir_),
      app_data_dir(app_data_dir_), scene_path(scene_path_), scene_root(scene_root_)
{
    // Worked out once, since the same directories go with every document this worker parses.
    parser_dirs.scene_directory = Vestra::String(FileUtils::getDirectory(scene_path));
    parser_dirs.settings_directory = Vestra::String(installation_dir);
}

RemoteWorkerThread::~RemoteWorkerThread() {}

void RemoteWorkerThread::doRun()
{
    consolePrint("RemoteWorkerThread::doRun()");
    consolePrint(connection->getRemoteAddress().toString());

    readCommands(*connection);

    // Nothing was sent on the connection, so there is nothing to drain: closing now keeps the
    // end of a failed connection from waiting for a peer that does not close.
    connection->close();
}

void RemoteWorkerThread::kill()
{
    // Closing the socket is how a kill reaches a thread waiting in a read; there is no flag to
    // poll.
    connection->close();
}

void RemoteWorkerThread::readCommands(SocketInterface& c)
{
    try
    {
        while (true)
        {
            const uint32_t code = c.readUInt32();
            // The commands have no common length field, so each branch must consume exactly its
            // own payload or the next word read would not be a code. A disconnect command is only
            // logged, and reading goes on.
            if (code == node_update_code)
                readNodeUpdate(c);
            else if (code == disconnect_code)
                postLog("Received Disconnect message.");
            else if (code == resource_invalidated_code)
            {
                const std::string resource = c.readString(max_text_length);
                sink->handleMessage(
                    RefPtr<ThreadMessage>(new RemoteResourceInvalidatedMessage(resource)));
            }
            // Any other code carries nothing that can be read: the next word is the next code.
        }
    }
    catch (const MySocketExcep& e)
    {
        // Errors in the stream and the refusal of an excessive document count both arrive here and
        // end the worker's reading.
        postLog("Connection failed: " + e.what());
    }
    catch (const std::bad_alloc&)
    {
        postLog("Connection failed: out of memory");
    }
}

void RemoteWorkerThread::readNodeUpdate(SocketInterface& c)
{
    const uint64_t num_documents = c.readUInt64();
    // Checked before anything is read for the documents. The exception ends the connection,
    // because without reading the documents there is no way to find the next command.
    if (num_documents > max_node_documents)
        throw MySocketExcep("too many node documents", MySocketExcep::Kind_Other);

    // Shared by all documents of the command, so their nodes keep the order of arrival.
    Vestra::Vector<Vestra::SceneNodeRef> nodes;
    for (uint64_t i = 0; i < num_documents; ++i)
    {
        // The value still has to be consumed, or the string read below would start at the wrong
        // byte.
        c.readUInt64(); // The sender's own value; it means nothing here.
        const std::string text = c.readString(max_text_length);

        // Whatever one document does wrong costs only the rest of that document.
        try
        {
            // The text has already been taken off the stream, so a parse failure leaves the
            // connection at the next document. Nodes appended before the failure stay in the list.
            readNodeDocument(text, nodes);
        }
        catch (const Vestra::Exception& e)
        {
            report(e.what());
        }
        catch (const SceneParserExcep& e)
        {
            report(e.what());
        }
        catch (const Vestra::SceneParseUtilsExcep& e)
        {
            report(e.what());
        }
        catch (const StringUtilsExcep& e)
        {
            report(e.what());
        }
        catch (const Vestra::VestraException& e)
        {
            report(e.what());
        }
        catch (const std::bad_alloc&)
        {
            report("Out of memory while reading a node document.");
        }
        catch (const std::exception& e)
        {
            report(std::string("Error reading a node document: ") + e.what());
        }
    }

    // Posted even when the list is empty, as with zero documents or when all of them failed. A
    // socket error part way through skips this line, so the nodes gathered until then are dropped
    // with the command.
    sink->handleMessage(RefPtr<ThreadMessage>(new RemoteNodeUpdatedMessage(std::move(nodes))));
}

void RemoteWorkerThread::readNodeDocument(const std::string& text,
                                          Vestra::Vector<Vestra::SceneNodeRef>& nodes)
{
    pugi::xml_document doc;
    // The default parse options leave comments and declarations out of the tree, so the first
    // child is the root element even when a declaration precedes it.
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw Vestra::Exception("Error parsing XML");
    const pugi::xml_node root = doc.first_child();
    if (!root)
        throw Vestra::Exception("doc.first_child() was NULL");

    // A fresh parser per document, so that names and materials of one document never bind
    // those of another.
    Vestra::SceneParser parser;
    // The flags apply to the elements that follow, not to the whole document: with node A, then
    // dirty_flags 4, then node B, A is given 0 and B is given 4. A later dirty_flags element
    // replaces the value.
    uint32_t dirty_flags = 0;
    for (pugi::xml_node element = root.first_child(); element; element = element.next_sibling())
    {
        // Text between the elements also appears among the siblings and is passed over.
        if (element.type() != pugi::node_element)
            continue;
        if (std::strcmp(element.name(), "dirty_flags") == 0)
        {
            dirty_flags = (uint32_t)StringUtils::stringToUInt64(element.child_value());
            continue;
        }
        // A null result is not an error: the element gave no node to send, and the loop goes on
        // with the next.
        const Vestra::SceneNodeRef node = parser.parseTopLevelElements(element, parser_dirs);
        if (node.isNull())
            continue;
        node->setDirtyFlags(dirty_flags);
        // Appending node by node is what lets the earlier ones survive when a later element
        // throws.
        nodes.push_back(node);
    }
}

void RemoteWorkerThread::report(const std::string& text)
{
    // The text goes to the local console as well as to the sink, while postLog alone reaches only
    // the sink.
    consolePrint(text);
    postLog(text);
}

void RemoteWorkerThread::postLog(const std::string& text)
{
    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text + "\n")));
}
