// Processor time (user + system, the program and every process it waited
// for) of playing a 10-minute 160 kbit/s MP3 unpaced through mediaplay into
// a WAV file, and of "ffmpeg -i x.mp3 -ar 48000 out.wav" on the same file,
// alternately, ROUNDS times each (default 3). Prints the medians and their
// ratio. The MP3 is made with sox and lame in a temporary folder.
//
// Also the floor of any play through a separate audio process on this
// machine: two bare processes pass the same number of blocks of the same
// size over a Unix socket, the receiver writes each to a file and answers
// with a 24-byte receipt, as the decoder's sends to the audio service need
// (one send waits for its receipt). Decoding and resampling come on top.
//
//   bench_tools_mediaplay_cpu [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double seconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

// Runs the shell command; the processor time it and its children used.
double cpuSecondsOf(const std::string& command)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool readFully(int fd, char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::read(fd, data, length);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Receives `blocks` frames (a 24-byte header and `bytes` of PCM), writes
// the PCM to `path` and answers each with a 24-byte receipt.
void floorReceiver(int fd, long blocks, size_t bytes, const std::string& path)
{
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> frame(24 + bytes);
    char receipt[24] = {};
    off_t at = 44;
    for (long i = 0; i < blocks && readFully(fd, frame.data(), frame.size()); ++i) {
        if (::pwrite(out, frame.data() + 24, bytes, at) != static_cast<ssize_t>(bytes) ||
            ::write(fd, receipt, sizeof receipt) != static_cast<ssize_t>(sizeof receipt)) {
            break;
        }
        at += static_cast<off_t>(bytes);
    }
    ::close(out);
}

// Processor time of both processes of the bare exchange.
double floorCpuSeconds(long blocks, size_t bytes, const std::string& path)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::exit(1);
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        floorReceiver(pair[1], blocks, bytes, path);
        ::_exit(0);
    }
    ::close(pair[1]);
    std::vector<char> frame(24 + bytes, 1);
    char receipt[24];
    for (long i = 0; i < blocks; ++i) {
        pollfd answer{pair[0], POLLIN, 0};
        if (::write(pair[0], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
            ::poll(&answer, 1, -1) != 1 || !readFully(pair[0], receipt, sizeof receipt)) {
            std::fprintf(stderr, "the floor exchange broke off\n");
            std::exit(1);
        }
    }
    ::close(pair[0]);
    int status = 0;
    rusage child{};
    rusage after{};
    ::wait4(pid, &status, 0, &child);
    ::getrusage(RUSAGE_SELF, &after);
    double self = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                  seconds(before.ru_stime);
    return self + seconds(child.ru_utime) + seconds(child.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char pattern[] = "/tmp/qrn-mediaplay-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        return 1;
    }
    const std::string dir = pattern;
    if (std::system(("cd " + dir + " && sox -n -r 44100 -c 2 x.wav synth 600 sine 330 vol 0.5 && "
                     "lame --quiet -b 160 x.wav x.mp3 && rm x.wav").c_str()) != 0) {
        std::fprintf(stderr, "cannot make the MP3 (sox, lame)\n");
        return 1;
    }
    const std::string ours = "QRN_ROOT=" + dir + "/root " QRN_BINARY_DIR "/bin/mediaplay " + dir + "/x.mp3 " + dir +
                             "/ours.wav >/dev/null 2>&1";
    const std::string ffmpeg = "ffmpeg -loglevel error -y -i " + dir + "/x.mp3 -ar 48000 " + dir + "/ffmpeg.wav";
    std::vector<double> oursCpu, ffmpegCpu, floorCpu;
    // The decoder sends blocks of 1254 or 1253 pairs (1152 pairs of 44.1 kHz
    // resampled to 48 kHz); as many as the play's output holds.
    const size_t blockBytes = 1254 * 4;
    long blocks = 0;
    for (int i = 0; i < rounds; ++i) {
        ffmpegCpu.push_back(cpuSecondsOf(ffmpeg));
        oursCpu.push_back(cpuSecondsOf(ours));
        struct stat played{};
        if (blocks == 0 && ::stat((dir + "/ours.wav").c_str(), &played) == 0 && played.st_size > 44) {
            blocks = static_cast<long>((static_cast<size_t>(played.st_size) - 44 + blockBytes - 1) / blockBytes);
        }
        floorCpu.push_back(floorCpuSeconds(blocks, blockBytes, dir + "/floor.pcm"));
    }
    double a = median(oursCpu), b = median(ffmpegCpu), c = median(floorCpu);
    std::printf("mediaplay (with audiosvc): %.2f s processor time\n", a);
    std::printf("ffmpeg -ar 48000:          %.2f s processor time\n", b);
    std::printf("ratio: %.2f\n", a / b);
    std::printf("exchange floor (%ld blocks of %zu bytes and their receipts between two processes): %.2f s, "
                "%.2f of ffmpeg\n",
                blocks, blockBytes, c, c / b);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
