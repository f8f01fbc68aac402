/*
 * Passes messages between the two ends of a connection. armSend queues a message in the peer's
 * inbox and armReceive queues a receiver on its own end; each then calls pump, which pairs the
 * oldest of both until one queue is empty, and deliver copies the bytes and fires the transfers.
 * Withdrawn receives put their message back, and shutdown fails the senders still waiting.
 */
#include "common/ipc/Endpoint.h"

#include <cerrno>
#include <algorithm>

namespace qrn { namespace common { namespace ipc { namespace detail {

void Endpoint::pair(Endpoint& a, Endpoint& b)
{
    a.m_Peer = &b;
    b.m_Peer = &a;
}

bool Endpoint::armReceive(Transfer& t)
{
    m_Receivers.push_back(&t);
    pump();
    return true;
}

bool Endpoint::armSend(Transfer& t)
{
    if (!m_Peer) {
        return false;
    }
    m_Peer->m_Inbox.push_back(Message{&t, {}});
    m_Peer->pump();
    return true;
}

void Endpoint::removeArmed(Transfer& t)
{
    TransferState& k = Kernel::st(t);
    if (k.op == op_Receive) {
        // Receives are queued on this end, sends and calls in the peer's inbox, so the two are
        // withdrawn from different places.
        m_Receivers.erase(std::find(m_Receivers.begin(), m_Receivers.end(), &t));
        return;
    }
    if (k.partner) {
        // A call that its receiver holds: the receiver's reply will fail.
        Kernel::unlinkCall(t);
        return;
    }
    if (m_Peer) {
        auto& inbox = m_Peer->m_Inbox;
        inbox.erase(std::find_if(inbox.begin(), inbox.end(), [&t](const Message& m) { return m.sender == &t; }));
    }
}

void Endpoint::undoFiring(Transfer& t)
{
    TransferState& k = Kernel::st(t);
    if (k.op != op_Receive) {
        return;   // a send or call that completed cannot be taken back
    }
    if (k.partner) {
        Transfer* caller = k.partner;
        Kernel::unlinkCall(*caller);
        // The call goes back to the front so that it keeps its place before later messages; its
        // bytes are copied again from the caller when it is next taken.
        m_Inbox.push_front(Message{caller, {}});
    } else {
        const uint8_t* p = static_cast<const uint8_t*>(t.getData());
        // The one-way sender may have completed already, so the bytes are saved from the
        // receiver's own buffer.
        m_Inbox.push_front(Message{nullptr, std::vector<uint8_t>(p, p + t.getLength())});
    }
    pump();
}

void Endpoint::setFeeder(const std::shared_ptr<Feeder>& feeder)
{
    // The address alone is not enough: a new feeder may be created where an expired one was, and
    // the weak pointer would then still refer to the old one.
    if (m_FeederKey != feeder.get() || m_Feeder.expired()) {
        m_Feeder = feeder;
        m_FeederKey = feeder.get();
    }
}

void Endpoint::dropFeeder(const Feeder* feeder)
{
    // A feeder that has been replaced in the meantime must not remove its successor.
    if (m_FeederKey == feeder) {
        m_Feeder.reset();
        m_FeederKey = nullptr;
    }
}

std::weak_ptr<Feeder> Endpoint::feederOfReceives() const
{
    return m_Peer ? m_Peer->m_Feeder : std::weak_ptr<Feeder>();
}

void Endpoint::shutdown()
{
    m_Feeder.reset();
    m_FeederKey = nullptr;
    // Nobody can receive here any more: the senders fail.
    for (Message& m : m_Inbox) {
        // Bytes given back by a withdrawn receive have no sender to notify.
        if (m.sender) {
            Kernel::fire(*m.sender, Transfer::Failure, ESRCH);
        }
    }
    m_Inbox.clear();
    if (m_Peer) {
        // The other end forgets this one, so its later sends are refused by armSend.
        m_Peer->m_Peer = nullptr;
    }
    m_Peer = nullptr;
}

void Endpoint::pump()
{
    while (!m_Inbox.empty() && !m_Receivers.empty()) {
        Message message = std::move(m_Inbox.front());
        m_Inbox.pop_front();
        Transfer* receiver = m_Receivers.front();
        m_Receivers.pop_front();
        deliver(message, *receiver);
    }
}

void Endpoint::deliver(Message& message, Transfer& receiver)
{
    if (!message.sender) {
        Kernel::copyIn(receiver, message.bytes.data(), static_cast<uint32_t>(message.bytes.size()));
        Kernel::fire(receiver, Transfer::Finished);
        return;
    }
    Transfer& sender = *message.sender;
    // The bytes are copied before anything fires, because the sender's buffer is its own again
    // once it has completed.
    Kernel::copyIn(receiver, sender.getData(), sender.getSize());
    if (Kernel::st(sender).op == op_Call) {
        Kernel::linkCall(sender, receiver);
        // The caller is not fired here; it stays linked to the receiver and waits for the reply.
        Kernel::fire(receiver, Transfer::WantReply);
        return;
    }
    Kernel::setLengths(sender, receiver.getLength(), sender.getSize());
    // A receiver whose sink is remote does not complete the sender yet; the send is held with that
    // receiver instead.
    if (Kernel::st(receiver).sink->remote) {
        Kernel::holdSend(sender, receiver);
    } else {
        Kernel::fire(sender, Transfer::Finished);
    }
    Kernel::fire(receiver, Transfer::Finished);
}

}}}}
