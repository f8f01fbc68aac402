// One end of a connection pair (inside of the IPC layer). What is sent on an
// end waits in the other end's inbox until a receive is armed there; a
// receive armed on an empty inbox waits for the next message. Messages are
// taken strictly in the order sent. A one-way send completes when its message
// is taken; a call stays linked to its receiver until the reply.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "common/ipc/Kernel.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class Endpoint : public Core {
public:
    ObjectKind kind() const override { return ok_Connection; }
    bool armReceive(Transfer& t) override;
    bool armSend(Transfer& t) override;
    void removeArmed(Transfer& t) override;
    void undoFiring(Transfer& t) override;
    void shutdown() override;
    void setFeeder(const std::shared_ptr<Feeder>& feeder) override;
    void dropFeeder(const Feeder* feeder) override;
    std::weak_ptr<Feeder> feederOfReceives() const override;

    // Joins two fresh ends.
    static void pair(Endpoint& a, Endpoint& b);

private:
    // A waiting message: an armed send or call of this process (its bytes are
    // copied when taken), or bytes given back by a withdrawn receive.
    struct Message {
        Transfer* sender;
        std::vector<uint8_t> bytes;
    };

    void pump();
    void deliver(Message& message, Transfer& receiver);

    Endpoint* m_Peer = nullptr;
    // The session of another process that sends here last, if any.
    std::weak_ptr<Feeder> m_Feeder;
    const Feeder* m_FeederKey = nullptr;
    std::deque<Message> m_Inbox;
    std::deque<Transfer*> m_Receivers;
};

}}}}
