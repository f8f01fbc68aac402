// The requests of one server connection: parses them from the received bytes,
// hands each body to the instance the factory made for it, and gives the
// answers back in the order of the requests. A body over MAX_BODY is answered
// with 413 and ends the connection; a broken chunked body ends it at once.
// At most MAX_QUEUED requests wait for their answers: bytes of further
// pipelined requests are held unparsed until the queue has been written, and
// the server reads nothing from the peer meanwhile, so a peer that sends
// faster than it reads is held back by TCP rather than by our memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/http/ChunkedDecoder.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestInstance.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class RequestStream : private DataConsumer {
public:
    static constexpr uint32_t MAX_BODY = 256 * 1024;
    // Pipelined requests read ahead of their answers: enough for a client
    // that pipelines its few requests (a description and its services, say).
    static constexpr uint32_t MAX_QUEUED = 8;
    enum IoState { Read = 0, Write = 1, Close = 2 };

    // peer: the address the connection was accepted from, given to each request.
    RequestStream(RequestInstanceFactory& factory, const std::string& peer);
    ~RequestStream() override;

    void handleData(ConstCharView data) override;
    // Sets what the connection waits for next and, for Write, the bytes to write.
    void getNextOutput(IoState& state, ConstCharView& output);

    // Every request so far is answered, and the next (its head or its body)
    // has not come whole: only the peer can move the connection on.
    bool isWaitingForPeer() const
    {
        return m_Answers.empty() && m_Held.empty() && (m_State == Head || m_State == Body || m_State == Chunked);
    }
    // Part of a request head has come, not all of it.
    bool isReadingHead() const { return m_State == Head && m_Answers.empty() && m_HeadBytes != 0; }

private:
    enum State { Head = 0, Body = 1, Chunked = 2, Complete = 3, Closing = 4, Broken = 5 };
    // Parses requests from the view until it is empty, the connection ends or
    // the queue is full; what is left of the view is held.
    void parse(ConstCharView data);
    void startBody();
    void finishRequest();
    // Body bytes of a chunked request, counted against MAX_BODY.
    void handleChunkData(ConstCharView data);

    class ChunkSink : public DataConsumer {
    public:
        explicit ChunkSink(RequestStream& stream) : m_Stream(stream) {}
        void handleData(ConstCharView data) override { m_Stream.handleChunkData(data); }
    private:
        RequestStream& m_Stream;
    };

    RequestInstanceFactory& m_Factory;
    std::string m_Peer;
    State m_State;
    uint32_t m_Remaining;
    uint32_t m_ChunkedBytes;
    uint32_t m_HeadBytes = 0;   // of the head being read
    std::unique_ptr<Request> m_Request;
    ChunkSink m_Sink;
    std::unique_ptr<ChunkedDecoder> m_Decoder;
    std::unique_ptr<RequestInstance> m_Current;
    std::vector<RequestInstance*> m_Answers;
    // Received bytes not yet parsed because the queue was full.
    std::string m_Held;
};

}}}}
