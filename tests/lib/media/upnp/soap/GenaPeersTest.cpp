// GENA eventing against real peers, in two network namespaces of the test's
// own joined by a veth pair: the publisher (Notifier, service handler and
// HTTP server in namespace A) with a python3 event receiver and curl in
// namespace B; and the subscriber (Observer) against gmediarender's
// AVTransport in namespace B. The test thread joins namespace A while it
// starts the stack's threads, so their sockets live there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestInstance.h"
#include "lib/media/upnp/http/Response.h"
#include "lib/media/upnp/http/Server.h"
#include "lib/media/upnp/soap/LastChangeVariableObserver.h"
#include "lib/media/upnp/soap/Notifier.h"
#include "lib/media/upnp/soap/Observer.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceHandler.h"
#include "tests/lib/media/upnp/http/FreePort.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/tools/upnpdiscover/NetnsPair.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

using qrn::test::ChildProcess;
using qrn::tools::test::NetnsPair;
using upnp::test::runCommand;

// The fixture builds a pair of namespaces and skips the test when tools or rights are missing. A
// test first sets up its service or observer and the client, then startStack enters namespace A,
// starts the client and server threads and returns once the port answers. Programs in namespace B
// then talk to the stack over the link, and curl plays further peers. The Tap classes wrap the
// client's jobs and the server's handlers, pass the calls on and record them, so a lost event can
// be traced in both directions. The stack has to stop before the objects its threads call are
// destroyed.
const uint16_t SERVER_PORT = 49101;

bool installed(const std::string& program)
{
    // The shell's "command -v" prints something only for a program it can find, so empty output
    // means it is not there.
    return !runCommand("command -v " + program).empty();
}

template <typename F>
bool waitUntil(F condition, int timeoutMs)
{
    // Only the sleeps are counted, not the time the condition itself takes, so a slow condition
    // can stretch the wait well past timeoutMs. With 20000 there are up to 400 rounds. The check
    // after the loop covers the last sleep, and gives a timeout of 0 one try.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Puts the calling thread into namespace A of the pair until destroyed.
class NamespaceJoin {
public:
    // A network namespace belongs to a thread, so the path goes through thread-self; /proc/self
    // would give that of the main thread. Threads started while this object lives inherit the
    // namespace, and a socket stays in the one it was created in.
    explicit NamespaceJoin(const NetnsPair& pair) : m_Own(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        // The fourth word of the command that inA builds is the name of the namespace; "ip netns"
        // keeps a file of that name under /var/run/netns.
        std::string name = pair.inA({})[3];
        int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        // setns is tried only when both descriptors are open: without m_Own there would be no way
        // back.
        m_Joined = m_Own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            // The thread stays in the namespace without this descriptor. m_Own has to stay open,
            // as the destructor needs it to return.
            close(target);
        }
    }
    ~NamespaceJoin()
    {
        if (m_Joined) {
            setns(m_Own, CLONE_NEWNET);
        }
        if (m_Own >= 0) {
            close(m_Own);
        }
    }
    bool isJoined() const { return m_Joined; }

private:
    int m_Own;
    bool m_Joined;
};

// The tab-separated fields of a line.
std::vector<std::string> fieldsOf(const std::string& line)
{
    // It starts with one empty field, so an empty line gives one field and empty fields are kept:
    // "a", tab, tab, "b" gives "a", "" and "b".
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Finds the first header of that name in any case. The key begins with a line feed, so it matches
// only at the start of a line, not inside a value and not in the status line.
std::string headerIn(const std::string& text, const std::string& name)
{
    std::string lower = text;
    std::string key = "\n" + name + ":";
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    for (char& c : key) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    size_t at = lower.find(key);
    if (at == std::string::npos) {
        return std::string();
    }
    at += key.size();
    // Lowering the case does not change the length, so a position found in the copy is also right
    // in the original, from which the value is taken with its case kept.
    size_t end = text.find('\r', at);
    std::string value = text.substr(at, end - at);
    return value.substr(value.find_first_not_of(' '));
}

class GenaPeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!installed("curl") || !installed("python3") || !installed("ip")) {
            GTEST_SKIP() << "curl, python3 or iproute2 is missing";
        }
        m_Pair.reset(new NetnsPair);
        if (!m_Pair->isUp()) {
            GTEST_SKIP() << "cannot create network namespaces (no rights?): " << m_Pair->error();
        }
    }
    // This also runs when SetUp skipped, and again after a body that has already stopped the
    // stack, so stopStack checks both pointers.
    void TearDown() override
    {
        m_Peers.clear();
        stopStack();
    }
    // Stops the server and the client once; the objects their handlers and
    // jobs use must outlive this.
    void stopStack()
    {
        if (m_Server) {
            m_Server->stop();
            m_Server.reset();
        }
        // The client is stopped but not destroyed, because the test's Notifier or TapClient still
        // refers to it. Its stop() is therefore called again by each later stopStack.
        if (m_Client) {
            m_Client->stop();
        }
    }
    // Stops the stack when a test body ends, before its own objects go.
    struct StackStop {
        // Locals are destroyed in reverse order, so this object must be declared after the
        // notifier or observer whose threads and handlers it protects. It then acts first, also
        // when an ASSERT leaves the body early.
        GenaPeersTest& test;
        ~StackStop() { test.stopStack(); }
    };

    // Starts the HTTP client and server with their threads in namespace A,
    // where they open their sockets; everything they call is set up before.
    bool startStack(const std::vector<http::RequestHandler*>& handlers)
    {
        // The join lasts until the function returns, because the wait at its end must look at the
        // loopback interface of namespace A and not at that of the test's own namespace.
        NamespaceJoin join(*m_Pair);
        if (!join.isJoined()) {
            return false;
        }
        m_Server.reset(new http::Server);
        for (http::RequestHandler* handler : handlers) {
            m_Server->addRequestHandler(handler);
        }
        // Peers in namespace B use this address. The loopback one serves the wait below and the
        // test of a loopback callback.
        m_Server->addInterface(NetworkAddress(m_Pair->addressA() + ":" + std::to_string(SERVER_PORT)));
        m_Server->addInterface(NetworkAddress("127.0.0.1:" + std::to_string(SERVER_PORT)));
        // The test must have created m_Client by now; only the server is made here.
        m_Client->start();
        m_Server->start();
        // The server thread opens its sockets after it starts: a SUBSCRIBE
        // sent before they listen has the peer's initial NOTIFY refused
        // (gmediarender does not send it again). In namespace A, the
        // loopback interface, set up after the other, tells when both listen.
        return upnp::test::waitUntilListening(SERVER_PORT);
    }
    // With -i curl prints the status line and headers too, which statusOf and headerIn read. The
    // args go through a shell, so they must bring their own quotes; -m 10 ends a request that gets
    // no answer after ten seconds.
    std::string curlIn(bool inB, const std::string& args)
    {
        std::string command = "ip netns exec " + m_Pair->inB({})[3] + " curl -s -i -m 10 " + args;
        if (!inB) {
            command = m_Pair->shellInA("curl -s -i -m 10 " + args);
        }
        return runCommand(command + " 2>&1");
    }
    std::string subscribeFrom(bool inB, const std::string& target, const std::string& callback)
    {
        // The single quotes keep the shell from taking the angle brackets around the callback as
        // redirections.
        return curlIn(inB, "-X SUBSCRIBE -H 'CALLBACK: <" + callback + ">' -H 'NT: upnp:event' "
                           "-H 'TIMEOUT: Second-600' http://" + target + "/avt/event");
    }
    static std::string statusOf(const std::string& text) { return text.substr(0, text.find('\r')); }

    // Destroyed from the last to the first, the server and the client go before the namespaces
    // they ran in.
    std::unique_ptr<NetnsPair> m_Pair;
    std::unique_ptr<http::Client> m_Client;
    std::unique_ptr<http::Server> m_Server;
    std::vector<std::unique_ptr<ChildProcess>> m_Peers;
    qrn::test::TempDir m_Dir;
};

TEST_F(GenaPeersTest, PublisherNotifiesAPythonReceiverUntilUnsubscribedAndRefusesForeignCallbacks)
{
    Service service("urn:schemas-upnp-org:service:AVTransport:3", "urn:upnp-org:serviceId:AVTransport");
    Variable* lastChange = service.addNewVariable(new Variable("LastChange", "string", true));
    Variable* state = service.addNewVariable(new Variable("TransportState", "string", false));
    // Set before anyone subscribes, because the initial event is expected to carry this value.
    state->setValue("STOPPED");
    m_Client.reset(new http::Client);
    Notifier notifier(m_Client.get());
    // Ties the two variables together: a change of TransportState becomes a new LastChange
    // document. The names are used as they stand inside the tags, attributes included, so
    // "InstanceID val=\"0\"" opens the element with its val attribute.
    LastChangeVariableObserver::create(lastChange, &notifier, &service,
                                       "Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"")
        ->addVariable("InstanceID val=\"0\"", "TransportState", "val", state);
    ServiceHandler* handler = new ServiceHandler(&service, "/avt");
    handler->setNotifier(&notifier);
    notifier.start();
    StackStop stackStop{*this};
    ASSERT_TRUE(startStack({handler})) << "cannot join the namespace, or the server does not listen";

    m_Peers.emplace_back(new ChildProcess(m_Pair->inB({"python3", std::string(QRN_SOURCE_DIR) +
                                                       "/tests/lib/media/upnp/soap/notify_receiver.py",
                                                       m_Pair->addressB(), "5000"})));
    ChildProcess& receiver = *m_Peers.back();
    // The initial NOTIFY follows the subscription at once, so the receiver has to listen before
    // the SUBSCRIBE is sent.
    ASSERT_TRUE(receiver.waitForLine("ready", 10000));
    std::string serverA = m_Pair->addressA() + ":" + std::to_string(SERVER_PORT);

    std::string answer = subscribeFrom(true, serverA, "http://" + m_Pair->addressB() + ":5000/cb/1");
    ASSERT_EQ("HTTP/1.1 200 OK", statusOf(answer)) << answer;
    std::string sid = headerIn(answer, "SID");
    EXPECT_EQ(41u, sid.size()) << answer;
    EXPECT_EQ("second-600", headerIn(answer, "Timeout"));

    std::string line;
    ASSERT_TRUE(receiver.readLine(line, 10000));
    std::vector<std::string> initial = fieldsOf(line);
    // The receiver prints one line for each request, with the path, SID, NT, NTS, SEQ and body in
    // fields 1 to 6. The count is asserted first because the fields are then read by index.
    ASSERT_EQ(7u, initial.size()) << line;
    EXPECT_EQ("/cb/1", initial[1]);
    EXPECT_EQ(sid, initial[2]);
    EXPECT_EQ("upnp:event", initial[3]);
    EXPECT_EQ("upnp:propchange", initial[4]);
    // The initial event has SEQ 0, and each later one to the same subscriber counts up by one.
    EXPECT_EQ("0", initial[5]);
    // The value of LastChange is an XML document carried as text inside another one, so its markup
    // arrives escaped: < as &lt; and a quote as &quot;.
    EXPECT_NE(std::string::npos, initial[6].find("<LastChange>&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/"
                                                 "AVT/&quot;&gt;&lt;InstanceID val=&quot;0&quot;&gt;&lt;TransportState "
                                                 "val=&quot;STOPPED&quot; /&gt;"))
        << line;

    for (const char* value : {"PLAYING", "PAUSED_PLAYBACK"}) {
        state->setValue(value);
        // Reading each event before the next change ties every value to its own number, PLAYING to
        // 1 and PAUSED_PLAYBACK to 2.
        ASSERT_TRUE(receiver.readLine(line, 10000)) << value;
        std::vector<std::string> change = fieldsOf(line);
        ASSERT_EQ(7u, change.size()) << line;
        // One side is made a std::string so that the texts are compared; two char pointers would
        // be compared by address.
        EXPECT_EQ(value == std::string("PLAYING") ? "1" : "2", change[5]);
        EXPECT_NE(std::string::npos, change[6].find(std::string("val=&quot;") + value + "&quot;")) << line;
    }

    std::string bye = curlIn(true, "-X UNSUBSCRIBE -H 'SID: " + sid + "' http://" + serverA + "/avt/event");
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(bye)) << bye;
    // A real change of value, which would send an event if the subscription were still there. The
    // receiver must stay silent for a second and a half.
    state->setValue("STOPPED");
    EXPECT_FALSE(receiver.readLine(line, 1500)) << line;
    EXPECT_EQ(0u, notifier.getSubscriptionCount());

    // A callback at another host, and any callback over loopback.
    EXPECT_EQ("HTTP/1.1 412 Precondition Failed",
              statusOf(subscribeFrom(true, serverA, "http://" + m_Pair->addressA() + ":5000/cb/1")));
    // Sent from inside namespace A, so requester and callback are both 127.0.0.1. The match does
    // not help: loopback is refused for itself.
    EXPECT_EQ("HTTP/1.1 412 Precondition Failed",
              statusOf(subscribeFrom(false, "127.0.0.1:" + std::to_string(SERVER_PORT), "http://127.0.0.1:5000/cb")));
    EXPECT_EQ(0u, notifier.getSubscriptionCount());
    EXPECT_FALSE(receiver.readLine(line, 500)) << line;

    // The server goes first, so that no request can reach the notifier while it stops.
    stopStack();
    notifier.stop();
}

// Records every request the stack sends through the client and the status
// of its answer, then hands the job on to the real client.
class TapClient : public http::JobHandler {
public:
    explicit TapClient(http::JobHandler& inner) : m_Inner(inner) {}
    // The id is the real client's own, so cancelJob can pass it on unchanged. The wrapper takes
    // over the job and deletes it when it is deleted itself.
    uint32_t postNewJob(http::Job* job) override { return m_Inner.postNewJob(new TapJob(*this, job)); }
    void cancelJob(uint32_t jobId) override { m_Inner.cancelJob(jobId); }

    // Returns a copy made under the lock, since the client's thread may append while the test
    // reads.
    std::vector<std::string> exchanges()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Exchanges;
    }

private:
    class TapJob : public http::Job {
    public:
        TapJob(TapClient& tap, http::Job* inner) : m_Tap(tap), m_Inner(inner) {}
        void handleData(ConstCharView data) override { m_Inner->handleData(data); }
        NetworkAddress getServerAddress() override { return m_Inner->getServerAddress(); }
        ConstCharView getRequestData() override
        {
            // The request is pulled in pieces, so it is put together here while each piece goes on
            // unchanged.
            ConstCharView piece = m_Inner->getRequestData();
            m_Request.append(piece.getData(), piece.getSize());
            return piece;
        }
        void handleResponse(const http::Response& response) override
        {
            m_Status = response.getStatusCode();
            m_Inner->handleResponse(response);
        }
        // The exchange is recorded before the inner job hears of the end, so it is already listed
        // when that job reacts. The lock is released by then, which lets the reaction post another
        // job through this client.
        void handleEnd() override { finish("end"); m_Inner->handleEnd(); }
        // After a rewind the request is read again from its start; without the clear it would be
        // recorded twice over.
        void rewind() override { m_Request.clear(); m_Inner->rewind(); }
        void handleAbort() override { finish("abort"); m_Inner->handleAbort(); }
        void handleFailure() override { finish("failure"); m_Inner->handleFailure(); }

    private:
        void finish(const std::string& how)
        {
            std::lock_guard<std::mutex> lock(m_Tap.m_Mutex);
            // Keeps the head without the body and adds the outcome, as in "=> end 200". The status
            // is 0 when no answer came, as in "=> failure 0".
            m_Tap.m_Exchanges.push_back(m_Request.substr(0, m_Request.find("\r\n\r\n")) + "\n=> " + how + " " +
                                        std::to_string(m_Status));
        }
        TapClient& m_Tap;
        std::unique_ptr<http::Job> m_Inner;
        std::string m_Request;
        uint16_t m_Status = 0;
    };

    http::JobHandler& m_Inner;
    std::mutex m_Mutex;
    std::vector<std::string> m_Exchanges;
};

// The head of every request that reaches the server's handlers (method,
// path, SID, SEQ, peer), then the size of its body and the status line of
// the answer: whether a peer's NOTIFY came at all, and what it was
// answered, is what a lost event leaves open otherwise.
struct Arrivals {
    // Lines are only appended, never removed, so the index a request got on arrival stays right.
    // It is held through shared_ptr because the handlers and instances that write to it belong to
    // the server and need not end with the test's locals.
    std::mutex mutex;
    std::vector<std::string> lines;
};

class TapInstance : public http::RequestInstance {
public:
    TapInstance(http::RequestInstance* inner, std::shared_ptr<Arrivals> arrivals, size_t line)
        : m_Inner(inner), m_Arrivals(std::move(arrivals)), m_Line(line)
    {
    }
    void handleData(ConstCharView data) override
    {
        m_Bytes += data.getSize();
        m_Inner->handleData(data);
    }
    void handleEnd() override { m_Inner->handleEnd(); }
    ConstCharView getResponseData() override
    {
        ConstCharView piece = m_Inner->getResponseData();
        // Only the first piece of the answer holds the status line, so later pieces are passed on
        // without a note.
        if (!m_Noted) {
            m_Noted = true;
            const std::string text(piece.getData(), piece.getSize());
            std::lock_guard<std::mutex> lock(m_Arrivals->mutex);
            // Reached by index and not by a kept reference, since another request's push_back may
            // move the strings.
            m_Arrivals->lines[m_Line] += " body " + std::to_string(m_Bytes) + " => " + text.substr(0, text.find("\r\n"));
        }
        return piece;
    }
    bool isKeepAlive() override { return m_Inner->isKeepAlive(); }

private:
    std::unique_ptr<http::RequestInstance> m_Inner;
    std::shared_ptr<Arrivals> m_Arrivals;
    size_t m_Line;
    size_t m_Bytes = 0;
    bool m_Noted = false;
};

class TapHandler : public http::RequestHandler {
public:
    TapHandler(http::RequestHandler* inner, std::shared_ptr<Arrivals> arrivals)
        : m_Inner(inner), m_Arrivals(std::move(arrivals))
    {
    }
    // The inner handler gets the unique_ptr by reference and may take the request out of it, so
    // all that is noted is read before the call.
    http::RequestInstance* handleRequest(std::unique_ptr<http::Request>& request) override
    {
        std::string sid;
        std::string seq;
        request->getHeader("SID", sid);
        request->getHeader("SEQ", seq);
        size_t line;
        {
            // Size and push_back share one lock, otherwise two requests could end up with the same
            // index.
            std::lock_guard<std::mutex> lock(m_Arrivals->mutex);
            line = m_Arrivals->lines.size();
            m_Arrivals->lines.push_back(request->getMethod() + " " + request->getPath() + " SID " + sid + " SEQ " +
                                        seq + " from " + request->getPeerAddress());
        }
        http::RequestInstance* instance = m_Inner->handleRequest(request);
        // A null result means the inner handler made no instance, and it is passed on as such. The
        // line then stays without its "body" part, which shows in the log.
        return instance == nullptr ? nullptr : new TapInstance(instance, m_Arrivals, line);
    }

private:
    std::unique_ptr<http::RequestHandler> m_Inner;
    std::shared_ptr<Arrivals> m_Arrivals;
};

// Kept apart from the listener because the observer deletes the listener, while the test still
// reads the events and the deleted flag afterwards. The flag is atomic as it is read without the
// mutex.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<bool> deleted{false};
};

class LoggingListener : public Observer::Listener {
public:
    explicit LoggingListener(EventLog& log) : m_Log(log) {}
    ~LoggingListener() override { m_Log.deleted = true; }
    void eventReceived(uint32_t seq, const std::string& name, const std::string& value) override
    {
        std::lock_guard<std::mutex> lock(m_Log.mutex);
        // An event becomes one line of number, name and value, such as "99 Forged 1"; the checks
        // in the test rely on this form.
        m_Log.events.push_back(std::to_string(seq) + " " + name + " " + value);
    }

private:
    EventLog& m_Log;
};

std::string joined(EventLog& log)
{
    std::lock_guard<std::mutex> lock(log.mutex);
    return qrn::test::joinedLines(log.events);
}

size_t countOf(const std::vector<std::string>& exchanges, const std::string& start, const std::string& outcome)
{
    size_t n = 0;
    for (const std::string& text : exchanges) {
        // The start must match from the first character, so "SUBSCRIBE" does not count an
        // UNSUBSCRIBE. The outcome is looked for only behind the "=>" mark that TapJob writes.
        n += text.compare(0, start.size(), start) == 0 && text.find("\n=> " + outcome) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST_F(GenaPeersTest, ObserverSubscribesToGmediarenderRenewsAndUnsubscribes)
{
    // Checked here and not in SetUp, so that the publisher test still runs without the renderer.
    if (!installed("gmediarender")) {
        GTEST_SKIP() << "gmediarender is not installed";
    }
    m_Peers.emplace_back(new ChildProcess(
        m_Pair->inB({"gmediarender", "-I", m_Pair->vethB(), "-f", "qrn-renderer", "-u",
                     "5f2a8a41-0b59-4f38-9b7e-1d0c2a7e4e11", "-p", "49494", "--gstout-audiopipe",
                     "fakesink sync=true", "--logfile=stdout"}),
        {}, m_Dir.path() + "/gmediarender.out", m_Dir.path() + "/gmediarender.out"));
    std::string location = "http://" + m_Pair->addressB() + ":49494/description.xml";
    std::string description;
    // The renderer takes a while to come up, so its description is fetched again until it names
    // the service. If it never does, the message shows the renderer's output.
    ASSERT_TRUE(waitUntil([&] {
        description = runCommand(m_Pair->shellInA("curl -s -m 5 " + location));
        return description.find("AVTransport") != std::string::npos;
    }, 20000)) << upnp::test::readWholeFile(m_Dir.path() + "/gmediarender.out");
    // The eventSubURL of the AVTransport service.
    size_t service = description.find("urn:schemas-upnp-org:service:AVTransport:");
    // When the service was not found, this search starts at npos and fails as well, so one check
    // covers both.
    size_t open = description.find("<eventSubURL>", service);
    ASSERT_NE(std::string::npos, open) << description;
    // 13 is the length of "<eventSubURL>".
    open += 13;
    std::string eventPath = description.substr(open, description.find("</eventSubURL>", open) - open);
    // The URL may be given without a leading slash, but it is put right behind host and port
    // below.
    if (eventPath.empty() || eventPath[0] != '/') {
        eventPath = "/" + eventPath;
    }

    m_Client.reset(new http::Client);
    TapClient tap(*m_Client);
    Observer observer(&tap, "/callback/");
    // In milliseconds. With so short a period renewals show within the test and need not wait for
    // the granted time to run out.
    observer.setRenewalPeriod(1000);
    observer.start();
    StackStop stackStop{*this};
    const std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();
    // The observer's handler is wrapped before the server gets it, so every request that reaches
    // it is noted first.
    ASSERT_TRUE(startStack({new TapHandler(observer.createHandler(), arrivals)}));
    EventLog log;
    std::string callbackHost = m_Pair->addressA() + ":" + std::to_string(SERVER_PORT);
    // The id returned is also the last part of the callback path, which the forged NOTIFY below
    // uses to address this listener.
    uint32_t id = observer.addNewListener(URL("http://" + m_Pair->addressB() + ":49494" + eventPath),
                                           NetworkAddress(callbackHost), new LoggingListener(log));
    auto lastChange = [&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        for (const std::string& event : log.events) {
            // 13 is the length of "0 LastChange ", so only the initial event counts. The value
            // reaches the listener already unescaped, hence the plain "<Event".
            if (event.compare(0, 13, "0 LastChange ") == 0 && event.find("<Event") != std::string::npos &&
                event.find("TransportState") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // On failure: what the listener got, the requests our server received,
    // what our side sent and was answered, beside the renderer's own log,
    // tell which side lost the initial event.
    auto received = [&] {
        std::lock_guard<std::mutex> lock(arrivals->mutex);
        return qrn::test::joinedLines(arrivals->lines);
    };
    EXPECT_TRUE(waitUntil(lastChange, 10000)) << "events:\n" << joined(log) << "received:\n" << received()
                                              << "exchanges:\n" << qrn::test::joinedLines(tap.exchanges())
                                              << "renderer:\n"
                                              << upnp::test::readWholeFile(m_Dir.path() + "/gmediarender.out");
    // Two renewals at the injected one-second period, both granted.
    EXPECT_TRUE(waitUntil([&] { return countOf(tap.exchanges(), "SUBSCRIBE " + eventPath + " HTTP/1.1\r\nSID: uuid:",
                                               "end 200") >= 2; }, 10000));

    // A NOTIFY for the subscription with another SID is refused; with its
    // own SID it is taken.
    std::string sid;
    // The tap records what was sent, so this is the SID our side uses; the last request that
    // carries one wins.
    for (const std::string& text : tap.exchanges()) {
        if (text.find("\r\nSID: ") != std::string::npos) {
            sid = headerIn(text, "SID");
        }
    }
    ASSERT_FALSE(sid.empty());
    // Leaves the SID out so that both calls can add their own and differ in nothing else. SEQ 99
    // and the name Forged set the event apart from the renderer's.
    std::string notifyArgs = "-X NOTIFY -H 'NT: upnp:event' -H 'NTS: upnp:propchange' -H 'SEQ: 99' "
                             "-H 'Content-Type: text/xml' --data-binary '<e:propertyset xmlns:e=\"urn:schemas-upnp-"
                             "org:event-1-0\"><e:property><Forged>1</Forged></e:property></e:propertyset>' "
                             "http://" + callbackHost + "/callback/" + std::to_string(id);
    EXPECT_EQ("HTTP/1.1 412 Precondition Failed",
              statusOf(curlIn(true, "-H 'SID: uuid:00000000-0000-4000-8000-000000000000' " + notifyArgs)));
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(curlIn(true, "-H 'SID: " + sid + "' " + notifyArgs)));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ("99 Forged 1", log.events.back());
    }

    observer.removeListener(id);
    // Checked without waiting: the listener must be gone when removeListener returns, so that
    // nothing writes to the log after that.
    EXPECT_TRUE(log.deleted);
    // The UNSUBSCRIBE goes out through the client's thread and is therefore waited for. Exactly
    // one is expected.
    EXPECT_TRUE(waitUntil([&] { return countOf(tap.exchanges(), "UNSUBSCRIBE " + eventPath + " HTTP/1.1\r\nSID: " + sid,
                                               "end 200") == 1; }, 10000));
    // Covers the first subscription, the renewals and the UNSUBSCRIBE: an aborted, failed or
    // refused one would show here.
    for (const std::string& text : tap.exchanges()) {
        EXPECT_NE(std::string::npos, text.find("=> end 200")) << text;
    }
    // The observer's thread ends while the client still runs; stackStop then stops the stack
    // before the observer is destroyed.
    observer.stop();
    observer.join();
}

}
}}}}
