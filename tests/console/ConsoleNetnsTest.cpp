// The console's network roles between hosts made of network namespaces on one bridge: slaves
// that find their master by discovery (the setting "do_master_search_broadcast" in each
// program's own settings file), a master that serves only the hosts its settings allow, and a
// master killed and started again. Every program runs inside the rig, whose namespaces and
// addresses the rig removes again: nothing is sent from or to an address outside it.

#include "foundation/Clock.h"
#include "foundation/FileUtils.h"
#include "tests/console/ConsoleNetworkSupport.h"
#include "tests/networking/NetnsRig.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using consoletest::consoleCommand;
using consoletest::Sandbox;

// The settings file of the sandbox's program: discovery on, and for a master the hosts it
// admits.
void writeSettings(const Sandbox& box, const std::vector<std::string>& allowed_hosts = {})
{
    FileUtils::createDirsForPath(box.appData() + "/settings.xml");
    std::string hosts;
    for (const std::string& h : allowed_hosts)
        hosts += "<host>" + h + "</host>";
    box.write("data/Vestra Renderer/settings.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>"
              "<do_master_search_broadcast>true</do_master_search_broadcast>"
              "<master_allowed_hosts>" +
                  hosts + "</master_allowed_hosts></settings>\n");
}

// A slave in the host's namespace, without "-h", on one render thread.
std::vector<std::string> slaveIn(const NetnsRig& rig, const NetnsRig::Host& host,
                                 const Sandbox& box)
{
    return rig.commandIn(host, consoleCommand(box, {"-n", "s", "-t", "1"}));
}

// Seconds from the process's first line to its first line holding text, or -1.
double secondsUntil(HelperProcess& p, const std::string& text, double timeout_s)
{
    const int at = p.waitForLine(text, timeout_s);
    if (at < 0 || p.getLines().empty())
        return -1;
    return p.getLines()[(size_t)at].time - p.getLines()[0].time;
}

// Every peer the master named lies in the rig's subnet.
void expectOnlyRigPeers(const HelperProcess& master)
{
    const std::regex peer("\\[::ffff:([0-9.]+)\\]");
    for (const HelperProcess::Line& line : master.getLines())
        for (std::sregex_iterator m(line.text.begin(), line.text.end(), peer), end; m != end; ++m)
            EXPECT_EQ((*m)[1].str().rfind("10.213.0.", 0), 0u) << line.text;
}

} // namespace

// Slaves without "-h" in two other namespaces find the master across the bridge within 6 s and
// render for it; one started 5 s later joins and contributes; one the master's settings do not
// name is refused before its hello.
TEST(ConsoleNetnsTest, SlavesFindTheMasterByDiscoveryAndOnlyAllowedHostsAreServed)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost(), b = rig.addHost(), c = rig.addHost(),
                         late = rig.addHost(), stranger = rig.addHost();
    Sandbox master_box, b_box, c_box, late_box, stranger_box;
    master_box.write("box.vrs", consoletest::cornellBoxText(64, 64));
    writeSettings(master_box, {b.address, c.address, late.address});
    for (const Sandbox* box : {&b_box, &c_box, &late_box, &stranger_box})
        writeSettings(*box);

    HelperProcess master(rig.commandIn(
        a, consoleCommand(master_box, {"box.vrs", "-n", "m", "-halt", "16", "-vrio", "m.vri"})));
    ASSERT_GE(master.waitForLine("Starting Render Master Server on port 7777.", 30), 0)
        << master.allText();
    const double master_start = Clock::getMonotonicSeconds();
    HelperProcess slave_b(slaveIn(rig, b, b_box)), slave_c(slaveIn(rig, c, c_box));
    for (HelperProcess* s : {&slave_b, &slave_c})
    {
        const double found = secondsUntil(*s, "Connected to render master.", 15);
        EXPECT_GE(found, 0) << s->allText();
        EXPECT_LT(found, 6.0) << s->allText();
    }
    EXPECT_GE(master.waitForLine("Network slave connected from [::ffff:" + b.address + "]", 10), 0)
        << master.allText();
    EXPECT_GE(master.waitForLine("Network slave connected from [::ffff:" + c.address + "]", 10), 0)
        << master.allText();

    // 5 s after the master: a slave it admits, and one it does not.
    std::this_thread::sleep_for(std::chrono::duration<double>(
        std::max(0.0, master_start + 5.0 - Clock::getMonotonicSeconds())));
    HelperProcess slave_late(slaveIn(rig, late, late_box));
    HelperProcess slave_stranger(slaveIn(rig, stranger, stranger_box));
    EXPECT_LT(secondsUntil(slave_late, "Connected to render master.", 15), 6.0)
        << slave_late.allText();
    EXPECT_GE(master.waitForLine("Receiving frame from [::ffff:" + late.address + "]", 15), 0)
        << master.allText();
    EXPECT_GE(master.waitForLine("Render Master Server: refused connection from [::ffff:" +
                                     stranger.address + "]",
                                 15),
              0)
        << master.allText();
    EXPECT_GE(slave_stranger.waitForLine("Connection Exception: ", 10), 0)
        << slave_stranger.allText();

    EXPECT_EQ(master.finish(60), 0) << master.allText();
    for (HelperProcess* s : {&slave_b, &slave_c, &slave_late, &slave_stranger})
    {
        ::kill(s->getPid(), SIGINT);
        s->finish(20);
    }
    // The stranger never got past the refusal: the master has no connection of it.
    EXPECT_TRUE(master.linesContaining("Network slave connected from [::ffff:" +
                                       stranger.address + "]")
                    .empty())
        << master.allText();
    for (HelperProcess* s : {&slave_b, &slave_c, &slave_late})
        EXPECT_FALSE(s->linesContaining("Uploading frame:").empty()) << s->allText();
    EXPECT_TRUE(slave_stranger.linesContaining("Uploading frame:").empty());
    expectOnlyRigPeers(master);
}

// A master killed while it serves and started again on its port binds at once; its slave finds
// it again and takes the scene from its cache, the new master having written the same scene.
TEST(ConsoleNetnsTest, AMasterStartedAgainIsFoundAndItsSceneIsInTheSlavesCache)
{
    VESTRA_NETNS_REQUIRED();
    NetnsRig rig;
    const NetnsRig::Host a = rig.addHost(), b = rig.addHost();
    Sandbox master_box, slave_box;
    master_box.write("box.vrs", consoletest::cornellBoxText(64, 64));
    writeSettings(master_box);
    writeSettings(slave_box);
    const std::vector<std::string> master_command =
        rig.commandIn(a, consoleCommand(master_box, {"box.vrs", "-n", "m", "-halt", "60"}));

    std::unique_ptr<HelperProcess> master(new HelperProcess(master_command));
    ASSERT_GE(master->waitForLine("Starting Render Master Server on port 7777.", 30), 0)
        << master->allText();
    HelperProcess slave(slaveIn(rig, b, slave_box));
    ASSERT_GE(master->waitForLine("Receiving frame from [::ffff:" + b.address + "]", 20), 0)
        << master->allText() << slave.allText();

    ::kill(master->getPid(), SIGKILL);
    master->finish(10);
    master.reset(new HelperProcess(master_command));
    const int bound = master->waitForLine("Starting Render Master Server on port 7777.", 30);
    ASSERT_GE(bound, 0) << master->allText();
    // At once: no failed attempt to bind before the slave is back.
    const int connected =
        master->waitForLine("Network slave connected from [::ffff:" + b.address + "]", 20);
    ASSERT_GE(connected, 0) << master->allText() << slave.allText();
    EXPECT_TRUE(master->linesContaining("failed to bind").empty()) << master->allText();
    ASSERT_GE(slave.waitForLine("Scene already present on slave.", 10), 0) << slave.allText();
    EXPECT_EQ(slave.linesContaining("Transferring scene from master").size(), 1u)
        << slave.allText();
    EXPECT_GE(master->waitForLine("Receiving frame from [::ffff:" + b.address + "]", 20,
                                  (size_t)connected),
              0)
        << master->allText();

    ::kill(master->getPid(), SIGINT);
    EXPECT_EQ(master->finish(30), 130) << master->allText();
    ::kill(slave.getPid(), SIGINT);
    slave.finish(20);
    expectOnlyRigPeers(*master);
}
