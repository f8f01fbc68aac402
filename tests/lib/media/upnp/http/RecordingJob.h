// Test doubles for the HTTP client: a job that records every callback into a
// shared journal, and a journal that tests can wait on for final callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/Response.h"

namespace qrn { namespace media { namespace upnp { namespace test {

// Shared between the threads that run the callbacks and the test that waits for them. The mutex
// guards all the other data, and the journal must outlive its jobs, because a job's destructor
// still writes to it.
struct JobJournal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;    // "response 200", "data", "end", ...
    std::string body;
    // Counts ends, aborts and failures together; "deleted" is not among them.
    int finals = 0;
    int rewinds = 0;

    void add(const std::string& event, bool final = false)
    {
        // Notified under the lock: a waiter may destroy the journal as soon
        // as it sees the final callback.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        finals += final ? 1 : 0;
        changed.notify_all();
    }
    bool waitForFinals(int n, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so finals that came earlier count too. n
        // is a total since the journal was made, not a number of new ones; false means that time
        // ran out.
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finals >= n; });
    }
    int count(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& e : events) {
            // Compares the whole text, so the name prefix of a job has to be given as well.
            n += e == event ? 1 : 0;
        }
        return n;
    }
    std::string getBody()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return body;
    }
};

// Names put before the events let several jobs share one journal and still be told apart.
class RecordingJob : public http::Job {
public:
    RecordingJob(JobJournal& journal, const NetworkAddress& server, const std::string& request,
                 const std::string& name = "")
        : m_Journal(journal), m_Server(server), m_Request(request), m_Name(name), m_Written(false)
    {
    }
    ~RecordingJob() override { m_Journal.add(m_Name + "deleted"); }

    void handleData(ConstCharView data) override
    {
        {
            // The inner block frees the mutex before add locks it again; holding it would
            // deadlock. The bytes go in first, so a waiter woken by the event finds them in the
            // body.
            std::lock_guard<std::mutex> lock(m_Journal.mutex);
            m_Journal.body.append(data.getData(), data.getSize());
        }
        m_Journal.add(m_Name + (data.isEmpty() ? "empty data" : "data"));
    }
    NetworkAddress getServerAddress() override { return m_Server; }
    ConstCharView getRequestData() override
    {
        // The request is handed out whole on the first call, and an empty view afterwards means
        // that nothing is left to send. The view points into m_Request and is valid only while the
        // job lives.
        if (m_Written) {
            return ConstCharView();
        }
        m_Written = true;
        return ConstCharView(m_Request.data(), static_cast<uint32_t>(m_Request.size()));
    }
    void handleResponse(const http::Response& response) override
    {
        m_Journal.add(m_Name + "response " + std::to_string(response.getStatusCode()));
    }
    void handleEnd() override { m_Journal.add(m_Name + "end", true); }
    void rewind() override
    {
        // Makes getRequestData hand out the request again from its start.
        m_Written = false;
        {
            std::lock_guard<std::mutex> lock(m_Journal.mutex);
            ++m_Journal.rewinds;
        }
        m_Journal.add(m_Name + "rewind");
    }
    void handleAbort() override { m_Journal.add(m_Name + "abort", true); }
    void handleFailure() override { m_Journal.add(m_Name + "failure", true); }
    uint64_t getMaxBodySize() override { return m_MaxBody; }
    uint32_t getTimeLimitMs() override { return m_TimeLimit; }

    // Public, so that a test can set both limits before it hands the job over. The default is the
    // largest 64-bit value, in effect no limit.
    uint64_t m_MaxBody = UINT64_MAX;
    uint32_t m_TimeLimit = DefaultTimeLimitMs;

private:
    JobJournal& m_Journal;
    NetworkAddress m_Server;
    std::string m_Request;
    std::string m_Name;
    bool m_Written;
};

inline std::string getRequest(const std::string& path)
{
    // The empty line ends the head; there is no body.
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

}}}}
