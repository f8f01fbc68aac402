// Reads a file at a network location as the decoder and the picture thread
// read a local file: an asynchronous byte source over HTTP, run by an HTTP
// client that the creator lends. The reader streams: one response, asked
// from a position to the end of the file, fills a read-ahead buffer on the
// client thread, and reads are served from that buffer on the caller's
// thread. The client stops reading the connection while the buffer holds a
// full read-ahead beyond the last read and goes on when the caller has taken
// half of it; the bytes the reads have passed stay until their room is
// needed, so that a read back into them (the start of the audio after the
// tags at the end of the file were read) is served without a new request.
// A new request is made only for a position that neither the buffer holds
// nor the running response will bring (a seek).
// A server without range support sends the whole file each time: it is
// read front to back once, a forward seek drops the bytes up to the new
// position, and only a backward seek opens it again. The first response,
// asked from the start to the end at construction, gives the size with its
// head and is read on as the stream, so that a server slow to answer is
// asked once for the start of the file, not twice. Every read delivers the
// bytes of exactly the asked positions or fewer, never bytes from elsewhere
// in the file.
// An abort (from any thread, directly or through a ReadAbort the reader is
// attached to) ends the running response at once and fails every read from
// then on, so that a server that answers slowly or drips its bytes holds
// nobody. The reader tells the ReadAbort of each answer it gets (a
// response head, a read served), so that the job's owner sees a slow server
// make progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"
#include "common/system/Semaphore.h"
#include "lib/media/demux/AsyncReader.h"
#include "lib/media/demux/ReadAbort.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/FileJob.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class JobHandler;

class FileReader : public qrn::media::demux::AsyncReader,
                   public FileJob::Listener,
                   private qrn::common::props::Uncopyable {
public:
    // The read-ahead buffer: the client pauses the response when it holds
    // this many bytes.
    static constexpr uint32_t ReadAheadSize = 1024 * 1024;

    // The URL's authority must be a dotted IPv4 address, with a port or, in
    // an http URL, without one for port 80; throws
    // qrn::common::errors::Error "cannot parse address" otherwise. Blocks
    // until the head of the first response has come (or the response
    // failed). With `abort`, the reader is attached to it while it lives;
    // an abort before or during that wait throws IOError.
    FileReader(JobHandler* client, const std::string& url, qrn::media::demux::ReadAbort* abort = nullptr);
    // Cancels the running response and returns once the client has stopped
    // touching the reader.
    ~FileReader() override;

    int64_t getSize() override;
    bool describe(qrn::media::demux::LocatorBuilder& builder) override;
    void startRead(int64_t position, qrn::media::demux::ByteBuffer& buffer) override;
    // Throws IOError when the read ended without a byte before the end of
    // the file.
    uint32_t waitForReadData(uint32_t minimum) override;
    uint32_t getValidBytes() override;
    bool isReading() override;
    void abort() override;

    void handleData(FileJob* job, uint64_t offset, ConstCharView data) override;
    void handleEnd(FileJob* job) override;
    void handleFailure(FileJob* job) override;
    void handleAbort(FileJob* job) override;
    void handleRedirect(FileJob* job, const std::string& location) override;
    void handleErrorResponse(FileJob* job, const Response& response, int kind) override;
    bool isFull(FileJob* job) override;

    // Responses started so far (the first one included).
    uint32_t getRequestCount();

private:
    // Starts a response from the position (to the end of the file, or of
    // `length` bytes when not 0); replaces the running one. Not under the
    // mutex.
    void openStream(uint64_t position, uint64_t length);
    void finish(FileJob* job, bool clean);
    // Not under the mutex: until the running response's head has come or
    // the response has ended.
    void waitForHead();
    // Tells the ReadAbort of an answer (any thread, with or without the
    // mutex).
    void noteAnswer();
    // The rest under the mutex.
    // Copies what the buffer holds for the current read into the caller's
    // buffer; true when more of the read can still come.
    bool transfer();
    // True when the running response will bring the byte at the position.
    bool willArrive(uint64_t position) const;
    // The read is at or beyond the end of the file.
    bool isAtEnd(uint64_t position) const;
    void dropBuffer();
    // Bytes of the buffer at and after the last read's end.
    size_t aheadOfReads() const;
    void resumeIfDrained(bool& resume);
    // Takes the file's size from a success head, once.
    void learnSize(const Response& response);
    // Wakes the caller's thread when it waits.
    void signal();
    // Not under the mutex: until no job is left.
    void waitForJobs();

    JobHandler* m_Client;
    qrn::common::system::Semaphore m_Semaphore;
    std::string m_Path;
    NetworkAddress m_Server;

    qrn::common::system::Mutex m_Mutex;
    uint64_t m_Size;
    bool m_SizeKnown;
    bool m_RangesSupported;
    // The first response succeeded without telling the size: reads run
    // until the server's answers end.
    bool m_OpenEnded;
    // The running response's head was a success.
    bool m_HeadReceived;
    bool m_Stopping;
    // Aborted: no response is started any more and every read fails.
    bool m_Aborted;
    qrn::media::demux::ReadAbort* m_AbortSource;
    uint32_t m_Requests;
    uint32_t m_JobsInFlight;

    // The running response: its job (null when none), its id (0 while it is
    // being posted) and the file position of its next byte. Bytes before
    // m_DiscardUntil are dropped (a forward seek without ranges).
    FileJob* m_StreamJob;
    uint32_t m_StreamJobId;
    uint64_t m_StreamNext;
    uint64_t m_DiscardUntil;
    // The last response was asked to the end of the file.
    bool m_StreamToEnd;
    // The last response ended without a failure.
    bool m_StreamEndedClean;
    // The client was told the buffer is full.
    bool m_Paused;
    // The caller's thread waits (or is about to) on the semaphore.
    bool m_Waiting;

    // Read-ahead: m_BufferLength bytes from m_BufferOffset in m_Buffer,
    // which hold the file from m_BufferPosition on; the reads have got up
    // to m_ReadPoint.
    std::vector<uint8_t> m_Buffer;
    size_t m_BufferOffset;
    size_t m_BufferLength;
    uint64_t m_BufferPosition;
    uint64_t m_ReadPoint;

    // The current read: the caller's buffer, its size, the bytes placed so
    // far and the file position.
    uint8_t* m_Destination;
    uint32_t m_Requested;
    uint32_t m_Filled;
    uint64_t m_Position;
};

}}}}
