// A player driven by a script, for the engine tests: its opening can be held
// at a gate, it reports every call it gets (with the thread it came on) to
// the script's journal, and it plays until stopped or for a number of steps,
// waiting for transmissions between steps as real players do, writing 10 ms
// of audio per step while the script says so. The factory reports the
// script's count of read answers.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/dispatch/TransmissionController.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/FilePlayer.h"
#include "lib/media/decoder/FilePlayerFactory.h"
#include "lib/media/decoder/ResumeInfo.h"

namespace qrn { namespace media { namespace decoder { namespace test {

struct Script {
    // Opening.
    bool holdOpen = false;                  // open waits for openGate
    qrn::common::system::Semaphore openGate;
    qrn::common::system::Semaphore created; // up when the factory made a player
    int32_t openResult = 0;
    bool openThrows = false;
    // Playing.
    qrn::common::system::Semaphore playing; // up when play started
    int playSteps = -1;                     // -1: until stopped
    int32_t playResult = sf_EndOfTrack;
    bool holdAfterStop = false;             // play returns only after endGate
    qrn::common::system::Semaphore endGate;
    bool sendTags = false;
    std::atomic<bool> writeAudio{false};    // each step writes 10 ms of audio
    std::atomic<uint32_t> readAnswers{0};   // the factory's getReadAnswers
    bool hasResume = false;
    ResumeInfo resume;

    std::atomic<int> players{0};

    void note(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Journal.push_back(entry);
    }
    std::vector<std::string> journal()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Journal;
    }
    bool contains(const std::string& entry)
    {
        std::vector<std::string> j = journal();
        return std::find(j.begin(), j.end(), entry) != j.end();
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Journal;
};

class ScriptedPlayer : public FilePlayer {
public:
    explicit ScriptedPlayer(Script& script) : FilePlayer("test.player"), m_Script(script)
    {
        m_Script.note("created@" + qrn::common::system::Thread::currentName());
    }
    ~ScriptedPlayer() override { m_Script.note("deleted"); }

    int32_t open() override
    {
        m_Script.note("open@" + qrn::common::system::Thread::currentName());
        if (m_Script.holdOpen)
            m_Script.openGate.down(10000);
        if (m_Script.openThrows)
            throw std::runtime_error("scripted failure");
        return m_Script.openResult;
    }

    int32_t play(AudioOut* audioOut, Decoder* decoder) override
    {
        m_Script.note("play@" + qrn::common::system::Thread::currentName());
        m_Script.note("speed=" + std::to_string(decoder->getSpeed()));
        decoder->sendEvent(makeDecoderEvent(ds_Playing, 0));
        if (m_Script.sendTags) {
            qrn::media::demux::TrackMetadata tags;
            tags.setTitle("Scripted");
            tags.setTrackNumber(3);
            decoder->setTags(tags);
        }
        m_Script.playing.up();
        int16_t speed = decoder->getSpeed();
        for (int step = 0; m_Script.playSteps < 0 || step < m_Script.playSteps; ++step) {
            if (m_Stopped && !m_Script.holdAfterStop)
                break;
            if (m_Stopped && m_Script.endGate.tryDown())
                break;
            if (m_Script.writeAudio) {
                const std::vector<int16_t> block(2 * 480, 100);
                audioOut->write(block.data(), 480, 48000, 2, false);
            }
            qrn::common::dispatch::TransmissionController::waitForTransmission(2);
            if (decoder->getSpeed() != speed) {
                speed = decoder->getSpeed();
                m_Script.note("speed=" + std::to_string(speed));
            }
        }
        return m_Script.playResult;
    }

    void stop() override
    {
        m_Script.note("stop");
        m_Stopped = true;
    }
    void setSpeed(int32_t speed) override { m_Script.note("setSpeed:" + std::to_string(speed)); }
    bool getResumeInfo(ResumeInfo* info) override
    {
        m_Script.note("getResumeInfo");
        if (m_Script.hasResume)
            *info = m_Script.resume;
        return m_Script.hasResume;
    }
    void seek(int32_t seconds, int32_t milliseconds) override
    {
        m_Script.note("seek:" + std::to_string(seconds) + ":" + std::to_string(milliseconds));
    }
    void getInfo(DecoderInfo* info) override
    {
        m_Script.note("getInfo");
        info->m_BitRate = 128000;
        info->m_Channels = 2;
        info->m_SampleRate = 44100;
        info->setCodec("scripted");
    }
    void setLanguage(std::string language) override { m_Script.note("lang:" + language); }

private:
    Script& m_Script;
    bool m_Stopped = false;
};

// Makes a scripted player for file type 1 and none for any other.
class ScriptedFactory : public FilePlayerFactory {
public:
    explicit ScriptedFactory(Script& script) : m_Script(script) {}
    std::unique_ptr<FilePlayerContainer> createFilePlayer(const DecoderJob& job) override
    {
        m_Script.note("create:" + std::to_string(job.m_FileType));
        if (job.m_FileType != DecoderJob::ft_MpegAudio)
            return nullptr;
        ++m_Script.players;
        std::unique_ptr<FilePlayerContainer> c(
            new FilePlayerContainer(std::unique_ptr<FilePlayer>(new ScriptedPlayer(m_Script))));
        m_Script.created.up();
        return c;
    }
    uint32_t getReadAnswers() override { return m_Script.readAnswers; }

private:
    Script& m_Script;
};

}}}}
