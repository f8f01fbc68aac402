// Reads a file at a network location as the decoder and the picture thread
// read a local file: an asynchronous byte source whose reads are HTTP
// byte-range requests (one FileJob per read) run by an HTTP client that the
// creator lends. Received bytes are copied straight into the caller's buffer
// on the client thread while the caller's thread waits on a semaphore. The
// size comes from a one-byte probe at construction; a server without range
// support is read through whole-file answers of which the asked part is
// kept. Every read delivers the bytes of exactly the asked positions or
// fewer, never bytes from elsewhere in the file.
#pragma once

#include <cstdint>
#include <string>

#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"
#include "common/system/Semaphore.h"
#include "lib/media/demux/AsyncReader.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/FileJob.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class JobHandler;

class FileReader : public qrn::media::demux::AsyncReader,
                   public FileJob::Listener,
                   private qrn::common::props::Uncopyable {
public:
    // The URL's authority must be a dotted IPv4 address with a port; throws
    // qrn::common::errors::Error "cannot parse address" otherwise. Blocks
    // until the probe has been answered.
    FileReader(JobHandler* client, const std::string& url);
    // Cancels a read still running and returns once the client has stopped
    // touching the reader and its buffer.
    ~FileReader() override;

    int64_t getSize() override;
    bool describe(qrn::media::demux::LocatorBuilder& builder) override;
    void startRead(int64_t position, qrn::media::demux::ByteBuffer& buffer) override;
    // Throws IOError when the read ended without a byte before the end of
    // the file.
    uint32_t waitForReadData(uint32_t minimum) override;
    uint32_t getValidBytes() override;
    bool isReading() override;

    void handleData(FileJob* job, uint64_t offset, ConstCharView data) override;
    void handleEnd(FileJob* job) override;
    void handleFailure(FileJob* job) override;
    void handleAbort(FileJob* job) override;
    void handleRedirect(FileJob* job, const std::string& location) override;
    void handleErrorResponse(FileJob* job, const Response& response, int kind) override;

private:
    enum JobState { JobIsInvalid = 0, JobIsRunning = 1, JobAbortRequested = 2, JobCancelSent = 3 };

    void postJob(int64_t position, uint32_t length);
    void finish(bool clean);
    void waitStep();
    void waitUntilIdle();

    JobHandler* m_Client;
    qrn::common::system::Semaphore m_Semaphore;
    std::string m_Path;
    NetworkAddress m_Server;
    uint32_t m_JobId;

    qrn::common::system::Mutex m_Mutex;
    JobState m_JobState;
    uint64_t m_Size;
    bool m_SizeKnown;
    // The probe succeeded without telling the size: reads run until the
    // server's answers end.
    bool m_OpenEnded;
    bool m_CleanEnd;
    uint8_t* m_ReceivedStart;
    uint32_t m_ReceivedCount;

    // Set while no job runs, then used by the client thread only.
    uint8_t* m_WritePos;
    uint32_t m_Space;
    uint32_t m_Requested;
};

}}}}
