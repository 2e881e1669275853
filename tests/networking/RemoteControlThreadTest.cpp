// The remote-control listener and its workers over loopback, driven by the test client: the
// node-update documents, the other commands, connection ends, several peers, the connection
// limit, killing, the bind retries and that nothing is ever sent back.

#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "foundation/Clock.h"
#include "foundation/ThreadManager.h"
#include "networking/RemoteListenerThread.h"
#include "networking/RemoteWorkerThread.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/networking/RemoteControlClient.h"
#include "tests/networking/RemoteControlRecorder.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A listener launched by a manager of the test's own, bound to a free port (or the given one).
struct RunningListener
{
    // With port 0 the system picks a free port. A test that expects the bind to fail passes
    // wait_for_bind as false, since the wait below would otherwise run its full length.
    explicit RunningListener(MessageRecorder& sink, const std::string& scene_path = "",
                             int port = 0, RemoteListenerThread::ClockFunction clock = nullptr,
                             bool wait_for_bind = true)
        : listener(new RemoteListenerThread(
              "/nonexistent/resources", "/nonexistent/appdata", scene_path, port,
              Vestra::Reference<Vestra::SceneNodeRoot>(new Vestra::SceneNodeRoot()), &sink))
    {
        // Set before the thread is added, because the listener may read its clock as soon as it
        // runs.
        listener->setClock(clock);
        // The manager gets its own counted reference, while the member keeps the listener alive so
        // that port() can still be read after the thread has been killed.
        manager.addThread(RefPtr<MessageableThread>(listener.getPointer()));
        if (!wait_for_bind)
            return;
        // Polls for up to 2000 x 10 ms = 20 s. Running out of time is not reported here: port()
        // then still gives 0, so callers check it before they connect.
        for (int i = 0; i < 2000 && listener->getBoundPort() == 0; ++i)
            usleep(10000);
    }

    int port() const { return listener->getBoundPort(); }

    // Kills the listener (and so its workers) and returns how long that took.
    double stop()
    {
        const double start = Clock::getMonotonicSeconds();
        manager.killThreadsBlocking();
        return Clock::getMonotonicSeconds() - start;
    }

    ThreadManager manager;
    RefPtr<RemoteListenerThread> listener;
};

// Standard output of the test's threads for the length of a scope; text() ends the capture.
class StdoutCapture
{
public:
    // Google Test allows one capture of standard output at a time, so two of these objects must
    // not overlap.
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        // Ends the capture when a failed ASSERT left the test before text() was called. Without
        // this the output of later tests would stay redirected and the next capture would abort
        // the run.
        if (!done)
            testing::internal::GetCapturedStdout();
    }
    std::string text()
    {
        // Marks the capture as ended so that the destructor does not end it a second time. For the
        // same reason text() may be called only once per object.
        done = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool done = false;
};

// One triangle on three vertices, which is why the expected lines below read "(3 vertices)".
const std::string kMesh = "<mesh><name>m</name><embedded_2><v p='0 0 0'/><v p='1 0 0'/>"
                          "<v p='0 1 0'/><t v='0 1 2' m='0'/></embedded_2></mesh>";
const std::string kMaterial = "<material><name>red</name><diffuse/></material>";
// The recorder's line names this node by its type, so the element model2 shows up as "Object
// 'box'".
const std::string kModel = "<model2><name>box</name><geometry_uid>5</geometry_uid><materials/>"
                           "</model2>";

// The message the scene parser gives for the element as a child of "update" (parsed against
// dirs), or "".
std::string parserMessage(const std::string& element, const Vestra::SceneDirectories& dirs)
{
    pugi::xml_document doc;
    // The wrapper gives the element a parent, as in a real document. The first first_child() below
    // is the wrapper and the second is the element, so only one element is parsed per call.
    doc.load_string(("<update>" + element + "</update>").c_str());
    try
    {
        Vestra::SceneParser parser;
        parser.parseTopLevelElements(doc.first_child().first_child(), dirs);
    }
    catch (const SceneParserExcep& e)
    {
        return e.what();
    }
    return "";
}

// What the peer's socket receives next: "the end of the stream", a byte count, or the error
// (after 10 s "Read timed out", so that a connection left open fails the test).
std::string whatComesBack(MySocket& socket)
{
    // The deadline is a point on the monotonic clock, not a duration, so it has to be computed
    // anew for each call.
    socket.setReadDeadline(Clock::getMonotonicSeconds() + 10.0);
    try
    {
        char buf[64];
        const size_t n = socket.readSomeBytes(buf, sizeof(buf));
        // A read of 0 bytes means that the peer closed its end in order. A reset arrives as an
        // exception instead and gives a different text.
        return n == 0 ? "the end of the stream" : std::to_string(n) + " bytes";
    }
    catch (const MySocketExcep& e)
    {
        return e.what();
    }
}

// A resource command whose text is too long, without the terminating 0 that the worker never
// reads: a byte left unread when the worker closes would turn its close into a reset.
std::vector<unsigned char> tooLong(const std::string& text)
{
    std::vector<unsigned char> bytes = RemoteControlClient::resourceInvalidatedBytes(text);
    bytes.pop_back();
    return bytes;
}

// One node-update command and its results. The number of entries in lines also decides how many
// messages the test waits for, so a missing entry would let a case's late message run into the
// next case.
struct DocumentCase
{
    std::string name;
    std::vector<std::string> documents;
    // The lines posted for the command, the node message last.
    std::vector<std::string> lines;
    // Printed to standard output besides, in order.
    std::vector<std::string> console;
};

// All cases go over one connection in turn, so each also shows that the one before it, even with
// broken XML, left the worker at the start of the next command. Posted lines are compared per
// case, console output as a whole at the end.
TEST(RemoteControlThreadTest, NodeUpdateDocumentsBecomeOneMessagePerCommand)
{
    // Declared before everything that uses sockets, so that it is destroyed after them.
    NetworkingInstance networking;
    ExternalTool::ScratchDir dir;
    // Four vertices and two faces. The external mesh 't' is therefore expected with 4 vertices,
    // which tells it from the embedded mesh with 3.
    dir.write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n");
    // These must agree with what the listener is given: the folder of its scene path and its
    // resource directory. The expected error texts contain full paths and would differ otherwise.
    const Vestra::SceneDirectories dirs{Vestra::String(dir.path()),
                                        Vestra::String("/nonexistent/resources")};
    const std::string teapot = "<teapot><spout/></teapot>";
    const std::string teapot_message = parserMessage(teapot, dirs);
    // The expected text comes from the parser itself, so this check makes sure that the parser
    // really refused the element and that an empty message is not compared later.
    ASSERT_EQ(teapot_message.rfind("Unknown element type: 'teapot'", 0), 0u) << teapot_message;
    const std::string missing = "<mesh><name>x</name><external><path>gone.obj</path></external>"
                                "</mesh>";
    const std::string missing_message = parserMessage(missing, dirs);
    ASSERT_NE(missing_message.find(dir.file("gone.obj")), std::string::npos) << missing_message;

    const std::string flags_error = "Failed to convert '5a' to an uint64: Invalid character 'a'";
    // Flags are tracked per document: 4294967301 is 2^32 + 5, so the node gets 5, and a document
    // without the element starts from 0 whatever the one before it set. After an error the nodes
    // already read from that document stay in the message, which is why mesh 'm' is still listed
    // before the teapot. Error lines are posted first, the single node message last, and the same
    // error text is printed to the console without the "log: " prefix.
    const DocumentCase cases[] = {
        {"no documents", {}, {"nodes:"}, {}},
        {"dirty flags apply to the elements after them",
         {"<update><dirty_flags>5</dirty_flags>" + kMesh + kMaterial + "</update>"},
         {"nodes: Mesh 'm' 5 (3 vertices) Material 'red' 5"},
         {}},
        {"no dirty flags give 0",
         {"<update>" + kMesh + kMaterial + "</update>"},
         {"nodes: Mesh 'm' 0 (3 vertices) Material 'red' 0"},
         {}},
        {"flags above 2^32 keep their low 32 bits",
         {"<update><dirty_flags>4294967301</dirty_flags>" + kMaterial + "</update>"},
         {"nodes: Material 'red' 5"},
         {}},
        {"each dirty flags element holds until the next, and documents start from 0",
         {"<update>" + kMaterial + "<dirty_flags>2</dirty_flags>" + kMesh +
              "<dirty_flags>8</dirty_flags>" + kModel + "</update>",
          "<update>" + kMaterial + "</update>"},
         {"nodes: Material 'red' 0 Mesh 'm' 2 (3 vertices) Object 'box' 8 Material 'red' 0"},
         {}},
        {"malformed XML costs only its document",
         {"<update><mesh>", "<update>" + kMaterial + "</update>", "", "plain text"},
         {"log: Error parsing XML", "log: Error parsing XML", "log: Error parsing XML",
          "nodes: Material 'red' 0"},
         {"Error parsing XML", "Error parsing XML", "Error parsing XML"}},
        {"an unknown element skips the rest of its document only",
         {"<update><dirty_flags>3</dirty_flags>" + kMesh + teapot + kMaterial + "</update>",
          "<update>" + kModel + "</update>"},
         {"log: " + teapot_message, "nodes: Mesh 'm' 3 (3 vertices) Object 'box' 0"},
         {teapot_message}},
        {"an unreadable dirty flags number skips the rest of its document",
         {"<update>" + kMaterial + "<dirty_flags>5a</dirty_flags>" + kMesh + "</update>"},
         {"log: " + flags_error, "nodes: Material 'red' 0"},
         {flags_error}},
        {"the root may have any name, and text beside the elements is ignored",
         {"<anything>text" + kMaterial + "more text</anything>", "<m/>"},
         {"nodes: Material 'red' 0"},
         {}},
        {"paths are read against the scene's directory",
         {"<update><mesh><name>t</name><external><path>tri.obj</path></external></mesh>" + missing +
          "</update>"},
         {"log: " + missing_message, "nodes: Mesh 't' 0 (4 vertices)"},
         {missing_message}},
    };

    MessageRecorder sink;
    // Started before the listener, whose thread prints its first line as soon as it runs.
    StdoutCapture capture;
    // The scene file is never written. Only its folder matters, as the base for relative paths
    // such as tri.obj. The sink is declared earlier because the listener keeps a plain pointer to
    // it.
    RunningListener running(sink, dir.file("scene.vrs"));
    ASSERT_NE(running.port(), 0);
    std::vector<std::string> expected_console = {"RemoteListenerThread::doRun()"};
    {
        RemoteControlClient client("127.0.0.1", running.port());
        // An IPv4 peer appears in its IPv6-mapped form, and the port the listener sees is the
        // client's local one, so the line can only be built once the client is connected.
        expected_console.push_back("Remote slave connected from [::ffff:127.0.0.1]:" +
                                   std::to_string(client.socket->getLocalPort()));
        expected_console.push_back("RemoteWorkerThread::doRun()");
        expected_console.push_back("::ffff:127.0.0.1");
        for (const DocumentCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Taken before sending, so that the comparison covers this command's lines and none
            // from earlier cases.
            const size_t before = sink.count();
            client.sendNodeUpdate(c.documents);
            // next() returns whatever has arrived since, not just the number waited for, so a
            // surplus line that is already there fails the comparison.
            EXPECT_EQ(sink.next(before, c.lines.size()), c.lines);
            expected_console.insert(expected_console.end(), c.console.begin(), c.console.end());
        }
    }
    // The threads have to be finished before the capture is read, or a line could still be on its
    // way.
    running.stop();

    std::string expected_text;
    for (const std::string& line : expected_console)
        expected_text += line + "\n";
    // The whole text is compared, so an additional or reordered console line fails too.
    EXPECT_EQ(capture.text(), expected_text);
}

// Each case opens a connection of its own, since several of them make the worker close it. The
// bytes are sent as one block, so the worker has to find the command borders itself.
TEST(RemoteControlThreadTest, TheOtherCommandsAndTheEndsOfAConnection)
{
    struct CommandCase
    {
        std::string name;
        std::vector<unsigned char> bytes;
        // The lines posted, then whether the peer's close is still awaited.
        std::vector<std::string> lines;
        bool connection_open;
    };
    auto join = [](std::vector<std::vector<unsigned char>> parts)
    {
        std::vector<unsigned char> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::string longest(RemoteWorkerThread::max_text_length, 'r');
    // 0x100000001 is 2^32 + 1. A reader that kept only the low 32 bits would see a count of 1 and
    // wait for a document instead of refusing.
    SocketBufferOutStream huge_count;
    huge_count.writeUInt32(3004);
    huge_count.writeUInt64(0x100000001ull);
    SocketBufferOutStream too_many;
    // One more than the 4096 allowed. No document follows the count, so the refusal has to come
    // from the count alone, and no unread byte can turn the close into a reset.
    too_many.writeUInt32(3004);
    too_many.writeUInt64(4097);

    // The unknown codes 0 and 3005 are followed directly by a valid command: if the worker read a
    // payload for them, it would swallow that command and "resource: x" would not arrive. The 4096
    // documents "<d/>" hold no elements, so they add up to one bare "nodes:" line. One of the
    // ignored values is 3004, the number of the command itself.
    const CommandCase cases[] = {
        {"a disconnect notice is logged and the connection stays open",
         join({RemoteControlClient::disconnectBytes(),
               RemoteControlClient::resourceInvalidatedBytes("after")}),
         {"log: Received Disconnect message.", "resource: after"},
         true},
        {"a resource text of the longest length is posted",
         RemoteControlClient::resourceInvalidatedBytes(longest),
         {"resource: " + longest},
         true},
        {"one character more ends the connection",
         tooLong(longest + "r"),
         {"log: Connection failed: String too long"},
         false},
        {"an unknown code is skipped without reading a payload",
         join({RemoteControlClient::codeBytes(0), RemoteControlClient::codeBytes(3005),
               RemoteControlClient::resourceInvalidatedBytes("x")}),
         {"resource: x"},
         true},
        {"more than 4096 node documents end the connection before any is read",
         too_many.buf,
         {"log: Connection failed: too many node documents"},
         false},
        {"a count in the high word too",
         huge_count.buf,
         {"log: Connection failed: too many node documents"},
         false},
        {"4096 documents are one command",
         RemoteControlClient::nodeUpdateBytes(std::vector<std::string>(4096, "<d/>")),
         {"nodes:"},
         true},
        {"the values before the documents are ignored",
         RemoteControlClient::nodeUpdateBytesWithValues(
             {{0xFFFFFFFFFFFFFFFFull, "<u>" + kMaterial + "</u>"}, {3004, "<u/>"}}),
         {"nodes: Material 'red' 0"},
         true},
    };

    NetworkingInstance networking;
    MessageRecorder sink;
    RunningListener running(sink);
    ASSERT_NE(running.port(), 0);
    for (const CommandCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RemoteControlClient client("127.0.0.1", running.port());
        // Earlier connections have posted their last line by now, because an open case waits for
        // its closing line below and a refused one ends with its error line. The count therefore
        // belongs to this case alone.
        const size_t before = sink.count();
        client.sendBytes(c.bytes);
        EXPECT_EQ(sink.next(before, c.lines.size()), c.lines);
        if (c.connection_open)
        {
            // Nothing more comes until the peer closes, and then the close is the connection's
            // end.
            usleep(100000);
            EXPECT_EQ(sink.count(), before + c.lines.size());
            client.socket->close();
            // An ordinary close by the peer is also reported with the words "Connection failed".
            EXPECT_EQ(sink.next(before + c.lines.size(), 1),
                      std::vector<std::string>{"log: Connection failed: Connection Closed."});
        }
        else
        {
            // The worker has closed its end: the client reads the end of the stream.
            EXPECT_EQ(whatComesBack(*client.socket), "the end of the stream");
        }
    }
    running.stop();
}

TEST(RemoteControlThreadTest, TwoPeersAreServedIndependently)
{
    NetworkingInstance networking;
    MessageRecorder sink;
    RunningListener running(sink);
    ASSERT_NE(running.port(), 0);
    RemoteControlClient a("127.0.0.1", running.port());
    // One peer comes over IPv4 and the other over IPv6, so the single port has to take both.
    RemoteControlClient b("::1", running.port());

    // a stops in the middle of a command; b is served meanwhile.
    const std::vector<unsigned char> a_first = RemoteControlClient::resourceInvalidatedBytes("a0");
    // Five bytes are the 4-byte code and the "a" of the text. The worker for this peer now waits
    // for "0" and the terminating 0.
    a.sendBytes(std::vector<unsigned char>(a_first.begin(), a_first.begin() + 5));
    b.sendResourceInvalidated("b0");
    b.sendNodeUpdate({"<u>" + kMaterial + "</u>"});
    // Only b's two lines may be here, although a connected and sent first.
    EXPECT_EQ(sink.next(0, 2),
              (std::vector<std::string>{"resource: b0", "nodes: Material 'red' 0"}));
    a.sendBytes(std::vector<unsigned char>(a_first.begin() + 5, a_first.end()));
    EXPECT_EQ(sink.next(2, 1), std::vector<std::string>{"resource: a0"});

    // Interleaved commands keep each peer's order.
    for (int i = 1; i <= 20; ++i)
    {
        a.sendResourceInvalidated("a" + std::to_string(i));
        b.sendResourceInvalidated("b" + std::to_string(i));
    }
    // 3 lines from the first part and 2 x 20 from the loop make 43.
    ASSERT_TRUE(sink.waitForCount(43));
    std::vector<std::string> a_lines, b_lines;
    // Order between the peers is not fixed, so the lines are split before comparing. Whatever does
    // not start with "resource: a" goes to b, which makes a stray line fail b's comparison.
    for (const std::string& line : sink.getLines())
        (line.rfind("resource: a", 0) == 0 ? a_lines : b_lines).push_back(line);
    std::vector<std::string> a_expected, b_expected = {"resource: b0", "nodes: Material 'red' 0"};
    for (int i = 0; i <= 20; ++i)
    {
        a_expected.push_back("resource: a" + std::to_string(i));
        if (i > 0)
            b_expected.push_back("resource: b" + std::to_string(i));
    }
    EXPECT_EQ(a_lines, a_expected);
    EXPECT_EQ(b_lines, b_expected);
    running.stop();
}

TEST(RemoteControlThreadTest, KillingTheListenerEndsEveryWorkerAtOnce)
{
    NetworkingInstance networking;
    MessageRecorder sink;
    RunningListener running(sink);
    ASSERT_NE(running.port(), 0);
    std::vector<std::unique_ptr<RemoteControlClient>> clients;
    for (int i = 0; i < 3; ++i)
    {
        clients.emplace_back(new RemoteControlClient(i == 1 ? "::1" : "127.0.0.1", running.port()));
        clients.back()->sendResourceInvalidated("c" + std::to_string(i));
    }
    // One worker waits in the middle of a document.
    SocketBufferOutStream partial;
    // A command announcing one document, its value 0, and then four characters without the
    // terminating 0, so the worker cannot finish reading.
    partial.writeUInt32(RemoteWorkerThread::node_update_code);
    partial.writeUInt64(1);
    partial.writeUInt64(0);
    partial.writeData("<upd", 4);
    clients[0]->sendBytes(partial.buf);
    // One line from each client proves that all three connections have a worker before the kill. A
    // connection still waiting to be accepted would post no closing line.
    ASSERT_TRUE(sink.waitForCount(3));

    // The limit is short enough that the kill has to interrupt the blocked reads, as none of the
    // clients sends or closes anything.
    EXPECT_LT(running.stop(), 0.2);
    const std::vector<std::string> lines = sink.getLines();
    // Three resource lines and three closing lines. The interrupted document leaves no node
    // message behind.
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 3; i < 6; ++i)
        EXPECT_EQ(lines[i], "log: Connection failed: Connection Closed.");
    for (auto& client : clients)
    {
        EXPECT_EQ(whatComesBack(*client->socket), "the end of the stream");
    }
}

TEST(RemoteControlThreadTest, AConnectionBeyondTheSixteenthIsClosedAtOnce)
{
    NetworkingInstance networking;
    MessageRecorder sink;
    StdoutCapture capture;
    RunningListener running(sink);
    ASSERT_NE(running.port(), 0);
    std::vector<std::unique_ptr<RemoteControlClient>> clients;
    // The checks below use index 16 for the next line, so they rely on this limit being sixteen.
    for (int i = 0; i < RemoteListenerThread::max_connections; ++i)
    {
        clients.emplace_back(new RemoteControlClient("127.0.0.1", running.port()));
        clients.back()->sendResourceInvalidated(std::to_string(i));
        // One at a time, so that no connection waits in the system's short accept queue.
        ASSERT_TRUE(sink.waitForCount((size_t)i + 1));
    }

    RemoteControlClient refused("127.0.0.1", running.port());
    // The connect itself succeeds and the listener closes the connection afterwards. The client
    // sends nothing first, since unread bytes could turn that close into a reset.
    EXPECT_EQ(whatComesBack(*refused.socket), "the end of the stream");
    // The sixteen are still served.
    clients[0]->sendResourceInvalidated("still");
    // Index 16 follows directly on the sixteen lines of the loop, so this also shows that the
    // refusal posted nothing to the sink. It goes to the console only.
    EXPECT_EQ(sink.next(16, 1), std::vector<std::string>{"resource: still"});
    running.stop();

    const std::string refused_line =
        "Remote control: too many connections, closing [::ffff:127.0.0.1]:" +
        std::to_string(refused.socket->getLocalPort()) + "\n";
    const std::string text = capture.text();
    // Searched for rather than compared, because the capture also holds the lines printed for the
    // accepted connections.
    EXPECT_NE(text.find(refused_line), std::string::npos) << text;
}

TEST(RemoteControlThreadTest, NothingIsEverSentToThePeer)
{
    NetworkingInstance networking;
    MessageRecorder sink;
    RunningListener running(sink);
    ASSERT_NE(running.port(), 0);
    RemoteControlClient client("127.0.0.1", running.port());

    // Long enough for the session; a connection the worker never ends fails the test.
    client.socket->setReadDeadline(Clock::getMonotonicSeconds() + 20.0);
    // The flag is atomic because it is read while the reader runs. The string is not, and may be
    // looked at only after the join.
    std::atomic<bool> returned(false);
    std::string received = "(not returned)";
    std::thread reader(
        [&]
        {
            try
            {
                char buf[256];
                received = std::to_string(client.socket->readSomeBytes(buf, sizeof(buf)));
            }
            catch (const MySocketExcep& e)
            {
                received = e.what();
            }
            returned.store(true);
        });

    client.sendNodeUpdate({"<u>" + kMesh + kMaterial + "</u>", "<bad", "<u><teapot/></u>"});
    client.sendDisconnect();
    client.sendResourceInvalidated("mesh.obj");
    client.sendCode(77);
    // The node update gives three lines, two errors and then the nodes, the disconnect and the
    // resource one each, and the unknown code 77 none: 5 in all.
    ASSERT_TRUE(sink.waitForCount(5));
    usleep(100000);
    EXPECT_FALSE(returned.load());

    // The worker ends the connection, and only that ends the receive.
    client.sendBytes(tooLong(std::string(1000001, 'x')));
    ASSERT_TRUE(sink.waitForCount(6));
    EXPECT_EQ(sink.getLines().back(), "log: Connection failed: String too long");
    reader.join();
    // "0" is the byte count at the end of the stream. A reply of any length or a reset would have
    // left another text.
    EXPECT_EQ(received, "0");
    running.stop();
}

// The retry clock: seconds that the test moves on.
std::atomic<double> fake_seconds(0);
// A plain function, as the listener's clock parameter takes one. The value is atomic because the
// listener's thread reads it while the test changes it.
double fakeClock()
{
    return fake_seconds.load();
}

TEST(RemoteControlThreadTest, AHeldPortIsRetriedEveryHalfSecondForSixtySeconds)
{
    NetworkingInstance networking;
    MessageRecorder first_sink;
    RunningListener first(first_sink);
    ASSERT_NE(first.port(), 0);
    const std::string port = std::to_string(first.port());
    const std::string retry = "log: Remote control: could not bind port " + port +
                              " (Failed to bind to address 127.0.0.1, port " + port +
                              ": Address already in use), trying again.";

    // Given up once the clock has passed 60 s since the first attempt, and not before.
    fake_seconds.store(1000);
    MessageRecorder sink;
    // Starts on a port that is in use, so the constructor must not wait for a bind.
    RunningListener second(sink, "", first.port(), &fakeClock, false);
    // With two failures posted, the first attempt has certainly been timed at 1000 before the
    // clock is moved.
    ASSERT_TRUE(sink.waitForCount(2));
    // Exactly 60 s after the first attempt, which still counts as within the limit. The step to
    // 1060.1 below goes past it.
    fake_seconds.store(1060);
    // The pauses between attempts run in real time even with the fake clock, so 1.2 s leaves room
    // for two more retries. Together with the two already seen that gives the minimum of 4 checked
    // below.
    usleep(1200000);
    const size_t retried = sink.count();
    fake_seconds.store(1060.1);
    ASSERT_TRUE(sink.waitForCount(retried + 1));
    std::vector<std::string> expected(retried, retry);
    expected.push_back("log: Remote control: failed to bind port " + port +
                       " for 60 s, giving up.");
    EXPECT_GE(retried, 4u);
    EXPECT_EQ(sink.getLines(), expected);
    second.manager.killThreadsBlocking();
    // A listener that gave up never bound, so its port still reads 0.
    EXPECT_EQ(second.port(), 0);

    // The retries come about every half second.
    MessageRecorder timed_sink;
    // No clock is passed, so this listener runs on its default time.
    RunningListener timed(timed_sink, "", first.port(), nullptr, false);
    std::vector<double> times;
    for (size_t n = 1; n <= 4; ++n)
    {
        ASSERT_TRUE(timed_sink.waitForCount(n));
        times.push_back(Clock::getMonotonicSeconds());
    }
    for (size_t i = 1; i < times.size(); ++i)
    {
        // Four times give three gaps. The bounds around the half second are wide, above all
        // upwards, because the times are taken when the test wakes up and not when the attempt was
        // made.
        EXPECT_GT(times[i] - times[i - 1], 0.4);
        EXPECT_LT(times[i] - times[i - 1], 1.5);
    }

    // A kill ends the retries at once.
    EXPECT_LT(timed.stop(), 0.2);
    first.stop();
}

TEST(RemoteControlThreadTest, ThePortIsTakenOnceItsHolderIsGone)
{
    NetworkingInstance networking;
    MessageRecorder first_sink;
    // Held by pointer so that the listener can be destroyed in the middle of the test, while the
    // second one is still retrying.
    std::unique_ptr<RunningListener> first(new RunningListener(first_sink));
    ASSERT_NE(first->port(), 0);
    const int port = first->port();

    MessageRecorder sink;
    RunningListener second(sink, "", port, nullptr, false);
    // One failure line proves that the second listener tried while the port was held, so the later
    // bind is a retry.
    ASSERT_TRUE(sink.waitForCount(1));
    first->stop();
    first.reset();
    // Up to 5 s, enough for several attempts at half-second intervals.
    for (int i = 0; i < 500 && second.port() == 0; ++i)
        usleep(10000);
    ASSERT_EQ(second.port(), port);
    // Connects over IPv6, which shows that the port taken on a retry serves that family as well.
    RemoteControlClient client("::1", port);
    client.sendResourceInvalidated("served");
    const size_t retries = sink.count();
    EXPECT_EQ(sink.next(retries, 1), std::vector<std::string>{"resource: served"});
    second.stop();
}

} // namespace
