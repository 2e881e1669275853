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

// A network slave has introduced itself (rate 0) or sent a frame (its rate since the frame
// before). The master's connection threads post it to the render driver's sink for the host.
class ClientConnectedMessage : public ThreadMessage
{
public:
    ClientConnectedMessage(const std::string& slave_address_, const std::string& description_,
                           float samples_per_second_)
        : slave_address(slave_address_), description(description_),
          samples_per_second(samples_per_second_)
    {
    }
    virtual ~ClientConnectedMessage() {}

    virtual std::string className() const override { return "ClientConnectedMessage"; }

    const std::string slave_address; // address and port, as IPAddress::toStringWithPort gives
    const std::string description;   // as the slave sent it
    const float samples_per_second;
};

// The connection to a network slave has ended.
class ClientDisconnectedMessage : public ThreadMessage
{
public:
    explicit ClientDisconnectedMessage(const std::string& slave_address_)
        : slave_address(slave_address_)
    {
    }
    virtual ~ClientDisconnectedMessage() {}

    virtual std::string className() const override { return "ClientDisconnectedMessage"; }

    const std::string slave_address;
};
