// netplay, hmihost and devtask start the audio-service stand-in as a child
// of their own. Killed with SIGKILL they cannot end it: the stand-in must
// end with them all the same (it would go on serving the audio service's
// names and writing its WAV file). This process adopts the stand-in once its
// tool is gone, so that it can see it end and reap it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/hmi/dsi/PeerSession.h"
#include "tests/support/AdoptedOrphans.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/support/TempDirs.h"

namespace {

using qrn::test::AdoptedOrphans;
using qrn::test::ChildProcess;
using Strings = std::vector<std::string>;

const std::string c_Bin = QRN_BINARY_DIR "/bin/";
const int c_WaitSeconds = 30;

struct Tool {
    const char* name;
    bool needsManager;   // hmihost reaches the communication manager first
    std::function<Strings(const std::string& root)> argv;
};

const Tool c_Tools[] = {
    {"netplay", false, [](const std::string& root) { return Strings{c_Bin + "netplay", "--out", root + "/out.wav", "serve", "0"}; }},
    {"hmihost", true,
     [](const std::string& root) {
         ::mkdir((root + "/music").c_str(), 0755);
         return Strings{c_Bin + "hmihost", "--commgr", qrn::test::ManagerStandIn::localAddress(), "--usb1",
                        root + "/music", "--wav", root + "/out.wav"};
     }},
    {"devtask", false, [](const std::string&) { return Strings{c_Bin + "devtask", "aux", "--do", "sleep 600000"}; }},
};

}

TEST(StandInLife, TheAudioServiceStandInEndsWithAKilledTool)
{
    for (const Tool& tool : c_Tools) {
        SCOPED_TRACE(tool.name);
        qrn::test::TempDir root;
        std::unique_ptr<qrn::test::ManagerStandIn> manager;
        if (tool.needsManager) {
            manager.reset(new qrn::test::ManagerStandIn(root));
            ASSERT_FALSE(manager->address().empty()) << "qrn-commgr did not start";
        }
        AdoptedOrphans orphans;
        ChildProcess run(tool.argv(root.path()), {"QRN_ROOT=" + root.path()}, root.path() + "/stderr.txt",
                         root.path() + "/stdout.txt");
        pid_t service = -1;
        ASSERT_TRUE(qrn::test::eventually([&] {
            service = AdoptedOrphans::childNamed(run.pid(), "audiosvc");
            return service > 0 || !run.isRunning();
        }, c_WaitSeconds, 50));
        ASSERT_LT(0, service) << "no audio-service stand-in: " << qrn::test::readFile(root.path() + "/stderr.txt");

        run.signal(SIGKILL);
        run.wait(c_WaitSeconds * 1000);
        EXPECT_TRUE(AdoptedOrphans::ends(service, c_WaitSeconds)) << "the stand-in outlived " << tool.name;
    }
}
