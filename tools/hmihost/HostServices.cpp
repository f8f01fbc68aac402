/*
 * Queues the profile calls made through the call listener and answers them later from the main
 * loop, and turns two external requests into calls on the media player. called() only stores text
 * under m_CallMutex; poll() empties that queue and works under the application's mutex, which
 * receiveEvent() takes too. start() registers for the requests last, once the hardware information
 * and the last state are in place.
 */
#include "tools/hmihost/HostServices.h"

#include <string>
#include <vector>

#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "common/ipc/RpcBuffer.h"
#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"
#include "platform/deviceconfig/core/DeviceInfo.h"

namespace qrn { namespace tools {

using halden2::media::app::MediaApplication;
using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEventPtr;

namespace {

const char* const LANGUAGE = "en_US";
const int32_t ALL_USERS_MASK = 127;
const int32_t ALL_USERS = 7;

// The argument of a call "name(N)", or false when `call` is not one.
bool argumentOf(const std::string& call, const std::string& name, int32_t& value)
{
    // Comparing the name together with its opening bracket keeps a longer name that begins the
    // same from matching. For "copyProfile(3)" the rest is "3)", and stoi stops at the bracket
    // with 3.
    if (call.compare(0, name.size() + 1, name + "(") != 0) {
        return false;
    }
    value = std::stoi(call.substr(name.size() + 1));
    return true;
}

// The internal user of a reset mask with one bit, or 7 for all.
int32_t userOfMask(int32_t mask)
{
    if (mask == ALL_USERS_MASK) {
        return ALL_USERS;
    }
    int32_t user = 0;
    // The lowest set bit names the user, so mask 4 gives 2. A mask with none of bits 0 to 6 set
    // ends at 7, the same value as for all.
    while (user < ALL_USERS && (mask & (1 << user)) == 0) {
        ++user;
    }
    return user;
}

}

HostServices::HostServices(MediaApplication& application, qrn::communication::ICommunicationClient& client)
    : m_Application(application), m_Client(client)
{
    m_Application.getLsm().setCallListener(this);
}

HostServices::~HostServices()
{
    // The listener, the observer and the serializer entries point to this object, so they are
    // taken back before it goes.
    m_Application.getLsm().setCallListener(nullptr);
    m_Client.unregisterObserver(this);
    qrn::communication::QrnEventSerializer::getInstance()->unregisterSerializer(this);
}

void HostServices::start()
{
    // Reads the variant from qrn-gpio before the services take the mutex.
    halden2::deviceconfig::core::DeviceInfo::getInstance();
    m_Application.getMediaBase().applyHardwareInfo();
    qrn::common::ipc::RpcBuffer noState;
    m_Application.getMediaBase().restoreState(LANGUAGE, noState, true);
    // The serializer goes in first, so a request can be decoded as soon as the observer is
    // registered.
    qrn::communication::QrnEventSerializer::getInstance()->registerSerializer(
        this, {EV_TRACK_FILENAME_REQUEST, EV_TRACK_TAG_REQUEST});
    m_Client.registerObserver(this, {EV_TRACK_FILENAME_REQUEST, EV_TRACK_TAG_REQUEST});
}

void HostServices::called(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_CallMutex);
    m_LsmCalls.push_back(call);
}

void HostServices::poll()
{
    std::vector<std::string> calls;
    {
        std::lock_guard<std::mutex> lock(m_CallMutex);
        // The swap releases m_CallMutex before the application's mutex is taken, so the two are
        // not held together here. A call recorded while these are answered waits for the next
        // poll.
        calls.swap(m_LsmCalls);
    }
    MutexGuard guard(m_Application.getMutex());
    halden2::media::app::MediaBaseImpl& base = m_Application.getMediaBase();
    for (const std::string& call : calls) {
        int32_t value = 0;
        if (argumentOf(call, "changeProfile", value)) {
            base.notifyProfileChanged(value);
        } else if (argumentOf(call, "copyProfile", value)) {
            base.notifyProfileCopied(m_Application.getCurrentUser(), value);
        } else if (argumentOf(call, "resetProfiles", value)) {
            base.notifyProfileReset(userOfMask(value));
        }
    }
}

QrnEventPtr HostServices::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    return QrnEventPtr(new qrn::communication::event::QrnEvent(static_cast<uint32_t>(buffer.getInt())));
}

void HostServices::receiveEvent(QrnEventPtr& event)
{
    MutexGuard guard(m_Application.getMutex());
    if (event->getEventId() == EV_TRACK_FILENAME_REQUEST) {
        m_Application.getPlayer().getTrackFilename();
    } else if (event->getEventId() == EV_TRACK_TAG_REQUEST) {
        m_Application.getPlayer().getTrackTag();
    }
}

}}
