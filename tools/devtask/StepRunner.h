// The application's script of a devtask run: waits for the first Inserted
// message and prints the medium lines, then runs the steps (play, stop, skip
// N, mode M, first, eject, position, list SLOT, wait KIND [MS], sleep MS,
// peer TEXT, heard N TEXT, call ID ARG...) or the default run, printing
// every message, reply, entry and position as a line. Lines of a stand-in
// process (given as a readable descriptor) are printed with "peer " before
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "tools/devtask/TaskApp.h"

namespace qrn { namespace tools { namespace devtask {

class StepRunner {
public:
    static constexpr int EXIT_OK = 0;
    static constexpr int EXIT_FEWER_TRACKS = 1;
    static constexpr int EXIT_TIMEOUT = 2;
    static constexpr int EXIT_STOPPED = 4;

    // `stop` ends waits early (a signal); `peerIn` and `peerOut` are the
    // stand-in's input and output, -1 without one.
    StepRunner(TaskApp& app, const std::atomic<bool>& stop, int peerIn = -1, int peerOut = -1);

    // The language and the uncorking, as the application sends them first.
    void greet();
    // Waits for the first Inserted message (every one prints its medium
    // lines as it comes).
    int awaitInserted(uint32_t timeoutMs);
    int runSteps(const std::vector<std::string>& steps);
    // list 0, mode, first, `tracks` tracks, stop, eject.
    int defaultRun(int mode, int tracks);
    int runStep(const std::string& step);

private:
    void printMessage(const qrn::halden2::media::common::Message& m);
    void printMedia(const qrn::halden2::media::common::Message& inserted);
    void readPeer();
    // Runs until the stand-in has printed `times` lines starting with `text`.
    int heard(size_t times, const std::string& text);
    bool wait(int32_t kind, uint32_t timeoutMs);
    int list(int32_t slot);
    int position();
    int call(const std::vector<std::string>& words);
    int tracks(int count);
    // Waits until the predicate holds, the stop came, or the time ran out.
    bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs);

    TaskApp& m_App;
    const std::atomic<bool>& m_Stop;
    int m_PeerIn;
    int m_PeerOut;
    std::string m_PeerPending;
    std::vector<std::string> m_PeerLines;
    // Messages before this one are older than the current step.
    size_t m_Mark;
};

}}}
