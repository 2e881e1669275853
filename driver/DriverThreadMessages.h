#pragma once

#include "foundation/ThreadMessage.h"

#include <cstdint>
#include <set>
#include <string>

// The local render driver's own messages to the network master's threads and to the host.
// One object may sit in several queues at once (the update history, the listener and every
// connection thread); the last release deletes it.

// One scene-graph update for the slaves: the XML of the changed nodes, the graph's change
// counter of the update and the files it needs.
class UpdateNodeXMLMsg : public ThreadMessage
{
public:
    UpdateNodeXMLMsg(const std::string& xml_, uint64_t scene_sequence_num_,
                     const std::set<std::string>& dependencies_)
        : xml(xml_), scene_sequence_num(scene_sequence_num_), dependencies(dependencies_)
    {
    }
    virtual ~UpdateNodeXMLMsg() {}

    virtual std::string className() const override { return "UpdateNodeXMLMsg"; }

    const std::string xml;
    const uint64_t scene_sequence_num;
    const std::set<std::string> dependencies;
};

// A scene load or live update has been applied (ok) or has failed, at this change counter.
class UpdateDoneMessage : public ThreadMessage
{
public:
    UpdateDoneMessage(bool ok_, uint64_t scene_sequence_num_)
        : ok(ok_), scene_sequence_num(scene_sequence_num_)
    {
    }
    virtual ~UpdateDoneMessage() {}

    virtual std::string className() const override { return "UpdateDoneMessage"; }

    const bool ok;
    const uint64_t scene_sequence_num;
};

// A live update failed; the text says why.
class RealtimeErrorMessage : public ThreadMessage
{
public:
    explicit RealtimeErrorMessage(const std::string& text_) : text(text_) {}
    virtual ~RealtimeErrorMessage() {}

    const std::string text;
};
