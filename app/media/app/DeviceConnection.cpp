/*
 * Carries commands to one device task and takes in its status messages, while two counters turn
 * the outcome into a health state. A failed call or send sets m_Failed, which blocks further
 * commands until the next updateHealth or an active message clears it. Messages run the other way:
 * the receiver uses deserialize to build a Message, and handleEvent passes it to the application.
 * connect has to come first, because without an object commands go nowhere and the health stays
 * Away.
 */
#include "app/media/app/DeviceConnection.h"

#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediumNames.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using qrn::halden2::media::common::Message;

namespace {
const int LOG_ERROR = 5;
const int COLOUR_RED = 2;
}

const char* healthName(ConnectionHealth health)
{
    // Indexed by the enum value, so the order must follow ConnectionHealth; six bytes just hold
    // "Crazy" and its terminator.
    static const char names[5][6] = {"Away", "Good", "Weak", "Dead", "Crazy"};
    return health >= ch_Away && health <= ch_Crazy ? names[health] : "?";
}

DeviceConnection::DeviceConnection(int32_t deviceId)
    : m_DeviceId(deviceId), m_Object(nullptr), m_Application(nullptr), m_ReceiveBuffer(), m_ResetDone(false),
      m_ForeignCount(0), m_FailureCount(0), m_Failed(false)
{
}

DeviceConnection::~DeviceConnection()
{
    // The receiver was built on the object, this connection and m_ReceiveBuffer, so it goes before
    // the object is unlinked.
    m_Receiver.reset();
    ipc::unlinkObject(m_Object);
}

void DeviceConnection::connect(MediaApplication* application, ipc::Object* object)
{
    m_Application = application;
    m_Object = object;
    if (!object) {
        if (application) {
            application->logLevelColour(LOG_ERROR, COLOUR_RED, "ERROR: %s player is not available",
                                        deviceName(m_DeviceId));
        }
        return;
    }
    auto receiver = std::make_unique<qrn::common::dispatch::SerializedObjectReceiver<Message>>(
        object, this, m_ReceiveBuffer, sizeof m_ReceiveBuffer);
    // The listener is set before start, so that the first message already has a taker.
    receiver->setListener(this);
    m_Receiver = std::move(receiver);
    m_Receiver->start();
}

bool DeviceConnection::call(ipc::RpcBuffer& request, ipc::RpcBuffer& reply)
{
    if (!m_Object) {
        return false;
    }
    // One timeout can hold the caller for 3000 ms; failing at once afterwards keeps a silent task
    // from costing that for each command.
    if (m_Failed) {
        reply = ipc::RpcBuffer();
        return false;
    }
    if (!ipc::call(m_Object, request, reply, TIMEOUT_MS)) {
        m_Failed = true;
        return false;
    }
    return true;
}

void DeviceConnection::send(ipc::RpcBuffer& request)
{
    if (!m_Object || m_Failed) {
        return;
    }
    if (!ipc::send(m_Object, request, TIMEOUT_MS)) {
        m_Failed = true;
    }
}

ConnectionHealth DeviceConnection::getHealth() const
{
    if (!m_Object) {
        return ch_Away;
    }
    // Dead is tested ahead of Crazy, so a connection that has reached both limits reports Dead.
    if (m_FailureCount >= DEAD_COUNT) {
        return ch_Dead;
    }
    if (m_ForeignCount >= CRAZY_COUNT) {
        return ch_Crazy;
    }
    return m_FailureCount != 0 ? ch_Weak : ch_Good;
}

void DeviceConnection::updateHealth()
{
    const ConnectionHealth before = getHealth();
    // Ten failed commands between two ticks still add just one. A tick without failure does not
    // lower the count, so eight failing ticks mean Dead even with good ones in between;
    // noteActiveMessage is what sets it back to 0.
    if (m_Failed) {
        if (m_FailureCount < DEAD_COUNT) {
            ++m_FailureCount;
        }
        m_Failed = false;
    }
    const ConnectionHealth after = getHealth();
    if (after != before && m_Application) {
        m_Application->logLevel(LOG_ERROR, "%s: HEALTH: %s -> %s", deviceName(m_DeviceId), healthName(before),
                                healthName(after));
    }
}

void DeviceConnection::noteActiveMessage()
{
    // Foreign messages are worked off singly while failures are forgiven at once: from a foreign
    // count of 3 one active message leaves 2, which is below the Crazy limit.
    if (m_ForeignCount > 0) {
        --m_ForeignCount;
    }
    m_Failed = false;
    m_FailureCount = 0;
}

void DeviceConnection::noteForeignMessage()
{
    if (m_ForeignCount < CRAZY_COUNT) {
        ++m_ForeignCount;
    }
}

void DeviceConnection::serialize(ipc::RpcBuffer&, const Message& message)
{
    // The application never sends a status message: one asked for is a
    // fault, logged and not written.
    if (m_Application) {
        m_Application->logLevel(LOG_ERROR, "%s: status message %d not sent, the application sends none",
                                deviceName(m_DeviceId), message.kind);
    }
}

std::unique_ptr<Message> DeviceConnection::deserialize(ipc::RpcBuffer& buffer)
{
    auto message = std::make_unique<Message>();
    // The four integers are read in wire order; swapping two lines would swap the fields.
    message->kind = buffer.getInt();
    message->index = buffer.getInt();
    message->value = buffer.getInt();
    message->value2 = buffer.getInt();
    return message;
}

int DeviceConnection::handleEvent(std::unique_ptr<Message> message)
{
    if (m_Application && message) {
        m_Application->handleMessage(*this, *message);
    }
    return 0;
}

}}}}
