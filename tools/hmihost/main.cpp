// hmihost: the HMI services in a process of their own, until the media
// process runs them. It connects to the communication manager as "MEDIA",
// puts a file-system player task (FSTask) on each folder given for a
// device, builds MediaApplication over them and runs its main loop until
// SIGTERM. Each folder is medium 0 of its device, recorded ready with the
// folder as mount point. "hmihost: ready" follows once the services'
// subscriptions are in force; with --trace every command a task gets is
// printed as "cmd DEVICE ID HEX" and every message it posts as
// "msg DEVICE KIND INDEX VALUE VALUE2". With --net FILE a fake network
// task (NetTask) described by the JSON FILE stands on device 8, its commands
// traced as "cmd Net ID HEX". Log lines go to standard error.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediumNames.h"
#include "common/dispatch/TransmissionController.h"
#include "common/system/Mutex.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/event/QrnTemplateEvent.h"
#include "tools/common/Help.h"
#include "tools/common/ToolRun.h"
#include "tools/common/AudioServiceChild.h"
#include "tools/hmihost/FSTask.h"
#include "tools/hmihost/HostServices.h"
#include "tools/hmihost/TagDevice.h"
#include "tools/hmihost/NetTask.h"

namespace {

using qrn::communication::event::QrnEventPtr;
using qrn::halden2::media::app::MediaApplication;
using qrn::halden2::media::common::Message;

const char USAGE[] =
    "usage: hmihost [--commgr ADDRESS] [--usb1|--usb2|--card1|--card2 FOLDER]... [--net FILE] [--trace]\n"
    "               [--wav OUT.wav] [--tag-device usb1|usb2]\n"
    "  Runs the HMI services against file-system player tasks, one per FOLDER\n"
    "  (medium 0 of that device), until SIGTERM. It reaches the manager on its\n"
    "  local channel (--commgr qnx://local/NAME for another one): the TCP\n"
    "  transport carries only the HMI's requests. Prints 'hmihost: ready' once\n"
    "  the services' subscriptions are in force; with --trace 'cmd DEVICE ID HEX'\n"
    "  for every command a task gets and 'msg DEVICE KIND INDEX VALUE VALUE2' for\n"
    "  every message it posts. --net FILE puts a fake network task, described by\n"
    "  the JSON FILE (servers with their folder trees, renderers), on device 8.\n"
    "  --wav plays through audiosvc into OUT.wav (one\n"
    "  decoder for all folders); --tag-device puts a device that takes song tags\n"
    "  on that USB port (not one with a FOLDER). At start it applies qrn-gpio's\n"
    "  hardware information and an empty last state (language en_US).\n";

const uint32_t LOOP_MS = 100;
const uint32_t PROBE_TIMEOUT_MS = 20000;
const int32_t MEDIUM_READY = 3;

volatile sig_atomic_t g_Stop = 0;

void onTerm(int) { g_Stop = 1; }

struct Folder {
    std::string device;   // FSTask's short name
    int32_t deviceId;
    std::string path;
};

struct Options {
    std::string commgr = "LOCAL";   // the default manager's local channel
    std::vector<Folder> folders;
    std::string netFile;
    bool trace = false;
    std::string wav;
    std::string tagDevice;
    const char* self = nullptr;
};

bool parse(int argc, char** argv, Options& o)
{
    struct Flag {
        const char* option;
        const char* device;
        int32_t id;
    };
    const Flag flags[] = {{"--usb1", "usb1", 6}, {"--usb2", "usb2", 7}, {"--card1", "sd1", 3}, {"--card2", "sd2", 4}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        bool known = false;
        for (const Flag& f : flags) {
            if (a == f.option && hasValue) {
                o.folders.push_back({f.device, f.id, argv[++i]});
                known = true;
            }
        }
        if (known) {
            continue;
        }
        if (a == "--commgr" && hasValue) {
            o.commgr = argv[++i];
        } else if (a == "--net" && hasValue) {
            o.netFile = argv[++i];
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--wav" && hasValue) {
            o.wav = argv[++i];
        } else if (a == "--tag-device" && hasValue && (std::string(argv[i + 1]) == "usb1" ||
                                                       std::string(argv[i + 1]) == "usb2")) {
            o.tagDevice = argv[++i];
        } else {
            return false;
        }
    }
    for (const Folder& f : o.folders) {
        if (f.device == o.tagDevice) {
            return false;
        }
    }
    o.self = argv[0];
    return true;
}

// Stdout lines from the task threads and the main thread, whole.
std::mutex g_PrintMutex;
void printLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_PrintMutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// An event this process sends itself: once it is back through the manager,
// the subscriptions announced before it are in force.
typedef qrn::communication::event::QrnTemplateEvent1<int32_t> ProbeEvent;
class Probe : public qrn::communication::IComReceive, public qrn::communication::IEventSerializer {
public:
    explicit Probe(uint32_t id) : m_Id(id)
    {
        qrn::communication::QrnEventSerializer::getInstance()->registerSerializer(this, {id});
    }
    ~Probe() override { qrn::communication::QrnEventSerializer::getInstance()->unregisterSerializer(this); }
    QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override
    {
        return qrn::communication::event::readEvent<ProbeEvent>(buffer);
    }
    void receiveEvent(QrnEventPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Back = true;
        m_Changed.notify_all();
    }
    bool roundTrip(qrn::communication::ICommunicationClient& client)
    {
        client.registerObserver(this, {m_Id});
        client.send(QrnEventPtr(new ProbeEvent(m_Id, 1)));
        std::unique_lock<std::mutex> lock(m_Mutex);
        const bool back =
            m_Changed.wait_for(lock, std::chrono::milliseconds(PROBE_TIMEOUT_MS), [this] { return m_Back; });
        lock.unlock();
        client.unregisterObserver(this);
        return back;
    }

private:
    uint32_t m_Id;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Back = false;
};

// The fake network task of --net, started; null without the option.
std::unique_ptr<qrn::tools::NetTask> startNetTask(const Options& o)
{
    if (o.netFile.empty()) {
        return nullptr;
    }
    std::ifstream in(o.netFile);
    if (!in) {
        throw std::runtime_error("cannot read " + o.netFile);
    }
    std::stringstream text;
    text << in.rdbuf();
    std::unique_ptr<qrn::tools::NetTask> net(new qrn::tools::NetTask(text.str()));
    if (o.trace) {
        net->onCommand = [](int32_t id, const std::string& hex) {
            printLine("cmd Net " + std::to_string(id) + " " + hex);
        };
    }
    net->start();
    return net;
}

int serve(const Options& o)
{
    qrn::communication::ICommunicationClient* client = qrn::communication::ICommunicationClient::getInstance();
    try {
        client->connect("MEDIA", o.commgr.c_str(), false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hmihost: no communication manager at %s: %s\n", o.commgr.c_str(), e.what());
        return 1;
    }
    // The first folder's decoder gets the audio: the players all reach the
    // decoder registered first, as on the unit there is one.
    std::unique_ptr<qrn::tools::AudioServiceChild> audio;
    qrn::common::ipc::Object* sink = nullptr;
    if (!o.wav.empty()) {
        audio = std::make_unique<qrn::tools::AudioServiceChild>(o.self, o.wav, std::vector<std::string>{"--realtime"});
        sink = audio->takeSink();
        if (!sink) {
            std::fprintf(stderr, "hmihost: audiosvc did not start\n");
            return 1;
        }
    }
    std::vector<std::unique_ptr<qrn::tools::FSTask>> tasks;
    for (const Folder& f : o.folders) {
        tasks.push_back(std::make_unique<qrn::tools::FSTask>(f.device, f.deviceId, f.path, tasks.empty() ? sink : nullptr));
        if (o.trace) {
            const std::string name = qrn::halden2::media::app::deviceName(f.deviceId);
            tasks.back()->onCommand = [name](int32_t id, const std::string& hex) {
                printLine("cmd " + name + " " + std::to_string(id) + " " + hex);
            };
            tasks.back()->onMessage = [name](const Message& m) {
                printLine("msg " + name + " " + std::to_string(m.kind) + " " + std::to_string(m.index) + " " +
                          std::to_string(m.value) + " " + std::to_string(m.value2));
            };
        }
    }
    std::unique_ptr<qrn::tools::TagDevice> tagDevice;
    if (!o.tagDevice.empty()) {
        const std::string name = o.tagDevice == "usb1" ? "USB1" : "USB2";
        std::function<void(int32_t, const std::string&)> trace;
        if (o.trace) {
            trace = [name](int32_t id, const std::string& hex) {
                printLine("cmd " + name + " " + std::to_string(id) + " " + hex);
            };
        }
        tagDevice = std::make_unique<qrn::tools::TagDevice>(o.tagDevice, trace);
    }
    std::unique_ptr<qrn::tools::NetTask> net = startNetTask(o);
    MediaApplication application(nullptr, nullptr, 0);
    {
        qrn::common::system::MutexGuard guard(application.getMutex());
        for (const Folder& f : o.folders) {
            if (auto* medium = application.getMediumState(f.deviceId, 0)) {
                medium->m_Presence = MEDIUM_READY;
                medium->m_Path = f.path;
            }
        }
    }
    application.start();
    qrn::tools::HostServices host(application, *client);
    host.start();
    if (tagDevice) {
        tagDevice->announce();
    }
    Probe probe(0x7F000000u | (static_cast<uint32_t>(::getpid()) & 0xFFFF));
    if (!probe.roundTrip(*client)) {
        std::fprintf(stderr, "hmihost: the manager did not return the probe\n");
        return 1;
    }
    printLine("hmihost: ready");
    while (!g_Stop) {
        qrn::common::dispatch::TransmissionController::waitForTransmission(LOOP_MS);
        host.poll();
    }
    client->flush(1000);
    return 0;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (!qrn::tools::setUpLanguageData()) {
        std::fprintf(stderr, "hmihost: no ICU data (set QRN_ROOT, is icupkg installed?)\n");
        return 1;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onTerm;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    try {
        return serve(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hmihost: %s\n", e.what());
        return 1;
    }
}
