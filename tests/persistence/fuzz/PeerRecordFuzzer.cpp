// Feeds arbitrary bytes to every reader of what the platform service
// clients get from their peers: the persistence master's replies (load,
// store, configure, with a room taken from the input), the lifecycle
// manager's requests and user events, and the engineering menu's read and
// write requests, answers and values. Each must refuse malformed input
// cleanly, never reading past the bytes or reserving beyond them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/logging/LoggingManager.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "persistence/client/PersWire.h"
#include "persistence/client/TWKClient.h"
#include "persistence/common/TWKEvents.h"
#include "persistence/common/TWKValueReader.h"
#include "platform/system/mcp/client/LifecycleEvents.h"
#include "platform/system/mcp/client/MCPClient.h"

namespace {

using qrn::common::ipc::RpcBuffer;
using namespace qrn::communication;
using namespace qrn::communication::event;
using namespace qrn::halden2::persistence;
using namespace qrn::system::mcp::client;

class NullCom : public ICommunicationClient {
public:
    void connect(const char*, const char*, bool) override {}
    IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    bool send(const QrnEventPtr&) override { return true; }
    bool registerObserver(IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(IComReceive*, const uint32_t*, int32_t) override { return true; }
    bool unregisterObserver(IComReceive*) override { return true; }
};

class Registry : public QrnEventSerializer {};

class Provider : public common::ITWK {
public:
    void write(uint32_t, uint32_t, RpcBuffer&) override {}
    void read(uint32_t, uint32_t) override {}
};

class Control : public ServiceControlGeneric {
public:
    void terminate() override {}
};

struct Clients {
    Clients()
    {
        qrn::common::logging::LoggingManager::getInstance().setLogBackEnds({});
        ::setenv("QRN_MCP_CLIENT_SERVICE_ID", "7", 1);
        ::setenv("QRN_MCP_CLIENT_SERVICE_ROOT", "0", 1);
    }
    NullCom com;
    Registry registry;
    Provider provider;
    Control control;
    MCPClient lifecycle{&control, &com, &registry};
    MCPClientUserEventCallback callback{LifecycleIds::SERVICE_STATE_INFO};
    MCPClient userEvents{&callback, &com, &registry};
    client::TWKClient menu{common::TWKIds::MEDIA_BASE, &provider, &com, &registry};
};

// The buffer as a received event: the id first, from the input or forced.
RpcBuffer eventBuffer(uint32_t id, const uint8_t* data, size_t size)
{
    RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(id));
    buffer.storeBlob(data, static_cast<uint32_t>(size));
    buffer.setPos(0);
    return buffer;
}

void persistenceReply(const uint8_t* data, size_t size)
{
    uint32_t length = static_cast<uint32_t>(size);
    int32_t status = 0;
    client::PersWire::replyType(data, length);
    if (client::PersWire::readStatus(data, length, status) && length > client::PersWire::REPLY_HEAD_SIZE) {
        RpcBuffer load(64);
        load.storeBlob(data + client::PersWire::REPLY_HEAD_SIZE, length - client::PersWire::REPLY_HEAD_SIZE);
    }
    std::vector<client::PersConfigResult> results;
    size_t room = size ? data[size - 1] : 0;
    client::PersWire::readConfigureResults(data, length, room, results);
    if (results.size() > room) {
        std::abort();
    }
}

void lifecycleEvent(Clients& c, const uint8_t* data, size_t size, bool userEvent)
{
    uint32_t id = userEvent ? LifecycleIds::SERVICE_STATE_INFO : c.lifecycle.getRequestEventId();
    RpcBuffer buffer = eventBuffer(id, data, size);
    // What the registry hands to the deserializer in force for the id.
    IEventSerializer* deserializer = c.registry.getCurrent(id);
    if (deserializer) {
        QrnEventPtr event = deserializer->deserialize(buffer);
    }
}

void menuEvent(Clients& c, const uint8_t* data, size_t size, uint32_t offset)
{
    RpcBuffer request = eventBuffer(common::TWKIds::MEDIA_BASE + offset, data, size);
    QrnEventPtr event = c.menu.deserialize(request);
    // What the menu side reads back: the answer and the value in it.
    RpcBuffer answerBytes = eventBuffer(common::TWKIds::READ_ANSWER, data, size);
    QrnEventPtr answer = readEvent<common::TWKReadAnswerEvent>(answerBytes);
    const common::RawBuffer& value = static_cast<common::TWKReadAnswerEvent&>(*answer).getData4();
    if (value.getSize() > size) {
        std::abort();
    }
    std::vector<common::TWKValueReader::Item> items;
    std::string error;
    if (common::TWKValueReader::read(data, static_cast<uint32_t>(size), items, error)) {
        common::TWKValueReader::describe(items);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Clients* clients = new Clients;
    if (size == 0) {
        return 0;
    }
    const uint8_t* rest = data + 1;
    size_t restSize = size - 1;
    switch (data[0] % 5) {
    case 0:
        persistenceReply(rest, restSize);
        break;
    case 1:
    case 2:
        lifecycleEvent(*clients, rest, restSize, data[0] % 5 == 2);
        break;
    default:
        menuEvent(*clients, rest, restSize, data[0] % 5 == 3 ? common::TWKIds::READ_OFFSET
                                                              : common::TWKIds::WRITE_OFFSET);
        break;
    }
    return 0;
}
