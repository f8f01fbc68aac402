/*
 * Drives one client connection as a state machine that does no socket I/O itself: getIoRequest
 * maps m_State to the I/O wanted, and the handle methods take its result and move the state. A job
 * passes from handleJob through doChoiceSend to the reading of the head; startBody then picks one
 * of three body readers, whose bytes reach the job through handleData. Except in the destructor, a
 * job ends in finishJob, which sets the next state, makes the final callback and deletes the job.
 */
#include "lib/media/upnp/http/Worker.h"

#include "common/errors/Assert.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Job.h"

namespace qrn { namespace media { namespace upnp { namespace http {

using qrn::common::logging::LogLevel;

Worker::Worker(const std::string& peer)
    : m_Peer(peer), m_Logger("qrn.upnp.http.Client"), m_State(Connect), m_pJob(nullptr), m_Remaining(0), m_BodyReceived(0), m_BodyTooLarge(false),
      m_CloseAfterBody(false)
{
}

Worker::~Worker()
{
    if (m_pJob != nullptr) {
        Job* job = m_pJob;
        m_pJob = nullptr;
        job->handleAbort();
        delete job;
    }
}

Worker::IoRequest Worker::getIoRequest() const
{
    switch (m_State) {
    case Connect:
    case ConnectRetry:
    case ReconnectForRetry:
    case Reconnect:
        return IoRequest{IoConnect, ConstCharView()};
    case WaitJob:
        return IoRequest{IoIdle, ConstCharView()};
    case SendRequest:
    case SendRequestRetry:
        return IoRequest{IoWrite, m_Piece};
    case ReadHead:
    case ReadHeadRetry:
    case ReadBody:
    case ReadUntilClose:
    case ReadChunked:
        return IoRequest{IoRead, ConstCharView()};
    case Close:
        return IoRequest{IoClose, ConstCharView()};
    case Failed:
        break;
    }
    return IoRequest{IoFailed, ConstCharView()};
}

// The pointer is cleared and the state set before the callback, so a job that looks at the worker
// finds it already in its next state and without a job. The job is gone on return, so callers must
// take what they need from it beforehand.
void Worker::finishJob(Outcome outcome, State next)
{
    m_pChunked.reset();
    Job* job = m_pJob;
    m_pJob = nullptr;
    m_State = next;
    if (job == nullptr) {
        return;
    }
    switch (outcome) {
    case End: job->handleEnd(); break;
    case Fail: job->handleFailure(); break;
    case Abort: job->handleAbort(); break;
    }
    delete job;
}

void Worker::failForPeerFault(const char* what)
{
    m_Logger << LogLevel::WARNING << what << " from " << m_Peer << "\n";
    finishJob(Fail, Close);
}

void Worker::retry()
{
    // The first attempt may have consumed part of the request, so the job must supply it from its
    // start again.
    m_pJob->rewind();
    m_State = ReconnectForRetry;
}

void Worker::handleConnected()
{
    switch (m_State) {
    case Connect:
    case ConnectRetry:
    case Reconnect:
        m_State = WaitJob;
        break;
    case ReconnectForRetry:
        doChoiceSend(SendRequestRetry, ReadHeadRetry);
        break;
    default:
        break;
    }
}

void Worker::handleError()
{
    switch (m_State) {
    // Two failures in a row end in Failed: Connect, ConnectRetry, Failed. No job is held yet, so
    // none has to be told.
    case Connect: m_State = ConnectRetry; break;
    case ConnectRetry: m_State = Failed; break;
    case ReconnectForRetry: finishJob(Fail, Close); break;
    case Reconnect:
    case WaitJob: m_State = Close; break;
    // The job has not seen a response yet, so the request can be repeated unnoticed; the Retry
    // states below fail instead, which bounds it to two sendings.
    case SendRequest:
    case ReadHead: retry(); break;
    case SendRequestRetry:
    case ReadHeadRetry: finishJob(Fail, Close); break;
    case ReadBody:
    case ReadUntilClose:
    case ReadChunked: finishJob(End, Close); break;
    case Close:
    case Failed: break;
    }
}

void Worker::handleEndOfStream()
{
    // Only a connection attempt treats a closed stream apart from an error.
    if (m_State == Connect || m_State == ConnectRetry) {
        m_State = Close;
        return;
    }
    handleError();
}

void Worker::handleDeadline()
{
    if (m_pJob != nullptr) {
        finishJob(Fail, Close);
    }
}

bool Worker::cancel(uint32_t jobId)
{
    if (m_pJob == nullptr || m_pJob->getJobId() != jobId) {
        return false;
    }
    switch (m_State) {
    // The replacement connection carries no request yet, so it can still serve another job. In the
    // states below a request or its response is under way, and leftover bytes would be taken for
    // the next job's response.
    case ReconnectForRetry:
        finishJob(Abort, Reconnect);
        return true;
    case SendRequest:
    case SendRequestRetry:
    case ReadHead:
    case ReadHeadRetry:
    case ReadBody:
    case ReadUntilClose:
    case ReadChunked:
        finishJob(Abort, Close);
        return true;
    default:
        return false;
    }
}

void Worker::handleJob(Job* pJob)
{
    QRN_ASSERT_FATAL(pJob != NULL);
    QRN_ASSERT_FATAL(m_State == WaitJob);
    m_State = SendRequest;
    QRN_ASSERT_FATAL(m_pJob == NULL);
    m_pJob = pJob;
    doChoiceSend(SendRequest, ReadHead);
}

void Worker::doChoiceSend(State sendState, State readState)
{
    QRN_ASSERT_FATAL(m_pJob != NULL);
    // An empty piece means that the request is complete. Each attempt then gets a fresh Response,
    // so nothing parsed from a broken connection is carried over.
    m_Piece = m_pJob->getRequestData();
    if (!m_Piece.isEmpty()) {
        m_State = sendState;
        return;
    }
    m_pResponse.reset(new Response());
    m_State = readState;
}

void Worker::handleWritten(uint32_t count)
{
    m_Piece.advance(count);
}

void Worker::handleDataSent()
{
    if (m_State == SendRequest) {
        doChoiceSend(SendRequest, ReadHead);
    } else if (m_State == SendRequestRetry) {
        doChoiceSend(SendRequestRetry, ReadHeadRetry);
    } else {
        QRN_ASSERT_FATAL(0);
    }
}

void Worker::startBody()
{
    const Response& response = *m_pResponse;
    uint16_t status = response.getStatusCode();
    m_BodyReceived = 0;
    m_BodyTooLarge = false;
    m_CloseAfterBody = false;
    m_Remaining = 0;
    // 1xx, 204 and 304 never carry a body, whatever their headers say.
    if (m_pJob->expectsNoBody() || (status >= 100 && status <= 199) || status == 204 || status == 304) {
        m_State = ReadBody;
    } else if (response.isChunked()) {
        m_State = ReadChunked;
        m_pChunked.reset(new ChunkedDecoder(*this));
    } else if (response.hasContentRange()) {
        m_State = ReadBody;
        // With a range of 100 bytes and a Content-Length of 150, 100 bytes are read and the
        // connection is closed afterwards.
        m_Remaining = response.getRangeLength();
        // Disagreeing framing: what the server sends beyond the range must
        // not become the next job's response.
        m_CloseAfterBody = response.hasContentLength() && response.getContentLength() != m_Remaining;
    } else if (response.hasContentLength()) {
        m_State = ReadBody;
        m_Remaining = response.getContentLength();
        // Announced past what the job takes: refused before any byte is read.
        m_BodyTooLarge = m_Remaining > m_pJob->getMaxBodySize();
    } else {
        m_State = ReadUntilClose;
    }
}

void Worker::handleReceived(ConstCharView data)
{
    if (m_State == ReadHead || m_State == ReadHeadRetry) {
        if (!m_pResponse->consume(data)) {
            return;
        }
        if (m_pResponse->isTooLarge()) {
            failForPeerFault("response head too large");
            return;
        }
        if (m_pResponse->hasBadContentLength()) {
            failForPeerFault("response with an unusable Content-Length");
            return;
        }
        startBody();
        m_pJob->handleResponse(*m_pResponse);
        // The rest of the view belongs to the body; an empty one still tells
        // the job that a bodiless response has ended.
        if (m_State == ReadBody) {
            readBody(data);
        } else if (m_State == ReadUntilClose) {
            readUntilClose(data);
        } else {
            readChunked(data);
        }
        return;
    }
    switch (m_State) {
    case ReadBody: readBody(data); break;
    case ReadUntilClose: readUntilClose(data); break;
    case ReadChunked: readChunked(data); break;
    default: break;
    }
}

// Also called by the chunked decoder in the middle of its consume, so an excess is only flagged
// here: finishing the job would destroy the decoder while it runs. The piece that crosses the
// bound is dropped whole: with a maximum of 1000 and 900 received, 101 more bytes set the flag and
// none reach the job. Comparing with the difference avoids an overflowing sum.
void Worker::handleData(ConstCharView data)
{
    if (m_BodyTooLarge) {
        return;
    }
    if (data.getSize() > m_pJob->getMaxBodySize() - m_BodyReceived) {
        m_BodyTooLarge = true;
        return;
    }
    m_BodyReceived += data.getSize();
    m_pJob->handleData(data);
}

bool Worker::checkBodyLimits()
{
    if (m_BodyTooLarge) {
        failForPeerFault("response body too large");
        return true;
    }
    if (m_pJob->isSatisfied()) {
        // The job has enough but the body may go on, so the connection cannot be reused.
        finishJob(End, Close);
        return true;
    }
    return false;
}

namespace {

// HTTP/1.1 keeps the connection unless the server says otherwise; HTTP/1.0
// closes it unless the server offers keep-alive.
bool serverKeepsConnection(const Response& response)
{
    std::string connection;
    bool hasConnection = response.getHeader("Connection", connection);
    if (hasConnection && equalsIgnoreCase(trim(connection), "close")) {
        return false;
    }
    if (response.getVersion() == "HTTP/1.0") {
        return hasConnection && equalsIgnoreCase(trim(connection), "keep-alive");
    }
    return true;
}

}

void Worker::completeBody(bool bytesLeft)
{
    // Decided before finishJob, which deletes the job asked here.
    bool keep = m_pJob->keepsConnection() && !m_CloseAfterBody && !bytesLeft
        && serverKeepsConnection(*m_pResponse);
    finishJob(End, keep ? WaitJob : Close);
}

void Worker::readBody(ConstCharView& data)
{
    // With 300 bytes remaining and 500 in the view, n is 300, and the 200 left over make
    // completeBody close the connection. The cast is safe because the smaller value fits the
    // view's 32-bit size.
    uint32_t n = m_Remaining < data.getSize() ? static_cast<uint32_t>(m_Remaining) : data.getSize();
    handleData(n != 0 ? data.split(n) : ConstCharView());
    m_Remaining -= n;
    if (m_BodyTooLarge) {
        failForPeerFault("response body too large");
    } else if (m_Remaining == 0) {
        completeBody(!data.isEmpty());
    } else {
        checkBodyLimits();
    }
}

void Worker::readUntilClose(ConstCharView& data)
{
    // No length is known here, so the normal end arrives through handleEndOfStream.
    handleData(data);
    checkBodyLimits();
}

void Worker::readChunked(ConstCharView& data)
{
    // False means that the decoder needs more input; true means that the body has ended or is
    // malformed, so hasFailed must be asked before the body counts as complete.
    if (!m_pChunked->consume(data)) {
        checkBodyLimits();
        return;
    }
    if (m_pChunked->hasFailed()) {
        failForPeerFault("malformed chunked body");
        return;
    }
    if (m_BodyTooLarge) {
        failForPeerFault("response body too large");
        return;
    }
    completeBody(!data.isEmpty());
}

}}}}
