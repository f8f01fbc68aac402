// Feeds arbitrary bytes to every reader of what the platform service
// clients and the vehicle-communication receivers get from their peers: the
// log server's configuration events and the log events it reads, the
// vehicle-communication responses, the diagnosis records, and the status
// reports in their wire and text forms. Each must refuse malformed input
// cleanly, never reading past the bytes or reserving beyond them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/logging/LoggingManager.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/carcom/diagnosis/interfaces/DiagnosisEvents.h"
#include "communication/carcom/interface/carcomevents/CarComEventReceive.h"
#include "platform/logging/common/LogSrvEvents.h"
#include "platform/system/itr/ItrDrive.h"
#include "platform/system/itr/ItrMedia.h"
#include "tests/communication/RecordingClient.h"

namespace {

using qrn::common::ipc::RpcBuffer;
using namespace qrn::communication;
using namespace qrn::communication::event;
namespace diag = qrn::carcom::diagnosis::interfaces;
namespace logsrv = qrn::halden2::logging::common;
namespace itr = qrn::halden2::system::itr;


// Splits each input into a selector byte and a payload; the selector modulo 4 picks one of four
// groups of readers. Three groups wrap the payload as an event buffer, read it back as typed
// events and serialize those again, while the vehicle-communication group lets the receiver
// deserialize and then receive the event. The clients are built on the first run and kept, so
// receiver state carries over from one input to the next.
class Registry : public QrnEventSerializer {};

class Receiver : public qrn::carcom::interface::carcomevents::CarComEventReceive {
public:
    using CarComEventReceive::CarComEventReceive;
    void onResponse(uint32_t, uint32_t, uint32_t, uint16_t length, const uint8_t* body) override
    {
        // Touch every byte the receiver claims to hand over.
        unsigned sum = 0;
        for (uint16_t i = 0; i < length; ++i) {
            sum += body[i];
        }
        // Keeping the sum in a member gives the reads a lasting effect; without one the optimizer
        // could drop the loop, and an out-of-range read would go unnoticed.
        last = sum;
    }
    unsigned last = 0;
};

struct Clients {
    // The body runs after the members below are built; from then on, log lines caused by refused
    // input have no back end to go to.
    Clients() { qrn::common::logging::LoggingManager::getInstance().setLogBackEnds({}); }
    qrn::test::RecordingClient com;
    Registry registry;
    // Must stay declared after com and registry: it takes their addresses, so it has to be built
    // last and destroyed first.
    Receiver carcom{&com, &registry};
};

RpcBuffer eventBuffer(uint32_t id, const uint8_t* data, size_t size)
{
    RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(id));
    buffer.storeBlob(data, static_cast<uint32_t>(size));
    // Back to the start, so that reading begins with the id.
    buffer.setPos(0);
    return buffer;
}

template <class E>
void readOne(uint32_t id, const uint8_t* data, size_t size)
{
    RpcBuffer buffer = eventBuffer(id, data, size);
    QrnEventPtr event = readEvent<E>(buffer);
    RpcBuffer again;
    // Serializing walks the fields that were just read, so a state spoilt by malformed bytes shows
    // here.
    event->serialize(again);
}

void logServerEvent(const uint8_t* data, size_t size)
{
    readOne<logsrv::LogSrvConfigFileEvent>(logsrv::LogSrvIds::CONFIG_FILE, data, size);
    readOne<logsrv::LogSrvConfigEvent>(logsrv::LogSrvIds::CONFIG, data, size);
    readOne<logsrv::LogSrvLogEvent>(logsrv::LogSrvIds::LOG_EVENT, data, size);
}

void carcomResponse(Clients& c, const uint8_t* data, size_t size)
{
    RpcBuffer buffer = eventBuffer(0x08FF0568, data, size);
    // Unlike in readOne, the receiver itself builds the event from the id, and an empty result is
    // skipped.
    QrnEventPtr event = c.carcom.deserialize(buffer);
    if (event) {
        c.carcom.receiveEvent(event);
    }
}

void diagnosisRecord(const uint8_t* data, size_t size)
{
    readOne<diag::CodingInformationEvent>(diag::general::C_CodingInformation::EVENT_ID, data, size);
    readOne<diag::VehicleConfigurationEvent>(diag::general::C_VehicleConfiguration::EVENT_ID, data, size);
    readOne<diag::MeasurementRequestEvent>(diag::media::C_DiagRequest_MeasurementDataMedia::EVENT_ID, data, size);
    readOne<diag::MeasurementResponseEvent>(diag::media::C_DiagResponse_MeasurementDataMedia::EVENT_ID, data, size);
    readOne<diag::AdaptionRequestEvent>(diag::media::C_DiagRequest_AdaptionDataMedia::EVENT_ID, data, size);
    readOne<diag::AdaptionResponseEvent>(diag::media::C_DiagResponse_AdaptionDataMedia::EVENT_ID, data, size);
    readOne<diag::ErrorStateEvent>(diag::ERROR_STATE_EVENT_A, data, size);
}

void statusReport(const uint8_t* data, size_t size)
{
    readOne<QrnTemplateEvent1<itr::ItrDrive>>(itr::ItrDrive::EVENT_ID, data, size);
    readOne<QrnTemplateEvent1<itr::ItrMedia>>(itr::ItrMedia::EVENT_ID, data, size);
    // Built with an explicit size, so zero bytes inside the input stay part of the text.
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    itr::ItrMedia media;
    text >> media;
    std::ostringstream out;
    // The stream state is not checked on purpose of the path: after a failed read, media must
    // still be printable.
    out << media;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never deleted, so no destructor runs at exit; the static pointer keeps the object reachable
    // for leak checkers.
    static Clients* clients = new Clients;
    if (size == 0) {
        return 0;
    }
    const uint8_t* rest = data + 1;
    size_t restSize = size - 1;
    // A first byte of 10, for example, gives 2 and goes to diagnosisRecord; remainder 3 takes the
    // default branch. A one-byte input reaches its group with an empty payload.
    switch (data[0] % 4) {
    case 0:
        logServerEvent(rest, restSize);
        break;
    case 1:
        carcomResponse(*clients, rest, restSize);
        break;
    case 2:
        diagnosisRecord(rest, restSize);
        break;
    default:
        statusReport(rest, restSize);
        break;
    }
    return 0;
}
