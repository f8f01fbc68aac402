/*
 * Builds two network namespaces linked by a veth pair by running ip commands through a shell, and
 * takes them down again. The constructor does all the setup and stops at the first command that
 * fails; the destructor undoes only as much as the two made flags record, so a half-built pair is
 * cleaned up too. Commands for the finished pair are prefixed with "ip netns exec".
 */
#include "tests/tools/upnpdiscover/NetnsPair.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/lib/media/upnp/http/LocalServers.h"

namespace qrn { namespace tools { namespace test {

using media::upnp::test::runCommand;

namespace {

int g_PairCounter = 0;

}

NetnsPair::NetnsPair() : m_Up(false), m_MadeA(false), m_MadeB(false)
{
    // Process id and counter keep names apart between parallel test processes and between pairs in
    // one process: process 1234 gets "1234x1", then "1234x2". Interface names are limited to 15
    // characters, hence the short "qa" and "qb".
    std::string tag = std::to_string(getpid()) + "x" + std::to_string(++g_PairCounter);
    m_NameA = "qrn_ssdp_a_" + tag;
    m_NameB = "qrn_ssdp_b_" + tag;
    m_VethA = "qa" + tag;
    m_VethB = "qb" + tag;
    std::string subnet = "10.231." + std::to_string(g_PairCounter % 250) + ".";
    m_AddressA = subnet + "1";
    m_AddressB = subnet + "2";

    m_MadeA = run("ip netns add " + m_NameA);
    m_MadeB = m_MadeA && run("ip netns add " + m_NameB);
    if (!m_MadeB) {
        return;
    }
    // The order matters: moving a link to another namespace drops its addresses, and a route is
    // refused while its device is down.
    m_Up = run("ip link add " + m_VethA + " type veth peer name " + m_VethB)
        && run("ip link set " + m_VethA + " netns " + m_NameA) && run("ip link set " + m_VethB + " netns " + m_NameB)
        && run("ip -n " + m_NameA + " addr add " + m_AddressA + "/24 dev " + m_VethA)
        && run("ip -n " + m_NameB + " addr add " + m_AddressB + "/24 dev " + m_VethB)
        && run("ip -n " + m_NameA + " link set lo up") && run("ip -n " + m_NameB + " link set lo up")
        && run("ip -n " + m_NameA + " link set " + m_VethA + " up")
        && run("ip -n " + m_NameB + " link set " + m_VethB + " up")
        && run("ip -n " + m_NameA + " route add 224.0.0.0/4 dev " + m_VethA)
        && run("ip -n " + m_NameB + " route add 224.0.0.0/4 dev " + m_VethB);
}

NetnsPair::~NetnsPair()
{
    // Deleting a namespace deletes the veth end inside it, and so the pair.
    if (m_MadeB) {
        // A running process keeps its namespace alive after the name is deleted, and the veth end
        // with it.
        killProcessesIn(m_NameB);
        run("ip netns del " + m_NameB);
    }
    if (m_MadeA) {
        killProcessesIn(m_NameA);
        run("ip netns del " + m_NameA);
    }
    // A veth pair that never reached its namespaces.
    run("ip link del " + m_VethA + " 2>/dev/null || true");
}

bool NetnsPair::run(const std::string& command)
{
    // The trailing "ok" line stands in for the exit status, since only the output comes back.
    std::string output = runCommand(command + " 2>&1 && echo ok");
    bool ok = output.size() >= 3 && output.compare(output.size() - 3, 3, "ok\n") == 0;
    // The first failure is kept, as it is the cause of the setup stopping.
    if (!ok && m_Error.empty()) {
        m_Error = command + ": " + output;
    }
    return ok;
}

void NetnsPair::killProcessesIn(const std::string& name)
{
    // Only the test's own children can run there.
    for (int round = 0; round < 50; ++round) {
        std::istringstream pids(runCommand("ip netns pids " + name + " 2>/dev/null"));
        std::string pid;
        bool any = false;
        while (pids >> pid) {
            any = true;
            // Rounds 0 to 39 ask politely for about two seconds, the last ten force the exit.
            kill(atoi(pid.c_str()), round < 40 ? SIGTERM : SIGKILL);
        }
        if (!any) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> NetnsPair::wrap(const std::string& name, const std::vector<std::string>& argv)
{
    std::vector<std::string> result = {"ip", "netns", "exec", name};
    result.insert(result.end(), argv.begin(), argv.end());
    return result;
}

std::string NetnsPair::shellInA(const std::string& command) const
{
    return "ip netns exec " + m_NameA + " " + command;
}

}}}
