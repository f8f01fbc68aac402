// The description downloader against a scripted job handler: which
// locations are fetched, in table order and at most four at a time, the
// time limit of each download, the size limit, redirects and failures
// (which drop the device), a stopping client, and destruction during a
// download.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Descriptions.h"
#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/FileJob.h"
#include "lib/media/upnp/http/Response.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/Downloader.h"
#include "lib/media/upnp/ssdp/HostBackoff.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"
#include "tests/lib/media/upnp/ssdp/TextView.h"
#include "tests/lib/media/upnp/http/ScriptedServer.h"

using namespace qrn::media::upnp;
using namespace qrn::media::upnp::test;
using ssdp::ControlPoint;
using ssdp::Downloader;
using ssdp::RemoteDevice;

namespace {

using qrn::test::view;

// Keeps posted jobs for the test to finish; while stopping it aborts each
// job at once, inside postNewJob, as the HTTP client does.
class ScriptedClient : public http::JobHandler {
public:
    // Jobs are kept until the client goes, even after they ended, so tests can still send late
    // notifications for them. The fixture deletes the control point in its destructor body, before
    // this member is destroyed, so the downloader is gone by then.
    ~ScriptedClient()
    {
        for (auto* job : m_Jobs) {
            delete job;
        }
    }
    uint32_t postNewJob(http::Job* job) override
    {
        // Unchecked cast: this handler can only be given FileJobs.
        auto* fileJob = static_cast<http::FileJob*>(job);
        // Ids start at 1, and a job refused while stopping uses one up too.
        uint32_t id = ++m_Counter;
        if (m_Stopping) {
            // The job's final notification reaches the downloader before postNewJob has returned
            // its id. The job is deleted right after and never recorded, so targets() does not
            // show it.
            fileJob->handleAbort();
            delete fileJob;
            return id;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Grows the table to `id` entries. Ids used up while stopping have no job, so the position
        // in m_Jobs can lag behind the id and has to be stored.
        m_Ids.resize(id, 0);
        m_Ids[id - 1] = m_Jobs.size();
        m_Jobs.push_back(fileJob);
        m_Targets.push_back(fileJob->getServerAddress().toString() + requestPath(fileJob));
        return id;
    }
    // Unless told otherwise, a cancelled job ends at once with its abort.
    void cancelJob(uint32_t id) override
    {
        http::FileJob* job = nullptr;
        {
            // The lock covers only the lookup. The abort below calls back into the downloader,
            // which may post its next job at once, and postNewJob takes the same non-recursive
            // mutex.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Cancelled.push_back(id);
            // The id is recorded in any case; without m_AbortOnCancel the job goes on running
            // until the test ends it.
            if (m_AbortOnCancel && id >= 1 && id <= m_Ids.size()) {
                job = m_Jobs[m_Ids[id - 1]];
            }
        }
        if (job != nullptr) {
            job->handleAbort();
        }
    }
    // The request target of the job's GET line.
    static std::string requestPath(http::FileJob* job)
    {
        ConstCharView request = job->getRequestData();
        std::string line(request.getData(), request.getSize());
        // Puts the job back to its start, so that reading the request here does not use it up.
        job->rewind();
        // Takes the text between the first two spaces: in "GET /a.xml HTTP/1.1" start is 4 and the
        // next space is at 10, which gives the six characters "/a.xml".
        size_t start = line.find(' ') + 1;
        return line.substr(start, line.find(' ', start) - start);
    }
    // Returns a copy made under the lock, so the caller can look at it while another thread goes
    // on using the client.
    std::vector<std::string> targets()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Targets;
    }
    std::vector<uint32_t> cancelled()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Cancelled;
    }
    http::FileJob* lastJob()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Jobs.empty() ? nullptr : m_Jobs.back();
    }
    // The job posted n-th (from 0), or null.
    http::FileJob* job(size_t n)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return n < m_Jobs.size() ? m_Jobs[n] : nullptr;
    }

    // Both switches are atomic because they are read without holding m_Mutex.
    std::atomic<bool> m_Stopping{false};
    std::atomic<bool> m_AbortOnCancel{true};

private:
    // Guards the lists below, which the test thread and the thread playing the client both reach
    // in the destruction test.
    std::mutex m_Mutex;
    uint32_t m_Counter = 0;
    std::vector<http::FileJob*> m_Jobs;
    // Index into m_Jobs by job id - 1.
    std::vector<size_t> m_Ids;
    std::vector<std::string> m_Targets;
    std::vector<uint32_t> m_Cancelled;
};

class DownloaderTest : public ::testing::Test {
protected:
    DownloaderTest()
    {
        m_ControlPoint = new ControlPoint;
        m_ControlPoint->setInterfaceNetwork(1, NetworkAddress("10.0.0.1:1900"), 24);
        m_Downloader = new Downloader(&m_Client, m_ControlPoint);
        // Hands the downloader over: the control point deletes its listeners, so m_Downloader must
        // not be deleted separately.
        m_ControlPoint->addListener(m_Downloader);
    }
    // The destruction test has deleted the control point itself and set the pointer to null, which
    // delete accepts.
    ~DownloaderTest() override { delete m_ControlPoint; }

    void announce(const std::string& location, const std::string& usn)
    {
        std::string datagram = "NOTIFY * HTTP/1.1\r\nLOCATION: " + location + "\r\nNTS: ssdp:alive\r\nUSN: " + usn
            + "\r\n\r\n";
        m_ControlPoint->handleMessage(1, view(datagram), NetworkAddress("10.0.0.2:1900"));
    }
    // The index is the device's place in the control point's table, which for new devices follows
    // the order of announcement.
    int state(uint32_t index) { return m_ControlPoint->getDevice(index)->getState(); }
    http::FileJob* runningJob()
    {
        http::FileJob* job = m_Client.lastJob();
        // EXPECT rather than ASSERT, which returns without a value and so works only in void
        // functions.
        EXPECT_NE(nullptr, job);
        return job;
    }
    // The running job receives a response head, the body in two pieces and
    // its end, as the client thread would deliver them.
    void answer(const std::string& body, const std::string& head = "HTTP/1.1 200 OK\r\n\r\n")
    {
        answer(runningJob(), body, head);
    }
    void answer(http::FileJob* job, const std::string& body, const std::string& head = "HTTP/1.1 200 OK\r\n\r\n")
    {
        ASSERT_NE(nullptr, job);
        http::Response response;
        ConstCharView headBytes = view(head);
        response.consume(headBytes);
        job->handleResponse(response);
        // Two pieces make the downloader join the body itself; a body of 5 bytes arrives as 2 and
        // 3. Each substr result lives only until its call ends, so the bytes must be copied to be
        // kept.
        job->handleData(view(body.substr(0, body.size() / 2)));
        job->handleData(view(body.substr(body.size() / 2)));
        job->handleEnd();
    }

    ScriptedClient m_Client;
    ControlPoint* m_ControlPoint;
    Downloader* m_Downloader;
};

std::string description(const std::string& udn)
{
    return rootXml(deviceXml("dev", udn, contentDirectory()));
}

// A usable description of exactly `size` bytes.
std::string descriptionOfSize(size_t size)
{
    // This UDN differs from the USNs announced in the size test, and the device is still expected
    // to become usable.
    std::string document = description("uuid:big");
    // The 7 is the length of "<!--" and "-->" together. A document of 500 bytes and a size of 1000
    // give 493 x's, and 500 + 493 + 7 is 1000 again. The size must be at least the document's
    // length plus 7, or the unsigned subtraction wraps around. An XML comment may follow the root
    // element, so the document stays well formed.
    std::string padding = "<!--" + std::string(size - document.size() - 7, 'x') + "-->";
    return document + padding;
}

// Each on a host of its own: a failure backs its host off.
TEST_F(DownloaderTest, UnusableLocationsFailWithoutAConnection)
{
    // In order: a scheme other than http, the scheme in upper case, no port, port 0, and a port
    // above 65535.
    const char* locations[] = {"https://10.0.0.2:443/d.xml", "HTTP://10.0.0.3:80/d.xml", "http://10.0.0.4/d.xml",
                               "http://10.0.0.5:0/d.xml", "http://10.0.0.6:70000/d.xml"};
    for (const char* location : locations) {
        announce(location, "uuid:x");
    }
    announce("http://10.0.0.7:8080/good.xml", "uuid:good");
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(RemoteDevice::DeviceGone, state(i)) << locations[i];
    }
    // Only the good location ever reached the client; the others failed before a job was posted.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.7:8080/good.xml"}), m_Client.targets());
}

TEST_F(DownloaderTest, DevicesAreFetchedInTableOrderFourAtATime)
{
    // The locations also cover how the request path is made: a query stays part of it, and a
    // location without a path is fetched as "/". The fifth device finds all four places taken and
    // has to wait.
    announce("http://10.0.0.2:1001/a.xml", "uuid:a");
    announce("http://10.0.0.3:1002/b/c.xml?x=1", "uuid:b");
    announce("http://10.0.0.4:1003", "uuid:c");
    announce("http://10.0.0.5:1004/d.xml", "uuid:d");
    announce("http://10.0.0.6:1005/e.xml", "uuid:e");
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2:1001/a.xml", "10.0.0.3:1002/b/c.xml?x=1", "10.0.0.4:1003/",
                                        "10.0.0.5:1004/d.xml"}),
              m_Client.targets());
    // A download that never answers holds up nobody else; each has a time
    // limit of its own.
    EXPECT_EQ(Downloader::DOWNLOAD_TIME_LIMIT_MS, m_Client.job(0)->getTimeLimitMs());
    // Finishing any one download frees a place, which the waiting fifth device takes at once,
    // becoming job 4.
    answer(m_Client.job(1), description("uuid:b"));
    EXPECT_EQ(RemoteDevice::DeviceUsable, state(1));
    ASSERT_EQ(5u, m_Client.targets().size());
    EXPECT_EQ("10.0.0.6:1005/e.xml", m_Client.targets()[4]);
    // A connection failure before any response drops the device just as a bad answer does.
    m_Client.job(2)->handleFailure();
    EXPECT_EQ(RemoteDevice::DeviceGone, state(2));
    // Ended out of order on purpose: each result has to reach the device its job was posted for,
    // not the oldest one running.
    answer(m_Client.job(4), description("uuid:e"));
    answer(m_Client.job(3), description("uuid:d"));
    answer(m_Client.job(0), description("uuid:a"));
    for (uint32_t i : {0u, 3u, 4u}) {
        EXPECT_EQ(RemoteDevice::DeviceUsable, state(i)) << i;
    }
    EXPECT_EQ(5u, m_Client.targets().size());
    // Late notifications for a finished download change nothing.
    m_Downloader->handleData(m_Client.job(2), 0, view("x"));
    m_Downloader->handleEnd(m_Client.job(2));
    m_Downloader->handleAbort(m_Client.job(2));
    EXPECT_EQ(RemoteDevice::DeviceGone, state(2));
    EXPECT_EQ(5u, m_Client.targets().size());
}

TEST_F(DownloaderTest, SizeLimit)
{
    announce("http://10.0.0.2:1001/a.xml", "uuid:a");
    announce("http://10.0.0.2:1002/b.xml", "uuid:b");
    announce("http://10.0.0.2:1003/c.xml", "uuid:c");
    // The limit itself is already too much: one byte less is accepted, exactly
    // MAX_DEVICE_DESCRIPTION_SIZE is refused. All three downloads were started before the first
    // failure, so backing off their common host does not stop them.
    answer(m_Client.job(0), descriptionOfSize(Downloader::MAX_DEVICE_DESCRIPTION_SIZE - 1));
    EXPECT_EQ(RemoteDevice::DeviceUsable, state(0));
    answer(m_Client.job(1), descriptionOfSize(Downloader::MAX_DEVICE_DESCRIPTION_SIZE));
    EXPECT_EQ(RemoteDevice::DeviceGone, state(1));
    answer(m_Client.job(2), descriptionOfSize(Downloader::MAX_DEVICE_DESCRIPTION_SIZE + 5000));
    EXPECT_EQ(RemoteDevice::DeviceGone, state(2));
}

TEST_F(DownloaderTest, RedirectsAbortsAndCutBodiesFail)
{
    announce("http://10.0.0.2:1001/a.xml", "uuid:a");
    announce("http://10.0.0.2:1002/b.xml", "uuid:b");
    announce("http://10.0.0.2:1003/c.xml", "uuid:c");
    // The body is a complete description, so it is the 302 status alone that makes the device
    // fail.
    answer(m_Client.job(0), description("uuid:a"),
           "HTTP/1.1 302 Found\r\nLocation: http://10.0.0.2:1009/elsewhere.xml\r\n\r\n");
    EXPECT_EQ(RemoteDevice::DeviceGone, state(0));
    m_Client.job(1)->handleAbort();
    EXPECT_EQ(RemoteDevice::DeviceGone, state(1));
    std::string document = description("uuid:c");
    // The transfer ends normally but the document stops before its service list, leaving elements
    // open.
    answer(m_Client.job(2), document.substr(0, document.find("<serviceList>")));
    EXPECT_EQ(RemoteDevice::DeviceGone, state(2));
    for (const auto& target : m_Client.targets()) {
        EXPECT_EQ(std::string::npos, target.find("elsewhere"));
    }
}

TEST(DownloaderStopTest, StoppingClientFailsEveryNewDeviceInOneNotification)
{
    ScriptedClient client;
    // Set before the downloader exists, so every job it posts is aborted inside postNewJob.
    client.m_Stopping = true;
    ControlPoint controlPoint;
    // Each on a host of its own, which it announces from.
    for (int i = 0; i < 4; ++i) {
        std::string host = "10.0.0." + std::to_string(2 + i);
        std::string datagram = "NOTIFY * HTTP/1.1\r\nLOCATION: http://" + host
            + ":1001/d.xml\r\nNTS: ssdp:alive\r\nUSN: uuid:" + std::to_string(i) + "\r\n\r\n";
        controlPoint.handleMessage(1, view(datagram), NetworkAddress(host + ":1900"));
    }
    auto* downloader = new Downloader(&client, &controlPoint);
    controlPoint.addListener(downloader);
    // The devices were announced before there was a listener, so the test triggers the pass
    // itself. Each abort comes back while the downloader is still posting, and this one call has
    // to get through all four devices regardless.
    downloader->notify(controlPoint);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(RemoteDevice::DeviceGone, controlPoint.getDevice(i)->getState());
    }
    // Stays empty because the stopping client returns before it records a target.
    EXPECT_TRUE(client.targets().empty());
}

TEST_F(DownloaderTest, GoneDeviceIsNotLoadedAndComesBackForAnotherFetch)
{
    announce("http://10.0.0.2:1001/a.xml", "uuid:a");
    std::string byebye = "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\nUSN: uuid:a\r\n\r\n";
    m_ControlPoint->handleMessage(1, view(byebye), NetworkAddress("10.0.0.2:1900"));
    // A complete description arriving after the byebye must not bring the device back.
    answer(description("uuid:a"));
    EXPECT_EQ(RemoteDevice::DeviceGone, state(0));
    EXPECT_EQ(1u, m_Client.targets().size());

    announce("http://10.0.0.2:1001/a.xml", "uuid:a");
    // Fetched right away: leaving with a byebye is no failure, so the host is not backed off.
    EXPECT_EQ(2u, m_Client.targets().size());
    answer("<html>not here</html>", "HTTP/1.1 404 Not Found\r\n\r\n");
    EXPECT_EQ(RemoteDevice::DeviceGone, state(0));
    // A failed device is dropped; announced again, it is fetched once its
    // host's back-off ended.
    announce("http://10.0.0.2:1001/a.xml", "uuid:a");
    // The device is known again but waits: it is new, and no third job is posted until the
    // back-off has passed.
    EXPECT_EQ(RemoteDevice::DeviceNew, state(0));
    EXPECT_EQ(2u, m_Client.targets().size());
    // Moving the control point's clock is enough to start the waiting download; no further
    // announcement is needed.
    m_ControlPoint->advanceTime(ssdp::HostBackoff::FIRST_MS);
    EXPECT_EQ(3u, m_Client.targets().size());
    answer(description("uuid:a"));
    EXPECT_EQ(RemoteDevice::DeviceUsable, state(0));
}

TEST_F(DownloaderTest, DestructionCancelsAndWaitsForTheFinalNotification)
{
    announce("http://10.0.0.2:1001/a.xml", "uuid:a");
    announce("http://10.0.0.2:1002/b.xml", "uuid:b");
    // Cancelling now only records the id, so both jobs are still running when the destructor has
    // cancelled them, and it has to wait for their ends.
    m_Client.m_AbortOnCancel = false;
    http::FileJob* first = m_Client.job(0);
    http::FileJob* second = m_Client.job(1);
    std::atomic<bool> finished{false};
    // The client thread: ends the jobs once both are cancelled.
    std::thread client([&] {
        // Waits at most 5 s, 500 rounds of 10 ms, so that a missing cancel fails the test instead
        // of hanging this thread.
        for (int i = 0; i < 500 && m_Client.cancelled().size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Gives a destructor that does not wait the time to return early, which `finished` would
        // then reveal.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second->handleAbort();
        // Set between the two aborts: the destructor may return only after the last job's abort,
        // so by then the flag must be true. Waiting for just one job would not be enough.
        finished = true;
        first->handleAbort();
    });
    // Destroys the downloader too.
    delete m_ControlPoint;
    // Keeps the fixture's destructor from deleting the control point a second time.
    m_ControlPoint = nullptr;
    EXPECT_TRUE(finished);
    client.join();
    std::vector<uint32_t> cancelled = m_Client.cancelled();
    // Sorted because the order in which the two jobs are cancelled does not matter.
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), cancelled);
    EXPECT_EQ(2u, m_Client.targets().size());
}

// With the real HTTP client: a LOCATION whose server sends a byte every
// 200 ms holds up only its own device.
TEST(DownloaderNetworkTest, TricklingServerDelaysNoOtherDevice)
{
    ScriptedServer trickling([](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, ' ');
        // One byte every 200 ms makes the 5000 byte body last about 1000 s, far longer than the
        // test waits for the other device.
        reply.pieceSize = 1;
        reply.pauseMs = 200;
        return reply;
    });
    // The server's handler holds a reference to this string, so it is declared before the server
    // and outlives it.
    std::string document = description("uuid:good");
    ScriptedServer good([&document](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document;
        return reply;
    });
    http::Client client;
    client.start();
    {
        // The inner scope ends the control point, and with it the downloader, before the HTTP
        // client they use is destroyed.
        ControlPoint controlPoint;
        controlPoint.setInterfaceNetwork(1, NetworkAddress("127.0.0.1:1900"), 8);
        controlPoint.addListener(new Downloader(&client, &controlPoint));
        // The slow device is announced first and so becomes device 0, ahead of the good one in the
        // table.
        for (const auto& device : {std::make_pair(trickling.getUrl("/slow.xml"), "uuid:slow"),
                                   std::make_pair(good.getUrl("/good.xml"), "uuid:good")}) {
            std::string datagram = "NOTIFY * HTTP/1.1\r\nLOCATION: " + device.first
                + "\r\nNTS: ssdp:alive\r\nUSN: " + device.second + "\r\n\r\n";
            controlPoint.handleMessage(1, view(datagram), NetworkAddress("127.0.0.1:1900"));
        }
        // The download runs on the client's own thread, so the state is polled, for up to 3 s.
        for (int i = 0; i < 300 && controlPoint.getDevice(1)->getState() != RemoteDevice::DeviceUsable; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(RemoteDevice::DeviceUsable, controlPoint.getDevice(1)->getState());
        // Still new means the slow download is under way and has neither failed nor finished.
        EXPECT_EQ(RemoteDevice::DeviceNew, controlPoint.getDevice(0)->getState());
        // Stopping the client aborts the slow download before the control
        // point and its downloader go.
        client.stop();
        // Can be checked without polling, because the abort has been delivered by the time stop()
        // returns.
        EXPECT_EQ(RemoteDevice::DeviceGone, controlPoint.getDevice(0)->getState());
    }
}

}
