// What the tools that play through the decoder thread set up around it: a
// QRN_ROOT of their own when none is set (removed with all it holds at the
// end), the ICU data for the language-aware services (a package found in one
// of the usual places, or an empty one made with icupkg below QRN_ROOT), and
// the audio-service stand-in "audiosvc" beside the tool, started as a child
// process that writes the PCM it receives into a WAV file.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"

extern char** environ;

namespace qrn { namespace tools {

class TemporaryRoot {
public:
    // `prefix` names the folder made in $TMPDIR (or /tmp).
    explicit TemporaryRoot(const char* prefix)
    {
        if (std::getenv("QRN_ROOT") != nullptr)
            return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            return;
        m_Path = pattern;
        ::setenv("QRN_ROOT", m_Path.c_str(), 1);
    }
    ~TemporaryRoot()
    {
        if (!m_Path.empty())
            ::nftw(m_Path.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

    std::string m_Path;
};

// False when neither a package nor icupkg is there.
inline bool setUpIcuData()
{
    bool found = false;
    for (const std::string& d : qrn::hmi::i18n::i18nDataDirectories())
        found = found || qrn::hmi::i18n::holdsIcuDataPackage(d);
    if (!found) {
        const std::string dir = qrn::common::utils::Paths::resolve(qrn::common::utils::Paths::I18N);
        qrn::common::utils::Paths::makeDirectories(dir);
        const std::string command =
            "icupkg -tl new '" + dir + "/" + qrn::hmi::i18n::icuDataPackageName() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
    }
    try {
        return qrn::hmi::i18n::initICUData();
    } catch (const std::exception&) {
        return false;
    }
}

class AudioServiceChild {
public:
    // Starts "audiosvc --wav WAV [OPTIONS]" from the folder of `self` (the
    // tool's argv[0]) and waits until it serves its names.
    AudioServiceChild(const char* self, const std::string& wav, const std::vector<std::string>& options = {})
    {
        std::string dir = self;
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
        std::vector<std::string> args = {dir + "/audiosvc", "--wav", wav};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const bool spawned = ::posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_Output = out[0];
        if (!spawned) {
            m_Pid = -1;
        } else if (!awaitReady()) {
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        } else {
            m_Sink = qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user");
        }
    }
    // Ends the service (it closes the WAV file) and waits for it.
    ~AudioServiceChild()
    {
        qrn::common::ipc::unlinkObject(m_Sink);
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
        if (m_Output >= 0)
            ::close(m_Output);
    }
    AudioServiceChild(const AudioServiceChild&) = delete;
    AudioServiceChild& operator=(const AudioServiceChild&) = delete;

    // The service's stereo PCM object, handed over to the caller (the
    // decoder thread unlinks it); null when the service did not start.
    qrn::common::ipc::Object* takeSink()
    {
        qrn::common::ipc::Object* sink = m_Sink;
        m_Sink = nullptr;
        return sink;
    }

private:
    // True when the line the service prints once its names are its own comes
    // before its output ends.
    bool awaitReady()
    {
        std::string line;
        char c = 0;
        while (::read(m_Output, &c, 1) == 1) {
            if (c != '\n')
                line += c;
            else if (line.rfind("audiosvc: ready", 0) == 0)
                return true;
            else
                line.clear();
        }
        return false;
    }

    pid_t m_Pid = -1;
    int m_Output = -1;
    qrn::common::ipc::Object* m_Sink = nullptr;
};

}}
