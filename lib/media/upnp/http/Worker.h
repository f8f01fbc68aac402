// The state machine of one client connection: it connects (two attempts),
// takes one job at a time, writes its request, parses the response head,
// frames the body (length, range, chunked or until close) and ends the job
// with exactly one final callback. A request is sent at most twice: a
// connection that breaks before the head is complete is replaced and the
// request repeated once. The HTTP client asks it what I/O to do next
// (getIoRequest) and reports what happened; all of it on the client thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/http/ChunkedDecoder.h"
#include "lib/media/upnp/http/Response.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class Job;

class Worker : private DataConsumer, private qrn::common::props::Uncopyable {
public:
    enum State {
        Connect, ConnectRetry, ReconnectForRetry, Reconnect, WaitJob, SendRequest, SendRequestRetry,
        ReadHead, ReadHeadRetry, ReadBody, ReadUntilClose, ReadChunked, Close, Failed,
    };
    enum IoKind { IoConnect = 0, IoIdle = 1, IoWrite = 2, IoRead = 3, IoFailed = 4, IoClose = 5 };
    struct IoRequest {
        IoKind kind;
        ConstCharView piece;    // the bytes still to be written, for IoWrite
    };

    // `peer` names the server in log lines about its faulty answers.
    explicit Worker(const std::string& peer);
    // A job still held gets handleAbort and is deleted.
    ~Worker() override;

    IoRequest getIoRequest() const;
    State getState() const { return m_State; }
    bool hasJob() const { return m_pJob != nullptr; }
    Job* getJob() const { return m_pJob; }

    void handleConnected();
    void handleJob(Job* pJob);
    // Part of the current piece was written.
    void handleWritten(uint32_t count);
    void handleDataSent();
    void handleReceived(ConstCharView data);
    void handleEndOfStream();
    void handleError();
    bool cancel(uint32_t jobId);
    // The job's time limit has passed: it fails and the connection closes.
    void handleDeadline();

private:
    enum Outcome { End, Fail, Abort };

    void handleData(ConstCharView data) override;
    void finishJob(Outcome outcome, State next);
    void retry();
    void doChoiceSend(State sendState, State readState);
    void startBody();
    void readBody(ConstCharView& data);
    void readUntilClose(ConstCharView& data);
    void readChunked(ConstCharView& data);
    // Body complete: the connection serves the next job only when the job
    // allows it, the framing was trustworthy and nothing followed the body.
    void completeBody(bool bytesLeft);
    // Ends the job when the body outgrew its bound or the job needs no more.
    bool checkBodyLimits();
    void failForPeerFault(const char* what);

    std::string m_Peer;
    qrn::common::logging::Logger m_Logger;
    State m_State;
    Job* m_pJob;
    ConstCharView m_Piece;
    std::unique_ptr<Response> m_pResponse;
    std::unique_ptr<ChunkedDecoder> m_pChunked;
    uint64_t m_Remaining;
    uint64_t m_BodyReceived;
    bool m_BodyTooLarge;
    bool m_CloseAfterBody;
};

}}}}
