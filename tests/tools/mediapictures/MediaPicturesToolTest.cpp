// mediapictures and qrn-picserver as two processes, as the media process and
// the HMI's picture server: picture files, covers embedded in MP3, FLAC and
// Ogg files and plain ranges arrive byte for byte (against the picture, dd
// and curl -r), with the type of the locator; reads of every size; requests
// without a reply leave the next one served; pictures outside the roots, on
// other servers or behind file:// are refused; either side may start first,
// and a restarted picture server is served.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/media/decoder/DecoderJob.h"
#include "tests/app/hmi/i18n/I18nTestData.h"
#include "tests/app/media/common/pic/EmbeddedCovers.h"
#include "tests/lib/media/upnp/http/LocalServers.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

using qrn::media::decoder::DecoderJob;
using qrn::test::covers::readAll;

// Runs the two installed programs as child processes and compares what passes between them with
// the source files. The fixture makes one media folder for the whole suite, while each test gets
// its own temporary root, handed to both programs as QRN_ROOT, which also takes logs and fetched
// files. A test starts the media side first in most cases, waits for its ready line, then runs the
// picture server once per request. Each check has two halves: the lines the picture server
// printed, and the bytes it wrote to its output file.
const std::string BIN = std::string(QRN_BINARY_DIR) + "/bin/";
const int WAIT_MS = 20000;

std::string shell(const std::string& command) { return qrn::media::upnp::test::runCommand(command); }

class MediaPicturesTool : public ::testing::Test {
protected:
    // Builds the media once, since the covers come from external tools. The folder other/ is a
    // sibling of media/ and so lies outside the root given to mediapictures, yet holds a real
    // picture: a refusal there cannot be put down to a missing file. The large file is random, so
    // a repeated or misplaced block changes the comparison.
    static void SetUpTestSuite()
    {
        qrn::hmi::i18n::test::setUpI18nData();
        s_Dir = new TempDir();
        ASSERT_TRUE(covers::makeCoverMedia(s_Dir->path()));
        ASSERT_EQ("", shell("cd " + s_Dir->path() + " && cp cover.jpg media/ && mkdir -p other && "
                            "cp cover.jpg other/ && head -c 3000000 /dev/urandom > media/big.bin"));
    }
    static void TearDownTestSuite() { delete s_Dir; }

    void SetUp() override { environment = {"QRN_ROOT=" + root.path()}; }

    // The ready line is awaited before returning, so a request made afterwards does not race the
    // start. A failed wait is only an EXPECT: the caller still gets the child. Callers keep the
    // returned pointer in a local for the whole test, even where they never use it again, because
    // it owns the child.
    std::unique_ptr<ChildProcess> startMedia(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> argv{BIN + "mediapictures", "--root", media("")};
        argv.insert(argv.end(), options.begin(), options.end());
        std::unique_ptr<ChildProcess> child(new ChildProcess(argv, environment, root.path() + "/mediapictures.log"));
        EXPECT_TRUE(child->waitForLine("mediapictures: ready", WAIT_MS)) << "mediapictures did not start";
        return child;
    }

    // Every call is a new process that runs to its end, so no open picture carries over from one
    // call to the next on this side.
    ProgramOutput picserver(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{BIN + "qrn-picserver"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runToEnd(argv, environment, 60000, root.path() + "/picserver.log");
    }

    // Fetches one id; the lines qrn-picserver printed.
    std::vector<std::string> fetch(const std::string& id, const std::string& out, const std::string& chunk = "4096")
    {
        return picserver({"--chunk", chunk, "fetch", id, out}).lines;
    }

    static std::string media(const std::string& name) { return s_Dir->path() + "/media/" + name; }
    std::string out(const std::string& name) const { return root.path() + "/" + name; }

    static TempDir* s_Dir;
    // gtest makes a new fixture object for each test, so this root, its logs and its outputs are
    // never shared between tests.
    TempDir root;
    std::vector<std::string> environment;
};

TempDir* MediaPicturesTool::s_Dir = nullptr;

// The lines of a successful fetch. The read line carries the total, not the size of one read, so
// the same expectation holds for any chunk size.
std::vector<std::string> served(const std::string& id, int type, size_t bytes)
{
    return {"open " + id + " 1", "type " + std::to_string(type), "read " + std::to_string(bytes), "close 1"};
}

}

TEST_F(MediaPicturesTool, FileIdsServeTheBytesOfPicturesCoversAndRanges)
{
    auto mediaSide = startMedia();
    const std::string jpeg = readAll(media("cover.jpg"));
    // Nothing between # and | means the whole file, and the type is then 0.
    const std::string whole = "F#|" + media("cover.jpg");
    EXPECT_EQ(served(whole, 0, jpeg.size()), fetch(whole, out("whole")));
    EXPECT_TRUE(jpeg == readAll(out("whole")));

    const struct {
        const char* file;
        int32_t type;
    } embedded[] = {{"v23.mp3", DecoderJob::ft_MpegAudio}, {"f.flac", DecoderJob::ft_Flac},
                    {"o.ogg", DecoderJob::ft_OggVorbis}};
    for (const auto& c : embedded) {
        SCOPED_TRACE(c.file);
        const std::string id = covers::coverId(media(c.file), c.type);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(served(id, 3, jpeg.size()), fetch(id, out(c.file)));
        EXPECT_TRUE(jpeg == readAll(out(c.file)));
    }

    // Plain ranges: the bytes dd copies, the type of the T token.
    for (const std::string type : {"3", "2"}) {
        // Offset and length are hexadecimal: 2F is 47 and 1A3B is 6715, the skip and count given
        // to dd below. The T value is not the reported type as it stands: 3 gives 3, but 2 gives
        // 4.
        const std::string id = "F#r:2F:1A3B:T:" + type + ":|" + media("v24.mp3");
        EXPECT_EQ(served(id, type == "3" ? 3 : 4, 0x1A3B), fetch(id, out("range")));
        shell("dd if=" + media("v24.mp3") + " of=" + out("dd") + " bs=1 skip=47 count=6715 2>/dev/null");
        EXPECT_TRUE(readAll(out("dd")) == readAll(out("range")));
    }
}

TEST_F(MediaPicturesTool, EveryReadSizeGivesTheSameBytes)
{
    auto mediaSide = startMedia();
    const std::string small = "F#|" + media("cover.jpg");
    for (const char* chunk : {"1", "196", "197", "4096"}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(served(small, 0, readAll(media("cover.jpg")).size()), fetch(small, out("small"), chunk));
        EXPECT_TRUE(readAll(media("cover.jpg")) == readAll(out("small")));
    }
    // 2 MiB asked, at most 1 MiB a reply: the picture server reads on.
    const std::string big = "F#|" + media("big.bin");
    // With at most 1048576 bytes a reply, 3000000 bytes need at least three replies. A picture
    // server that took the first short reply for the end would stop early.
    EXPECT_EQ(served(big, 0, 3000000), fetch(big, out("big"), "2097152"));
    EXPECT_TRUE(readAll(media("big.bin")) == readAll(out("big")));
}

TEST_F(MediaPicturesTool, BadRequestsGetNoReplyAndTheNextIsServed)
{
    auto mediaSide = startMedia();
    for (const std::vector<std::string>& request : std::vector<std::vector<std::string>>{
             {"op", "0"}, {"op", "7"}, {"op", "-1"}, {"op", "2"}}) {
        // These requests run until the timeout, so it is kept short: four of them cost about six
        // seconds.
        std::vector<std::string> args{"--timeout-ms", "1500"};
        args.insert(args.end(), request.begin(), request.end());
        const ProgramOutput o = picserver(args);
        EXPECT_EQ(std::vector<std::string>{"no reply"}, o.lines) << request[1];
        // A valid request straight after each bad one shows that the media side neither ended nor
        // stayed stuck on it.
        EXPECT_EQ(std::vector<std::string>{"reply 1"}, picserver({"op", "1"}).lines) << "after op " << request[1];
    }
    // Nothing open: reads and skips give 0, the type 0.
    EXPECT_EQ(std::vector<std::string>{"reply 0"}, picserver({"op", "5", "100"}).lines);
    EXPECT_EQ(std::vector<std::string>{"reply 0"}, picserver({"op", "6", "100"}).lines);
    EXPECT_EQ(std::vector<std::string>{"reply 0"}, picserver({"op", "4"}).lines);
}

TEST_F(MediaPicturesTool, NetworkIdsOnlyFromKnownServers)
{
    qrn::media::upnp::test::RangeServer server(s_Dir->path() + "/media", root.path());
    ASSERT_TRUE(server.isUp());
    const std::string host = "127.0.0.1:" + std::to_string(server.getPort());
    // The port is known only once the server runs, so the media side has to start after it.
    auto mediaSide = startMedia({"--server", host});
    const std::string url = "http://" + host + "/v23.mp3";
    const std::string id = "N#r:2F:1A3B:T:3:|" + url;
    EXPECT_EQ(served(id, 3, 0x1A3B), fetch(id, out("net")));
    // curl's range includes its last byte: 47 + 6715 - 1 = 6761.
    shell("curl -s -r 47-6761 -o " + out("curl") + " " + url);
    EXPECT_EQ(6715u, readAll(out("curl")).size());
    EXPECT_TRUE(readAll(out("curl")) == readAll(out("net")));
    // The embedded cover over the network, by the local file's locator.
    const std::string cover = covers::coverLocator(media("v23.mp3"), DecoderJob::ft_MpegAudio);
    ASSERT_EQ(0u, cover.find("F/"));
    // The local locator's leading F/ is replaced by N#, and the URL takes the place of the file
    // path after the bar.
    const std::string coverId = "N#" + cover.substr(2) + "|" + url;
    EXPECT_EQ(served(coverId, 3, readAll(media("cover.jpg")).size()), fetch(coverId, out("netcover")));
    EXPECT_TRUE(readAll(media("cover.jpg")) == readAll(out("netcover")));

    const std::string otherPort = "127.0.0.1:" + std::to_string(server.getPort() + 1);
    // localhost with the right port is refused too, so the host must be written as it was in
    // --server. The path with ../ begins with the root's own text, so comparing prefixes alone
    // would let it through.
    for (const std::string& refused :
         {"N#|http://" + otherPort + "/cover.jpg", "N#|http://localhost:" + std::to_string(server.getPort()) +
                                                     "/cover.jpg",
          "N#|file://" + media("cover.jpg"), "F#|" + s_Dir->path() + "/other/cover.jpg",
          "F#|" + media("../other/cover.jpg"), std::string("D#1|db")}) {
        // A refused open prints this one line; no type, read or close follows.
        EXPECT_EQ(std::vector<std::string>{"open " + refused + " 0"}, fetch(refused, out("refused"))) << refused;
    }
}

TEST_F(MediaPicturesTool, EitherSideMayStartFirstAndRestart)
{
    // The picture server first: its request waits for the media side.
    ChildProcess early({BIN + "qrn-picserver", "--timeout-ms", "20000", "op", "1"}, environment,
                       root.path() + "/early.log");
    auto mediaSide = startMedia();
    std::string line;
    ASSERT_TRUE(early.readLine(line, WAIT_MS)) << "the early picture server got no reply";
    EXPECT_EQ("reply 1", line);
    EXPECT_EQ(0, early.wait(WAIT_MS));

    // A picture server killed while it waits, then a new one.
    ChildProcess killed({BIN + "qrn-picserver", "--timeout-ms", "20000", "op", "7"}, environment,
                        root.path() + "/killed.log");
    // Killed once its request reached the media side.
    bool arrived = false;
    // Operation 7 gets no reply, so the picture server stays waiting while this polls the log
    // every 20 ms. Killing it sooner could hit it before it sent anything. The search text has to
    // match the program's message letter for letter, its spelling included.
    for (int waited = 0; waited < WAIT_MS && !arrived; waited += 20) {
        arrived = readFile(root.path() + "/mediapictures.log").find("unkown operation code") != std::string::npos;
        if (!arrived) {
            usleep(20000);
        }
    }
    ASSERT_TRUE(arrived) << "the request of the picture server to be killed never reached the media side";
    killed.signal(SIGKILL);
    // Waits for the killed process to be gone, so that the next picture server does not overlap
    // with it.
    killed.wait(WAIT_MS);
    const std::string whole = "F#|" + media("cover.jpg");
    EXPECT_EQ(served(whole, 0, readAll(media("cover.jpg")).size()), fetch(whole, out("again")));
    EXPECT_EQ(std::vector<std::string>{"reply 1"}, picserver({"op", "1"}).lines);
}

}}
