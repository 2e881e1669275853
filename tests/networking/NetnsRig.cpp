/*
 * Builds and tears down a virtual network by running the ip program once per step. The constructor
 * makes a namespace holding a bridge, and addHost adds one namespace per host and ties it to the
 * first by a veth pair. newNamespace records each name in the namespaces list, whose size numbers
 * the next name and whose entries removeAll deletes. The members that return command lines run
 * nothing themselves; their caller starts the process.
 */
#include "tests/networking/NetnsRig.h"

#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{

// Tried in this order, so PATH has no say in which ip runs.
const char* const ip_paths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};

std::string ipProgram()
{
    for (const char* p : ip_paths)
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

// The effective capability set of this process.
unsigned long long effectiveCapabilities()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is hexadecimal without a 0x, hence base 16; stoull skips the tab after the colon.
    // With no such line the result is 0, which reads as having no capabilities.
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Bit positions in the mask, not mask values: 12 tests 0x1000 and 21 tests 0x200000.
const int cap_net_admin = 12;
const int cap_sys_admin = 21; // ip netns add bind-mounts the namespace

} // namespace

std::string NetnsRig::unavailableReason()
{
    if (ipProgram().empty())
        return "the network namespace tests need the ip program (iproute2)";
    const unsigned long long caps = effectiveCapabilities();
    if (!(caps & (1ull << cap_net_admin)) || !(caps & (1ull << cap_sys_admin)))
        return "the network namespace tests need CAP_NET_ADMIN and CAP_SYS_ADMIN (run them as "
               "root)";
    return "";
}

bool NetnsRig::required()
{
    // Just the exact text "1" counts; unset, "0" or "true" leave the tests skippable.
    const char* v = std::getenv("VESTRA_REQUIRE_NETNS");
    return v && std::string(v) == "1";
}

void NetnsRig::ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ipProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = PlatformUtils::execute(argv);
    if (status != 0)
    {
        std::string text = "ip";
        for (const std::string& a : args)
            text += " " + a;
        throw std::runtime_error("'" + text + "' failed with status " + std::to_string(status));
    }
}

NetnsRig::NetnsRig() : prefix("vtest-" + std::to_string(getpid()) + "-"), next_host(1)
{
    // The destructor does not run for an object whose constructor threw, so a namespace made
    // before a failing bridge command has to be deleted here.
    try
    {
        bridge_ns = newNamespace();
        ip({"-n", bridge_ns, "link", "add", "br0", "type", "bridge"});
        ip({"-n", bridge_ns, "link", "set", "br0", "up"});
    }
    catch (...)
    {
        removeAll();
        throw;
    }
}

NetnsRig::~NetnsRig()
{
    removeAll();
}

void NetnsRig::removeAll()
{
    // Deleting a namespace removes its veth ends, and with them their peers.
    for (auto i = namespaces.rbegin(); i != namespaces.rend(); ++i)
    {
        // The destructor calls this, and an exception leaving it would end the process. Catching
        // per name also lets the remaining namespaces go when one deletion fails.
        try
        {
            ip({"netns", "delete", *i});
        }
        catch (const std::exception&)
        {
            // Left to the cleanup fixture.
        }
    }
    namespaces.clear();
}

std::string NetnsRig::newNamespace()
{
    const std::string name = prefix + std::to_string(namespaces.size());
    ip({"netns", "add", name});
    // Recorded once the namespace exists but before lo is set up, so a failure there still leaves
    // the name for removeAll. In process 4321 the bridge gets vtest-4321-0 and the first host
    // vtest-4321-1.
    namespaces.push_back(name);
    ip({"-n", name, "link", "set", "lo", "up"});
    return name;
}

NetnsRig::Host NetnsRig::addHost(bool on_bridge)
{
    const int n = next_host++;
    // Keeps n usable as the last octet of the /24.
    if (n > 250)
        throw std::runtime_error("too many hosts in one rig");
    Host host;
    host.ns = newNamespace();
    host.address = "10.213.0." + std::to_string(n);
    const std::string port_name = "p" + std::to_string(n);

    // The ports share the bridge's namespace and so need distinct names, while eth0 can repeat
    // because each host has its own.
    ip({"-n", host.ns, "link", "add", "eth0", "type", "veth", "peer", "name", port_name, "netns",
        bridge_ns});
    if (on_bridge)
        ip({"-n", bridge_ns, "link", "set", port_name, "master", "br0"});
    ip({"-n", bridge_ns, "link", "set", port_name, "up"});
    ip({"-n", host.ns, "addr", "add", host.address + "/24", "dev", "eth0"});
    ip({"-n", host.ns, "link", "set", "eth0", "up"});
    ip({"-n", host.ns, "route", "add", "255.255.255.255/32", "dev", "eth0"});
    return host;
}

void NetnsRig::setLinkDown(const Host& host)
{
    ip({"-n", host.ns, "link", "set", "eth0", "down"});
}

void NetnsRig::addUnansweredNeighbour(const Host& host, const std::string& address)
{
    // Without the permanent entry, address resolution would fail and connects would soon end with
    // a host unreachable error instead of silence.
    ip({"-n", host.ns, "neigh", "add", address, "lladdr", "02:00:00:00:d6:01", "dev", "eth0", "nud",
        "permanent"});
}

std::vector<std::string> NetnsRig::helperCommand(const Host& host,
                                                 const std::vector<std::string>& args) const
{
    std::vector<std::string> command{helperProgram("networking_test_helper")};
    command.insert(command.end(), args.begin(), args.end());
    return commandIn(host, command);
}

std::vector<std::string> NetnsRig::commandIn(const Host& host,
                                             const std::vector<std::string>& command) const
{
    std::vector<std::string> argv{ipProgram(), "netns", "exec", host.ns};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string NetnsRig::helperProgram(const std::string& name)
{
    return FileUtils::join(FileUtils::getDirectory(PlatformUtils::getFullPathToCurrentExecutable()),
                           name);
}
