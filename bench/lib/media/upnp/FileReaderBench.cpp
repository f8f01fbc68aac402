// Throughput of a 100 MB file fetched through the (streaming) HTTP file reader from
// servers on loopback, side by side with curl fetching the same file from the
// same server in the same run. Servers: the range-capable python server
// (keep-alive) and minidlna (a new connection per answer).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/FileReader.h"
#include "tests/lib/media/upnp/http/LocalServers.h"

namespace {

using namespace qrn::media::upnp;
using namespace qrn::media::upnp::test;

const size_t kFileSize = 100 * 1000 * 1000;

// Made once for the whole run: the file, both servers and their URLs.
struct Setup {
    TempDir dir;
    std::string rangeUrl;
    std::string dlnaUrl;
    std::unique_ptr<RangeServer> rangeServer;
    std::unique_ptr<MiniDlna> miniDlna;

    Setup()
    {
        std::string media = dir.path() + "/media";
        runCommand("mkdir -p '" + media + "'");
        // 100 MB of noise as a WAV file, so that minidlna indexes it as audio.
        runCommand("ffmpeg -loglevel error -y -f lavfi -i anoisesrc=r=48000:d=521 -ac 2 -c:a pcm_s16le '" + media
                   + "/noise.wav'");
        rangeServer.reset(new RangeServer(media, dir.path()));
        rangeUrl = "http://127.0.0.1:" + std::to_string(rangeServer->getPort()) + "/noise.wav";
        miniDlna.reset(new MiniDlna(media, dir.path() + "/minidlna"));
        std::string item = miniDlna->findItemPath("noise.wav", 20000);
        if (miniDlna->isUp() && !item.empty()) {
            dlnaUrl = "http://127.0.0.1:" + std::to_string(miniDlna->getPort()) + item;
        }
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

const std::string& urlOf(int server)
{
    return server == 0 ? setup().rangeUrl : setup().dlnaUrl;
}

void readerFetch(benchmark::State& state)
{
    const std::string& url = urlOf(static_cast<int>(state.range(0)));
    uint32_t readSize = static_cast<uint32_t>(state.range(1));
    if (url.empty()) {
        state.SkipWithError("server did not start");
        return;
    }
    http::Client client;
    client.start();
    std::string buffer(readSize, '\0');
    int64_t total = 0;
    for (auto _ : state) {
        http::FileReader reader(&client, url);
        int64_t position = 0;
        for (;;) {
            uint32_t n = reader.read(position, &buffer[0], readSize);
            if (n == 0) {
                break;
            }
            position += n;
        }
        if (position != reader.getSize() || position < static_cast<int64_t>(kFileSize)) {
            state.SkipWithError("short read");
            break;
        }
        total += position;
    }
    client.stop();
    state.SetBytesProcessed(total);
}

void curlFetch(benchmark::State& state)
{
    const std::string& url = urlOf(static_cast<int>(state.range(0)));
    if (url.empty()) {
        state.SkipWithError("server did not start");
        return;
    }
    int64_t total = 0;
    for (auto _ : state) {
        std::string size = runCommand("curl -s -o /dev/null -w '%{size_download}' '" + url + "'");
        total += std::stoll(size.empty() ? "0" : size);
    }
    state.SetBytesProcessed(total);
}

// Arguments: server (0 python range server, 1 minidlna), read size.
BENCHMARK(readerFetch)
    ->ArgNames({"server", "readSize"})
    ->Args({0, 4096})->Args({0, 131072})->Args({0, 1048576})
    ->Args({1, 4096})->Args({1, 131072})->Args({1, 1048576})
    ->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(curlFetch)->ArgName("server")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
