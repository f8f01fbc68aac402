// The server against curl as its client: keep-alive reuse, HEAD and ranges
// as a real HTTP client sends and reads them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/media/upnp/http/Server.h"
#include "lib/media/upnp/http/StringInstance.h"
#include "tests/lib/media/upnp/http/FreePort.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

const std::string DOCUMENT = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"/>\n";

// Serves the same document under two paths, so that one curl run can fetch twice; for other paths
// it returns nullptr, which the server answers with 501.
class DocumentHandler : public RequestHandler {
public:
    RequestInstance* handleRequest(std::unique_ptr<Request>& request) override
    {
        if (request->getPath() != "/a.xml" && request->getPath() != "/b.xml") {
            return nullptr;
        }
        return new StringInstance(*request, "text/xml", DOCUMENT);
    }
};


// Runs curl with the arguments; returns its standard output and sets its
// verbose log (standard error).
std::string curl(const std::vector<std::string>& args, std::string& log)
{
    qrn::test::TempDir dir;
    // -s keeps the progress meter out of standard error and -v writes the exchange there. curl
    // gives up after 5 s, before the 10 s wait below runs out.
    std::vector<std::string> argv = {"curl", "-s", "-v", "--max-time", "5"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = dir.path() + "/out";
    std::string err = dir.path() + "/err";
    {
        qrn::test::ChildProcess child(argv, {}, err, out);
        EXPECT_EQ(0, child.wait(10000));
    }
    log = qrn::test::readFile(err);
    return qrn::test::readFile(out);
}

TEST(ServerCurlTest, KeepAliveHeadAndRanges)
{
    uint16_t port = test::freeLoopbackPort();
    Server server;
    server.addRequestHandler(new DocumentHandler);
    server.addInterface(NetworkAddress("127.0.0.1:" + std::to_string(port)));
    server.start();
    // start() may return before the port accepts connections, and curl would then fail at once.
    EXPECT_TRUE(test::waitUntilListening(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string log;

    // Both addresses go to one curl process, as only there can the second request reuse the first
    // one's connection. The bodies arrive one after the other.
    EXPECT_EQ(DOCUMENT + DOCUMENT, curl({base + "/a.xml", base + "/b.xml"}, log));
    EXPECT_NE(std::string::npos, log.find("Re-using existing connection")) << log;

    // HEAD: the length a GET would send, and no body.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(DOCUMENT.size()) +
                  "\r\nContent-Type: text/xml\r\n\r\n",
              curl({"-I", base + "/a.xml"}, log));

    // Both ends count, so 5-14 is 10 bytes from offset 5.
    EXPECT_EQ(DOCUMENT.substr(5, 10), curl({"-r", "5-14", base + "/a.xml"}, log));
    EXPECT_NE(std::string::npos, log.find("< HTTP/1.1 206 Partial Content")) << log;
    // A range without a start asks for the last 7 bytes.
    EXPECT_EQ(DOCUMENT.substr(DOCUMENT.size() - 7), curl({"-r", "-7", base + "/a.xml"}, log));

    // Without its --fail option curl exits with 0 on an error status too, so the check in curl()
    // holds here.
    curl({base + "/missing"}, log);
    EXPECT_NE(std::string::npos, log.find("< HTTP/1.1 501 Not implemented")) << log;
    server.stop();
}

}
}}}}
