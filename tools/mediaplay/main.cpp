// Plays one media file through the decoder thread into a WAV file, the way
// the application does: the decoder thread with its own player table, a
// client on the decoder's connection sending dc_Play (and, on request, a
// seek and a speed), and the audio-service stand-in "audiosvc" in its own
// process writing the 48 kHz stereo PCM it receives. Prints every status
// event with the codec information, then the tags of the play.
//
//   mediaplay FILE OUT.wav [--type N] [--seek SECONDS] [--speed N] [--timeout MS] [--commgr ADDRESS]
//
// With --commgr the process connects its communication client under the name
// "MEDIA" to that manager address (e.g. "tcp://127.0.0.1:8911"), so the
// decoder's status reports reach the manager as they do on the unit.
//
// The file type follows the extension unless --type is given (1 MPEG audio,
// 2 ADTS, 5 Ogg Vorbis, 6 WMA, 7 MP4, 9 WAV, 10 FLAC). When no event comes
// for --timeout milliseconds (30000 by default) the play is stopped and the
// tool exits with status 1, as it does for a play that ended in a failure.
// The file's folder is registered as a mounted media root, as a device task
// registers its medium, and the file is played by its real path. Runs below
// QRN_ROOT,
// a temporary one when it is not set; the ICU data package is made there
// with icupkg when it is missing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "app/media/decoder/DecoderThread.h"
#include "common/ipc/Ipc.h"
#include "communication/ICommunicationClient.h"
#include "common/ipc/Transfer.h"
#include "common/utils/MountedMediaRoots.h"
#include "common/utils/Paths.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tools/common/Help.h"

extern char** environ;

using namespace qrn::media::decoder;
using qrn::common::ipc::Object;
using qrn::common::ipc::RpcBuffer;

namespace {

const uint32_t DEFAULT_EVENT_TIMEOUT_MS = 30000;
const char* const USAGE =
    "usage: mediaplay FILE OUT.wav [--type N] [--seek SECONDS] [--speed N] [--timeout MS] [--commgr ADDRESS]\n";
const uint32_t CALL_TIMEOUT_MS = 2000;
// The device whose root the file's folder stands in for.
const int ROOT_DEVICE = 7;

struct Options {
    std::string file;
    std::string wav;
    int32_t fileType = 0;
    int32_t seekSeconds = -1;
    int32_t speed = SPEED_NORMAL;
    uint32_t timeoutMs = DEFAULT_EVENT_TIMEOUT_MS;
    std::string commgr;
};

int32_t typeFromName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const struct {
        const char* ext;
        int32_t type;
    } TYPES[] = {{"mp3", DecoderJob::ft_MpegAudio}, {"mp2", DecoderJob::ft_MpegAudio},
                 {"mp1", DecoderJob::ft_MpegAudio}, {"aac", DecoderJob::ft_Adts},
                 {"ogg", DecoderJob::ft_OggVorbis}, {"wma", DecoderJob::ft_Wma},
                 {"m4a", DecoderJob::ft_Mp4},       {"mp4", DecoderJob::ft_Mp4},
                 {"wav", DecoderJob::ft_Wav},       {"flac", DecoderJob::ft_Flac}};
    for (const auto& t : TYPES) {
        if (ext == t.ext)
            return t.type;
    }
    return 0;
}

bool parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--type" && hasValue)
            o.fileType = std::atoi(argv[++i]);
        else if (a == "--seek" && hasValue)
            o.seekSeconds = std::atoi(argv[++i]);
        else if (a == "--speed" && hasValue)
            o.speed = std::atoi(argv[++i]);
        else if (a == "--timeout" && hasValue)
            o.timeoutMs = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--commgr" && hasValue)
            o.commgr = argv[++i];
        else if (a.compare(0, 2, "--") == 0)
            return false;
        else
            plain.push_back(a);
    }
    if (plain.size() != 2)
        return false;
    o.file = plain[0];
    o.wav = plain[1];
    if (o.fileType == 0)
        o.fileType = typeFromName(o.file);
    if (o.fileType == 0) {
        std::fprintf(stderr,
                     "mediaplay: the file type of '%s' is not known from its name; give it with --type N "
                     "(1 MPEG audio, 2 ADTS, 5 Ogg Vorbis, 6 WMA, 7 MP4, 9 WAV, 10 FLAC)\n",
                     o.file.c_str());
        return false;
    }
    return true;
}

// QRN_ROOT and the ICU data below it; `madeRoot` is the temporary root
// made here, to be removed at the end.
bool setUpEnvironment(std::string& madeRoot)
{
    if (std::getenv("QRN_ROOT") == nullptr) {
        char pattern[] = "/tmp/mediaplay-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        ::setenv("QRN_ROOT", pattern, 1);
        madeRoot = pattern;
    }
    for (const std::string& d : qrn::hmi::i18n::i18nDataDirectories()) {
        if (qrn::hmi::i18n::holdsIcuDataPackage(d))
            return qrn::hmi::i18n::initICUData();
    }
    const std::string dir = qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::I18N);
    qrn::common::utils::Paths::makeDirectories(dir);
    const std::string command =
        "icupkg -tl new '" + dir + "/" + qrn::hmi::i18n::icuDataPackageName() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && qrn::hmi::i18n::initICUData();
}

// True when the line the service prints once its names are its own comes
// before its output ends; the rest of its output is passed on.
bool awaitReady(int output)
{
    std::string line;
    char c = 0;
    while (::read(output, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
        } else if (line.rfind("audiosvc: ready", 0) == 0) {
            return true;
        } else {
            line.clear();
        }
    }
    return false;
}

// The audio-service stand-in beside this program, once it serves its names
// (another one may serve them under the same QRN_ROOT: this one then ends).
// `output` is its standard output, to be closed once it has ended.
pid_t startAudioService(const char* self, const std::string& wav, int& output)
{
    std::string dir = self;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    std::string tool = dir + "/audiosvc";
    std::string wavArg = wav;
    char option[] = "--wav";
    char* argv[] = {&tool[0], option, &wavArg[0], nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const bool ready = spawned && awaitReady(out[0]);
    if (spawned && !ready) {
        ::waitpid(pid, nullptr, 0);
    }
    if (!ready) {
        ::close(out[0]);
        return -1;
    }
    output = out[0];
    return pid;
}

Object* waitForSink()
{
    return qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user");
}

bool sendCommand(Object* end, int32_t command, std::initializer_list<int32_t> args)
{
    RpcBuffer b(SMALL_REQUEST_SIZE);
    b.storeInt(command);
    for (int32_t a : args)
        b.storeInt(a);
    return qrn::common::ipc::send(end, b, CALL_TIMEOUT_MS);
}

const char* statusName(uint32_t cls)
{
    static const char* const NAMES[] = {"ds_Stopped",     "ds_PlayTime",           "ds_TotalTime", "ds_TagsChanged",
                                        "ds_EstimatedTotalTime", "ds_Playing", "ds_BufferState"};
    return cls < sizeof NAMES / sizeof NAMES[0] ? NAMES[cls] : "ds_?";
}

// The codec information, known while the file plays; false when the
// decoder did not answer.
bool fetchInfo(Object* end, DecoderInfo& info)
{
    RpcBuffer infoRequest(SMALL_REQUEST_SIZE);
    infoRequest.storeInt(dc_GetInfo);
    RpcBuffer infoReply;
    return qrn::common::ipc::call(end, infoRequest, infoReply, CALL_TIMEOUT_MS) && info.deserialize(infoReply);
}

void printInfo(const DecoderInfo& info)
{
    std::printf("codec: %s, %d Hz, %d channels, %d bit/s\n", info.getCodec(), info.m_SampleRate, info.m_Channels,
                info.m_BitRate);
}

// Prints events until ds_Stopped (with the codec information at the first
// play time); sends the seek and speed after
// ds_Playing. Returns the stop flag, or -1 when the decoder fell silent.
// The information is also fetched at ds_Playing: a short file may be decoded
// to its end before this reads the first play time, and then the decoder
// answers with the information it last gave, empty if it gave none.
int32_t followPlay(Object* end, const Options& o)
{
    bool infoShown = false;
    DecoderInfo playingInfo;
    bool playingInfoKnown = false;
    for (;;) {
        int32_t event = 0;
        qrn::common::ipc::Transfer t;
        t.init(&event, sizeof event);
        if (!end->receive(t, o.timeoutMs) || t.getLength() != sizeof event) {
            std::printf("no event for %u ms\n", o.timeoutMs);
            std::fflush(stdout);
            return -1;
        }
        const uint32_t cls = decoderEventClass(event);
        const uint32_t value = decoderEventValue(event);
        if (cls == ds_Stopped) {
            std::printf("%s %s\n", statusName(cls), stopFlagName(static_cast<int32_t>(value)));
            return static_cast<int32_t>(value);
        }
        std::printf("%s %u\n", statusName(cls), value);
        std::fflush(stdout);
        if (cls == ds_PlayTime && !infoShown) {
            DecoderInfo info;
            if (fetchInfo(end, info) && (info.m_SampleRate != 0 || !playingInfoKnown))
                printInfo(info);
            else if (playingInfoKnown)
                printInfo(playingInfo);
            infoShown = true;
        }
        if (cls == ds_Playing) {
            playingInfoKnown = playingInfoKnown || fetchInfo(end, playingInfo);
            if (o.seekSeconds >= 0)
                sendCommand(end, dc_Seek, {o.seekSeconds, 0});
            // A pause is part of the job (a short file could end before a command
            // arrives); after a seek, which plays on at normal speed, it is sent again.
            if (o.speed != SPEED_NORMAL && (o.speed != SPEED_PAUSE || o.seekSeconds >= 0))
                sendCommand(end, dc_SetSpeed, {o.speed});
        }
    }
}

void printTags(Object* end)
{
    RpcBuffer request(SMALL_REQUEST_SIZE);
    request.storeInt(dc_GetTags);
    RpcBuffer reply;
    if (qrn::common::ipc::call(end, request, reply, CALL_TIMEOUT_MS) && reply.getSize() > 0) {
        qrn::media::demux::TrackMetadata tags;
        tags.deserialize(reply);
        std::printf("title: %s\nartist: %s\nalbum: %s\ngenre: %s\nyear: %s\ntrack: %d\n", tags.getTitle().c_str(),
                    tags.getArtist().c_str(), tags.getAlbum().c_str(), tags.getGenre().c_str(),
                    tags.getYear().c_str(), tags.getTrackNumber());
        std::printf("play time: %d s%s\ncover: %s\n", tags.getPlayTime(), tags.isVbr() ? " (VBR)" : "",
                    tags.getCoverLocator().c_str());
    }
}

} // namespace

int playFile(const char* self, const Options& o);

int main(int argc, char** argv)
{
    const std::string usage = std::string(USAGE) +
                        "  --type    1 MPEG audio, 2 ADTS, 5 Ogg Vorbis, 6 WMA, 7 MP4, 9 WAV, 10 FLAC "
                        "(default: from the extension)\n"
                        "  --seek    seek to SECONDS once playing\n"
                        "  --speed   play speed once playing\n"
                        "  --timeout give up after MS without an event (default 30000)\n"
                        "  --commgr  communication manager to report to, e.g. tcp://127.0.0.1:8911\n";
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    std::string madeRoot;
    const bool ready = setUpEnvironment(madeRoot);
    const int result = ready ? playFile(argv[0], o) : 1;
    if (!ready)
        std::fprintf(stderr, "mediaplay: no ICU data (is icupkg installed?)\n");
    if (!madeRoot.empty())
        std::system(("rm -rf '" + madeRoot + "'").c_str());
    return result;
}

// The decoder opens local files of mounted media only: the file's folder
// becomes one, and the file goes by its real path (a link to it plays what
// it names). A URL is played as it is.
static std::string registerFolderOf(const std::string& file)
{
    std::string real;
    if (DecoderJob(0, 0, 0, file).isNetworkLocation() ||
        !qrn::common::utils::MountedMediaRoots::realPath(file, real)) {
        return file;
    }
    qrn::common::utils::MountedMediaRoots::set(ROOT_DEVICE, {real.substr(0, real.rfind('/'))});
    return real;
}

int playFile(const char* self, const Options& o)
{
    if (!o.commgr.empty()) {
        try {
            qrn::communication::ICommunicationClient::getInstance()->connect("MEDIA", o.commgr.c_str(), false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mediaplay: no communication manager at %s: %s\n", o.commgr.c_str(), e.what());
            return 1;
        }
    }
    int serviceOutput = -1;
    const pid_t service = startAudioService(self, o.wav, serviceOutput);
    Object* sink = service > 0 ? waitForSink() : nullptr;
    if (sink == nullptr) {
        std::fprintf(stderr, "mediaplay: the audio-service stand-in did not start (is another one running "
                             "under this QRN_ROOT?)\n");
        if (service > 0)
            ::kill(service, SIGTERM);
        return 1;
    }
    Object* decoderEnd = nullptr;
    Object* playerEnd = nullptr;
    qrn::common::ipc::createConnectionPair(decoderEnd, playerEnd);
    int32_t flag = -1;
    {
        qrn::halden2::media::decoder::DecoderThread thread(decoderEnd, sink, false);
        thread.enableAudioOutput();
        thread.startWithStackSize(qrn::halden2::media::decoder::DecoderThread::STACK_SIZE);
        RpcBuffer play(PLAY_REQUEST_SIZE);
        play.storeInt(dc_Play);
        const int16_t startSpeed = o.speed == SPEED_PAUSE ? SPEED_PAUSE : SPEED_NORMAL;
        DecoderJob(DecoderJob::ReadTag, o.fileType, startSpeed, registerFolderOf(o.file)).serialize(play);
        if (qrn::common::ipc::send(playerEnd, play, CALL_TIMEOUT_MS)) {
            flag = followPlay(playerEnd, o);
            printTags(playerEnd);
        }
        // Stops a play that is still going (the decoder fell silent) before
        // the thread is joined.
        thread.shutdown();
    }
    qrn::common::ipc::unlinkObject(playerEnd);
    qrn::common::ipc::unlinkObject(decoderEnd);
    int status = 0;
    ::kill(service, SIGTERM);
    ::waitpid(service, &status, 0);
    ::close(serviceOutput);
    return flag == sf_EndOfTrack || flag == sf_Requested || flag == sf_BeginOfTrack ? 0 : 1;
}
