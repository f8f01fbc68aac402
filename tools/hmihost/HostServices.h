// What hmihost plays around the HMI services until the application core's
// last-state memory and communication handler run them: at start the
// hardware information (from qrn-gpio) and an empty last state with the
// language "en_US"; the last-state memory's profile operations answered at
// once through the media base's notify operations; the external media
// control's track-information requests (0x0600200B, 0x0600200D) handed to
// the media player as the communication handler will.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/media/app/CallListener.h"

#include "communication/ICommunicationClient.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {
class MediaApplication;
}}}}

namespace qrn { namespace tools {

class HostServices : public qrn::communication::IComReceive,
                     public qrn::communication::IEventSerializer,
                     public halden2::media::app::CallListener {
public:
    static constexpr uint32_t EV_TRACK_FILENAME_REQUEST = 0x0600200B;
    static constexpr uint32_t EV_TRACK_TAG_REQUEST = 0x0600200D;

    HostServices(halden2::media::app::MediaApplication& application, qrn::communication::ICommunicationClient& client);
    ~HostServices() override;

    // The hardware information and the last state; then the requests are taken.
    void start();
    // Answers the profile operations asked since the last call (main loop).
    void poll();

    qrn::communication::event::QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(qrn::communication::event::QrnEventPtr& event) override;
    // The last-state memory's calls, kept until the next poll.
    void called(const std::string& call) override;

private:
    halden2::media::app::MediaApplication& m_Application;
    qrn::communication::ICommunicationClient& m_Client;
    std::mutex m_CallMutex;
    std::vector<std::string> m_LsmCalls;
};

}}
