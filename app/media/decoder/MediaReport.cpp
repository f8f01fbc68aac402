/*
 * Fills a record for a start or a failure and passes it to one helper, which wraps it in an event
 * and sends it through the communication client.
 */
#include "app/media/decoder/MediaReport.h"

#include <cstring>

#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"
#include "platform/system/itr/ItrMedia.h"

using qrn::communication::ICommunicationClient;
using qrn::communication::event::QrnEventPtr;
using qrn::communication::event::QrnTemplateEvent1;
using qrn::halden2::system::itr::ItrMedia;

namespace qrn { namespace halden2 { namespace media { namespace decoder {

namespace {

void send(const ItrMedia& record)
{
    QrnEventPtr event(new QrnTemplateEvent1<ItrMedia>(ItrMedia::EVENT_ID, record));
    ICommunicationClient* client = ICommunicationClient::getInstance();
    // Without a client the report is dropped, and the caller is not told.
    if (client != nullptr) {
        client->send(event);
    }
}

}

void reportPlayStart(uint8_t playerKind)
{
    ItrMedia record;
    record.setErrorFlag(0);
    record.setPlayerKind(playerKind);
    send(record);
}

void reportPlayFailure(uint8_t playerKind, const char* description, uint8_t stopFlag, uint32_t bitRate)
{
    ItrMedia record;
    record.setErrorFlag(1);
    // Looks at no more than DESCRIPTION_MAX bytes, so a text without a NUL in that range is cut
    // there. Null becomes an empty description, since a std::string must not be built from a null
    // pointer.
    size_t length = description != nullptr ? ::strnlen(description, ItrMedia::DESCRIPTION_MAX) : 0;
    record.setDescription(std::string(description != nullptr ? description : "", length));
    record.setErrorCode(stopFlag);
    record.setPlayerKind(playerKind);
    record.setValue(bitRate);
    send(record);
}

}}}}
