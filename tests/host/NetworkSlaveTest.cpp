// The host's network slave over a stand-in for the library's interface, which records the
// argument list it is given and answers as it is told: the list exactly, and the interface's
// result and error text handed back unchanged.

#include "host/NetworkSlave.h"
#include "host/VestraContext.h"
#include "host/VestraInterface.h"
#include "tests/host/InertInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Vestra::Reference;
using Vestra::String;
using Vestra::Vector;

void destroy(Vestra::InterfaceBase* object)
{
    delete object;
}

// What the stand-in was given, and what it answers.
struct Script
{
    std::vector<std::vector<std::string>> initialised;
    int result = 0;
    std::string error;
};
Script script;

class RecordingInterface : public InertInterface
{
public:
    RecordingInterface() : InertInterface(&destroy) {}

    int initialise(const Vector<String>& arguments) override
    {
        std::vector<std::string> list;
        for (const String& a : arguments)
            list.push_back(a.toStdString());
        script.initialised.push_back(list);
        last_error = String(script.error);
        return script.result;
    }
};

int createObject(const String& class_name, Vestra::InterfaceBase*& object_out)
{
    object_out = nullptr;
    if (class_name.toStdString() != "VestraInterface")
        return 3;
    object_out = new RecordingInterface();
    return 0;
}

int initialiseLibrary(const String&, String&)
{
    return 0;
}

int shutdownLibrary()
{
    return 0;
}

Reference<Vestra::VestraContext> makeContext()
{
    Vestra::registerLibraryEntryPoints({&createObject, &initialiseLibrary, &shutdownLibrary});
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    String error;
    EXPECT_EQ(context->initialise(String("/res"), String("/appdata"), error), 0);
    return context;
}

} // namespace

TEST(NetworkSlaveTest, TheInterfaceGetsExactlyTheSlaveOptions)
{
    struct Case
    {
        std::string master;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"", {"-n", "s"}},
        {"127.0.0.1:7777", {"-n", "s", "-h", "127.0.0.1:7777"}},
        {"two words", {"-n", "s", "-h", "two words"}},
    };
    for (const Case& c : cases)
    {
        script = Script();
        Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(makeContext()));
        EXPECT_EQ(slave->initialise(String(c.master)), 0);
        EXPECT_EQ(script.initialised, std::vector<std::vector<std::string>>{c.arguments})
            << c.master;
    }
}

// A refusal of the options (1) or of a start without paths (12) is the interface's, with its
// text.
TEST(NetworkSlaveTest, TheInterfacesResultAndErrorTextComeBackUnchanged)
{
    const std::pair<int, std::string> answers[] = {
        {1, "ArgumentParserExcep: Unknown option 'x'"},
        {12, "Vestra not initialised."},
        {0, ""},
    };
    for (const auto& [result, error] : answers)
    {
        script = Script();
        script.result = result;
        script.error = error;
        Reference<Vestra::NetworkSlave> slave(new Vestra::NetworkSlave(makeContext()));
        EXPECT_EQ(slave->initialise(String("127.0.0.1")), result);
        EXPECT_EQ(slave->getErrorMessage().toStdString(), error);
    }
}
