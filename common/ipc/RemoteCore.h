// A named object of another process, reached over a Unix-domain socket
// (inside of the IPC layer). Asynchronous operations travel as frames over
// the object's connection, whose reader thread completes the transfers; a
// call received from the other process gets a local stand-in for its sender,
// so that reply, cancel and the rules of a local call apply unchanged.
// Synchronous sends and calls use a connection of the calling thread and wait
// on its socket directly, which keeps a remote call to two context switches
// more than a raw socket round trip. Operations of one thread keep their
// order per kind; a synchronous send may overtake an asynchronous one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/Kernel.h"
#include "common/ipc/Wire.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class RemoteConnection;

class RemoteCore : public Core {
public:
    RemoteCore(ObjectKind kind, std::shared_ptr<RemoteConnection> connection, const std::string& path);
    ObjectKind kind() const override { return m_Kind; }
    bool armReceive(Transfer& t) override;
    bool armSend(Transfer& t) override;
    void removeArmed(Transfer& t) override;
    void undoFiring(Transfer& t) override;
    bool release(const void* by) override;
    bool setTimer(uint32_t ms, bool periodic) override;
    bool stopTimer() override;
    void shutdown() override;
    int syncOperation(Transfer& t, int op, Transfer* reply, std::vector<uint8_t>* replyBytes,
                      uint32_t timeoutMs) override;

    // Connects to the socket at `path`; null when nobody serves it.
    static Object* open(const std::string& path);
    // After fork: the child drops the connections it inherited.
    static void forgetAll();

private:
    bool post(Frame frame);

    ObjectKind m_Kind;
    std::shared_ptr<RemoteConnection> m_Connection;
    std::string m_Path;
};

}}}}
