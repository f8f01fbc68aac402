/*
 * Turns each event into its own byte vector under a mutex and hands the whole batch over by swap,
 * so sending and taking can run on different threads. Expected commands come from a generated
 * Python script that prints one hex line per pack. All scripts of a process share one file name,
 * so two must not run at once.
 */
#include "tests/app/media/app/BrowseFixture.h"

#include "tests/support/TempDirs.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

bool KeepingClient::send(const qrn::communication::event::QrnEventPtr& event)
{
    qrn::common::ipc::RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(event->getEventId()));
    event->serialize(buffer);
    // Taken only after serialize() has run, so an event's own code never runs under this lock.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.emplace_back(buffer.getData(), buffer.getData() + buffer.getSize());
    return true;
}

std::vector<std::vector<uint8_t>> KeepingClient::take()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::vector<uint8_t>> out;
    out.swap(m_Sent);
    return out;
}

KeepingClient& keepingClient()
{
    // Never deleted, so the client stays valid through static destruction.
    static KeepingClient* client = [] {
        KeepingClient* made = new KeepingClient;
        EXPECT_TRUE(qrn::communication::ICommunicationClient::setInstance(made));
        return made;
    }();
    return *client;
}

namespace {

// Runs python3 on `script` and returns its output lines.
std::vector<std::string> python(const std::string& script)
{
    static const std::string dir = qrn::test::makeProcessTempDir("qrn-fixture-");
    const std::string path = dir + "/fixture.py";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    std::vector<std::string> lines;
    if (FILE* p = ::popen(("python3 " + path).c_str(), "r")) {
        char line[65536];
        while (std::fgets(line, sizeof line, p)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            lines.push_back(text);
        }
        ::pclose(p);
    }
    std::remove(path.c_str());
    return lines;
}

}

// The pack "'<ii', 255, 5" yields ff00000005000000. A pack Python rejects ends the script, so the
// result is shorter than `packs`.
std::vector<std::string> packed(const std::vector<std::string>& packs)
{
    std::string script = "import struct\n";
    for (const std::string& pack : packs) {
        script += "print(struct.pack(" + pack + ").hex())\n";
    }
    return python(script);
}

}}}}
