/*
 * Cuts a connection's incoming bytes into requests and gives back the bytes to write. parse()
 * loops through head, body and completion for each request, feeding the body to m_Current and then
 * queueing it in m_Answers, which getNextOutput() writes out in request order. When the queue is
 * full, input waits in m_Held until the queue is drained. Closing and Broken stop the parsing for
 * good.
 */
#include "lib/media/upnp/http/RequestStream.h"

#include "lib/media/upnp/http/ErrorInstance.h"

namespace qrn { namespace media { namespace upnp { namespace http {

RequestStream::RequestStream(RequestInstanceFactory& factory, const std::string& peer)
    : m_Factory(factory), m_Peer(peer), m_State(Head), m_Remaining(0), m_ChunkedBytes(0), m_Request(new Request),
      m_Sink(*this)
{
    m_Request->setPeerAddress(m_Peer);
}

RequestStream::~RequestStream()
{
    for (auto it = m_Answers.rbegin(); it != m_Answers.rend(); ++it) {
        delete *it;
    }
}

void RequestStream::startBody()
{
    // The framing is read before createInstance(), which may move the request out of m_Request.
    bool chunked = m_Request->isChunked() && !m_Request->isMalformed();
    uint64_t length = m_Request->isMalformed() ? 0 : m_Request->getContentLength();
    if (!m_Request->isMalformed() && length > MAX_BODY) {
        // Answered without reading the body; the connection ends after it.
        m_Current.reset(new ErrorInstance(*m_Request, "413 Payload Too Large"));
        m_State = Complete;
    } else {
        m_Current.reset(m_Factory.createInstance(m_Request));
        m_State = chunked ? Chunked : Body;
        m_Remaining = static_cast<uint32_t>(length);
        m_ChunkedBytes = 0;
        if (chunked) {
            m_Decoder.reset(new ChunkedDecoder(m_Sink));
        }
    }
    m_Request.reset(new Request);
    m_Request->setPeerAddress(m_Peer);
}

void RequestStream::handleChunkData(ConstCharView data)
{
    if (m_State != Chunked) {
        return;
    }
    m_ChunkedBytes += data.getSize();
    if (m_ChunkedBytes > MAX_BODY) {
        m_State = Broken;
        return;
    }
    m_Current->handleData(data);
}

void RequestStream::finishRequest()
{
    // The instance must see the end of the body before it is asked about keep-alive. A "no" sets
    // Closing, and bytes that follow on the connection are not parsed.
    m_Current->handleEnd();
    m_State = m_Current->isKeepAlive() ? Head : Closing;
    m_Answers.push_back(m_Current.release());
    m_Decoder.reset();
}

void RequestStream::handleData(ConstCharView data)
{
    if (!m_Held.empty()) {
        // Behind bytes still held: they are parsed first, in order.
        m_Held.append(data.getData(), data.getSize());
        return;
    }
    parse(data);
}

void RequestStream::parse(ConstCharView data)
{
    while (m_State != Closing && m_State != Broken) {
        if (m_State == Head) {
            if (data.isEmpty()) {
                return;
            }
            // Can only hold between requests, as the queue grows when one finishes; held bytes
            // thus start at a request boundary.
            if (m_Answers.size() >= MAX_QUEUED) {
                m_Held.assign(data.getData(), data.getSize());
                return;
            }
            uint32_t before = data.getSize();
            bool done = m_Request->parse(data);
            m_HeadBytes += before - data.getSize();
            if (!done) {
                continue;
            }
            m_HeadBytes = 0;
            startBody();
        }
        if (m_State == Body) {
            // With 10 bytes due and 4 in the view, 4 are passed and 6 awaited; bytes past the body
            // stay for the next head. A length of 0 completes at once, even on an empty view.
            uint32_t n = m_Remaining < data.getSize() ? m_Remaining : data.getSize();
            if (n != 0) {
                m_Current->handleData(data.split(n));
                m_Remaining -= n;
            }
            if (m_Remaining != 0) {
                return;
            }
            m_State = Complete;
        } else if (m_State == Chunked) {
            bool ended = m_Decoder->consume(data);
            // Passing MAX_BODY sets this during consume(), through handleChunkData().
            if (m_State == Broken) {
                return;
            }
            if (m_Decoder->hasFailed()) {
                m_State = Broken;
                return;
            }
            if (!ended) {
                return;
            }
            m_State = Complete;
        }
        if (m_State == Complete) {
            finishRequest();
        }
    }
}

void RequestStream::getNextOutput(IoState& state, ConstCharView& output)
{
    if (m_State == Broken) {
        state = Close;
        return;
    }
    for (;;) {
        while (!m_Answers.empty()) {
            ConstCharView piece = m_Answers.front()->getResponseData();
            if (!piece.isEmpty()) {
                output = piece;
                state = Write;
                return;
            }
            delete m_Answers.front();
            m_Answers.erase(m_Answers.begin());
        }
        if (m_Held.empty()) {
            break;
        }
        // The queue has been written: the requests held back come next.
        std::string held;
        // parse() may refill m_Held with what the queue again has no room for, so its input must
        // not lie in m_Held itself.
        held.swap(m_Held);
        parse(ConstCharView(held.data(), static_cast<uint32_t>(held.size())));
        if (m_State == Broken) {
            state = Close;
            return;
        }
    }
    // Reached with the queue empty, so the last answer is out before Close.
    state = m_State == Closing ? Close : Read;
}

}}}}
