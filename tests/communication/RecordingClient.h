// A communication client for tests that sends nothing: it keeps the wire
// bytes (id and fields) of every event it is asked to send and counts the
// observer registrations, its own and those on its queues.
#pragma once

#include <string>
#include <vector>

#include "communication/ICommunicationClient.h"

namespace qrn { namespace test {

// Turns each call on the communication interface into an entry in a public list or counter, so a
// test can act first and read the outcome afterwards. The nested queue keeps no records: it
// forwards to the client that owns it, so both routes end in the same members. Nothing here takes
// a lock, so calls and reads belong on one thread.
class RecordingClient : public communication::ICommunicationClient {
public:
    class Queue : public communication::IComClientQueue {
    public:
        explicit Queue(RecordingClient& client) : m_Client(client) {}
        bool registerObserver(communication::IComReceive* r, const std::vector<uint32_t>& ids) override
        {
            return m_Client.registerObserver(r, ids);
        }
        bool registerObserver(communication::IComReceive* r, const uint32_t* ids, int32_t count) override
        {
            return m_Client.registerObserver(r, ids, count);
        }
        bool unregisterObserver(communication::IComReceive* r) override { return m_Client.unregisterObserver(r); }
    private:
        RecordingClient& m_Client;
    };

    void connect(const char*, const char*, bool) override {}
    communication::IComClientQueue* getQueue(const std::string& name, uint32_t) override
    {
        // Names are kept in call order, repeats included, and each caller gets the same queue
        // object.
        queues.push_back(name);
        return &m_Queue;
    }
    bool send(const communication::event::QrnEventPtr& event) override
    {
        common::ipc::RpcBuffer buffer;
        // The id goes in front of the fields: 0x08FF0573 opens the entry with the bytes 73 05 ff
        // 08. The event must not be null.
        buffer.storeInt(static_cast<int32_t>(event->getEventId()));
        event->serialize(buffer);
        sent.emplace_back(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize());
        return true;
    }
    bool registerObserver(communication::IComReceive*, const std::vector<uint32_t>& ids) override
    {
        registered.push_back(ids);
        return true;
    }
    bool registerObserver(communication::IComReceive*, const uint32_t* ids, int32_t count) override
    {
        // Copies the range; a count of 0 still adds an entry, an empty one.
        registered.emplace_back(ids, ids + count);
        return true;
    }
    bool unregisterObserver(communication::IComReceive*) override
    {
        ++unregistered;
        return true;
    }

    std::vector<std::string> sent;
    std::vector<std::vector<uint32_t>> registered;
    std::vector<std::string> queues;
    int unregistered = 0;

private:
    Queue m_Queue{*this};
};

}}
