// The application object on task doubles: every device's connection pair is
// registered (this process only) with a FakeTask on its task end, except
// the devices a test leaves missing; the clock is manual, so the tests fire
// the application's timers by advancing it and running the dispatch loop.
// The application's log lines are captured; its audio control object is a
// double and its events go to a recording client.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/media/app/MediaApplication.h"
#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "common/logging/LoggingManager.h"
#include "common/system/Clock.h"
#include "platform/deviceconfig/core/DeviceInfo.h"
#include "tests/app/media/app/AudioControlDouble.h"
#include "tests/app/media/app/AppCalls.h"
#include "tests/app/media/app/RecordingComClient.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tools/taskdouble/CommandPrinter.h"
#include "tools/taskdouble/FakeTask.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class AppFixture : public ::testing::Test {
protected:
    AppFixture() : m_Capture(qrn::common::logging::LogConfig::parse("1")) {}

    void SetUp() override
    {
        qrn::common::system::Clock::useManualTime(100000);
    }

    void TearDown() override
    {
        m_App.reset();
        m_Tasks.clear();
        qrn::common::system::Clock::useRealTime();
    }

    // Doubles for every device but the missing ones, started.
    void makeTasks(const std::set<std::string>& missing = {})
    {
        for (const std::string& device : tools::FakeTask::deviceNames()) {
            if (missing.count(device) == 0) {
                m_Tasks[device] = std::make_unique<tools::FakeTask>(device, qrn::common::ipc::rn_LocalOnly);
                m_Tasks[device]->start();
            }
        }
    }

    void makeApp(bool start = true, uint32_t runtimeOpts = 0)
    {
        m_App = std::make_unique<MediaApplication>(m_Audio.object(), nullptr, runtimeOpts, &m_Com);
        m_Calls.install(*m_App);
        // The network browser opens the server list as the application's
        // last step of set-up; the tests count what comes after.
        if (m_Tasks.count("net")) {
            m_Tasks["net"]->clearCommands();
        }
        if (start) {
            startApp();
            awaitLastState();
        }
    }

    // The hardware information from the GPIO server alone, as the media
    // base takes it: without a persistence master the last-state memory's
    // HWINFO read would retry for its whole budget (and the application's
    // end wait for it).
    void startApp()
    {
        deviceconfig::core::DeviceInfo::getInstance();
        m_App->start();
    }

    // Without a persistence master the last state loads empty at once; the
    // hardware information comes from its thread. Tests begin after both,
    // as the process runs after its start.
    void awaitLastState()
    {
        EXPECT_TRUE(pumpUntil([&] {
            qrn::common::system::MutexGuard guard(m_App->getMutex());
            if (!m_App->getLsm().isRootLoaded()) {
                return false;
            }
            for (const auto& record : m_Capture.backEnd().recordsOf("qrn.media.LSM")) {
                if (qrn::test::plainLogText(record.text) == "Hardware Info") {
                    return true;
                }
            }
            return false;
        }));
        // The device set they bring reaches the audio service.
        EXPECT_TRUE(pumpUntil([&] {
            const std::vector<std::string> sent = m_Audio.awaitLines(1);
            return std::any_of(sent.begin(), sent.end(),
                               [](const std::string& line) { return line.rfind("send 20 ", 0) == 0; });
        }));
    }

    // Runs the dispatch loop until nothing more completes for a while.
    void pump()
    {
        while (qrn::common::dispatch::TransmissionController::waitForTransmission(50)) {
        }
    }

    // Runs the dispatch loop until `done` holds (false after `timeoutMs` of
    // real time): for what a double's thread sends, which a busy machine
    // may let wait.
    bool pumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            qrn::common::dispatch::TransmissionController::waitForTransmission(20);
        }
        return true;
    }

    void advance(uint32_t ms)
    {
        qrn::common::system::Clock::advance(ms);
        pump();
    }

    tools::FakeTask& task(const std::string& device) { return *m_Tasks.at(device); }

    // What a double got, printed.
    std::vector<std::string> printed(const std::string& device)
    {
        std::vector<std::string> out;
        for (const auto& command : task(device).commands()) {
            out.push_back(tools::CommandPrinter::print(command.bytes.data(), command.bytes.size()));
        }
        return out;
    }

    // What a double got but the diagnosis handler's drive poll (the disc's
    // c_QueryHardwareInfo on every expiry of its timer).
    std::vector<std::string> printedExceptPoll(const std::string& device)
    {
        std::vector<std::string> out;
        for (const std::string& line : printed(device)) {
            if (line != "112 c_QueryHardwareInfo") {
                out.push_back(line);
            }
        }
        return out;
    }
    bool waitForCommandsExceptPoll(const std::string& device, size_t count)
    {
        return pumpUntil([&] { return printedExceptPoll(device).size() >= count; }, 5000);
    }

    // The application's log lines without their colour sequences.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const auto& record : m_Capture.backEnd().recordsOf("qrn.media.DSI.app")) {
            out.push_back(qrn::test::plainLogText(record.text));
        }
        return out;
    }

    size_t countLines(const std::string& text)
    {
        size_t n = 0;
        for (const auto& line : lines()) {
            n += line == text ? 1 : 0;
        }
        return n;
    }

    qrn::test::ScopedLogCapture m_Capture;
    AudioControlDouble m_Audio;
    RecordingComClient m_Com;
    std::map<std::string, std::unique_ptr<tools::FakeTask>> m_Tasks;
    AppCalls m_Calls;
    std::unique_ptr<MediaApplication> m_App;
};

}}}}
