/*
 * Turns the client's callback-driven job into a blocking call. fetchDocument posts a FetchJob and
 * sleeps on a semaphore, while the job's callbacks collect status and body in a FetchResult they
 * share with the caller. Each of the three final callbacks raises the semaphore.
 */
#include "tools/upnpctl/HttpFetch.h"

#include "common/system/Semaphore.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/http/Response.h"

namespace qrn { namespace tools { namespace upnpctl {

using namespace qrn::media::upnp;

namespace {

// Lives on the stack of fetchDocument, so the job may use it until done is raised and not after.
struct FetchResult {
    bool ok = false;
    int status = 0;
    std::string body;
    std::string error;
    qrn::common::system::Semaphore done;
};

class FetchJob : public http::Job {
public:
    FetchJob(const NetworkAddress& server, const std::string& path, size_t limit, FetchResult& result)
        : m_Server(server), m_Limit(limit), m_Result(result)
    {
        m_Request = "GET " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\nHost: " + server.toString()
                    + "\r\n\r\n";
    }
    void handleData(ConstCharView data) override { m_Result.body.append(data.getData(), data.getSize()); }
    NetworkAddress getServerAddress() override { return m_Server; }
    ConstCharView getRequestData() override
    {
        // The request is handed out once; later calls get an empty view until rewind.
        if (m_Written) {
            return ConstCharView();
        }
        m_Written = true;
        // The view points into m_Request, a member, so that the bytes outlive this call.
        return ConstCharView(m_Request.data(), static_cast<uint32_t>(m_Request.size()));
    }
    void handleResponse(const http::Response& response) override { m_Result.status = response.getStatusCode(); }
    void handleEnd() override
    {
        // A 204 succeeds; a 302 fails with "HTTP status 302".
        m_Result.ok = m_Result.status >= 200 && m_Result.status < 300;
        if (!m_Result.ok) {
            m_Result.error = "HTTP status " + std::to_string(m_Result.status);
        }
        // Must stay the last statement: the waiting caller may return at once and destroy the
        // result.
        m_Result.done.up();
    }
    void rewind() override
    {
        m_Written = false;
        // Drops what an earlier attempt delivered, or the body would hold its bytes twice.
        m_Result.body.clear();
    }
    void handleAbort() override { finishWith("aborted"); }
    void handleFailure() override { finishWith("no answer (unreachable, too large or too slow)"); }
    uint64_t getMaxBodySize() override { return m_Limit; }

private:
    // Leaves ok at its initial false, which makes fetchDocument report failure.
    void finishWith(const char* error)
    {
        m_Result.error = error;
        m_Result.done.up();
    }

    NetworkAddress m_Server;
    size_t m_Limit;
    FetchResult& m_Result;
    std::string m_Request;
    bool m_Written = false;
};

}

bool fetchDocument(http::JobHandler& client, const URL& url, size_t limit, std::string& body, std::string& error)
{
    NetworkAddress server;
    if (url.getScheme() != "http" || !server.parse(url.getAuthority())) {
        error = "not an http URL with an IPv4 address and a port: " + url.toString();
        return false;
    }
    FetchResult result;
    client.postNewJob(new FetchJob(server, url.getPath(), limit, result));
    // Waits without a time-out of its own, so it relies on the client ending the job one way or
    // another.
    result.done.down();
    // Copied on failure too: body may then hold an error page or part of a document, so the return
    // value decides.
    body = result.body;
    error = result.error;
    return result.ok;
}

}}}
