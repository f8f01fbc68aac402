// Device descriptions served per second: wrk with the same settings (-t 2
// -c 8, as many connections as our server takes from one host; SECONDS
// each) against the test device of upnpdevice ("/info") and against
// minidlna's own description ("/rootDesc.xml"), both on loopback,
// alternately ROUNDS times in one run. Prints each run and the medians with
// their ratio, and the answer sizes (minidlna's description is larger).
//
//   bench_tools_upnpdevice_descriptions [SECONDS] [ROUNDS]   (defaults 10 and 1)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/lib/media/upnp/http/LocalServers.h"

using namespace qrn::media::upnp::test;

namespace {

// Requests per second of one wrk run, or a negative value (with the output
// printed) when it failed or had errors.
double requestsPerSecond(const std::string& url, int seconds)
{
    std::string output = runCommand("wrk -t 2 -c 8 -d " + std::to_string(seconds) + "s " + url + " 2>&1");
    size_t at = output.find("Requests/sec:");
    if (at == std::string::npos || output.find("Non-2xx") != std::string::npos
        || output.find("Socket errors") != std::string::npos) {
        std::fprintf(stderr, "wrk against %s:\n%s\n", url.c_str(), output.c_str());
        return at == std::string::npos ? -1 : -std::atof(output.c_str() + at + 13);
    }
    return std::atof(output.c_str() + at + 13);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

size_t answerSize(const std::string& url)
{
    return runCommand("curl -s " + url).size();
}

}

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    if (seconds <= 0 || rounds <= 0 || runCommand("command -v wrk").empty()) {
        std::fprintf(stderr, "usage: bench_tools_upnpdevice_descriptions [SECONDS] [ROUNDS] (needs wrk)\n");
        return 2;
    }
    TempDir dir;
    runCommand("mkdir -p '" + dir.path() + "/media' '" + dir.path() + "/minidlna'");
    MiniDlna minidlna(dir.path() + "/media", dir.path() + "/minidlna");
    uint16_t port = freeLoopbackPort();
    ChildProcess device({std::string(QRN_BINARY_DIR) + "/bin/upnpdevice", "--address", "127.0.0.1", "--port",
                         std::to_string(port), "--ssdp-port", std::to_string(freeLoopbackPort())},
                        {}, dir.path() + "/upnpdevice.err");
    if (!minidlna.isUp() || !device.waitForLine("ready http://127.0.0.1:" + std::to_string(port) + "/info", 5000)) {
        std::fprintf(stderr, "minidlna or upnpdevice did not start\n");
        return 1;
    }
    const std::string ours = "http://127.0.0.1:" + std::to_string(port) + "/info";
    const std::string theirs = "http://127.0.0.1:" + std::to_string(minidlna.getPort()) + "/rootDesc.xml";

    std::vector<double> ourRates, theirRates;
    for (int round = 0; round < rounds; ++round) {
        ourRates.push_back(requestsPerSecond(ours, seconds));
        theirRates.push_back(requestsPerSecond(theirs, seconds));
        std::printf("round %d: upnpdevice %.0f/s, minidlna %.0f/s\n", round + 1, ourRates.back(), theirRates.back());
    }
    double a = median(ourRates), b = median(theirRates);
    std::printf("descriptions per second (wrk -t 2 -c 8 -d %ds, median of %d):\n", seconds, rounds);
    std::printf("  upnpdevice /info          %10.0f  (%zu bytes)\n", a, answerSize(ours));
    std::printf("  minidlna   /rootDesc.xml  %10.0f  (%zu bytes)\n", b, answerSize(theirs));
    std::printf("  ratio upnpdevice/minidlna %10.2f\n", b > 0 ? a / b : 0.0);
    return a > 0 && b > 0 ? 0 : 1;
}
