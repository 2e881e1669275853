#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Network namespaces for the tests that need several hosts, link faults or the fixed discovery
// ports. Each rig makes one namespace holding a bridge and, per host, a namespace of its own
// whose interface "eth0" is one end of a veth pair made inside it; the other end sits in the
// bridge's namespace, so the test's own (host) namespace never holds an interface of the rig.
// Hosts have addresses 10.213.0.n/24, lo up and a route for the limited broadcast.
//
// Names are "vtest-" + process id + "-" + n. The destructor removes them all; the CTest fixture
// networking_netns_cleanup removes those a killed test process left behind.
//
// Traffic stays inside the rig: no host namespace interface, address or route is touched.
class NetnsRig
{
public:
    struct Host
    {
        std::string ns;
        std::string address;
    };

    // Why this process cannot make namespaces, or "" when it can.
    static std::string unavailableReason();
    // Whether VESTRA_REQUIRE_NETNS=1 turns a missing capability into a failure.
    static bool required();

    // Makes the bridge's namespace. Throws std::runtime_error when a command fails.
    NetnsRig();
    ~NetnsRig();
    NetnsRig(const NetnsRig&) = delete;
    NetnsRig& operator=(const NetnsRig&) = delete;

    // A new host; on_bridge false leaves its link up but joined to nothing, a segment of its own.
    Host addHost(bool on_bridge = true);

    // Takes the host's link down (the bridge then drops everything to and from it).
    void setLinkDown(const Host& host);

    // Gives address a permanent neighbour entry on the host with a hardware address that nobody
    // has, so that frames to it leave and nothing ever answers.
    void addUnansweredNeighbour(const Host& host, const std::string& address);

    // The command line that runs the test helper program in the host's namespace.
    std::vector<std::string> helperCommand(const Host& host,
                                           const std::vector<std::string>& args) const;

    // The command line that runs command (a program name or path, then its arguments) in the
    // host's namespace.
    std::vector<std::string> commandIn(const Host& host,
                                       const std::vector<std::string>& command) const;

    // The path of a helper program built beside the test program.
    static std::string helperProgram(const std::string& name);

    // Runs ip with args; throws std::runtime_error when it fails.
    static void ip(const std::vector<std::string>& args);

private:
    std::string newNamespace();
    void removeAll();

    std::string prefix;
    std::string bridge_ns;
    std::vector<std::string> namespaces;
    int next_host;
};

// Skips the test with the reason when namespaces cannot be made here, or fails it when
// VESTRA_REQUIRE_NETNS=1 (the test script and CI set it, so the tests cannot quietly not run).
#define VESTRA_NETNS_REQUIRED()                                                                    \
    do                                                                                             \
    {                                                                                              \
        const std::string netns_reason = NetnsRig::unavailableReason();                            \
        if (!netns_reason.empty())                                                                 \
        {                                                                                          \
            if (NetnsRig::required())                                                              \
                FAIL() << netns_reason << " (VESTRA_REQUIRE_NETNS=1)";                             \
            GTEST_SKIP() << netns_reason;                                                          \
        }                                                                                          \
    } while (0)
