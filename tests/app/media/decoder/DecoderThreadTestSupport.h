// Helpers of the decoder thread's tests: an audio sink that records every
// block the decoder sends, a communication client that keeps the status
// reports, test players, and a decoder thread whose players the test picks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/media/decoder/DecoderThread.h"
#include "common/ipc/Object.h"
#include "communication/ICommunicationClient.h"
#include "lib/media/decoder/FilePlayer.h"
#include "platform/system/itr/ItrMedia.h"

namespace qrn { namespace halden2 { namespace media { namespace decoder { namespace test {

// The receiving end of an in-process audio sink; records the size of every
// block and all samples.
class RecordingSink {
public:
    RecordingSink();
    ~RecordingSink();

    // A handle for the decoder thread, which takes it over.
    qrn::common::ipc::Object* takeSendEnd();
    std::vector<uint32_t> blocks();
    std::vector<int16_t> samples();
    // Waits until `count` blocks have arrived.
    bool waitForBlocks(size_t count, uint32_t timeoutMs = 5000);
    // Waits until `pairs` pairs have arrived in all (a send completes when
    // the sink has taken the block, a moment before it is recorded).
    bool waitForPairs(uint32_t pairs, uint32_t timeoutMs = 5000);

private:
    void run();

    qrn::common::ipc::Object* m_SendEnd = nullptr;
    qrn::common::ipc::Object* m_ReceiveEnd = nullptr;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::vector<uint32_t> m_Blocks;
    std::vector<int16_t> m_Samples;
    std::thread m_Thread;
};

// Installed as the process's communication client; keeps every ItrMedia
// report it is given.
class ReportRecorder : public qrn::communication::ICommunicationClient {
public:
    static ReportRecorder& instance();

    void connect(const char*, const char*, bool) override {}
    qrn::communication::IComClientQueue* getQueue(const std::string&, uint32_t) override { return nullptr; }
    bool send(const qrn::communication::event::QrnEventPtr& event) override;
    bool registerObserver(qrn::communication::IComReceive*, const std::vector<uint32_t>&) override { return true; }
    bool registerObserver(qrn::communication::IComReceive*, const uint32_t*, int32_t) override { return true; }
    bool unregisterObserver(qrn::communication::IComReceive*) override { return true; }

    std::vector<qrn::halden2::system::itr::ItrMedia> take();

private:
    std::mutex m_Mutex;
    std::vector<qrn::halden2::system::itr::ItrMedia> m_Reports;
};

// A player whose open and play give fixed results; reports a codec name and
// bit rate.
class FixedResultPlayer : public qrn::media::decoder::FilePlayer {
public:
    FixedResultPlayer(int32_t openResult, int32_t playResult, uint32_t pairsToWrite = 0)
        : FilePlayer("test.fixedplayer"), m_OpenResult(openResult), m_PlayResult(playResult),
          m_PairsToWrite(pairsToWrite)
    {
    }
    int32_t open() override { return m_OpenResult; }
    int32_t play(qrn::media::decoder::AudioOut* out, qrn::media::decoder::Decoder*) override;
    void stop() override {}
    void setSpeed(int32_t) override {}
    bool getResumeInfo(qrn::media::decoder::ResumeInfo*) override { return false; }
    void seek(int32_t, int32_t) override {}
    void getInfo(qrn::media::decoder::DecoderInfo* info) override;
    void setLanguage(std::string) override {}

private:
    int32_t m_OpenResult;
    int32_t m_PlayResult;
    uint32_t m_PairsToWrite;
};

// Plays a 16-bit PCM WAV file through the job's block-cached reader and the
// thread's simple codec factory, serving decoder commands between blocks.
class WavTestPlayer : public qrn::media::decoder::FilePlayer {
public:
    explicit WavTestPlayer(const PlayerResources& resources);
    int32_t open() override;
    int32_t play(qrn::media::decoder::AudioOut* out, qrn::media::decoder::Decoder* decoder) override;
    void stop() override { m_Stop = true; }
    void setSpeed(int32_t) override {}
    bool getResumeInfo(qrn::media::decoder::ResumeInfo*) override { return false; }
    void seek(int32_t, int32_t) override {}
    void getInfo(qrn::media::decoder::DecoderInfo* info) override;
    void setLanguage(std::string) override {}

private:
    bool readAll(int64_t position, void* buffer, uint32_t length);

    PlayerResources m_Resources;
    std::unique_ptr<qrn::media::codec::simple::SimpleCodec> m_Codec;
    std::string m_CodecName;
    int64_t m_DataStart = 0;
    int64_t m_DataLength = 0;
    bool m_Stop = false;
};

typedef std::function<std::unique_ptr<qrn::media::decoder::FilePlayer>(int32_t fileType, const PlayerResources&)>
    PlayerMaker;

// The decoder thread with players picked by the test; the thread's own
// table when no maker is set.
class TestDecoderThread : public DecoderThread {
public:
    TestDecoderThread(qrn::common::ipc::Object* decoderEnd, qrn::common::ipc::Object* sink, bool reportErrorsAsEnd,
                      PlayerMaker maker)
        : DecoderThread(decoderEnd, sink, reportErrorsAsEnd), m_Maker(std::move(maker))
    {
    }

protected:
    std::unique_ptr<qrn::media::decoder::FilePlayer> createPlayer(const qrn::media::decoder::DecoderJob& job,
                                                                  const PlayerResources& resources) override;

private:
    PlayerMaker m_Maker;
};

}}}}}
