// The application object with its real last-state memory, on task doubles,
// against the stand-ins as processes: qrn-persmaster (records in an SQLite
// file read back with the sqlite3 tool), qrn-commgr and qrn-carcom (the
// vehicle microcontroller's memory). Real time throughout: the persistence
// client, the timers and the vehicle memory all run as in the process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/media/app/DeviceId.h"
#include "app/media/app/DiagHandler.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediumState.h"
#include "tests/app/media/app/AppCalls.h"
#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "common/ipc/RpcBuffer.h"
#include "common/logging/LoggingManager.h"
#include "communication/CommunicationClient.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"
#include "tools/taskdouble/FakeTask.h"
#include "tools/taskdouble/LastStateAnswers.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace {

const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

// What the sqlite3 tool prints for a query on the file, lines joined by "\n".
std::string sqlite(const std::string& file, const std::string& query)
{
    std::string out;
    for (const std::string& line : test::runToEnd({"sqlite3", file, query}, {}, c_WaitMs).lines) {
        out += line + "\n";
    }
    return out;
}

std::string hexOf(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The integers of a command from the first (the id) on, and what follows
// the first `ints` of them as raw bytes.
struct Parsed {
    std::vector<int32_t> ints;
    std::vector<uint8_t> rest;
};

Parsed parse(const tools::FakeTask::Command& command, size_t ints)
{
    Parsed parsed;
    qrn::common::ipc::RpcBuffer buffer(const_cast<uint8_t*>(command.bytes.data()),
                                       static_cast<uint32_t>(command.bytes.size()),
                                       static_cast<uint32_t>(command.bytes.size()));
    for (size_t i = 0; i < ints; ++i) {
        parsed.ints.push_back(buffer.getInt());
    }
    parsed.rest.assign(command.bytes.begin() + static_cast<long>(std::min(command.bytes.size(), ints * 4)),
                       command.bytes.end());
    return parsed;
}

}

class LsmFixture : public ::testing::Test {
protected:
    LsmFixture() : m_Capture(qrn::common::logging::LogConfig::parse("1")) {}

    void SetUp() override
    {
        ::unsetenv("QRN_IPC_DIR");
        ::setenv("QRN_ROOT", m_Root.path().c_str(), 1);
        m_Env = "QRN_ROOT=" + m_Root.path();
    }

    void TearDown() override
    {
        m_App.reset();
        m_Tasks.clear();
        m_Com.reset();
        stopStandIns();
    }

    std::string db() const { return m_Root.path() + "/records.sqlite"; }
    std::string ucMemory() const { return m_Root.path() + "/ucmemory.bin"; }

    enum class Master { Answering, Silent, Absent };

    // Starts the persistence master (with records preloaded from files;
    // silent: it never answers), the manager and, unless told otherwise, the
    // vehicle memory with `carcom` as its arguments.
    void startStandIns(const std::map<std::string, std::vector<uint8_t>>& preload = {},
                       std::vector<std::string> carcom = {}, bool withCarcom = true, Master master = Master::Answering)
    {
        if (master != Master::Absent) {
            startMaster(preload, master == Master::Silent);
        }
        m_Commgr = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{c_Bin + "qrn-commgr", "--tcp", "off"}, std::vector<std::string>{m_Env},
            m_Root.path() + "/commgr.log");
        ASSERT_TRUE(m_Commgr->waitForLine("qrn-commgr: ready", c_WaitMs));
        if (withCarcom) {
            carcom.insert(carcom.begin(), {c_Bin + "qrn-carcom", "--memory", ucMemory()});
            m_Carcom = std::make_unique<test::ChildProcess>(carcom, std::vector<std::string>{m_Env},
                                                            m_Root.path() + "/carcom.log");
            ASSERT_TRUE(m_Carcom->waitForLine("qrn-carcom: ready", c_WaitMs));
        }
        m_Com = std::make_unique<communication::CommunicationClient>();
        m_Com->connect("MEDIA", nullptr, false);
    }

    void startMaster(const std::map<std::string, std::vector<uint8_t>>& preload, bool silent = false)
    {
        std::vector<std::string> argv = {c_Bin + "qrn-persmaster", "--db", db()};
        if (silent) {
            argv.push_back("--silent");
        }
        int n = 0;
        for (const auto& record : preload) {
            const std::string file = m_Root.path() + "/preload" + std::to_string(n++);
            writeFile(file, record.second);
            argv.push_back("--preload");
            argv.push_back(record.first + "=" + file);
        }
        m_Master = std::make_unique<test::ChildProcess>(argv, std::vector<std::string>{m_Env},
                                                        m_Root.path() + "/persmaster.log");
        ASSERT_TRUE(m_Master->waitForLine("qrn-persmaster: ready, records in " + db(), c_WaitMs));
    }

    void stopStandIns()
    {
        for (auto* child : {&m_Carcom, &m_Commgr, &m_Master}) {
            if (*child) {
                (*child)->terminate();
                (*child)->wait(c_WaitMs);
                child->reset();
            }
        }
    }

    static void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        }
        std::fclose(file);
    }

    // Doubles for every device, answering the last-state commands.
    void makeTasks(const std::map<std::string, tools::LastStateScript>& scripts = {})
    {
        for (const std::string& device : tools::FakeTask::deviceNames()) {
            auto task = std::make_unique<tools::FakeTask>(device, qrn::common::ipc::rn_LocalOnly);
            auto script = scripts.find(device);
            tools::answerLastState(*task, script == scripts.end() ? tools::LastStateScript() : script->second);
            task->start();
            m_Tasks[device] = std::move(task);
        }
    }

    // The application, not started, with the media given in presence state 2
    // (known, to be restored) and type 4.
    void makeApp(const std::vector<std::pair<int32_t, int32_t>>& media, uint32_t runtimeOpts = 0)
    {
        m_App = std::make_unique<MediaApplication>(nullptr, nullptr, runtimeOpts, m_Com.get());
        m_Calls.install(*m_App);
        present(media);
    }

    void present(const std::vector<std::pair<int32_t, int32_t>>& media)
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        for (const auto& medium : media) {
            MediumState* state = m_App->getMediumState(medium.first, medium.second);
            state->m_MediumType = 4;
            state->m_Presence = MediumState::pr_Known;
        }
    }

    int32_t presence(int32_t device, int32_t medium)
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        return m_App->getMediumState(device, medium)->m_Presence;
    }

    // Runs the dispatch loop until `done` holds; false after `timeoutMs`.
    bool pumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = c_WaitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                qrn::common::system::MutexGuard guard(m_App->getMutex());
                if (done()) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            qrn::common::dispatch::TransmissionController::waitForTransmission(20);
        }
    }

    void pumpFor(uint32_t ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            qrn::common::dispatch::TransmissionController::waitForTransmission(20);
        }
    }

    MediaLSM& lsm() { return m_App->getLsm(); }

    // Started, the root loaded and every medium given restored.
    void startRestored(const std::vector<std::pair<int32_t, int32_t>>& media)
    {
        m_App->start();
        waitRestored(media);
    }

    // The root loaded and every medium given restored.
    void waitRestored(const std::vector<std::pair<int32_t, int32_t>>& media)
    {
        ASSERT_TRUE(pumpUntil([&] {
            if (!lsm().isRootLoaded() || lsm().getBufferStatus() != MediaLSM::BufferIdle) {
                return false;
            }
            for (const auto& medium : media) {
                if (m_App->getMediumState(medium.first, medium.second)->m_Presence != MediumState::pr_Ready) {
                    return false;
                }
            }
            return true;
        })) << "the media were not restored";
    }

    // The device-set bytes of a root record come from the media base, whose
    // hardware information arrives on a thread of its own: a test comparing
    // them waits for it before the root is saved.
    void waitForHardwareInfo()
    {
        ASSERT_TRUE(pumpUntil([&] {
            const auto calls = m_Calls.mediaBase.calls();
            return std::find(calls.begin(), calls.end(), "applyHardwareInfo") != calls.end();
        })) << "no hardware information applied";
    }

    // Marks media as changed since their last save.
    void change(const std::vector<std::pair<int32_t, int32_t>>& media)
    {
        qrn::common::system::MutexGuard guard(m_App->getMutex());
        for (const auto& medium : media) {
            m_App->getMediumState(medium.first, medium.second)->m_Presence = MediumState::pr_Changed;
        }
    }

    size_t countLine(const std::string& text)
    {
        size_t n = 0;
        for (const std::string& line : lsmLines()) {
            n += line == text ? 1 : 0;
        }
        return n;
    }

    // A save that was asked for has stored its root.
    bool saveRoundDone(size_t rootsBefore)
    {
        return countLine("Saving->Idle") > rootsBefore && !lsm().isSaving() &&
               lsm().getBufferStatus() == MediaLSM::BufferIdle;
    }

    // The last-state memory's and the vehicle memory's log lines, without
    // colour sequences.
    std::vector<std::string> lsmLines(const std::string& logger = "qrn.media.LSM")
    {
        std::vector<std::string> out;
        for (const auto& record : m_Capture.backEnd().recordsOf(logger)) {
            out.push_back(test::plainLogText(record.text));
        }
        return out;
    }

    // Key -> hex of the stored record in the last-state namespace.
    std::map<int, std::string> records()
    {
        std::map<int, std::string> out;
        const std::string text = sqlite(db(), "SELECT key || ' ' || hex(data) FROM records WHERE namespace=" +
                                                  std::to_string(MediaLSM::LSM_NAMESPACE) + " ORDER BY key");
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            const size_t space = line.find(' ');
            if (space != std::string::npos) {
                out[std::stoi(line.substr(0, space))] = line.substr(space + 1);
            } else if (!line.empty()) {
                out[std::stoi(line)] = "";
            }
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    // The commands of a double with this id.
    std::vector<tools::FakeTask::Command> commandsOf(const std::string& device, int32_t id)
    {
        std::vector<tools::FakeTask::Command> out;
        for (const auto& command : m_Tasks.at(device)->commands()) {
            if (command.id() == id) {
                out.push_back(command);
            }
        }
        return out;
    }

    test::TempDir m_Root;
    std::string m_Env;
    test::ScopedLogCapture m_Capture;
    std::unique_ptr<test::ChildProcess> m_Master;
    std::unique_ptr<test::ChildProcess> m_Commgr;
    std::unique_ptr<test::ChildProcess> m_Carcom;
    std::unique_ptr<communication::CommunicationClient> m_Com;
    std::map<std::string, std::unique_ptr<tools::FakeTask>> m_Tasks;
    AppCalls m_Calls;
    std::unique_ptr<MediaApplication> m_App;

public:
    // The two device-set bytes the media base gives the root record now.
    std::pair<uint8_t, uint8_t> deviceSet()
    {
        qrn::common::ipc::RpcBuffer buffer;
        m_App->getMediaBase().storeState(buffer);
        return {buffer.getData()[0], buffer.getData()[1]};
    }
};

// A root record as the memory writes it: per user bits and language, the
// two device-set bytes (the media base's), the mechanism-error count.
inline std::vector<uint8_t> rootRecord(const std::vector<std::pair<uint8_t, std::string>>& users, uint8_t mecha = 0,
                                       std::pair<uint8_t, uint8_t> deviceSet = {0, 0})
{
    qrn::common::ipc::RpcBuffer buffer;
    for (size_t i = 0; i < 7; ++i) {
        buffer.storeChar(static_cast<char>(i < users.size() ? users[i].first : 0));
        buffer.storeString(i < users.size() ? users[i].second : std::string());
    }
    buffer.storeChar(static_cast<char>(deviceSet.first));
    buffer.storeChar(static_cast<char>(deviceSet.second));
    buffer.storeChar(static_cast<char>(mecha));
    return std::vector<uint8_t>(buffer.getData(), buffer.getData() + buffer.getSize());
}

}}}}
