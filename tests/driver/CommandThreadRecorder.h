#pragma once

#include "driver/CommandThread.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/VestraInterfaceImpl.h"
#include "host/InterfaceBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Installs a command-thread factory that makes recording stand-ins (MessageableThread) and keeps
// each one it made, for the lifetime of the object.
class CommandThreadRecorder
{
public:
    CommandThreadRecorder() : previous(setCommandThreadFactory(&make)) { made().clear(); }
    ~CommandThreadRecorder()
    {
        setCommandThreadFactory(previous);
        made().clear();
    }

    static std::vector<RefPtr<RecordingCommandThread>>& made()
    {
        static std::vector<RefPtr<RecordingCommandThread>> threads;
        return threads;
    }

    // The class names of what the only thread made so far received, once it holds n messages.
    static std::vector<std::string> classNames(size_t n)
    {
        std::vector<std::string> names;
        if (made().size() != 1)
            return names;
        EXPECT_TRUE(made()[0]->waitForMessages(n, 10.0));
        for (const RefPtr<ThreadMessage>& m : made()[0]->getReceived())
            names.push_back(m->className());
        return names;
    }

private:
    static RefPtr<MessageableThread> make(const CommandThreadSetup& setup)
    {
        RefPtr<RecordingCommandThread> thread(new RecordingCommandThread(setup));
        made().push_back(thread);
        return RefPtr<MessageableThread>(thread.getPointer());
    }

    CommandThreadFactory previous;
};

// A new interface object made by the library's factory.
inline Vestra::Reference<Vestra::VestraInterfaceImpl> makeInterface()
{
    Vestra::InterfaceBase* object = nullptr;
    EXPECT_EQ(createLibraryObject(Vestra::String("VestraInterface"), object), 0);
    return Vestra::Reference<Vestra::VestraInterfaceImpl>(
        static_cast<Vestra::VestraInterfaceImpl*>(object));
}
