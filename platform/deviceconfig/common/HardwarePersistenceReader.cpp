/*
 * Fetches one 32-bit value from the persistence master and sorts failures into those worth
 * retrying and those that are final. A read first makes sure of a client, then configures the
 * record and loads it, both within one time-out. A client that was set up successfully is kept for
 * later reads.
 */
#include "platform/deviceconfig/common/HardwarePersistenceReader.h"

#include <chrono>
#include <cstring>

#include "common/ipc/Ipc.h"
#include "communication/CommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "persistence/client/PersClient.h"

namespace qrn { namespace halden2 { namespace deviceconfig { namespace common {

using persistence::client::PersClient;
using persistence::client::PersConfigItem;

// A failure here is ignored, because read() tries to connect again.
HardwarePersistenceReader::HardwarePersistenceReader() : m_Logger("qrn.halden2.deviceconfig")
{
    connect();
}

// Defined here because the header only declares PersClient, and unique_ptr needs the complete type
// to delete it.
HardwarePersistenceReader::~HardwarePersistenceReader() = default;

bool HardwarePersistenceReader::connect()
{
    if (m_Client) {
        return true;
    }
    qrn::common::ipc::Object* master = qrn::common::ipc::getNamedObject(PersClient::MASTER_NAME);
    if (master == nullptr) {
        return false;
    }
    // The look-up only shows that the master is there; the client is built without this object.
    qrn::common::ipc::unlinkObject(master);
    m_Client.reset(new PersClient(0, communication::ICommunicationClient::getInstance(),
                                  communication::QrnEventSerializer::getInstance()));
    if (!m_Client->init()) {
        // Gone since the look-up: the same as never found.
        m_Client.reset();
        return false;
    }
    return true;
}

int32_t HardwarePersistenceReader::read(uint32_t& value, uint32_t timeoutMs)
{
    value = 0;
    if (!connect()) {
        m_Logger.at(5) << "can't read HWINFO: no persistence master " << PersClient::MASTER_NAME << ". Retry later!";
        return READ_RETRY;
    }
    // Configure and load share the time-out.
    auto start = std::chrono::steady_clock::now();
    int32_t timeout = static_cast<int32_t>(timeoutMs);
    PersConfigItem item;
    item.m_Namespace = NAMESPACE;
    item.m_Key = KEY;
    item.m_Attribute1 = 2;
    item.m_Attribute2 = 4;
    item.m_Attribute3 = 596;
    // A failed configure is only logged. The load is still tried, and its status decides the
    // result.
    for (bool done : m_Client->syncConfigure({item}, timeout)) {
        if (!done) {
            m_Logger.at(5) << "failure from PersClient.configure Namespace:" << NAMESPACE << " Key: " << KEY;
        }
    }
    // The load gets what configure left over: of 1000 ms with 300 spent, 700 remain.
    int32_t spent = static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (spent >= timeout) {
        m_Logger.at(5) << "can't read HWINFO from persistence: no time left after configure. Retry later!";
        return READ_RETRY;
    }
    uint8_t area[4] = {};
    qrn::common::ipc::RpcBuffer buffer(area, sizeof area);
    int32_t status = m_Client->syncLoad(NAMESPACE, KEY, buffer, timeout - spent);
    // A shorter record would leave part of the value unset, so it counts as a final failure
    // although the status is 0.
    if (status == 0 && buffer.getSize() >= sizeof area) {
        std::memcpy(&value, buffer.getData(), sizeof value);
        return READ_OK;
    }
    if (status == 0) {
        m_Logger.at(5) << "can't read HWINFO from persistence: record of " << buffer.getSize()
                       << " bytes. Don't retry!";
        return READ_FAILED;
    }
    // For these statuses another try is not worthwhile; every other non-zero status asks the
    // caller to retry.
    bool final = status == 5 || status == 12 || status == 13 || status == 16;
    m_Logger.at(5) << "can't read HWINFO from persistence with status " << status
                   << (final ? ". Don't retry!" : ". Retry later!");
    return final ? READ_FAILED : READ_RETRY;
}

}}}}
