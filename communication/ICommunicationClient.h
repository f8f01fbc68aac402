// The process's client of the communication manager as every component sees
// it: send events, register receivers for event ids (on the default delivery
// queue or a named one). Start-up connects it once under the process's
// client name; everything else reaches it through getInstance.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "communication/IComClientQueue.h"
#include "communication/IComReceive.h"
#include "communication/event/QrnEvent.h"

namespace qrn { namespace communication {

class ICommunicationClient {
public:
    virtual ~ICommunicationClient() = default;

    // Connects to the manager at `address` (none: the default channel) under
    // the client name; does nothing when already connected.
    virtual void connect(const char* name, const char* address, bool startServer) = 0;
    // The named delivery queue, made on first request with the watchdog
    // timeout of its class (0: 2 s, 1: 10 s, 2: 30 s, 3: 120 s). Whoever
    // holds it may delete it; a queue still there when the client ends
    // ends with it.
    virtual IComClientQueue* getQueue(const std::string& name, uint32_t watchdogClass) = 0;
    // Serialises and sends the event; the caller keeps it. True when the
    // transport accepted the bytes.
    virtual bool send(const event::QrnEventPtr& event) = 0;
    virtual bool registerObserver(IComReceive* receiver, const std::vector<uint32_t>& eventIds) = 0;
    virtual bool registerObserver(IComReceive* receiver, const uint32_t* eventIds, int32_t count) = 0;
    virtual bool unregisterObserver(IComReceive* receiver) = 0;
    // Waits at most `timeoutMs` until the events sent so far have left the
    // process (before it ends without its destructors); true when they have.
    virtual bool flush(uint32_t timeoutMs)
    {
        (void)timeoutMs;
        return true;
    }

    // The process-wide client; the CommunicationClient singleton unless
    // another client was installed first.
    static ICommunicationClient* getInstance();
    // Installs a client when none is set yet; false otherwise.
    static bool setInstance(ICommunicationClient* client);

protected:
    static ICommunicationClient* sm_pInstance;
};

}}
