/*
 * Answers keyed reads by collecting application, player or decoder state into a reply buffer. A
 * read goes through buildReply, which picks one source for the key, and the filled buffer returns
 * through the client under the caller's request id. Single numbers are stored as one integer,
 * while the USB and codec values are written through TWKValueWriter and closed by a terminator.
 * The application pointer is used without a test, so it has to be valid; the decoder may be null.
 */
#include "app/media/twk/TWKNotifier.h"

#include <cstdio>
#include <string>

#include "app/media/app/CommHandler.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "common/ipc/Ipc.h"
#include "common/system/Mutex.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "persistence/common/TWKValueWriter.h"

namespace qrn { namespace halden2 { namespace media { namespace twk {

namespace ipc = qrn::common::ipc;
using qrn::common::system::MutexGuard;
using qrn::halden2::persistence::common::TWKValueWriter;

namespace {

const int32_t VERSION_VALUE = 99;
const int32_t LEVEL_VALUE = -10;
const uint32_t DECODER_REPLY_SIZE = 1024;

}

TWKNotifier::TWKNotifier(ipc::Object* decoder, app::MediaApplication* application,
                         qrn::communication::ICommunicationClient* comClient)
    : m_Client(CLIENT_ID, this, comClient ? comClient : qrn::communication::ICommunicationClient::getInstance(),
               qrn::communication::QrnEventSerializer::getInstance()),
      m_Decoder(decoder), m_Application(application)
{
    m_ValueBuffer.init(m_ValueMemory, sizeof m_ValueMemory);
    // Started last: read may run on the client's own thread from here on, and it needs the decoder
    // and application pointers in place.
    m_Client.start(m_ValueBuffer);
}

TWKNotifier::~TWKNotifier() = default;

void TWKNotifier::write(uint32_t, uint32_t key, ipc::RpcBuffer&)
{
    std::printf("received TWKWrite - currently not supported - for Key %u\n", key);
    std::fflush(stdout);
}

void TWKNotifier::read(uint32_t requestId, uint32_t key)
{
    ipc::RpcBuffer reply(VALUE_BUFFER_SIZE);
    // A key outside the switch gets no reply at all, not an empty one.
    if (buildReply(key, reply)) {
        m_Client.sendReply(requestId, key, reply, 0);
    }
}

bool TWKNotifier::buildReply(uint32_t key, ipc::RpcBuffer& reply)
{
    switch (key) {
    case k_UsbDevice:
        writeUsbDevice(reply);
        return true;
    case k_PlayMode:
        reply.storeInt(m_Application->getPlayer().getPlayModeNumber());
        return true;
    case k_Version:
        reply.storeInt(VERSION_VALUE);
        return true;
    case k_MixMode:
        reply.storeInt(m_Application->isActiveModeMix() ? 1 : 0);
        return true;
    case k_Level:
        reply.storeInt(LEVEL_VALUE);
        return true;
    case k_Codec:
        writeCodec(reply);
        return true;
    default:
        return false;
    }
}

// The port's texts are copied under the application mutex: the delivery
// thread changes them under it.
void TWKNotifier::writeUsbDevice(ipc::RpcBuffer& reply)
{
    // These defaults stay when no port is active, so the value has four strings either way.
    std::string texts[4] = {"<not playing>", "-", "-", "-"};
    {
        MutexGuard guard(m_Application->getMutex());
        if (const app::CommHandler::UsbPortInfo* port = m_Application->getCommHandler().getActiveUsbPort()) {
            texts[0] = port->m_Name;
            texts[1] = port->m_Class;
            texts[2] = port->m_Version;
            texts[3] = port->m_Speed;
        }
    }
    TWKValueWriter writer;
    writer.begin(reply);
    // Only the local copies are read from here on, so the mutex is no longer needed.
    for (const std::string& text : texts) {
        writer.writeString(text.c_str());
    }
    writer.writeTerminator();
}

void TWKNotifier::writeCodec(ipc::RpcBuffer& reply)
{
    ipc::RpcBuffer request(16);
    request.storeInt(DECODER_INFO);
    ipc::RpcBuffer info(DECODER_REPLY_SIZE);
    TWKValueWriter writer;
    writer.begin(reply);
    if (m_Decoder && ipc::call(m_Decoder, request, info)) {
        // The reads must follow the order of the decoder's reply; the writes below use another
        // one: text, third integer, first integer, then a flag that is 0 when the second integer
        // is 1 and 1 otherwise.
        const int32_t a = info.getInt();
        const int32_t b = info.getInt();
        const int32_t c = info.getInt();
        const std::string text = info.getString();
        writer.writeString(text.c_str());
        writer.writeUInt32(static_cast<uint32_t>(c));
        writer.writeUInt32(static_cast<uint32_t>(a));
        writer.writeUInt32(b == 1 ? 0 : 1);
    } else {
        // Same shape as the answered case, one string and three numbers, so a reader can parse
        // both alike.
        writer.writeString("No config information available");
        writer.writeUInt32(0);
        writer.writeUInt32(0);
        writer.writeUInt32(0);
    }
    writer.writeTerminator();
}

}}}}
