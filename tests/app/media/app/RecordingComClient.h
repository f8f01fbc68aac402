// A communication client for the application's tests: keeps a copy of every
// event sent, and prints each as its id and fields in decimal (the fields
// of a template event are read back as the 32-bit integers they are written
// as), e.g. "0x0b000001 6 1 0".
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "communication/ICommunicationClient.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class RecordingComClient : public qrn::communication::ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    qrn::communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    bool send(const qrn::communication::event::QrnEventPtr& event) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(event->clone());
        return true;
    }
    bool registerObserver(qrn::communication::IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(qrn::communication::IComReceive*, const uint32_t*, int32_t) override { return true; }
    bool unregisterObserver(qrn::communication::IComReceive*) override { return true; }

    // Every event as "0xID F1 F2 ..." (fields as 32-bit integers).
    std::vector<std::string> printed() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> out;
        for (const auto& event : m_Events) {
            qrn::common::ipc::RpcBuffer buffer(4096);
            event->serialize(buffer);
            char id[16];
            std::snprintf(id, sizeof id, "0x%08x", event->getEventId());
            std::string line = id;
            while (buffer.getRemaining() >= 4) {
                line += " " + std::to_string(buffer.getInt());
            }
            out.push_back(line);
        }
        return out;
    }
    // The events themselves, for fields other than integers.
    const std::vector<qrn::communication::event::QrnEventPtr>& events() const { return m_Events; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<qrn::communication::event::QrnEventPtr> m_Events;
};

}}}}
