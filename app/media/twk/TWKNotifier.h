// The engineering-menu notifier: when the unit's engineering menu asks the
// media process for a value by key, the engineering-menu client calls read
// on its own thread and the notifier answers with the value collected from
// the application, the player service or the decoder. Writes are not
// supported; they are only reported on the standard output.
//
// main builds one after the application has started, with the decoder's
// "qrn.media.decoder.player" end, and keeps it until the process ends.
#pragma once

#include <cstdint>

#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "persistence/client/TWKClient.h"
#include "persistence/common/ITWK.h"

namespace qrn { namespace halden2 { namespace media {

namespace app {
class MediaApplication;
}

namespace twk {

class TWKNotifier : public qrn::halden2::persistence::common::ITWK {
public:
    static constexpr uint32_t CLIENT_ID = 0x07010200;
    static constexpr uint32_t VALUE_BUFFER_SIZE = 1024;
    // The decoder's information command.
    static constexpr int32_t DECODER_INFO = 7;

    enum Key : uint32_t {
        k_UsbDevice = 1,
        k_PlayMode = 6,
        k_Version = 7,
        k_MixMode = 8,
        k_Level = 18,
        k_Codec = 25,
    };

    // Starts the client; events go through `comClient` (null: the
    // process's client).
    TWKNotifier(qrn::common::ipc::Object* decoder, app::MediaApplication* application,
                qrn::communication::ICommunicationClient* comClient = nullptr);
    ~TWKNotifier() override;
    TWKNotifier(const TWKNotifier&) = delete;
    TWKNotifier& operator=(const TWKNotifier&) = delete;

    void write(uint32_t requestId, uint32_t key, qrn::common::ipc::RpcBuffer& value) override;
    void read(uint32_t requestId, uint32_t key) override;

    // The reply to a read of `key`; false for a key without one.
    bool buildReply(uint32_t key, qrn::common::ipc::RpcBuffer& reply);

private:
    void writeUsbDevice(qrn::common::ipc::RpcBuffer& reply);
    void writeCodec(qrn::common::ipc::RpcBuffer& reply);

    qrn::halden2::persistence::client::TWKClient m_Client;
    uint8_t m_ValueMemory[VALUE_BUFFER_SIZE];
    qrn::common::ipc::RpcBuffer m_ValueBuffer;
    qrn::common::ipc::Object* m_Decoder;
    app::MediaApplication* m_Application;
};

}}}}
