// A stand-in for the HTTP client that keeps every posted job for the test:
// the test reads a job's request and ends it with the outcome it wants, on
// its own thread, as the client thread would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/http/Response.h"

namespace qrn { namespace media { namespace upnp { namespace test {

class QueueingClient : public http::JobHandler {
public:
    uint32_t postNewJob(http::Job* job) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        job->setJobId(++m_LastId);
        m_Jobs.emplace_back(job);
        m_Changed.notify_all();
        return m_LastId;
    }
    // A queued job ends at once with handleAbort, as the client would.
    void cancelJob(uint32_t jobId) override
    {
        std::unique_ptr<http::Job> cancelled;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Cancelled.push_back(jobId);
            for (auto it = m_Jobs.begin(); it != m_Jobs.end(); ++it) {
                if ((*it)->getJobId() == jobId) {
                    cancelled = std::move(*it);
                    m_Jobs.erase(it);
                    break;
                }
            }
            m_Changed.notify_all();
        }
        if (cancelled) {
            cancelled->handleAbort();
        }
    }

    // The oldest job not yet ended, waiting up to two seconds; null if none.
    std::unique_ptr<http::Job> take(int timeoutMs = 2000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_Jobs.empty(); })) {
            return nullptr;
        }
        std::unique_ptr<http::Job> job(std::move(m_Jobs.front()));
        m_Jobs.pop_front();
        return job;
    }
    bool waitForCancel(uint32_t jobId, int timeoutMs = 2000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (uint32_t id : m_Cancelled) {
                if (id == jobId) {
                    return true;
                }
            }
            return false;
        });
    }
    bool waitForPending(size_t count, int timeoutMs = 2000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Jobs.size() >= count; });
    }
    size_t pending()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Jobs.size();
    }

    // The whole request a job would write.
    static std::string requestOf(http::Job& job)
    {
        std::string text;
        for (ConstCharView piece = job.getRequestData(); !piece.isEmpty(); piece = job.getRequestData()) {
            text.append(piece.getData(), piece.getSize());
        }
        return text;
    }
    // Ends the job as if the peer answered with this response head.
    static void answer(http::Job& job, const std::string& head)
    {
        http::Response response;
        ConstCharView view(head.data(), static_cast<uint32_t>(head.size()));
        response.consume(view);
        job.handleResponse(response);
        job.handleEnd();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::unique_ptr<http::Job>> m_Jobs;
    std::vector<uint32_t> m_Cancelled;
    uint32_t m_LastId = 0;
};

// The value of one header line of a request or response text; empty if absent.
inline std::string headerOf(const std::string& text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return std::string();
    }
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}

}}}}
