/*
 * Turns one GET exchange into positioned pieces of a file. The request text is built once per
 * attempt, and rewind lets it be built again. The response head then decides three numbers: how
 * many body bytes to drop, which file position the next byte has, and how many bytes may still be
 * passed on. The data calls only apply and update these numbers, so the head must come before the
 * body. One flag, m_Ended, guards the exit: whichever final event comes first is reported, and
 * nothing reaches the listener after it.
 */
#include "lib/media/upnp/http/FileJob.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Response.h"

namespace qrn { namespace media { namespace upnp { namespace http {

using qrn::common::logging::LogLevel;

namespace {

// A path from a peer's document must not be able to end the request line or
// add header lines of its own.
std::string safeRequestTarget(const std::string& path)
{
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed and would
        // then count as a control. Such bytes pass unchanged, and so does '%', so a path that is
        // already encoded is not encoded twice.
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            appendPercentEscape(result, u);
        } else {
            result += c;
        }
    }
    return result.empty() ? "/" : result;
}

}

FileJob::FileJob(const NetworkAddress& server, const std::string& path, Listener* listener)
    : m_Server(server), m_Path(safeRequestTarget(path)), m_RangeRequested(false), m_RangeOpen(false), m_RangeFirst(0),
      m_RangeLength(0), m_RequestWritten(false), m_Skip(0), m_Offset(0), m_Limit(0), m_LimitActive(false),
      m_Ended(false), m_MaxBodySize(UINT64_MAX), m_Listener(listener), m_Logger("qrn.media.http.FileJob")
{
}

// A job deleted before any final event still reports a failure, so the listener can count on one
// final call and must outlive the job.
FileJob::~FileJob()
{
    if (!m_Ended) {
        m_Ended = true;
        m_Listener->handleFailure(this);
    }
}

void FileJob::setRange(uint64_t first, uint64_t length)
{
    m_RangeRequested = true;
    m_RangeOpen = false;
    m_RangeFirst = first;
    m_RangeLength = length;
}

void FileJob::setOpenRange(uint64_t first)
{
    m_RangeRequested = true;
    m_RangeOpen = true;
    m_RangeFirst = first;
    m_RangeLength = 0;
}

ConstCharView FileJob::getRequestData()
{
    if (m_RequestWritten) {
        return ConstCharView();
    }
    m_Request = "GET " + m_Path + " HTTP/1.1\r\n";
    m_Request += "Host: " + m_Server.toString() + "\r\n";
    if (m_RangeOpen) {
        m_Request += "Range: bytes=" + std::to_string(m_RangeFirst) + "-\r\n";
    } else if (m_RangeRequested) {
        // Both ends of a byte range are inclusive: first 100 and length 50 ask for 100-149. The
        // length must therefore be at least 1.
        m_Request += "Range: bytes=" + std::to_string(m_RangeFirst) + "-"
            + std::to_string(m_RangeFirst + m_RangeLength - 1) + "\r\n";
    }
    m_Request += "\r\n";
    m_RequestWritten = true;
    return ConstCharView(m_Request.data(), static_cast<uint32_t>(m_Request.size()));
}

void FileJob::logRangeNote(const char* note) const
{
    m_Logger << LogLevel::WARNING << " (http://" << m_Server.toString() << m_Path << ") " << note << "\n";
}

// With m_Ended set, isSatisfied and isPaused both answer false, and the data and final calls that
// follow have no effect.
void FileJob::silence()
{
    m_Ended = true;
    m_Skip = 0;
    m_Offset = 0;
    m_Limit = 0;
    m_LimitActive = true;
}

void FileJob::handleResponse(const Response& response)
{
    uint16_t status = response.getStatusCode();
    std::string location;
    // A 3xx status without a Location header has nowhere to lead and is handled as an error below.
    if (status >= 300 && status <= 399 && response.getHeader("Location", location)) {
        if (!m_Ended) {
            m_Listener->handleErrorResponse(this, response, RedirectResponse);
            // This is the job's final notification; silence then keeps any handleFailure from
            // following it.
            m_Listener->handleRedirect(this, location);
        }
        silence();
        return;
    }
    // A partial answer that does not say which bytes it holds cannot be
    // placed in the file.
    bool unplaceable = status == 206 && !response.hasContentRange();
    if (status >= 200 && status <= 299 && !unplaceable) {
        classifySuccess(response);
        if (!m_Ended) {
            m_Listener->handleErrorResponse(this, response, SuccessResponse);
        }
        return;
    }
    if (!m_Ended) {
        m_Listener->handleErrorResponse(this, response, ErrorResponse);
        m_Listener->handleFailure(this);
    }
    silence();
}

void FileJob::classifySuccess(const Response& response)
{
    if (!m_RangeRequested) {
        m_Skip = 0;
        m_Offset = 0;
        m_Limit = 0;
        m_LimitActive = false;
        return;
    }
    uint64_t wantedEnd = m_RangeFirst + m_RangeLength;
    m_Skip = 0;
    m_Offset = m_RangeFirst;
    m_Limit = m_RangeLength;
    m_LimitActive = !m_RangeOpen;
    if (m_RangeOpen) {
        // To the end of the file: bytes before the asked start are dropped,
        // the rest labelled with their true positions.
        uint64_t first = response.hasContentRange() ? response.getRangeStart() : 0;
        // Asked from 1000, a body that starts at 0 gets a skip of 1000, while one that starts at
        // 1200 is labelled from 1200.
        if (first <= m_RangeFirst) {
            m_Skip = m_RangeFirst - first;
        } else {
            m_Offset = first;
        }
        return;
    }
    if (!response.hasContentRange()) {
        logRangeNote("server did not accept byte range");
        m_Skip = m_RangeFirst;    // the whole file comes; drop what lies before
        return;
    }
    uint64_t first = response.getRangeStart();
    if (first != m_RangeFirst || response.getRangeLength() != m_RangeLength) {
        logRangeNote("server modified byte range");
    }
    if (first < m_RangeFirst) {
        m_Skip = m_RangeFirst - first;
    } else if (first > m_RangeFirst) {
        // The bytes are labelled with their true position; the listener sees
        // the gap before them.
        m_Offset = first;
        // The end of the asked range stays fixed. For 100-149 and an answer starting at 120, 30
        // bytes remain wanted; an answer starting at 150 or later leaves none, and the job is
        // satisfied at once.
        m_Limit = first < wantedEnd ? wantedEnd - first : 0;
    }
}

void FileJob::handleData(ConstCharView data)
{
    if (m_Ended || data.isEmpty()) {
        return;
    }
    if (m_Skip != 0) {
        // The skip may span several pieces or end inside one: with 100 left to skip, a piece of
        // 160 bytes passes on its last 60. A piece dropped entirely still reaches the listener, as
        // an empty one.
        uint32_t n = m_Skip < data.getSize() ? static_cast<uint32_t>(m_Skip) : data.getSize();
        data.advance(n);
        m_Skip -= n;
    }
    if (!m_LimitActive) {
        m_Listener->handleData(this, m_Offset, data);
        m_Offset += data.getSize();
        return;
    }
    uint32_t n = m_Limit < data.getSize() ? static_cast<uint32_t>(m_Limit) : data.getSize();
    m_Listener->handleData(this, m_Offset, n != 0 ? data.split(n) : ConstCharView());
    m_Limit -= n;
    m_Offset += n;
}

// False before the head has been classified, and for whole-file and open-range reads throughout,
// because only a bounded range activates the limit.
bool FileJob::isSatisfied()
{
    return !m_Ended && m_LimitActive && m_Limit == 0;
}

void FileJob::handleEnd()
{
    // The flag is set before the listener is called, so neither a later event nor the destructor
    // can report a second ending.
    if (!m_Ended) {
        m_Ended = true;
        m_Listener->handleEnd(this);
    }
}

void FileJob::handleAbort()
{
    if (!m_Ended) {
        m_Ended = true;
        m_Listener->handleAbort(this);
    }
}

void FileJob::handleFailure()
{
    if (!m_Ended) {
        m_Ended = true;
        m_Listener->handleFailure(this);
    }
}

}}}}
