// Processor time (user + system, the program and every process it waited
// for) of playing a 10-minute 160 kbit/s MP3 unpaced through mediaplay into
// a WAV file, and of "ffmpeg -i x.mp3 -ar 48000 out.wav" on the same file,
// alternately, ROUNDS times each (default 3). Prints the medians and their
// ratio. The MP3 is made with sox and lame in a temporary folder.
//
//   bench_tools_mediaplay_cpu [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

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
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
    std::vector<double> oursCpu, ffmpegCpu;
    for (int i = 0; i < rounds; ++i) {
        ffmpegCpu.push_back(cpuSecondsOf(ffmpeg));
        oursCpu.push_back(cpuSecondsOf(ours));
    }
    double a = median(oursCpu), b = median(ffmpegCpu);
    std::printf("mediaplay (with audiosvc): %.2f s processor time\n", a);
    std::printf("ffmpeg -ar 48000:          %.2f s processor time\n", b);
    std::printf("ratio: %.2f\n", a / b);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
