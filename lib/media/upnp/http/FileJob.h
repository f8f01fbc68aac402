// The HTTP job that fetches one remote file, or one byte range of it, with a
// GET request and reports to a FileJob::Listener: data pieces labelled with
// their file position, one final notification, a redirect notice and the
// classification of the response head. It makes range reads work against
// servers that ignore or alter the requested range: bytes before the asked
// range are dropped, bytes are always labelled with their true position, and
// once the asked bytes have arrived the rest of the body is not read. Used by
// the HTTP file reader and the description downloads.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/Job.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class FileJob : public Job {
public:
    enum ResponseKind { RedirectResponse = 0, SuccessResponse = 1, ErrorResponse = 2 };

    class Listener {
    public:
        virtual ~Listener() {}
        // A piece of the file starting at `offset`; may be empty.
        virtual void handleData(FileJob* job, uint64_t offset, ConstCharView data) = 0;
        virtual void handleEnd(FileJob* job) = 0;
        virtual void handleFailure(FileJob* job) = 0;
        virtual void handleAbort(FileJob* job) = 0;
        virtual void handleRedirect(FileJob* job, const std::string& location) = 0;
        virtual void handleErrorResponse(FileJob* job, const Response& response, int kind) = 0;
        // True while the listener has no room for more bytes of the job.
        virtual bool isFull(FileJob* /*job*/) { return false; }
    };

    // `path` is the request target; bytes that would break the request line
    // (controls, blanks) are sent percent-encoded.
    FileJob(const NetworkAddress& server, const std::string& path, Listener* listener);
    ~FileJob() override;

    // Asks for bytes first .. first + length - 1 only; before posting.
    void setRange(uint64_t first, uint64_t length);
    // Asks for the bytes from `first` to the end of the file; before
    // posting. A server without ranges sends the whole file, of which the
    // bytes before `first` are dropped.
    void setOpenRange(uint64_t first);
    uint64_t getRangeStart() const { return m_RangeRequested ? m_RangeFirst : 0; }
    void setMaxBodySize(uint64_t size) { m_MaxBodySize = size; }

    NetworkAddress getServerAddress() override { return m_Server; }
    ConstCharView getRequestData() override;
    void rewind() override { m_RequestWritten = false; }
    void handleResponse(const Response& response) override;
    void handleData(ConstCharView data) override;
    void handleEnd() override;
    void handleAbort() override;
    void handleFailure() override;
    bool keepsConnection() override { return true; }
    bool expectsNoBody() override { return false; }
    uint64_t getMaxBodySize() override { return m_MaxBodySize; }
    bool isSatisfied() override;
    bool isPaused() override { return !m_Ended && m_Listener->isFull(this); }

private:
    void classifySuccess(const Response& response);
    // Error or redirect: nothing more reaches the listener.
    void silence();
    void logRangeNote(const char* note) const;

    NetworkAddress m_Server;
    std::string m_Path;
    bool m_RangeRequested;
    bool m_RangeOpen;
    uint64_t m_RangeFirst;
    uint64_t m_RangeLength;
    bool m_RequestWritten;
    std::string m_Request;
    uint64_t m_Skip;
    uint64_t m_Offset;
    uint64_t m_Limit;
    bool m_LimitActive;
    bool m_Ended;
    uint64_t m_MaxBodySize;
    Listener* m_Listener;
    qrn::common::logging::Logger m_Logger;
};

}}}}
